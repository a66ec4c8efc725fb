#include <cstdio>

#include "console_output.h"

namespace morvane {

void PrintText(OutputStream stream, std::string_view text)
{
    std::FILE* file = stream == OutputStream::Standard ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

}  // namespace morvane
