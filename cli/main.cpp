#include <exception>
#include <iostream>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv)
{
    try {
        // Paths are taken verbatim, as the shell passed their bytes.
        const std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
        return morvane::RunCommandLine(arguments, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "Непредвиденная ошибка: " << error.what() << '\n';
        return morvane::ExitConversionFailed;
    }
}
