// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::ExpectedTransfer;
using testing::MakeImage;
using testing::ReadFile;
using testing::TempFolder;
using testing::Utf8;
using testing::WriteFile;

// The texts are written out here and compared in full, so a change of a single character in what
// the user sees fails these tests.
constexpr const char* FileNotGiven = "Не задан один из файлов для конвертации";
constexpr const char* WrongLength = "Неверная длина одного из файлов";

// The path appears in the message just as the caller passed it, which is why the relative path
// test can expect a bare file name.
std::string CannotOpen(const fs::path& path) { return "Не могу открыть файл " + Utf8(path); }
std::string CannotCreate(const fs::path& path) { return "Не могу создать файл " + Utf8(path); }

std::string Converted(TransferDirection direction, const fs::path& outputPath)
{
    if (direction == TransferDirection::From72PlusTo72)
        return "Результирующий файл сохранен как " + Utf8(outputPath) +
               "\r\nТеперь открываем его для просмотра как ЭБУ Январь-7.2\r\nи видим калибровки Январь-7.2+";
    return "Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как " +
           Utf8(outputPath) + "\r\nТеперь загружаем его загрузчиком в ЭБУ";
}

ConversionOutcome Error(const std::string& text) { return {OutcomeKind::Error, text}; }
ConversionOutcome Information(const std::string& text) { return {OutcomeKind::Information, text}; }

// A conversion that must fail to open `reported`.
struct OpenFailureCase {
    const char* name;
    fs::path plus;
    fs::path image72;
    // Repeats whichever of the two paths the message must name; when both are bad, that is the
    // 7.2+ one.
    fs::path reported;
};

constexpr TransferDirection BothDirections[] = {TransferDirection::From72PlusTo72,
                                                TransferDirection::From72To72Plus};

class RunConversionTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    // 0x80001 is the shortest 7.2+ length that `LengthRules` accepts, and 0x10000 the one 7.2
    // length it accepts.
    FirmwareImage plusImage = MakeImage(0x80001, 11);
    FirmwareImage image72 = MakeImage(0x10000, 12);

    // Writes whatever the two members hold now, so a test that wants other images must assign them
    // before this call.
    void WriteInputs()
    {
        WriteFile(plusPath, plusImage);
        WriteFile(path72, image72);
    }

    // Works from the members, not from the files, so it stays right after a run has overwritten an
    // input. The first image is the base, which supplies everything outside the block; the second
    // supplies the block. The block lies 0x70000 further on in a 7.2+ image: 0x75F50 - 0x5F50.
    FirmwareImage ExpectedResult(TransferDirection direction) const
    {
        return direction == TransferDirection::From72PlusTo72
                   ? ExpectedTransfer(image72, 0x5F50, plusImage, 0x75F50)
                   : ExpectedTransfer(plusImage, 0x75F50, image72, 0x5F50);
    }
};

TEST_F(RunConversionTest, ConvertsEachWayAndSaysWhereTheResultIs)
{
    WriteInputs();
    for (const auto direction : BothDirections) {
        SCOPED_TRACE(static_cast<int>(direction));
        EXPECT_EQ(RunConversion(plusPath, path72, direction),
                  Information(Converted(direction, outputPath)));
        EXPECT_EQ(ReadFile(outputPath), ExpectedResult(direction));
        // The result of the first run is replaced by the second without a question.
        EXPECT_EQ(folder.Names(),
                  (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
    }
}

TEST_F(RunConversionTest, MissingPathIsReportedBeforeAnyFileIsTouched)
{
    // Both files exist and are valid, so the empty path is the one thing that can stop these runs.
    WriteInputs();
    const struct {
        const char* name;
        fs::path plus;
        fs::path image72;
    } cases[] = {
        {"both empty", {}, {}},
        {"7.2+ empty", {}, path72},
        {"7.2 empty", plusPath, {}},
    };
    for (const auto& c : cases) {
        for (const auto direction : BothDirections) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(RunConversion(c.plus, c.image72, direction), Error(FileNotGiven));
        }
    }
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(RunConversionTest, LengthRules)
{
    // The 7.2+ image must be longer than 0x80000 bytes, with no upper limit tried here, and the
    // 7.2 image exactly 0x10000. In "both wrong" each length would suit the other file, so the
    // rules must not be applied crosswise.
    const struct {
        const char* name;
        std::size_t plusLength;
        std::size_t length72;
        bool accepted;
    } cases[] = {
        {"7.2+ exactly 0x80000 bytes", 0x80000, 0x10000, false},
        {"7.2+ of 0x80001 bytes", 0x80001, 0x10000, true},
        {"7.2+ far longer than 0x80000", 0x200000, 0x10000, true},
        {"7.2+ of an odd length past 1 MiB", 0x123457, 0x10000, true},
        {"7.2+ empty file", 0, 0x10000, false},
        {"7.2 of 65,535 bytes", 0x80001, 0xFFFF, false},
        {"7.2 of 65,537 bytes", 0x80001, 0x10001, false},
        {"7.2 empty file", 0x80001, 0, false},
        {"both wrong", 0x10000, 0x80001, false},
    };
    for (const auto& c : cases) {
        for (const auto direction : BothDirections) {
            SCOPED_TRACE(c.name);
            // Assigned to the fixture's members, not to locals, because `WriteInputs` and
            // `ExpectedResult` read them there.
            plusImage = MakeImage(c.plusLength, 13);
            image72 = MakeImage(c.length72, 14);
            WriteInputs();
            // An accepted case leaves an output; without this the next refused case would find it
            // and fail its check that none exists.
            fs::remove(outputPath);

            const ConversionOutcome outcome = RunConversion(plusPath, path72, direction);

            if (c.accepted) {
                EXPECT_EQ(outcome, Information(Converted(direction, outputPath)));
                EXPECT_EQ(ReadFile(outputPath), ExpectedResult(direction));
            } else {
                EXPECT_EQ(outcome, Error(WrongLength));
                EXPECT_FALSE(fs::exists(outputPath));
            }
        }
    }
}

// Files past 4 GiB, whose length a 32-bit size_t would cut; sparse, so they take no room.
// Only to 7.2, which reads no more of a 7.2+ image than its block.
TEST_F(RunConversionTest, LengthRulesSeeFilesPast4GiBWhole)
{
    // The shift is done in 64 bits, since 32 places would not fit a 32-bit int.
    constexpr std::uint64_t FourGiB = std::uint64_t{1} << 32;
    // Cut to 32 bits each length would give the opposite verdict: 4 GiB + 0x10000 becomes 0x10000
    // and passes as a 7.2 image, while 4 GiB + 100 becomes 100 and 4 GiB + 0x80000 becomes
    // 0x80000, both too short for 7.2+.
    const struct {
        const char* name;
        std::uint64_t plusLength;
        std::uint64_t length72;
        bool accepted;
    } cases[] = {
        {"7.2 template of 4 GiB + 64 KiB", 0x80001, FourGiB + 0x10000, false},
        {"7.2+ image of 4 GiB + 100 bytes", FourGiB + 100, 0x10000, true},
        {"7.2+ image of 4 GiB + 512 KiB", FourGiB + 0x80000, 0x10000, true},
    };
    const FirmwareImage plusHead = MakeImage(0x80001, 15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::WriteSparseFile(plusPath, c.plusLength, {{0, plusHead}});
        // The template starts with a full valid image, so only its total length can get it
        // refused.
        testing::WriteSparseFile(path72, c.length72, {{0, image72}});
        fs::remove(outputPath);

        const ConversionOutcome outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);

        if (c.accepted) {
            EXPECT_EQ(outcome, Information(Converted(TransferDirection::From72PlusTo72, outputPath)));
            // `ExpectedResult` would not do here: it takes the block from `plusImage`, which is
            // not what was written to disk.
            EXPECT_EQ(ReadFile(outputPath), ExpectedTransfer(image72, 0x5F50, plusHead, 0x75F50));
        } else {
            EXPECT_EQ(outcome, Error(WrongLength));
            EXPECT_FALSE(fs::exists(outputPath));
        }
    }
}

TEST_F(RunConversionTest, BothFilesAreOpenedBeforeAnyLengthIsTested)
{
    const fs::path missing = folder / "missing.img";
    // In the first case the 7.2 image stands in as the 7.2+ one. Its 0x10000 bytes are too few,
    // yet the missing file is what must be reported.
    const OpenFailureCase cases[] = {
        {"missing 7.2 beside a 7.2+ of the wrong length", path72, missing, missing},
        {"missing 7.2+ is reported before the 7.2 is looked at", missing, folder / "nor-this.img", missing},
        {"missing 7.2+ beside a good 7.2", missing, path72, missing},
    };
    WriteInputs();
    for (const auto& c : cases) {
        for (const auto direction : BothDirections) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(RunConversion(c.plus, c.image72, direction), Error(CannotOpen(c.reported)));
        }
    }
}

TEST_F(RunConversionTest, SameFileTwiceFailsTheLengthRules)
{
    WriteInputs();
    // Each file meets the rule for its own role and breaks the other: 0x80001 is not 0x10000, and
    // 0x10000 is not above 0x80000.
    for (const auto& path : {plusPath, path72})
        for (const auto direction : BothDirections)
            EXPECT_EQ(RunConversion(path, path, direction), Error(WrongLength));
}

TEST_F(RunConversionTest, NonRegularInputsFailToOpenAtOnce)
{
    WriteInputs();
    const fs::path subfolder = folder / "a folder";
    fs::create_directory(subfolder);
    // On Linux a plain read-only open of a folder succeeds, so a successful open alone is not
    // enough to accept an input. The error must be the one for opening, not the one for length.
    const OpenFailureCase cases[] = {
        {"folder as 7.2+", subfolder, path72, subfolder},
        {"folder as 7.2", plusPath, subfolder, subfolder},
        {"the root folder as 7.2+", folder.Path().root_path(), path72, folder.Path().root_path()},
    };
    for (const auto& c : cases) {
        for (const auto direction : BothDirections) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(RunConversion(c.plus, c.image72, direction), Error(CannotOpen(c.reported)));
        }
    }
}

TEST_F(RunConversionTest, OutputSuffixIsAppendedNotSubstituted)
{
    // Replacing the extension would turn "stock.bin" into itself and write the result over the
    // input; appending gives "stock.bin.bin".
    const fs::path binPlusPath = folder / "stock.bin";
    WriteFile(binPlusPath, plusImage);
    WriteFile(path72, image72);

    const auto outcome = RunConversion(binPlusPath, path72, TransferDirection::From72PlusTo72);

    EXPECT_EQ(outcome, Information(Converted(TransferDirection::From72PlusTo72, folder / "stock.bin.bin")));
    EXPECT_EQ(ReadFile(folder / "stock.bin.bin"), ExpectedResult(TransferDirection::From72PlusTo72));
}

TEST_F(RunConversionTest, OutputMayReplaceTheTemplateItWasBuiltFrom)
{
    // A 7.2 image left by an earlier run sits at the 7.2+ path plus ".bin".
    WriteFile(plusPath, plusImage);
    WriteFile(outputPath, image72);

    for (const auto direction : BothDirections) {
        SCOPED_TRACE(static_cast<int>(direction));
        const FirmwareImage expected = ExpectedResult(direction);
        EXPECT_EQ(RunConversion(plusPath, outputPath, direction),
                  Information(Converted(direction, outputPath)));
        EXPECT_EQ(ReadFile(outputPath), expected);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin"}));
        // The run has just replaced the template with its result. The second direction needs the
        // original 7.2 image again, or its block would already be the 7.2+ one.
        WriteFile(outputPath, image72);
    }
}

// The output's name may be a second name of the 7.2+ image itself, which the run holds open.
TEST_F(RunConversionTest, OutputMayBeASecondNameOfThePlusImage)
{
    for (const auto direction : BothDirections) {
        SCOPED_TRACE(static_cast<int>(direction));
        // Written afresh for each direction, so that whatever the previous run did through the
        // shared name cannot reach this one.
        WriteInputs();
        fs::create_hard_link(plusPath, outputPath);
        const FirmwareImage expected = ExpectedResult(direction);

        EXPECT_EQ(RunConversion(plusPath, path72, direction), Information(Converted(direction, outputPath)));
        EXPECT_EQ(ReadFile(outputPath), expected);
        // Creating a hard link fails if the name exists, so the name must be free for the next
        // round.
        fs::remove(outputPath);
    }
}

TEST_F(RunConversionTest, ThereAndBackThroughFilesRestoresThePlusImage)
{
    // Longer than the minimum, so that the bytes well past 0x80001 are seen to come back too.
    plusImage = MakeImage(0xA0000, 15);
    WriteInputs();
    ASSERT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind,
              OutcomeKind::Information);
    const fs::path resultAs72 = folder / "result72.img";
    // Moves the first result off the output name, which the second run writes to, so its input and
    // output are separate files.
    fs::rename(outputPath, resultAs72);

    ASSERT_EQ(RunConversion(plusPath, resultAs72, TransferDirection::From72To72Plus).kind,
              OutcomeKind::Information);

    // The base is the original image and the block came from it, so equality holds only if both
    // directions agree on the block's place and length.
    EXPECT_EQ(ReadFile(outputPath), plusImage);
}

TEST_F(RunConversionTest, OutputNameTakenByAFolderFailsAndLeavesItAlone)
{
    WriteInputs();
    fs::create_directory(outputPath);
    // A file inside shows whether the folder was emptied or replaced on the way to the error.
    WriteFile(outputPath / "inside.txt", image72);

    for (const auto direction : BothDirections)
        EXPECT_EQ(RunConversion(plusPath, path72, direction), Error(CannotCreate(outputPath)));

    EXPECT_EQ(ReadFile(outputPath / "inside.txt"), image72);
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
}

TEST_F(RunConversionTest, RelativePathsAreReportedAsGiven)
{
    WriteInputs();
    const fs::path previous = fs::current_path();
    fs::current_path(folder.Path());

    const auto converted = RunConversion("fw72plus.img", "template72.img", TransferDirection::From72To72Plus);
    const auto missing = RunConversion("fw72plus.img", "gone.img", TransferDirection::From72To72Plus);
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before the scratch folder goes away.
    fs::current_path(previous);

    EXPECT_EQ(converted, Information(Converted(TransferDirection::From72To72Plus, "fw72plus.img.bin")));
    // Read through the full path, which shows that the relative run wrote beside its input.
    EXPECT_EQ(ReadFile(outputPath), ExpectedResult(TransferDirection::From72To72Plus));
    EXPECT_EQ(missing, Error(CannotOpen("gone.img")));
}

TEST_F(RunConversionTest, CyrillicNamesWork)
{
    // The u8 prefix makes the path from UTF-8 whatever the platform's narrow encoding is. The name
    // also has a space and an inner dot, and the suffix must still follow all of it.
    const fs::path plus = folder / fs::path(u8"прошивка 7.2+.img");
    const fs::path output = folder / fs::path(u8"прошивка 7.2+.img.bin");
    WriteFile(plus, plusImage);
    WriteFile(path72, image72);

    EXPECT_EQ(RunConversion(plus, path72, TransferDirection::From72PlusTo72),
              Information(Converted(TransferDirection::From72PlusTo72, output)));
    EXPECT_EQ(ReadFile(output), ExpectedResult(TransferDirection::From72PlusTo72));
}

}  // namespace
}  // namespace morvane
