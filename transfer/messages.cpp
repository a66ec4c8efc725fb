#include "messages.h"

namespace morvane::messages {
namespace {

#ifdef _WIN32
void AppendUtf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

// Windows names are UTF-16 that need not be well formed (NTFS keeps unpaired surrogates):
// each such unit becomes U+FFFD instead of an exception.
std::string Utf16ToUtf8(std::wstring_view units)
{
    constexpr char32_t replacement = 0xFFFD;
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
            const auto next = static_cast<char32_t>(units[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? replacement : unit);
    }
    return text;
}
#endif

}  // namespace

std::string PathText(const std::filesystem::path& path)
{
#ifdef _WIN32
    return Utf16ToUtf8(path.native());
#else
    return path.native();  // the bytes as the system passed them
#endif
}

std::string WithPath(std::string_view pattern, const std::filesystem::path& path)
{
    std::string text(pattern);
    const std::size_t placeholder = text.find("%s");
    if (placeholder != std::string::npos)
        text.replace(placeholder, 2, PathText(path));
    return text;
}

}  // namespace morvane::messages
