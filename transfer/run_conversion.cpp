#include "run_conversion.h"

#include <new>
#include <utility>

#include "calibration_transfer.h"
#include "file_error.h"
#include "file_io.h"
#include "image_layout.h"
#include "messages.h"
#include "output_path.h"

namespace morvane {
namespace {

ConversionOutcome ErrorOutcome(std::string_view text) { return {OutcomeKind::Error, std::string(text)}; }

}  // namespace

ConversionOutcome RunConversion(const std::filesystem::path& plusPath,
                                const std::filesystem::path& path72, TransferDirection direction)
{
    if (plusPath.empty() || path72.empty())
        return ErrorOutcome(messages::FileNotGiven);

    try {
        // Both files are read whole before either length is looked at, so a missing 7.2
        // file is reported even when the 7.2+ file is of the wrong length.
        FirmwareImage plusImage = ReadWholeFile(plusPath);
        FirmwareImage image72 = ReadWholeFile(path72);
        if (!IsPlusImageLength(plusImage.size()) || !Is72ImageLength(image72.size()))
            return ErrorOutcome(messages::WrongLength);

        const std::filesystem::path outputPath = OutputPathFor(plusPath);
        const bool toImage72 = direction == TransferDirection::From72PlusTo72;
        // The base is moved in, so a large 7.2+ image is never held twice.
        const FirmwareImage result =
            toImage72 ? TransferCalibrationBlock(std::move(image72), plusImage, direction)
                      : TransferCalibrationBlock(std::move(plusImage), image72, direction);
        ReplaceFileAtomically(outputPath, result);

        const auto text = toImage72 ? messages::Converted72PlusTo72 : messages::Converted72To72Plus;
        return {OutcomeKind::Information, messages::WithPath(text, outputPath)};
    } catch (const FileError& error) {
        return ErrorOutcome(error.what());
    } catch (const std::bad_alloc&) {
        return ErrorOutcome(messages::OutOfMemory);
    }
}

}  // namespace morvane
