#pragma once

#include <filesystem>

#include "firmware_image.h"

namespace morvane {

// Reads the whole of a regular file, opened read-only and closed before this returns.
// Throws FileError: "Не могу открыть файл %s" (with `path` as given) when it is missing,
// not a regular file or cannot be opened; "Ошибка чтения потока" when fewer bytes arrive
// than its length; "Не хватает памяти при расширении memory stream" when no buffer that
// large can be had.
FirmwareImage ReadWholeFile(const std::filesystem::path& path);

// Replaces the file at `outputPath` with `contents` so that, whatever fails, the path holds
// either the old file or the whole new one. The new contents go to a temporary in the same
// folder, are flushed to disk and then renamed over the target; a symbolic link is followed
// and kept, and an existing file's permission bits are kept. On failure the temporary is
// removed and FileError thrown: "Не могу создать файл %s" (with `outputPath`) or
// "Ошибка записи потока".
void ReplaceFileAtomically(const std::filesystem::path& outputPath, const FirmwareImage& contents);

}  // namespace morvane
