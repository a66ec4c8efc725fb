// SPDX-License-Identifier: GPL-3.0-or-later
// The whole conversion, streamed through real files, on images of random lengths and contents:
// its result must be the tests' own model of the block copy, or the length error where the
// lengths break the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "messages.h"
#include "run_conversion.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::FirmwareImage;
using morvane::TransferDirection;

// Takes two image lengths, a seed and a direction from the first six input bytes, builds both
// images and converts them through files in a folder of this process's own. The saved result must
// equal what ExpectedTransfer gives, or, for bad lengths, the error must come without an output
// file. A failed check traps, which the fuzzer reports as a crash.
void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

FirmwareImage MakeImage(std::size_t length, std::uint32_t seed, const std::uint8_t* data, std::size_t size,
                        std::size_t overlayAt)
{
    FirmwareImage image(length);
    // Xorshift never leaves zero, so the lowest bit is forced on; seeds 2 and 3 therefore give the
    // same bytes.
    std::uint32_t state = seed | 1;
    for (auto& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    // Let the fuzzer choose the bytes around the block's edges directly.
    for (std::size_t i = 0; i < size && overlayAt + i < length; ++i)
        image[overlayAt + i] = data[i];
    return image;
}

const fs::path& ScratchFolder()
{
    // Never destroyed: the removal at exit runs after the statics made before it are gone.
    static const fs::path* const folder = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // The process number keeps fuzzers running side by side out of each other's files.
        const auto* made = new fs::path(base / ("morvane-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(ScratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

void Write(const fs::path& path, const FirmwareImage& image)
{
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the conversion opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
}

FirmwareImage Read(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return FirmwareImage(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    const bool to72 = data[0] & 1;
    // Gives 524280 to 528391, so remainders 0 to 8 are too short and 9 is the first valid length.
    const std::size_t plusLength = 0x80000 - 8 + (data[1] | data[2] << 8) % 4112;
    // Gives 65532 to 65540; only remainder 4 makes the valid 65536.
    const std::size_t length72 = 0x10000 - 4 + data[3] % 9;
    const std::uint32_t seed = data[4] | data[5] << 8;
    data += 6;
    size -= 6;

    // Centres the input on the block's start: 10 bytes cover 0x75F4B to 0x75F54. The other image
    // gets them around the block's end, 0x5F50 + 18093 = 0xA5FD.
    const FirmwareImage plusImage = MakeImage(plusLength, seed, data, size, 0x75F50 - size / 2);
    const FirmwareImage image72 = MakeImage(length72, seed * 7919u, data, size, 0xA5FD - size / 2);
    const bool lengthsValid = plusLength > 524288 && length72 == 65536;
    const TransferDirection direction = to72 ? TransferDirection::From72PlusTo72 : TransferDirection::From72To72Plus;
    const FirmwareImage& base = to72 ? image72 : plusImage;
    const FirmwareImage& source = to72 ? plusImage : image72;

    const fs::path plusPath = ScratchFolder() / "plus.img";
    const fs::path path72 = ScratchFolder() / "t72.img";
    Write(plusPath, plusImage);
    Write(path72, image72);
    // An output left by an earlier input would defeat the check that a refused conversion writes
    // none.
    fs::remove(ScratchFolder() / "plus.img.bin");
    const auto outcome = morvane::RunConversion(plusPath, path72, direction);
    if (lengthsValid) {
        Check(outcome.kind == morvane::OutcomeKind::Information);
        const std::size_t baseOffset = to72 ? 0x5F50 : 0x75F50;
        const std::size_t sourceOffset = to72 ? 0x75F50 : 0x5F50;
        Check(Read(ScratchFolder() / "plus.img.bin") ==
              morvane::testing::ExpectedTransfer(base, baseOffset, source, sourceOffset));
    } else {
        Check(outcome.kind == morvane::OutcomeKind::Error && outcome.text == morvane::messages::WrongLength);
        Check(!fs::exists(ScratchFolder() / "plus.img.bin"));
    }
    return 0;
}
