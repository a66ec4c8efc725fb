// What only Windows can show: sharing modes, device names and a target held by another program.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "run_conversion.h"
#include "test_support.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeImage;
using testing::ReadFile;
using testing::TempFolder;
using testing::Utf8;
using testing::WriteFile;

// Another program's handle on a file, closed at the end of the scope.
class OtherProgramsHandle {
public:
    OtherProgramsHandle(const fs::path& path, DWORD access, DWORD sharing)
        : handle_(::CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~OtherProgramsHandle() { ::CloseHandle(handle_); }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

class Win32FileTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    void SetUp() override
    {
        WriteFile(plusPath, MakeImage(0x80001, 61));
        WriteFile(path72, MakeImage(0x10000, 62));
    }
};

TEST_F(Win32FileTest, InputHeldOpenForWritingIsRefused)
{
    for (const fs::path& held : {plusPath, path72}) {
        SCOPED_TRACE(Utf8(held));
        OtherProgramsHandle writer(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).text,
                  "Не могу открыть файл " + Utf8(held));
    }
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(Win32FileTest, InputOpenForReadingElsewhereIsStillRead)
{
    OtherProgramsHandle reader(plusPath, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);
}

TEST_F(Win32FileTest, DeviceNamesAsInputsFailToOpenWithoutWaiting)
{
    for (const char* device : {"NUL", "CON", "COM1", "\\\\.\\NUL"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(RunConversion(device, path72, TransferDirection::From72To72Plus).text,
                  std::string("Не могу открыть файл ") + device);
        EXPECT_EQ(RunConversion(plusPath, device, TransferDirection::From72PlusTo72).text,
                  std::string("Не могу открыть файл ") + device);
    }
}

TEST_F(Win32FileTest, OutputThatCannotBeReplacedStaysAsItWas)
{
    const FirmwareImage previousOutput = MakeImage(3000, 63);
    const struct {
        const char* name;
        DWORD sharing;  // of another program's handle on the output
        DWORD attributes;
    } cases[] = {
        {"held open by another program", FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL},
        {"read-only", 0, FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(outputPath, previousOutput);
        ASSERT_TRUE(::SetFileAttributesW(outputPath.c_str(), c.attributes));
        {
            std::optional<OtherProgramsHandle> holder;
            if (c.sharing != 0)
                holder.emplace(outputPath, GENERIC_READ, c.sharing);

            EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).text,
                      "Не могу создать файл " + Utf8(outputPath));
        }
        ::SetFileAttributesW(outputPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadFile(outputPath), previousOutput);
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
    }
}

}  // namespace
}  // namespace morvane
