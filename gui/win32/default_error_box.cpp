// SPDX-License-Identifier: GPL-3.0-or-later
#include "default_error_box.h"

#include <filesystem>
#include <string>

#include "wide_text_win32.h"

namespace morvane {
namespace {

std::wstring ApplicationTitle()
{
    // Windows' longest path fits; resize then cuts the buffer to the length returned.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).stem().native();
}

}  // namespace

void ShowDefaultErrorBox(HWND owner, std::string_view message)
{
    ::MessageBoxW(owner, Widen(message).c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONSTOP);
}

}  // namespace morvane
