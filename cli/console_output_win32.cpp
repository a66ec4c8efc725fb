// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <string>

#include "console_output.h"
#include "wide_text_win32.h"

namespace morvane {
namespace {

// UTF-8 text in another code page; a character the page lacks becomes its default, "?".
std::string InCodePage(std::string_view utf8, UINT codePage)
{
    const std::wstring wide = Widen(utf8);
    const int length = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    if (length <= 0)
        return std::string(utf8);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                          nullptr);
    return bytes;
}

}  // namespace

bool PrintText(OutputStream stream, std::string_view text)
{
    const HANDLE handle = ::GetStdHandle(stream == OutputStream::Standard ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (text.empty())
        return true;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return false;

    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // The console shows UTF-16 whatever its code page is.
        const std::wstring wide = Widen(text);
        DWORD written = 0;
        return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }

    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    // A file or a pipe gets the console's code page, which is what type, more and findstr
    // read back; UTF-8 where that page is UTF-8 or there is no console at all.
    const UINT codePage = ::GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8)
        bytes = InCodePage(bytes, codePage);
    DWORD written = 0;
    return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A handle has no buffer of its own to flush; what WriteFile accepted is written.
bool CloseStandardOutput() { return true; }

}  // namespace morvane
