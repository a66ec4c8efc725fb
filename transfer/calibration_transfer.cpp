#include "calibration_transfer.h"

#include <algorithm>
#include <stdexcept>

#include "image_layout.h"

namespace morvane {

FirmwareImage TransferCalibrationBlock(FirmwareImage base, const FirmwareImage& source,
                                       TransferDirection direction)
{
    const bool toImage72 = direction == TransferDirection::From72PlusTo72;
    const FirmwareImage& image72 = toImage72 ? base : source;
    const FirmwareImage& plusImage = toImage72 ? source : base;
    if (!Is72ImageLength(image72.size()) || !IsPlusImageLength(plusImage.size()))
        throw std::invalid_argument("TransferCalibrationBlock: image of the wrong length");

    const std::size_t baseOffset = toImage72 ? CalibrationOffset72 : CalibrationOffset72Plus;
    const std::size_t sourceOffset = toImage72 ? CalibrationOffset72Plus : CalibrationOffset72;
    const auto calibrationBlock = source.begin() + static_cast<std::ptrdiff_t>(sourceOffset);
    std::copy_n(calibrationBlock, CalibrationBlockLength,
                base.begin() + static_cast<std::ptrdiff_t>(baseOffset));
    return base;
}

}  // namespace morvane
