// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_path.h"

namespace morvane {

// Builds the result's path by plain concatenation: +=, unlike /=, puts no separator before the
// suffix.
std::filesystem::path OutputPathFor(const std::filesystem::path& plusPath)
{
    std::filesystem::path outputPath = plusPath;
    outputPath += OutputSuffix;
    return outputPath;
}

}  // namespace morvane
