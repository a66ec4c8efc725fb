/*
 * Copies one calibration block between two firmware images of different kinds: the direction
 * decides both offsets and which image must pass which length check before any byte moves.
 */
#include "calibration_transfer.h"

#include <algorithm>
#include "file_error.h"
#include "image_layout.h"
#include "messages.h"

namespace morvane {

FirmwareImage TransferCalibrationBlock(FirmwareImage base, const FirmwareImage& source,
                                       TransferDirection direction)
{
    const BlockPlacement placement = PlacementFor(direction);
    const FirmwareImage& image72 = placement.baseIs72 ? base : source;
    const FirmwareImage& plusImage = placement.baseIs72 ? source : base;
    // Checked before the copy, since std::copy_n tests no bounds and would run past the end of a
    // short image.
    if (!Is72ImageLength(image72.size()) || !IsPlusImageLength(plusImage.size()))
        ThrowFileError(messages::WrongLength);

    const auto calibrationBlock = source.begin() + static_cast<std::ptrdiff_t>(placement.sourceOffset);
    std::copy_n(calibrationBlock, CalibrationBlockLength,
                base.begin() + static_cast<std::ptrdiff_t>(placement.baseOffset));
    return base;
}

}  // namespace morvane
