// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "console_output.h"

namespace morvane {

// Hands the bytes unchanged to a C stream and flushes at once, even after a short write, so that
// buffered failures reach the result.
bool PrintText(OutputStream stream, std::string_view text)
{
    std::FILE* file = stream == OutputStream::Standard ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written && !std::ferror(file);
}

bool CloseStandardOutput() { return std::fclose(stdout) == 0; }

}  // namespace morvane
