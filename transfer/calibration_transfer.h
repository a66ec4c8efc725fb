#pragma once

#include "firmware_image.h"
#include "transfer_direction.h"

namespace morvane {

// Returns `base` with its calibration block replaced by the source's block, each at the
// offset of its own kind. `base` is taken by value so that a caller done with it can move
// it in and a large 7.2+ image is held only once. Both images must already satisfy the
// length rules for their kind; otherwise throws FileError "Неверная длина одного из файлов".
FirmwareImage TransferCalibrationBlock(FirmwareImage base, const FirmwareImage& source,
                                       TransferDirection direction);

}  // namespace morvane
