// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace morvane::testing {

TempFolder::TempFolder()
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("morvane-test-" + std::to_string(entropy()));
        if (std::filesystem::create_directory(candidate)) {
            // Its rights are the tests' own, whatever the umask gives: the save treats a
            // group-writable folder as one that others may change.
            std::filesystem::permissions(candidate, std::filesystem::perms(0755));
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

#ifdef _WIN32
namespace {

// Removes `folder` and everything in it through the system's extended paths ("\\?\C:\…"),
// which reach past MAX_PATH where the C runtime's calls that std::filesystem uses do not.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these would recurse into the same folder again or climb into its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace
#endif

#ifdef _WIN32
std::filesystem::path MakeFolderBeyondMaxPath(const std::filesystem::path& base)
{
    std::filesystem::path deep = base;
    // Each turn adds 41 characters, a separator and a name short enough for one component. With
    // MAX_PATH at 260 the loop ends at 300 or more: a base of 50 reaches 296 after six turns and
    // 337 after seven.
    while (deep.native().size() < MAX_PATH + 40)
        deep /= std::wstring(40, L'd');
    for (std::filesystem::path step = base; step != deep;) {
        // CreateDirectoryW makes one level per call, so the first component still missing between
        // step and deep is appended each time, until the two are equal.
        step /= deep.lexically_relative(step).begin()->native();
        if (!::CreateDirectoryW((L"\\\\?\\" + step.native()).c_str(), nullptr))
            throw std::runtime_error("cannot create a folder beyond MAX_PATH");
    }
    return deep;
}
#endif

TempFolder::~TempFolder()
{
#ifdef _WIN32
    RemoveTree(L"\\\\?\\" + path_.native());
#endif
    // An exception leaving a destructor would end the whole test program, so a failed removal is
    // dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Names() const { return NamesIn(path_); }

std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    // A directory iterator promises no order; sorted names can be compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

FirmwareImage MakeImage(std::size_t length, std::uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform. A shorter image is the beginning of a longer one of the same seed.
    std::mt19937 generator(seed);
    FirmwareImage image(length);
    for (auto& byte : image)
        byte = static_cast<std::uint8_t>(generator());
    return image;
}

std::string Utf8(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

void WriteFile(const std::filesystem::path& path, const FirmwareImage& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
    // This one check also covers a failed open and a failed write, since the stream stays in its
    // failed state.
    if (!file.flush())
        throw std::runtime_error("cannot write a test file");
}

void WriteSparseFile(const std::filesystem::path& path, std::uint64_t length,
                     const std::vector<std::pair<std::uint64_t, FirmwareImage>>& pieces)
{
    // Opening for both reading and writing does not create a missing file, so it is made here, and
    // emptied so that no old bytes show between the pieces.
    WriteFile(path, {});
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::uint64_t end = 0;
    for (const auto& [offset, bytes] : pieces) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The furthest end so far, not the latest, so pieces may come in any order.
        end = std::max<std::uint64_t>(end, offset + bytes.size());
    }
    // A last zero rather than a longer length: FAT through FUSE cannot lengthen a file so.
    if (end < length) {
        // Reached only when no piece covers the last byte, which the zero would otherwise
        // overwrite. A length of 0 never gets here, so the subtraction cannot wrap.
        file.seekp(static_cast<std::streamoff>(length - 1));
        file.put('\0');
    }
    if (!file.flush())
        throw std::runtime_error("cannot write a test file");
}

FirmwareImage ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::uintmax_t length = std::filesystem::file_size(path);
    if (length > SIZE_MAX)
        throw std::runtime_error("a test file too long to hold in memory");
    FirmwareImage contents(static_cast<std::size_t>(length));
    // Fewer bytes than file_size reported also sets the failure state, so a short read is not
    // returned as zeros.
    if (!file.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size())))
        throw std::runtime_error("cannot read a test file");
    return contents;
}

FirmwareImage ExpectedTransfer(const FirmwareImage& base, std::size_t baseOffset,
                               const FirmwareImage& source, std::size_t sourceOffset)
{
    constexpr std::size_t blockLength = 18093;
    FirmwareImage expected = base;
    // Both sides use at(), so a block that overruns either image throws. From 0x5F50 the block
    // ends just before 0xA5FD, from 0x75F50 just before 0x7A5FD.
    for (std::size_t i = 0; i < blockLength; ++i)
        expected.at(baseOffset + i) = source.at(sourceOffset + i);
    return expected;
}

}  // namespace morvane::testing
