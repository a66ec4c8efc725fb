/*
 * Checks that a transfer changes only the calibration block of its base, in both directions, and
 * that images of wrong length are refused. Seeded images go through TransferCalibrationBlock, and
 * the result is compared with ExpectedTransfer, which copies the block separately. Further tests
 * cover a round trip, reuse of a moved-in base's buffer, and the length rules on their own. The
 * base is the first argument and the source the second, so the direction decides which image goes
 * where.
 */
#include "calibration_transfer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "file_error.h"
#include "image_layout.h"
#include "test_support.h"

namespace morvane {
namespace {

using testing::ExpectedTransfer;
using testing::MakeImage;

// Only the 7.2+ length varies between cases; the 7.2 image is 0x10000 bytes in each.
struct TransferCase {
    const char* name;
    TransferDirection direction;
    std::size_t plusLength;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferCalibrationBlockTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferCalibrationBlockTest, ReplacesOnlyTheBlockAtTheBaseOffset)
{
    const auto& param = GetParam();
    // The seeds differ so that a byte taken from the wrong image shows up in the comparison.
    const FirmwareImage plusImage = MakeImage(param.plusLength, 1);
    const FirmwareImage image72 = MakeImage(0x10000, 2);

    if (param.direction == TransferDirection::From72PlusTo72) {
        const FirmwareImage result = TransferCalibrationBlock(image72, plusImage, param.direction);
        EXPECT_EQ(result, ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50));
    } else {
        const FirmwareImage result = TransferCalibrationBlock(plusImage, image72, param.direction);
        // Bytes beyond 0x80000 pass unchanged and the length stays the 7.2+ image's.
        EXPECT_EQ(result, ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50));
    }
}

// 0x80001 is the shortest length the rules accept for a 7.2+ image; 0x123457 is a long one that is
// not a round number. The last argument turns each case's name into part of the test's name, so
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Directions, TransferCalibrationBlockTest,
    ::testing::Values(TransferCase{"To72FromShortestPlus", TransferDirection::From72PlusTo72, 0x80001},
                      TransferCase{"To72FromLongPlus", TransferDirection::From72PlusTo72, 0x100000},
                      TransferCase{"ToShortestPlus", TransferDirection::From72To72Plus, 0x80001},
                      TransferCase{"ToLongPlus", TransferDirection::From72To72Plus, 0x123457}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TransferCalibrationBlock, ThereAndBackGivesTheOriginalPlusImage)
{
    // The block travels from 0x75F50 to 0x5F50 and back. The template has another seed, so if the
    // first transfer failed to carry the block over, the template's bytes would end up in the
    // final image.
    const FirmwareImage plusImage = MakeImage(0x90000, 3);
    const FirmwareImage template72 = MakeImage(0x10000, 4);

    const FirmwareImage as72 =
        TransferCalibrationBlock(template72, plusImage, TransferDirection::From72PlusTo72);
    const FirmwareImage back =
        TransferCalibrationBlock(plusImage, as72, TransferDirection::From72To72Plus);

    EXPECT_EQ(back, plusImage);
}

TEST(TransferCalibrationBlock, MovedInBaseIsNotCopied)
{
    // Not const: std::move on a const vector would yield a copy, and the buffer check below would
    // fail.
    FirmwareImage plusImage = MakeImage(0x80001, 5);
    const FirmwareImage image72 = MakeImage(0x10000, 6);
    // The expected image and the buffer's address must both be taken before the move, after which
    // plusImage's contents can no longer be relied on.
    const FirmwareImage expected = ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50);
    const std::uint8_t* buffer = plusImage.data();

    const FirmwareImage result =
        TransferCalibrationBlock(std::move(plusImage), image72, TransferDirection::From72To72Plus);

    // The result is the base's own buffer, with the block laid over it.
    EXPECT_EQ(result.data(), buffer);
    EXPECT_EQ(result, expected);
}

TEST(TransferCalibrationBlock, RefusesImagesThatBreakTheLengthRules)
{
    const FirmwareImage shortPlus = MakeImage(0x80000, 7);
    const FirmwareImage image72 = MakeImage(0x10000, 8);
    // The source is held by value, so the image made inside the table lives as long as the table;
    // the base only refers to one of the images above. In the last row both lengths are wrong for
    // the direction.
    const struct {
        const char* name;
        const FirmwareImage& base;
        FirmwareImage source;
        TransferDirection direction;
    } cases[] = {
        {"7.2+ source one byte short", image72, shortPlus, TransferDirection::From72PlusTo72},
        {"7.2+ base one byte short", shortPlus, image72, TransferDirection::From72To72Plus},
        {"a 7.2 image where the 7.2+ base belongs", image72, MakeImage(0x80001, 9), TransferDirection::From72To72Plus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TransferCalibrationBlock(c.base, c.source, c.direction);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test by itself.
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            EXPECT_STREQ(error.what(), "Неверная длина одного из файлов");
        }
    }
}

// A file's length reaches the rules whole on every build: cut to 32 bits, 4 GiB + 64 KiB would
// pass as a 7.2 image and 4 GiB + 100 bytes would fail as a 7.2+ one.
TEST(ImageLengthRules, TakeTheWholeLength)
{
    // The shift is done in 64 bits; in a 32-bit int it would overflow.
    constexpr std::uint64_t FourGiB = std::uint64_t{1} << 32;
    // The rows stand on both sides of each limit: a 7.2 image is exactly 65,536 bytes, a 7.2+
    // image at least 524,289. Cut to 32 bits, 4 GiB + 512 KiB would become 0x80000 and be refused
    // as a 7.2+ image.
    const struct {
        const char* name;
        std::uint64_t length;
        bool plusImage;
        bool image72;
    } cases[] = {
        {"empty", 0, false, false},
        {"65,535 bytes", 0xFFFF, false, false},
        {"65,536 bytes", 0x10000, false, true},
        {"65,537 bytes", 0x10001, false, false},
        {"524,288 bytes", 0x80000, false, false},
        {"524,289 bytes", 0x80001, true, false},
        {"4 GiB - 1", FourGiB - 1, true, false},
        {"4 GiB", FourGiB, true, false},
        {"4 GiB + 100 bytes", FourGiB + 100, true, false},
        {"4 GiB + 64 KiB", FourGiB + 0x10000, true, false},
        {"4 GiB + 512 KiB", FourGiB + 0x80000, true, false},
        {"4 GiB + 512 KiB + 1", FourGiB + 0x80001, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlusImageLength(c.length), c.plusImage);
        EXPECT_EQ(Is72ImageLength(c.length), c.image72);
    }
}

}  // namespace
}  // namespace morvane
