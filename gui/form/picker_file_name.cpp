// SPDX-License-Identifier: GPL-3.0-or-later
#include "picker_file_name.h"

#include <system_error>

namespace morvane::form {
namespace {

bool IsBlankOrControl(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

std::filesystem::path PathFromUtf8(std::string_view text)
{
    // The char8_t string makes the path take the bytes as UTF-8, whatever the narrow encoding is.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string FirstToken(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (IsBlankOrControl(text[at]))
            ++at;
        else if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"')
            at += 2;
        else
            break;
    }

    std::string token;
    while (at < text.size() && !IsBlankOrControl(text[at])) {
        if (text[at] != '"') {
            token += text[at++];
            continue;
        }
        // A quote may open in mid-token: a"b c"d gives ab cd, and without a closing quote the rest
        // is taken.
        const std::size_t closing = text.find('"', at + 1);
        const std::size_t end = closing == std::string_view::npos ? text.size() : closing;
        token.append(text.substr(at + 1, end - at - 1));
        at = closing == std::string_view::npos ? text.size() : closing + 1;
    }
    return token;
}

std::filesystem::path PickerFileName(std::string_view text)
{
    if (!text.empty()) {
        const std::filesystem::path whole = PathFromUtf8(text);
        std::error_code error;
        // Tested first, so that an existing my disk.img typed without quotes is not cut to my.
        if (std::filesystem::is_regular_file(whole, error))
            return whole;
    }
    return PathFromUtf8(FirstToken(text));
}

}  // namespace morvane::form
