// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_conversion.h"

#include <array>
#include <cstdint>
#include <new>

#include "file_error.h"
#include "file_layer.h"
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
        // Both files are opened before either length is looked at, so a missing 7.2 file is
        // reported even when the 7.2+ file is of the wrong length.
        InputFile plusImage(plusPath);
        InputFile image72(path72);
        if (!IsPlusImageLength(plusImage.Length()) || !Is72ImageLength(image72.Length()))
            return ErrorOutcome(messages::WrongLength);

        const BlockPlacement placement = PlacementFor(direction);
        const InputFile& base = placement.baseIs72 ? image72 : plusImage;
        const InputFile& source = placement.baseIs72 ? plusImage : image72;
        std::array<std::uint8_t, CalibrationBlockLength> calibrationBlock;
        source.ReadAt(placement.sourceOffset, calibrationBlock);

        const std::filesystem::path outputPath = OutputPathFor(plusPath);
        // Composed before the output is replaced: once it is, nothing may turn the done
        // conversion into a reported failure.
        ConversionOutcome done{OutcomeKind::Information,
                               messages::WithPath(direction == TransferDirection::From72PlusTo72
                                                      ? messages::Converted72PlusTo72
                                                      : messages::Converted72To72Plus,
                                                  outputPath)};

        // Neither image is held in memory.
        OutputReplacement output(outputPath, {&plusImage, &image72});
        output.AppendWithBlock(base, placement.baseOffset, calibrationBlock);
        // Nothing stops another program writing an input meanwhile (Linux has no share modes):
        // a mix of old and new bytes is never saved, and an output already written over goes
        // back as it was.
        try {
            plusImage.CheckUnchanged();
            image72.CheckUnchanged();
        } catch (...) {
            output.Abandon();
            throw;
        }
        // The output may be one of the inputs (a 7.2 image left by an earlier run), which
        // must be let go before the new file takes its place.
        plusImage.Close();
        image72.Close();
        output.Commit();
        return done;
    } catch (const FileError& error) {
        return ErrorOutcome(error.what());
    } catch (const std::bad_alloc&) {
        return ErrorOutcome(messages::OutOfMemory);
    }
}

}  // namespace morvane
