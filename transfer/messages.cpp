#include "messages.h"

namespace morvane::messages {

std::string PathText(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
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
