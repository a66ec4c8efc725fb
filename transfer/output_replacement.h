#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "input_file.h"

namespace morvane {

// The new contents of an output file, written beside it and put in its place in one step, so
// that whatever fails or is killed, the output path holds either the old file or the whole new
// one. Links at the output path are followed by the system itself, with its protections.
class OutputReplacement {
public:
    // Finds where the output really lies and creates the new file there, still unnamed or
    // marked for deletion. Throws FileError "Не могу создать файл %s" (with `outputPath` as
    // given), before any byte is written, when the output cannot be replaced.
    explicit OutputReplacement(const std::filesystem::path& outputPath);
    OutputReplacement(const OutputReplacement&) = delete;
    OutputReplacement& operator=(const OutputReplacement&) = delete;
    // Without Commit() the new file is removed and the output is left as it was.
    ~OutputReplacement();

    // Appends `length` bytes of `input` from `offset` on, copied in the kernel where it can.
    // Throws FileError "Ошибка чтения потока" when the input ends first, "Ошибка записи
    // потока" when a write fails.
    void AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length);
    // Throws FileError "Ошибка записи потока".
    void Append(std::span<const std::uint8_t> bytes);

    // Flushes the new file to the disk and puts it in the output's place, keeping the
    // replaced file's owner, group and rights where the process may. Throws FileError "Ошибка
    // записи потока" or "Не могу создать файл %s"; the output is then as it was.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane
