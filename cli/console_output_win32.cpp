#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "console_output.h"

namespace morvane {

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
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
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
    DWORD written = 0;
    return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A handle has no buffer of its own to flush; what WriteFile accepted is written.
bool CloseStandardOutput() { return true; }

}  // namespace morvane
