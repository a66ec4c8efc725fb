// SPDX-License-Identifier: GPL-3.0-or-later
#include "read_back.h"

#include <algorithm>
#include <memory>

#include "range_copy.h"
#include "retry_while_busy.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

struct VirtualFree {
    void operator()(void* memory) const { ::VirtualFree(memory, 0, MEM_RELEASE); }
};

bool HandlesOfOneFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return Calls().getFileInformationByHandle(a, &first) && Calls().getFileInformationByHandle(b, &second) &&
           SameFile(first, second);
}

// Unbuffered, a read bypasses the system's cache and the SMB client's; where a file system
// turns that down, a plain read is the most there is. Opened again by name, it must be the
// file that was written.
SystemFile OpenToReadBack(HANDLE written, const std::wstring& path)
{
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    SystemFile file;
    for (const DWORD flags : {DWORD{FILE_FLAG_NO_BUFFERING}, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
        RetryWhileBusy([&] {
            file.Reset(Calls().createFile(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, flags, nullptr));
            return file.IsOpen();
        });
        const DWORD error = ::GetLastError();
        if (file.IsOpen() || (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED))
            break;
    }
    if (file.IsOpen() && !HandlesOfOneFile(file.Get(), written))
        file.Close();
    return file;
}

}  // namespace

// Unbuffered reads go by whole sectors into memory aligned to them: pieces of CopyChunk from
// offsets that are multiples of it, into memory from VirtualAlloc (aligned to 64 KiB), suit any
// sector size. The last piece ends where the file does.
bool ReadsBackAs(HANDLE written, const std::wstring& path, const ExpectedContents& expected)
{
    LARGE_INTEGER size{};
    if (!Calls().getFileSizeEx(written, &size) || static_cast<std::uint64_t>(size.QuadPart) != expected.length)
        return false;
    const SystemFile file = OpenToReadBack(written, path);
    const std::unique_ptr<void, VirtualFree> memory(
        ::VirtualAlloc(nullptr, CopyChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!file.IsOpen() || !memory)
        return false;
    const auto buffer = static_cast<std::uint8_t*>(memory.get());
    ContentDigest digest;
    for (std::uint64_t offset = 0; offset < expected.length;) {
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (!Calls().readFile(file.Get(), buffer, static_cast<DWORD>(CopyChunk), &got, &at) || got == 0)
            return false;  // failed, or shorter than it said
        const auto piece = std::min<std::uint64_t>(got, expected.length - offset);
        digest.Add(offset, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(piece)));
        offset += got;
    }
    return digest.Value() == expected.digest;
}

}  // namespace morvane::save
