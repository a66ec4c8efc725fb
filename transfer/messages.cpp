// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

#ifdef _WIN32
#include "wide_text_win32.h"
#endif

namespace morvane::messages {

// Puts paths into message texts: WithPath splices in what PathText makes of the path.
std::string PathText(const std::filesystem::path& path)
{
#ifdef _WIN32
    return Narrow(path.native());
#else
    return path.native();  // the bytes as the system passed them
#endif
}

std::string WithPath(std::string_view pattern, const std::filesystem::path& path)
{
    std::string text(pattern);
    const std::size_t placeholder = text.find("%s");
    // Only the first "%s" is replaced, so one inside the path itself stays; a pattern without any
    // comes back unchanged.
    if (placeholder != std::string::npos)
        text.replace(placeholder, 2, PathText(path));
    return text;
}

}  // namespace morvane::messages
