// SPDX-License-Identifier: GPL-3.0-or-later
// What only Windows can show: sharing modes, device names, a target held by another program,
// short-name aliases, names that are not well-formed UTF-16 and paths beyond MAX_PATH.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "access_list.h"
#include "access_lists_win32.h"
#include "file_error.h"
#include "file_layer.h"
#include "run_conversion.h"
#include "test_support.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;
using testing::AccessListOf;
using testing::MakeImage;
using testing::ReadFile;
using testing::SetAccessList;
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

// NTFS keeps names that are not well-formed UTF-16; texts show U+FFFD where a lone surrogate
// stands, and a character outside the first plane comes through whole.
TEST_F(Win32FileTest, NameWithAnUnpairedSurrogateIsReportedAsMissing)
{
    const fs::path missing = folder / std::wstring(L"gone\xD800.img");
    EXPECT_EQ(RunConversion(missing, path72, TransferDirection::From72PlusTo72).text,
              "Не могу открыть файл " + Utf8(folder.Path()) + "\\gone\uFFFD.img");
    const fs::path paired = folder / std::wstring(L"gone\xD83D\xDE97.img");
    EXPECT_EQ(RunConversion(paired, path72, TransferDirection::From72PlusTo72).text,
              "Не могу открыть файл " + Utf8(folder.Path()) + "\\gone\U0001F697.img");
}

TEST_F(Win32FileTest, NameWithAnUnpairedSurrogateIsConvertedAndReported)
{
    const fs::path plus = folder / std::wstring(L"fw\xDC00.img");
    const HANDLE created =
        ::CreateFileW(plus.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "this system keeps no such names";
    ::CloseHandle(created);
    WriteFile(plus, MakeImage(0x80001, 64));
    const auto outcome = RunConversion(plus, path72, TransferDirection::From72PlusTo72);
    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_NE(outcome.text.find(Utf8(folder.Path()) + "\\fw\uFFFD.img.bin"), std::string::npos) << outcome.text;
    EXPECT_TRUE(fs::exists(fs::path(plus.native() + L".bin")));
}

TEST_F(Win32FileTest, ShortNameAliasOfAnotherFileIsNotReplaced)
{
    const fs::path unrelated = folder / "firmware result.bin";
    const FirmwareImage unrelatedContents = MakeImage(3000, 65);
    WriteFile(unrelated, unrelatedContents);
    std::wstring shortName(MAX_PATH, L'\0');
    shortName.resize(::GetShortPathNameW(unrelated.c_str(), shortName.data(), MAX_PATH));
    const std::wstring alias = fs::path(shortName).filename().native();
    if (alias.size() < 5 || alias == L"firmware result.bin")
        GTEST_SKIP() << "no short names here";
    // A 7.2+ image whose output name is exactly that alias: "FIRM~DBS" gives "FIRM~DBS.bin".
    const fs::path plus = folder / alias.substr(0, alias.size() - 4);
    WriteFile(plus, MakeImage(0x80001, 66));

    EXPECT_EQ(RunConversion(plus, path72, TransferDirection::From72PlusTo72).text,
              "Не могу создать файл " + Utf8(plus) + ".bin");
    EXPECT_EQ(ReadFile(unrelated), unrelatedContents);
}

TEST_F(Win32FileTest, ReplacedOutputKeepsItsAttributes)
{
    WriteFile(outputPath, MakeImage(3000, 67));
    ASSERT_TRUE(::SetFileAttributesW(outputPath.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_TRUE(::GetFileAttributesW(outputPath.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(fs::file_size(outputPath), 0x10000u);
}

FILETIME CreationTimeOf(const fs::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftCreationTime;
}

// A DACL from its text form (SDDL), owned by the test.
class TextAccessList {
public:
    explicit TextAccessList(const wchar_t* sddl)
    {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr) ||
            !::GetSecurityDescriptorDacl(descriptor_, &present, &list_, &defaulted))
            ADD_FAILURE() << "not a DACL: " << Utf8(sddl);
    }
    TextAccessList(const TextAccessList&) = delete;
    TextAccessList& operator=(const TextAccessList&) = delete;
    ~TextAccessList() { ::LocalFree(descriptor_); }
    const ACL* List() const { return list_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL list_ = nullptr;
};

// Whether a new file's DACL lets anyone do more than the old file's decides between a rename
// and writing over the old file: too little here widens someone's rights.
TEST(AccessListComparison, GrantsMoreWhereAnyoneMayDoMore)
{
    const struct {
        const char* name;
        const wchar_t* candidate;
        const wchar_t* reference;
        bool more;
    } cases[] = {
        {"the same list", L"D:(A;;FA;;;SY)(A;;FR;;;WD)", L"D:(A;;FA;;;SY)(A;;FR;;;WD)", false},
        {"everyone may read, before only the system", L"D:(A;;FA;;;SY)(A;;FR;;;WD)", L"D:(A;;FA;;;SY)", true},
        {"less for the same account", L"D:(A;;FR;;;SY)", L"D:(A;;FA;;;SY)", false},
        {"full access where there were read and write", L"D:(A;;FA;;;SY)", L"D:(A;;FR;;;SY)(A;;FW;;;SY)", true},
        {"an account's rights given to a group it is in", L"D:(A;;FA;;;BU)", L"D:(A;;FA;;;SY)", true},
        {"a denial dropped", L"D:(A;;FA;;;WD)", L"D:(D;;FW;;;BU)(A;;FA;;;WD)", true},
        {"a denial kept", L"D:(D;;FW;;;BU)(A;;FA;;;WD)", L"D:(D;;FW;;;BU)(A;;FA;;;WD)", false},
        {"what a folder only passes on", L"D:(A;;FA;;;SY)(A;OICIIO;FA;;;WD)", L"D:(A;;FA;;;SY)", false},
        {"an empty list, which lets no one", L"D:", L"D:(A;;FR;;;SY)", false},
        {"anything against an empty list", L"D:(A;;FR;;;SY)", L"D:", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextAccessList candidate(c.candidate);
        const TextAccessList reference(c.reference);
        EXPECT_EQ(GrantsMoreThan(candidate.List(), reference.List()), c.more);
    }
    // No DACL at all lets everyone do everything.
    const TextAccessList some(L"D:(A;;FR;;;SY)");
    EXPECT_TRUE(GrantsMoreThan(nullptr, some.List()));
    EXPECT_FALSE(GrantsMoreThan(some.List(), nullptr));
}

// Wine keeps neither a file's own access list nor a creation time set on it; Windows keeps both.
TEST_F(Win32FileTest, ReplacedOutputKeepsItsAccessListAndCreationTime)
{
    WriteFile(outputPath, MakeImage(3000, 72));
    // Protected from the folder's inheritance, and no one but the system and the owner.
    ASSERT_TRUE(SetAccessList(outputPath, L"D:P(A;;FA;;;SY)(A;;FA;;;OW)"));
    const HANDLE file = ::CreateFileW(outputPath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME longAgo{0xD53E8000, 0x01C0B8A1};  // 2001
    ::SetFileTime(file, &longAgo, nullptr, nullptr);
    ::CloseHandle(file);
    const std::wstring accessBefore = AccessListOf(outputPath);
    const FILETIME createdBefore = CreationTimeOf(outputPath);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_EQ(fs::file_size(outputPath), 0x10000u);
    EXPECT_EQ(AccessListOf(outputPath), accessBefore);
    if (accessBefore.rfind(L"D:P", 0) != 0)
        std::cout << "this system keeps no access list of a file's own: " << Utf8(accessBefore) << "\n";
    if (::CompareFileTime(&createdBefore, &longAgo) == 0) {
        const FILETIME createdAfter = CreationTimeOf(outputPath);
        EXPECT_EQ(::CompareFileTime(&createdAfter, &longAgo), 0);
    } else {
        std::cout << "this system keeps no creation time set on a file\n";
    }
}

// An output whose list is all its folder's, where the folder has come to pass on more since (a
// right given on the folder without carrying it down to its files): the new file is given the
// old list as its own and takes the old one's place, so no one gains a right.
TEST_F(Win32FileTest, OutputThatInheritedLessThanItsFolderNowGivesKeepsExactlyItsRights)
{
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_TRUE(SetAccessList(shared, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)(A;OICI;FA;;;BA)"));
    const fs::path plus = shared / "plus.img";
    WriteFile(plus, MakeImage(0x80001, 77));
    const fs::path output = shared / "plus.img.bin";
    WriteFile(output, MakeImage(3000, 78));
    const std::wstring inherited = AccessListOf(output);
    if (inherited.rfind(L"D:AI", 0) != 0)
        GTEST_SKIP() << "this system passes on no lists from a folder: " << Utf8(inherited);
    // Everyone may read what is made in the folder from now on; the old file is left as it was.
    ASSERT_TRUE(testing::SetAccessListAsGiven(
        shared, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)"));
    ASSERT_EQ(AccessListOf(output), inherited);

    EXPECT_EQ(RunConversion(plus, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_EQ(fs::file_size(output), 0x10000u);
    const std::wstring now = AccessListOf(output);
    EXPECT_EQ(now.rfind(L"D:P", 0), 0u) << Utf8(now);
    EXPECT_EQ(now.find(L";WD)"), std::wstring::npos) << Utf8(now);
    const TextAccessList before(inherited.c_str());
    const TextAccessList after(now.c_str());
    EXPECT_FALSE(GrantsMoreThan(after.List(), before.List())) << Utf8(now);
    EXPECT_FALSE(GrantsMoreThan(before.List(), after.List())) << Utf8(now);
}

// A name put at the output between the look and the commit (by another user, in a shared
// folder: a hard link to a file of theirs) is never written through: the file it names keeps its
// contents. Under Wine the old file's list, made up from its mode bits, sends the new contents
// over the old file in place, which is where a name that now stands for another file could be.
TEST_F(Win32FileTest, NamePutAtTheOutputMeanwhileIsNotWrittenThrough)
{
    // A list that takes no part in inheritance and lets fewer in than a new file gets (set by
    // the old call that leaves it as given), as Wine makes up from mode bits 0770: the new
    // contents go over it in place.
    WriteFile(outputPath, MakeImage(3000, 75));
    ASSERT_TRUE(testing::SetAccessListAsGiven(outputPath, L"D:(A;;FA;;;SY)(A;;FA;;;BA)"));
    const fs::path victim = folder / "someone-elses.bin";
    const FirmwareImage victimContents = MakeImage(2000, 76);
    WriteFile(victim, victimContents);

    InputFile base(path72);
    std::optional<std::string> failure;
    try {
        OutputReplacement output(outputPath, {&base});
        output.AppendFrom(base, 0, base.Length());
        // Written straight over, the old file is held open so that no one renames it meanwhile;
        // where it could be, the name is given to the other user's file.
        std::error_code held;
        fs::rename(outputPath, folder / "moved.bin", held);
        if (!held) {
            ASSERT_TRUE(::CreateHardLinkW(outputPath.c_str(), victim.c_str(), nullptr));
        }
        base.Close();
        output.Commit();
    } catch (const FileError& error) {
        failure = error.what();
    }
    EXPECT_EQ(ReadFile(victim), victimContents);
    if (failure)
        EXPECT_EQ(*failure, "Не могу создать файл " + Utf8(outputPath));
    else
        EXPECT_EQ(ReadFile(outputPath), ReadFile(path72)) << "replaced as a name, or written over the file held";
}

TEST_F(Win32FileTest, SymbolicLinkAtTheOutputIsKeptAndItsTargetReplaced)
{
    fs::create_directory(folder / "elsewhere");
    const fs::path target = folder / "elsewhere" / "real.bin";
    WriteFile(target, MakeImage(10, 71));
    // Wine reports success and makes nothing.
    if (!::CreateSymbolicLinkW(outputPath.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        ::GetFileAttributesW(outputPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no symbolic links here";

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_TRUE(::GetFileAttributesW(outputPath.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(fs::file_size(target), 0x10000u);
    EXPECT_EQ(testing::NamesIn(folder / "elsewhere"), (std::vector<std::string>{"real.bin"}));
}

TEST_F(Win32FileTest, OutputHeldForAMomentIsReplacedOnceFree)
{
    // As an antivirus scanner or the search indexer holds a file it has just seen.
    WriteFile(outputPath, MakeImage(3000, 68));
    HANDLE scanner = ::CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    std::thread release([scanner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ::CloseHandle(scanner);
    });

    const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72PlusTo72);
    release.join();

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(fs::file_size(outputPath), 0x10000u);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"fw72plus.img", "fw72plus.img.bin", "template72.img"}));
}

// A run ended in the moment its new file bears a temporary name unmarked leaves it behind; the
// next run in that folder removes it, and nothing else: not a live run's (held unshared), nor a
// name of another shape, a folder or a link.
TEST_F(Win32FileTest, LeftoversOfEndedRunsGoButNotALiveRunsNorAnythingElse)
{
    const fs::path dead = folder / ".morvane-0123abcd.tmp";
    WriteFile(dead, MakeImage(1000, 71));
    const fs::path live = folder / ".morvane-89abcdef.tmp";
    WriteFile(live, MakeImage(1000, 72));
    const OtherProgramsHandle running(live, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
    ASSERT_TRUE(running.IsOpen());
    const fs::path others[] = {folder / ".morvane-0123abc.tmp", folder / ".morvane-0123abcd.tmp.keep",
                               folder / "morvane-0123abcd.tmp", folder / ".morvane-0123abcg.tmp"};
    for (const fs::path& other : others)
        WriteFile(other, MakeImage(10, 73));
    const fs::path folderOfThatName = folder / ".morvane-deadbeef.tmp";
    fs::create_directory(folderOfThatName);

    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72PlusTo72).kind, OutcomeKind::Information);

    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    for (const fs::path& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_TRUE(fs::is_directory(folderOfThatName));
}

TEST_F(Win32FileTest, PathsBeyondMaxPathWork)
{
    const fs::path deep = testing::MakeFolderBeyondMaxPath(folder.Path());
    const auto extended = [](const fs::path& path) { return fs::path(L"\\\\?\\" + path.native()); };
    WriteFile(extended(deep / "plus.img"), MakeImage(0x80001, 69));
    WriteFile(extended(deep / "t72.img"), MakeImage(0x10000, 70));

    // The second run replaces what the first wrote.
    for (const auto direction : {TransferDirection::From72To72Plus, TransferDirection::From72PlusTo72}) {
        const auto outcome = RunConversion(deep / "plus.img", deep / "t72.img", direction);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        // Reported as given, not in the extended form the system was asked with.
        EXPECT_EQ(outcome.text.find("\\\\?\\"), std::string::npos) << outcome.text;
        EXPECT_NE(outcome.text.find(Utf8(deep / "plus.img.bin")), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(ReadFile(extended(deep / "plus.img.bin")).size(), 0x10000u);
    WIN32_FIND_DATAW found{};
    const HANDLE leftover = ::FindFirstFileW(extended(deep / ".morvane-*").c_str(), &found);
    EXPECT_EQ(leftover, INVALID_HANDLE_VALUE);
    if (leftover != INVALID_HANDLE_VALUE)
        ::FindClose(leftover);
}

}  // namespace
}  // namespace morvane::save
