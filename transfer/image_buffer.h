#pragma once

#include <cstdint>

#include "firmware_image.h"

namespace morvane {

// An image of `length` bytes whose contents are still to be read into it. Throws FileError
// "Не хватает памяти при расширении memory stream" when that much memory cannot be had.
FirmwareImage AllocateImage(std::uint64_t length);

}  // namespace morvane
