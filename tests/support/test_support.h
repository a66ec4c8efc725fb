// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "firmware_image.h"

namespace morvane::testing {

// A fresh folder under the system's temporary folder, 0755 whatever the umask, removed with
// everything in it.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // The names of everything directly inside, sorted.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

// The names of everything directly inside `folder`, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// A fresh folder and the names one conversion in it uses.
struct ConversionFolder {
    TempFolder folder;
    const std::filesystem::path plusPath = folder / "fw72plus.img";
    const std::filesystem::path path72 = folder / "template72.img";
    const std::filesystem::path outputPath = folder / "fw72plus.img.bin";
};

// `length` pseudo-random bytes, the same for the same seed.
FirmwareImage MakeImage(std::size_t length, std::uint32_t seed);

// The path's text in UTF-8, as the program's messages spell it.
std::string Utf8(const std::filesystem::path& path);

void WriteFile(const std::filesystem::path& path, const FirmwareImage& contents);
// A file of `length` bytes holding each piece at its offset and nothing elsewhere: holes where
// the file system has them.
void WriteSparseFile(const std::filesystem::path& path, std::uint64_t length,
                     const std::vector<std::pair<std::uint64_t, FirmwareImage>>& pieces);
FirmwareImage ReadFile(const std::filesystem::path& path);

#ifdef _WIN32
// A folder made inside `base` whose path is longer than MAX_PATH, through the system's extended
// paths; removed with `base`'s TempFolder.
std::filesystem::path MakeFolderBeyondMaxPath(const std::filesystem::path& base);
#endif

// `base` with `length` bytes at `baseOffset` taken from `source` at `sourceOffset`, built
// byte by byte so that it does not share code with the transfer under test.
FirmwareImage ExpectedTransfer(const FirmwareImage& base, std::size_t baseOffset,
                               const FirmwareImage& source, std::size_t sourceOffset);

}  // namespace morvane::testing
