// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer's streaming pieces, where a whole conversion cannot make a file end early.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "file_error.h"
#include "file_layer.h"
#include "test_support.h"

namespace morvane {
namespace {

using testing::MakeImage;
using testing::ReadFile;
using testing::WriteFile;

class StreamedFileTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    // The offsets in the tests are measured against this length of 5000, and this copy in memory
    // is what reads and outputs are compared with.
    const FirmwareImage contents = MakeImage(5000, 91);
    void SetUp() override { WriteFile(path72, contents); }
};

// Without a FileError the result is "no error", so a failure that does not come shows as a text
// mismatch. Exceptions of other types pass through and fail the test.
std::string TextOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileError& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(StreamedFileTest, ReadingPastTheEndIsAReadFailure)
{
    const InputFile input(path72);
    std::array<std::uint8_t, 100> block{};

    // 4950 + 100 runs 50 bytes past the end and 5000 is the end itself; both are errors, not short
    // reads. 4900 + 100 still fits exactly.
    EXPECT_EQ(TextOf([&] { input.ReadAt(4950, block); }), "Ошибка чтения потока");
    EXPECT_EQ(TextOf([&] { input.ReadAt(5000, block); }), "Ошибка чтения потока");
    input.ReadAt(4900, block);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), contents.begin() + 4900));
}

TEST_F(StreamedFileTest, InputEndingBeforeTheCopyIsDoneLeavesTheOutputAsItWas)
{
    const FirmwareImage previousOutput = MakeImage(300, 92);
    WriteFile(outputPath, previousOutput);
    const InputFile input(path72);

    EXPECT_EQ(TextOf([&] {
                  OutputReplacement output(outputPath, {&input});
                  output.AppendFrom(input, 0, 3000);
                  // 3000 + 2001 is one byte more than the input has, so this throws, Commit is not
                  // reached, and the replacement is destroyed before the folder is looked at.
                  output.AppendFrom(input, 3000, 2001);
                  output.Commit();
              }),
              "Ошибка чтения потока");

    EXPECT_EQ(ReadFile(outputPath), previousOutput);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img.bin", "template72.img"}));
}

TEST_F(StreamedFileTest, PiecesAreWrittenInOrderAndOverwrittenWhereSaid)
{
    const InputFile input(path72);
    const std::array<std::uint8_t, 3> middle{1, 2, 3};
    {
        OutputReplacement output(outputPath, {&input});
        output.AppendFrom(input, 4000, 1000);
        output.AppendFrom(input, 0, 10);
        // Across the seam of the two pieces, as a block may lie across two copies.
        output.Overwrite(999, middle);
        output.Commit();
    }
    // The pieces fill bytes 0 to 999 and 1000 to 1009, so three bytes at 999 cover the last of one
    // and the first two of the other, and the length stays 1010.
    FirmwareImage expected(contents.begin() + 4000, contents.begin() + 5000);
    expected.insert(expected.end(), contents.begin(), contents.begin() + 10);
    std::copy(middle.begin(), middle.end(), expected.begin() + 999);
    EXPECT_EQ(ReadFile(outputPath), expected);
}

}  // namespace
}  // namespace morvane
