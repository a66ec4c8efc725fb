// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows save when a call fails, made to happen through the file layer's table of calls:
// on either way of saving, renamed into place or written over, whatever fails, the old output
// is as it was and nothing is left beside it.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "access_lists_win32.h"
#include "run_conversion.h"
#include "system_calls.h"
#include "test_support.h"

namespace morvane::save {
namespace {

namespace fs = std::filesystem;
using testing::MakeImage;
using testing::ReadFile;
using testing::Utf8;
using testing::WriteFile;

// Which file a call is made on: ReadBack is a written file opened again to be read back.
enum class Role { Other, Input, NewFile, KeptAside, Output, ReadBack };
// What is asked of it.
enum class Call { Create, Read, Write, SetLength, Flush, SetAccess, SetTimes, Mark, Rename, Look };

// How a read that is made to fail goes wrong: a disk that loses or garbles what it was given
// answers the read-back with success.
enum class Misread { Fails, OtherBytes, Shorter };

struct Fault {
    Role role = Role::Other;
    Misread misread = Misread::Fails;
    Call call = Call::Create;
    int at = 0;  // the how-many-th such call on that file fails; -1: every one; 0: none
    DWORD error = ERROR_DISK_FULL;
    BY_HANDLE_FILE_INFORMATION output{};  // the existing output, as it was before the run
    std::map<HANDLE, Role> roles;
    std::map<std::pair<Role, Call>, int> seen;
    std::map<Role, std::uint64_t> written;  // bytes
} fault;

bool IsTheOutput(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(file, &information) &&
           information.dwVolumeSerialNumber == fault.output.dwVolumeSerialNumber &&
           information.nFileIndexHigh == fault.output.nFileIndexHigh &&
           information.nFileIndexLow == fault.output.nFileIndexLow;
}

// Counts the call and says whether it is the one to fail, with the fault's error set.
bool Fails(Role role, Call call)
{
    const int count = ++fault.seen[{role, call}];
    if (role != fault.role || call != fault.call || !(fault.at == -1 || fault.at == count))
        return false;
    ::SetLastError(fault.error);
    return true;
}

bool Fails(HANDLE file, Call call)
{
    const auto known = fault.roles.find(file);
    return Fails(known == fault.roles.end() ? Role::Other : known->second, call);
}

HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD flags, HANDLE templateFile)
{
    // The old contents' copy is a new file marked temporary; the new output is one too, with the
    // old output's attributes. Inputs are read in order.
    constexpr DWORD everyone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const bool readsBack = (flags & FILE_FLAG_NO_BUFFERING) ||
                           (access == GENERIC_READ && disposition == OPEN_EXISTING && sharing == everyone);
    const Role role = readsBack                              ? Role::ReadBack
                      : flags & FILE_FLAG_SEQUENTIAL_SCAN ? Role::Input
                      : disposition != CREATE_NEW        ? Role::Other
                      : flags & FILE_ATTRIBUTE_TEMPORARY ? Role::KeptAside
                                                         : Role::NewFile;
    if (role != Role::Other && Fails(role, Call::Create))
        return INVALID_HANDLE_VALUE;
    const HANDLE file = RealCalls().createFile(path, access, sharing, security, disposition, flags, templateFile);
    // A handle's number is used again once closed: each open says anew what it stands for.
    if (file != INVALID_HANDLE_VALUE)
        fault.roles[file] = role == Role::Other && (access & GENERIC_WRITE) && IsTheOutput(file) ? Role::Output : role;
    return file;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID into, DWORD length, LPDWORD got, LPOVERLAPPED at)
{
    if (!Fails(file, Call::Read))
        return RealCalls().readFile(file, into, length, got, at);
    if (fault.misread == Misread::Fails)
        return FALSE;
    if (!RealCalls().readFile(file, into, length, got, at))
        return FALSE;
    if (fault.misread == Misread::Shorter)
        *got = 0;
    else if (*got > 0)
        static_cast<std::uint8_t*>(into)[*got / 2] ^= 0x5A;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED at)
{
    if (Fails(file, Call::Write) || !RealCalls().writeFile(file, bytes, length, written, at))
        return FALSE;
    const auto known = fault.roles.find(file);
    fault.written[known == fault.roles.end() ? Role::Other : known->second] += *written;
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) { return !Fails(file, Call::SetLength) && RealCalls().setEndOfFile(file); }

BOOL WINAPI FlushFileBuffers(HANDLE file) { return !Fails(file, Call::Flush) && RealCalls().flushFileBuffers(file); }

BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)
{
    const Call call = kind == FileRenameInfo        ? Call::Rename
                      : kind == FileDispositionInfo ? Call::Mark
                                                    : Call::SetTimes;
    return !Fails(file, call) && RealCalls().setFileInformationByHandle(file, kind, information, size);
}

// A file's identity, times or length asked of its handle.
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    return !Fails(file, Call::Look) && RealCalls().getFileInformationByHandle(file, information);
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID into, DWORD size)
{
    return !Fails(file, Call::Look) && RealCalls().getFileInformationByHandleEx(file, kind, into, size);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    return !Fails(file, Call::Look) && RealCalls().getFileSizeEx(file, size);
}

DWORD WINAPI SetSecurityInfo(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group,
                             PACL dacl, PACL sacl)
{
    if (Fails(file, Call::SetAccess))
        return fault.error;
    return RealCalls().setSecurityInfo(file, type, what, owner, group, dacl, sacl);
}

// What of a file a failed save must leave as it was.
struct FileState {
    FirmwareImage contents;
    DWORD attributes = 0;
    FILETIME written{};
    std::wstring access;

    bool operator==(const FileState& other) const
    {
        return contents == other.contents && attributes == other.attributes &&
               ::CompareFileTime(&written, &other.written) == 0 && access == other.access;
    }
};

FileState StateOf(const fs::path& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return {ReadFile(path), data.dwFileAttributes, data.ftLastWriteTime, testing::AccessListOf(path)};
}

BY_HANDLE_FILE_INFORMATION IdentityOf(const fs::path& path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::GetFileInformationByHandle(file, &information);
    ::CloseHandle(file);
    return information;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// How the old output is saved over, chosen by its access list.
enum class Path {
    Rename,     // a list the new file gets too: the new file takes its place
    WriteOver,  // a list of fewer rights than a new file gets, set by the call that leaves it as given
                // (as Wine makes one up from Unix mode bits): written over in place
    OwnList,    // a list of its own, which the new file is given
};

class Win32SaveFailureTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    // The result is four pieces of the copy long; the old output longer, and not a multiple.
    static constexpr std::size_t PlusLength = (3u << 20) + 1;
    static constexpr std::size_t OldLength = (5u << 20) + 123;

    void SetUp() override
    {
        WriteFile(plusPath, MakeImage(PlusLength, 91));
        WriteFile(path72, MakeImage(0x10000, 92));
        Calls() = RealCalls();
        Calls().createFile = save::CreateFile;
        Calls().readFile = save::ReadFile;
        Calls().writeFile = save::WriteFile;
        Calls().setEndOfFile = save::SetEndOfFile;
        Calls().flushFileBuffers = save::FlushFileBuffers;
        Calls().setFileInformationByHandle = save::SetFileInformationByHandle;
        Calls().setSecurityInfo = save::SetSecurityInfo;
        Calls().getFileInformationByHandle = save::GetFileInformationByHandle;
        Calls().getFileInformationByHandleEx = save::GetFileInformationByHandleEx;
        Calls().getFileSizeEx = save::GetFileSizeEx;
    }
    void TearDown() override
    {
        Calls() = RealCalls();
        fault = {};
    }

    // A fresh old output of the kind `path` needs, hidden and written long ago.
    void MakeOldOutput(Path path)
    {
        ::SetFileAttributesW(outputPath.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(outputPath);
        WriteFile(outputPath, MakeImage(OldLength, 93));
        if (path == Path::WriteOver) {
            ASSERT_TRUE(testing::SetAccessListAsGiven(outputPath, L"D:(A;;FA;;;SY)(A;;FA;;;BA)"));
        } else if (path == Path::OwnList) {
            ASSERT_TRUE(testing::SetAccessList(outputPath, L"D:P(A;;FA;;;SY)(A;;FA;;;OW)"));
        }
        const HANDLE file = ::CreateFileW(outputPath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        const FILETIME longAgo{0xD53E8000, 0x01C0B8A1};  // 2001
        ::SetFileTime(file, nullptr, nullptr, &longAgo);
        ::CloseHandle(file);
        ASSERT_TRUE(::SetFileAttributesW(outputPath.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
        fault.output = IdentityOf(outputPath);
    }

    const std::vector<std::string> onlyTheFiles{"fw72plus.img", "fw72plus.img.bin", "template72.img"};
};

TEST_F(Win32SaveFailureTest, EachWayOfSavingIsTakenWhereItShouldBe)
{
    const FirmwareImage expected =
        testing::ExpectedTransfer(MakeImage(PlusLength, 91), 0x75F50, MakeImage(0x10000, 92), 0x5F50);
    for (const Path path : {Path::Rename, Path::WriteOver}) {
        SCOPED_TRACE(path == Path::Rename ? "rename" : "write over");
        MakeOldOutput(path);
        fault.seen.clear();
        fault.written.clear();

        const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

        EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
        EXPECT_EQ(ReadFile(outputPath), expected);
        EXPECT_TRUE(::GetFileAttributesW(outputPath.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        EXPECT_EQ(SameFile(IdentityOf(outputPath), fault.output), path == Path::WriteOver);
        // Written over: up to the block, the block, the three pieces after it, straight from the
        // inputs; only the old contents' copy besides, so each byte is written twice at most.
        EXPECT_EQ(fault.seen[std::pair(Role::Output, Call::Write)], path == Path::WriteOver ? 5 : 0);
        if (path == Path::WriteOver) {
            EXPECT_EQ(fault.written[Role::NewFile], 0u);
            EXPECT_EQ(fault.written[Role::Output], PlusLength);
            EXPECT_EQ(fault.written[Role::KeptAside], OldLength);
        }
        EXPECT_EQ(fault.seen[std::pair(Role::NewFile, Call::Rename)], path == Path::Rename ? 1 : 0);
        EXPECT_EQ(fault.seen[std::pair(Role::ReadBack, Call::Read)], 4) << "the result read back";
        EXPECT_EQ(folder.Names(), onlyTheFiles);
    }
}

// Written over where the output is one of the inputs, which no one may open to write while it
// is read: the result is put together in the new file first and copied over at the commit.
TEST_F(Win32SaveFailureTest, OutputThatIsAnInputIsStagedAndComesOutRight)
{
    const FirmwareImage old72 = MakeImage(0x10000, 96);
    fs::remove(outputPath);
    WriteFile(outputPath, old72);
    ASSERT_TRUE(testing::SetAccessListAsGiven(outputPath, L"D:(A;;FA;;;SY)(A;;FA;;;BA)"));
    fault.output = IdentityOf(outputPath);

    const auto outcome = RunConversion(plusPath, outputPath, TransferDirection::From72To72Plus);

    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(ReadFile(outputPath), testing::ExpectedTransfer(MakeImage(PlusLength, 91), 0x75F50, old72, 0x5F50));
    EXPECT_TRUE(SameFile(IdentityOf(outputPath), fault.output)) << "written over in place";
    EXPECT_GE(fault.written[Role::NewFile], PlusLength) << "staged";
    EXPECT_EQ(fault.written[Role::Output], PlusLength);
    EXPECT_EQ(folder.Names(), onlyTheFiles);
}

TEST_F(Win32SaveFailureTest, OldOutputIsAsItWasWhateverCallFails)
{
    const std::string cannotCreate = "Не могу создать файл " + Utf8(outputPath);
    const struct {
        const char* name;
        Path path;
        Role role;
        Call call;
        int at;
        DWORD error;
        std::string text;
        Misread misread = Misread::Fails;
    } cases[] = {
        {"the new file's first piece", Path::Rename, Role::NewFile, Call::Write, 1, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"the new file's middle piece", Path::Rename, Role::NewFile, Call::Write, 3, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"the new file's last write, the block", Path::Rename, Role::NewFile, Call::Write, 5, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"the new file's flush", Path::Rename, Role::NewFile, Call::Flush, 1, ERROR_WRITE_FAULT,
         "Ошибка записи потока"},
        // Unmarked, it would outlive a killed run; it goes at once.
        {"no deletion mark on the new file", Path::Rename, Role::NewFile, Call::Mark, 1, ERROR_INVALID_FUNCTION,
         cannotCreate},
        {"the new file's mark taken away", Path::Rename, Role::NewFile, Call::Mark, 2, ERROR_INVALID_FUNCTION,
         cannotCreate},
        {"the rename", Path::Rename, Role::NewFile, Call::Rename, -1, ERROR_NOT_SAME_DEVICE, cannotCreate},
        {"the rename, busy for ever", Path::Rename, Role::NewFile, Call::Rename, -1, ERROR_SHARING_VIOLATION,
         cannotCreate},
        {"the old file's own list set on the new one", Path::OwnList, Role::NewFile, Call::SetAccess, 1,
         ERROR_ACCESS_DENIED, cannotCreate},
        {"the new file's times", Path::Rename, Role::NewFile, Call::SetTimes, 1, ERROR_ACCESS_DENIED, cannotCreate},
        {"no file to keep the old contents in", Path::WriteOver, Role::KeptAside, Call::Create, -1,
         ERROR_ACCESS_DENIED, cannotCreate},
        {"no room to keep the old contents", Path::WriteOver, Role::KeptAside, Call::Write, -1, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        // Unmarked, it would outlive a killed run; it goes at once.
        {"no deletion mark on the kept-aside copy", Path::WriteOver, Role::KeptAside, Call::Mark, -1,
         ERROR_INVALID_FUNCTION, cannotCreate},
        {"the output cut", Path::WriteOver, Role::Output, Call::SetLength, 1, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"the first piece written over", Path::WriteOver, Role::Output, Call::Write, 1, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"a middle piece written over", Path::WriteOver, Role::Output, Call::Write, 2, ERROR_DISK_FULL,
         "Ошибка записи потока"},
        {"the last piece written over", Path::WriteOver, Role::Output, Call::Write, 5, ERROR_NETNAME_DELETED,
         "Ошибка записи потока"},
        // The block's read is the first, then the pieces before the block and after it.
        {"an input read half-way through writing over", Path::WriteOver, Role::Input, Call::Read, 3,
         ERROR_READ_FAULT, "Ошибка чтения потока"},
        {"the output's flush", Path::WriteOver, Role::Output, Call::Flush, 1, ERROR_WRITE_FAULT,
         "Ошибка записи потока"},
        // What is looked at of the files.
        {"the new file's length not to be had", Path::Rename, Role::NewFile, Call::Look, -1, ERROR_ACCESS_DENIED,
         "Ошибка записи потока"},
        {"the file read back not to be told from another", Path::Rename, Role::ReadBack, Call::Look, -1,
         ERROR_ACCESS_DENIED, "Ошибка записи потока"},
        {"the output opened to be written over not to be told from another", Path::WriteOver, Role::Output,
         Call::Look, 1, ERROR_ACCESS_DENIED, cannotCreate},
        // Flushed, the result is read back from the disk; written over, so is what was put back.
        {"the new file read back as other bytes", Path::Rename, Role::ReadBack, Call::Read, 1, 0,
         "Ошибка записи потока", Misread::OtherBytes},
        {"the new file read back shorter", Path::Rename, Role::ReadBack, Call::Read, 2, 0, "Ошибка записи потока",
         Misread::Shorter},
        {"the new file's read-back failing", Path::Rename, Role::ReadBack, Call::Read, 4, ERROR_CRC,
         "Ошибка записи потока"},
        {"the new file not opened to be read back", Path::Rename, Role::ReadBack, Call::Create, -1,
         ERROR_FILE_NOT_FOUND, "Ошибка записи потока"},
        {"the output read back as other bytes", Path::WriteOver, Role::ReadBack, Call::Read, 1, 0,
         "Ошибка записи потока", Misread::OtherBytes},
        {"the output read back shorter", Path::WriteOver, Role::ReadBack, Call::Read, 3, 0, "Ошибка записи потока",
         Misread::Shorter},
        {"the output's read-back failing", Path::WriteOver, Role::ReadBack, Call::Read, 4, ERROR_CRC,
         "Ошибка записи потока"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeOldOutput(c.path);
        const FileState before = StateOf(outputPath);
        fault.roles.clear();
        fault.seen.clear();
        fault.role = c.role;
        fault.call = c.call;
        fault.at = c.at;
        fault.error = c.error;
        fault.misread = c.misread;

        const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

        fault.at = 0;
        if (fault.seen[{c.role, c.call}] == 0) {
            // Wine keeps no list of a file's own, so no such list is ever set.
            std::cout << c.name << ": never called on this system\n";
            continue;
        }
        EXPECT_EQ(outcome.kind, OutcomeKind::Error);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_TRUE(StateOf(outputPath) == before) << "the old output changed";
        EXPECT_TRUE(SameFile(IdentityOf(outputPath), fault.output));
        EXPECT_EQ(folder.Names(), onlyTheFiles);
    }
}

// A copy of old contents kept in the temporary folder (no room beside the output) outlives a
// power cut, its deletion mark lost with the system: the next run that keeps one there takes
// it, and nothing else of that folder.
TEST_F(Win32SaveFailureTest, OldContentsCopyLeftInTheTemporaryFolderGoesWithTheNextSuchRun)
{
    wchar_t temporary[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temporary), 0u);
    const fs::path leftover = fs::path(temporary) / L".morvane-0000abcd.tmp";
    const fs::path another = fs::path(temporary) / L"morvane-test-kept.tmp";
    WriteFile(leftover, MakeImage(100, 94));
    WriteFile(another, MakeImage(100, 95));
    MakeOldOutput(Path::WriteOver);
    fault.roles.clear();
    fault.seen.clear();
    fault.role = Role::KeptAside;
    fault.call = Call::Create;
    fault.at = 1;
    fault.error = ERROR_ACCESS_DENIED;

    const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

    fault.at = 0;
    EXPECT_EQ(outcome.kind, OutcomeKind::Information) << outcome.text;
    EXPECT_EQ(fault.seen[std::pair(Role::KeptAside, Call::Create)], 2) << "kept in the temporary folder";
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(another));
    fs::remove(another);
    fs::remove(leftover);
}

// Written over, a result that fails where putting the old contents back fails too (the drive
// filled by another program meanwhile, the stick failing, or garbling every read-back): the
// copy of the old contents is the last whole one, so it stays beside the output under a name
// no later run removes, and the user is told where; a second such run keeps the first copy.
TEST_F(Win32SaveFailureTest, OldContentsThatCannotBePutBackAreKeptAndNamed)
{
    const FirmwareImage oldContents = MakeImage(OldLength, 93);
    const struct {
        std::string name;
        Role role;
        Call call;
        Misread misread;
    } runs[] = {{"fw72plus.img.bin.old", Role::Output, Call::Write, Misread::Fails},
                {"fw72plus.img.bin.old-2", Role::ReadBack, Call::Read, Misread::OtherBytes}};
    for (const auto& [name, role, call, misread] : runs) {
        SCOPED_TRACE(name);
        MakeOldOutput(Path::WriteOver);
        fault.roles.clear();
        fault.seen.clear();
        fault.role = role;
        fault.call = call;
        fault.misread = misread;
        fault.at = -1;

        const auto outcome = RunConversion(plusPath, path72, TransferDirection::From72To72Plus);

        fault.at = 0;
        EXPECT_EQ(outcome.kind, OutcomeKind::Error);
        EXPECT_EQ(outcome.text, "Ошибка записи потока. Прежнее содержимое файла результата сохранено как " +
                                    Utf8(folder / name));
        ASSERT_TRUE(fs::exists(folder / name));
        EXPECT_EQ(ReadFile(folder / name), oldContents);
        EXPECT_EQ(::GetFileAttributesW((folder / name).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "shown";
    }
    // An ordinary run after them leaves both copies.
    MakeOldOutput(Path::WriteOver);
    EXPECT_EQ(RunConversion(plusPath, path72, TransferDirection::From72To72Plus).kind, OutcomeKind::Information);
    std::vector<std::string> names = onlyTheFiles;
    names.insert(names.begin() + 2, {"fw72plus.img.bin.old", "fw72plus.img.bin.old-2"});
    EXPECT_EQ(folder.Names(), names);
}

}  // namespace
}  // namespace morvane::save
