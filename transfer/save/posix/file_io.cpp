// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux file layer: the inputs, and the steps of a save (OutputPlace, output_place.h) that
// output_replacement.cpp takes in one order on both platforms. DecideSave (save_method.cpp)
// chooses between the two ways from what the steps find:
//
//   step (OutputPlace)   atomic (atomic_replacement.cpp)         in place (in_place_rewrite.cpp)
//   find the output      the constructor (Locate): links followed by the kernel, the folder and
//                        name the file really has, held; on a share, how its server shows it
//   its facts            Facts: write access, names, who may change the folder
//                        (shared_folder.cpp), append-only, overlayfs (file_system_kind.cpp)
//   the new file         MakeNewFile: unnamed (O_TMPFILE), else  StageForInPlace: the new file
//                        a locked .morvane-XXXXXXXX.tmp; then    goes; the output opened and
//                        leftovers go; CarryOver (carry_over)    locked, its old contents kept
//                                                                aside, unnamed (staged apart
//                                                                where it is an input)
//   write                AppendFrom: RangeCopy (range_copy.cpp), holes kept, the kernel's copy;
//                        in place straight over the output, its length set first
//   put it in place      Rename: flush, read back (read_back),   WriteOver: reserve, write over
//                        name, rename, flush the folder; false   (where staged), flush, read
//                        where EEXIST answers the rename         back; put back on failure
//
// What differs from Windows, and why: the kernel shares no file modes, so an input is checked
// by its bytes too where stamps may miss a rewrite (ContentUnchanged); a new file may lack the
// old one's owner, group or mode, so writing in place writes the output itself (its old
// contents kept aside in a file only this user can read), held open from the look on, so that
// its number cannot go to another file; the kernel copies ranges itself.
//
// Every call that changes, reads or looks at a file goes through Calls() (system_calls.h),
// where tests make them fail.
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "atomic_replacement.h"
#include "carry_over.h"
#include "content_digest.h"
#include "file_system_kind.h"
#include "file_layer_shared.h"
#include "in_place_rewrite.h"
#include "output_place.h"
#include "range_copy.h"
#include "save_method.h"
#include "shared_folder.h"
#include "system_calls.h"

namespace morvane {

using namespace save;

namespace {

namespace fs = std::filesystem;

// Makes reads and writes of `fd` wait again. A failure to read its flags is one too: -1 with
// O_NONBLOCK cleared would turn on every other flag, O_APPEND and O_DIRECT among them.
bool Blocking(int fd)
{
    const int flags = Calls().fcntl(fd, F_GETFL, 0);
    return flags >= 0 && Calls().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A regular file opened for reading the normal way, so that the open waits for another
// holder's lease (Samba, NFS) to be broken as any program's would. What the path names is
// looked at first without opening it, so a FIFO or a device can never block the open.
int OpenRegularFileForReading(const fs::path& path, struct stat& status)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#ifdef O_PATH
    SystemFile located(Calls().openat(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, 0));
    if (!located.IsOpen() || Calls().fstat(located.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // Reopened through the located file itself, so nothing swapped in at the path since counts.
    const int reopened = Calls().openat(AT_FDCWD, ProcPath(located.Get()).c_str(), flags, 0);
    if (reopened >= 0 || errno != ENOENT)
        return reopened;
#endif
    // Without /proc: non-blocking, and checked once open.
    SystemFile fd(Calls().openat(AT_FDCWD, path.c_str(), flags | O_NONBLOCK, 0));
    if (!fd.IsOpen() || Calls().fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    if (!Blocking(fd.Get()))
        return -1;
    return fd.Release();
}

// Any write moves the change time, which no program can set back.
FileStamp StampFrom(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_size),
            static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1'000'000'000u +
                static_cast<std::uint64_t>(status.st_ctim.tv_nsec)};
}

// A file as its server has it now, asked afresh rather than from what this machine cached: its
// length, kind, rights and times, which tell one file from another where node numbers cannot.
struct ServerLook {
    std::uint64_t length = 0;
    std::uint32_t mode = 0;
    std::int64_t modified[2] = {};
    std::int64_t changed[2] = {};
    bool operator==(const ServerLook&) const = default;
};

std::optional<ServerLook> LookAfresh(int fd)
{
    struct statx status {};
    if (Calls().statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &status) != 0)
        return std::nullopt;
    return ServerLook{status.stx_size,
                      status.stx_mode,
                      {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec},
                      {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec}};
}

}  // namespace

FileStamp save::StampOf(const SystemFile& file)
{
    struct stat status {};
    if (Calls().fstat(file.Get(), &status) != 0)
        ThrowFileError(messages::ReadFailed);
    return StampFrom(status);
}

InputFile::InputFile(const std::filesystem::path& path) : state_(std::make_unique<State>())
{
    // The stamp is of the file as it was looked at before it was opened, so a write in between
    // counts as a change too.
    struct stat status {};
    state_->file.Reset(OpenRegularFileForReading(path, status));
    if (!state_->file.IsOpen())
        ThrowFileError(messages::CannotOpen, path);
    state_->opened = StampFrom(status);
    // Asked once: the file system is the open file's for as long as it is open.
    const FileSystemAnswers& fileSystem = state_->fileSystem.emplace(state_->file.Get(), status.st_dev).Answers();
    state_->checksContent = fileSystem.stampsMayMissChanges;
    state_->onAnotherMachine = fileSystem.reachesAnotherMachine;
    state_->copiesMayShareExtents = fileSystem.copiesMayShareExtents;
}

// On a network file system read again through a new open, the file's cached pages dropped
// first: sshfs and NFS may serve an open file from what they cached, asking the server again
// only when it is opened, and the kernel's cifs client, holding a lease, answers from its page
// cache while a program on the server itself rewrites the file.
bool save::ContentUnchanged(const SystemFile& file, bool onAnotherMachine, const std::vector<UsedRange>& used)
{
    if (used.empty())
        return true;
    if (onAnotherMachine)
        (void)Calls().posixFadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
    const SystemFile again(onAnotherMachine
                               ? Calls().openat(AT_FDCWD, ProcPath(file.Get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0)
                               : -1);
    const int fd = again.IsOpen() ? again.Get() : file.Get();
    return std::all_of(used.begin(), used.end(),
                       [fd](const UsedRange& range) {
                           const auto now = DigestOf(fd, range.offset, range.length, range.offset);
                           return now && now->Value() == range.digest;
                       });
}

void InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    save::ReadAt(state_->file.Get(), offset, into);
    if (!state_->checksContent)
        return;
    ContentDigest digest;
    digest.Add(offset, into);
    state_->used.push_back({offset, into.size(), digest.Value()});
}

struct OutputPlace::State {
    std::filesystem::path outputPath;  // as the user named it, for messages
    bool committed = false;
    // Where the output really lies, held for the whole run.
    SystemFile folder;
    // That folder open to be read, for its flags, its names and its flush: opened once, since
    // each open is a round trip on a share. Not open where it may not be read (0333).
    SystemFile listing;
    std::string name;
    SystemFile located;         // the output itself, not opened: its inode cannot be reused meanwhile
    bool exists = false;
    struct stat existing {};    // the file to be replaced, when it exists
    bool madePlaceholder = false;  // an empty file created at a dangling link's target
    std::optional<HeldFileSystem> outputFileSystem;  // of the file to be replaced, where it exists
    // On a share, that file as its server showed it when it was looked at: each open there
    // goes by the path on the server, which follows whatever link is there by then, under the
    // same node number here.
    std::optional<ServerLook> lookedAt;

    // The new file, or, written over in place, the writer with its staging file.
    std::optional<AtomicReplacement> atomic;
    std::optional<InPlaceRewrite> inPlace;
    // Of the new file, once made: the folder, held, holds that file system mounted too.
    std::optional<HeldFileSystem> newFileSystem;
    mode_t keptMode = 0;  // what the new file was given of the old one's mode
    RangeCopy copy;

    explicit State(const std::filesystem::path& path) : outputPath(path) {}
    // Where there is no such file, each answer is yes.
    FileSystemAnswers OutputFileSystem() const { return outputFileSystem ? outputFileSystem->Answers() : FileSystemAnswers{}; }
    ~State();

    [[noreturn]] void CannotCreate() const { ThrowFileError(messages::CannotCreate, outputPath); }
    void Locate();
    bool MayFollow(const struct stat& link) const;
    void LocateByDescriptor(int fd, bool outputIsLink);
    bool FolderIsAppendOnly() const;
    SystemFile OpenLocated(int flags) const;
};

// The kernel follows any link at the output path, so its protections (fs.protected_symlinks
// among them) hold; the folder and name the new file goes to are then read off what it opened.
void OutputPlace::State::Locate()
{
    struct stat linkStatus {};
    if (Calls().fstatat(AT_FDCWD, outputPath.c_str(), &linkStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name too long, a missing folder or no access: refused before anything is written.
        if (errno != ENOENT)
            CannotCreate();
        const fs::path parent = outputPath.parent_path();
        folder.Reset(Calls().openat(AT_FDCWD, parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        name = outputPath.filename().native();
        if (!folder.IsOpen() || name.empty())
            CannotCreate();
        return;
    }

    // A link that another user may have planted is not followed, nor is a dangling one made to
    // create its target: the kernel's rule for sticky folders, applied to every folder others
    // may change, whatever fs.protected_symlinks says.
    if (S_ISLNK(linkStatus.st_mode) && !MayFollow(linkStatus))
        CannotCreate();
    SystemFile& target = located;
    target.Reset(Calls().openat(AT_FDCWD, outputPath.c_str(), O_PATH | O_CLOEXEC, 0));
    // A dangling link: its target is created wherever, and only where, the kernel itself lets
    // an open create it. Only /proc tells where that was, so without it nothing is created.
    if (!target.IsOpen() && errno == ENOENT && S_ISLNK(linkStatus.st_mode) &&
        Calls().faccessat(AT_FDCWD, "/proc/self/fd", F_OK, 0) == 0) {
        target.Reset(
            Calls().openat(AT_FDCWD, outputPath.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        madePlaceholder = target.IsOpen();
    }
    if (!target.IsOpen() || Calls().fstat(target.Get(), &existing) != 0 || !S_ISREG(existing.st_mode))
        CannotCreate();
    exists = !madePlaceholder;
    if (exists) {
        if (outputFileSystem.emplace(target.Get(), existing.st_dev).Answers().reachesAnotherMachine)
            lookedAt = LookAfresh(target.Get());
    }
    LocateByDescriptor(target.Get(), S_ISLNK(linkStatus.st_mode));
    // Once its place is known the empty file goes again, so that a run killed from here on
    // leaves the link dangling as it was; the rename creates the target.
    struct stat placed {};
    if (madePlaceholder && Calls().fstatat(folder.Get(), name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(placed, existing) && Calls().unlinkat(folder.Get(), name.c_str(), 0) == 0)
        madePlaceholder = false;
}

// Where no one else may change the link's folder, or where the link is this user's own or its
// folder owner's.
bool OutputPlace::State::MayFollow(const struct stat& link) const
{
    const fs::path parent = outputPath.parent_path();
    struct stat linkFolder {};
    const char* folderPath = parent.empty() ? "." : parent.c_str();
    if (Calls().fstatat(AT_FDCWD, folderPath, &linkFolder, 0) != 0)
        return false;
    return !OthersMayChange(FactsOfFolder(linkFolder, folderPath)) || link.st_uid == ::geteuid() || link.st_uid == linkFolder.st_uid;
}

void OutputPlace::State::LocateByDescriptor(int fd, bool outputIsLink)
{
    std::string real(4096, '\0');
    const ssize_t length = Calls().readlink(ProcPath(fd).c_str(), real.data(), real.size());
    if (length > 0 && static_cast<std::size_t>(length) < real.size() && real[0] == '/') {
        real.resize(static_cast<std::size_t>(length));
        const fs::path realPath(real);
        folder.Reset(Calls().openat(AT_FDCWD, realPath.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        name = realPath.filename().native();
    } else if (!outputIsLink) {
        // Without /proc a link cannot be placed; a plain file lies where it was named.
        const fs::path parent = outputPath.parent_path();
        folder.Reset(Calls().openat(AT_FDCWD, parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        name = outputPath.filename().native();
    }
    // The file must still be there, under that name, once the folder is held.
    struct stat there {};
    if (!folder.IsOpen() || name.empty() || Calls().fstatat(folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(there, existing))
        CannotCreate();
}

// A folder marked append-only takes a new name but never gives one up: found out before
// anything is written, or every run would leave a whole temporary there. Not asked where the
// output's file system keeps no flags: through FUSE the question is a round trip.
bool OutputPlace::State::FolderIsAppendOnly() const
{
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    if (!OutputFileSystem().keepsAttributes)
        return false;
    int flags = 0;
    return listing.IsOpen() && Calls().ioctl(listing.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
    return false;
#endif
}

SaveFacts OutputPlace::Facts() const
{
    const State& state = *state_;
    SaveFacts facts;
    facts.exists = state.exists;
    facts.folderIsAppendOnly = state.FolderIsAppendOnly();
    if (state.exists) {
        // A folder that cannot be looked at is not guessed to be shared or private.
        struct stat folderStatus {};
        if (Calls().fstatat(state.folder.Get(), "", &folderStatus, AT_EMPTY_PATH) != 0)
            state.CannotCreate();
        facts.userMayWrite = Calls().faccessat(state.folder.Get(), state.name.c_str(), W_OK, 0) == 0;
        facts.linkCount = static_cast<unsigned long>(state.existing.st_nlink);
        // Known before it is opened to be written: that open is what would copy it up.
        facts.writeBreaksLinks = state.OutputFileSystem().writeMayBreakLinks;
        facts.othersMayWriteFolder = OthersMayChange(FactsOfFolder(folderStatus, ProcPath(state.folder.Get()).c_str()));
        facts.ownedByAnother = state.existing.st_uid != ::geteuid() && state.existing.st_uid != folderStatus.st_uid;
    }
    return facts;
}

// The output as it was looked at, opened: through /proc where there is one, else by name and
// checked to be that same file (which `located` keeps from being replaced by a namesake). On a
// share, where only the server can tell, it must still look to the server as it did; where the
// server cannot be asked, nothing there is opened.
SystemFile OutputPlace::State::OpenLocated(int flags) const
{
    constexpr int asIs = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    SystemFile opened(Calls().openat(AT_FDCWD, ProcPath(located.Get()).c_str(), flags | asIs, 0));
    if (!opened.IsOpen() && errno == ENOENT)
        opened.Reset(Calls().openat(folder.Get(), name.c_str(), flags | asIs | O_NOFOLLOW, 0));
    struct stat status {};
    if (!opened.IsOpen() || Calls().fstat(opened.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !SameFile(status, existing) || !Blocking(opened.Get()))
        return SystemFile();
    if (OutputFileSystem().reachesAnotherMachine && (!lookedAt || LookAfresh(opened.Get()) != lookedAt))
        return SystemFile();
    return opened;
}

NewFileFacts OutputPlace::MakeNewFile()
{
    State& state = *state_;
    NewFileFacts tried;
    state.atomic.emplace(state.folder.Get(), state.listing.Get(), state.name, state.outputPath);
    if (!state.atomic->Create(state.exists ? state.existing.st_mode & 0777 : mode_t{0666})) {
        tried.made = errno == EACCES || errno == EPERM ? NewFileFacts::Made::FolderRefused : NewFileFacts::Made::Failed;
        state.atomic.reset();
        return tried;
    }
    // Before anything is written, so that their room is free for it; timed by the new file,
    // stamped by the same clock as theirs.
    struct stat made {};
    const bool madeSeen = Calls().fstat(state.atomic->File(), &made) == 0;
    if (madeSeen && state.listing.IsOpen())
        RemoveLeftoverTemporaries(state.listing.Get(), made.st_mtim.tv_sec, state.atomic->TemporaryName());
    state.newFileSystem.emplace(state.atomic->File(), madeSeen ? std::optional<dev_t>(made.st_dev) : std::nullopt);
    if (state.exists) {
        // Opened only for its attributes, and so not where it can have none: on a share an
        // open and its close are two round trips. The access check above means it may be
        // opened to write, if not to read.
        const bool mayHaveAttributes = state.OutputFileSystem().keepsAttributes;
        SystemFile old;
        if (mayHaveAttributes) {
            old = state.OpenLocated(O_RDONLY);
            if (!old.IsOpen())
                old = state.OpenLocated(O_WRONLY);
        }
        const CarryOverResult carried =
            CarryOver(state.atomic->File(), state.existing, old.IsOpen() ? old.Get() : -1, mayHaveAttributes);
        tried.kept = carried.kept;
        // An SMB server keeps a mode of its own for a new file (0744 on Samba), which its
        // clients do not show: no new file there can be known to keep the old one's.
        if (state.newFileSystem->Answers().modesMayNotHold)
            tried.kept.mode = false;
        state.keptMode = carried.mode;
    }
    return tried;
}

// The old file opened to be read too, so that its old contents can be kept aside while it is
// written over. Where it is one of the inputs, writing it would change what is still to be
// read and checked: its new contents are put together apart first.
void OutputPlace::StageForInPlace(const std::vector<const OpenInput*>& inputs)
{
    State& state = *state_;
    state.atomic.reset();
    SystemFile output = state.OpenLocated(O_RDWR);
    if (!output.IsOpen())
        state.CannotCreate();
    const bool isAnInput = std::any_of(inputs.begin(), inputs.end(), [&](const OpenInput* input) {
        struct stat status {};
        return Calls().fstat(input->file.Get(), &status) != 0 || SameFile(status, state.existing);
    });
    if (isAnInput)
        state.inPlace.emplace(std::move(output), state.folder.Get(), state.outputPath,
                              state.OutputFileSystem().readsAreRequests, SystemFile());
    else
        state.inPlace.emplace(std::move(output), state.folder.Get(), state.outputPath,
                              state.OutputFileSystem().readsAreRequests);
}

bool OutputPlace::WritesOverTheOutput() const { return state_->inPlace && state_->inPlace->WritesOverTheOutput(); }

void OutputPlace::ExpectLength(std::uint64_t length)
{
    if (WritesOverTheOutput())
        state_->inPlace->SetLength(length);
}

void OutputPlace::Abandon()
{
    if (state_->inPlace)
        state_->inPlace->Abandon();
}

// Here rather than in ~OutputPlace, so that it also runs when the constructor throws.
OutputPlace::State::~State()
{
    // Written over in place from the new file, that file is still held open there, and a share
    // removes no open file (SMB): it is let go before its name goes.
    inPlace.reset();
    atomic.reset();
    struct stat placeholder {};
    if (!committed && madePlaceholder &&
        Calls().fstatat(folder.Get(), name.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(placeholder, existing) && placeholder.st_size == 0)
        Calls().unlinkat(folder.Get(), name.c_str(), 0);
}

OutputPlace::OutputPlace(const std::filesystem::path& outputPath) : state_(std::make_unique<State>(outputPath))
{
    state_->Locate();
    state_->listing.Reset(Calls().openat(state_->folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

OutputPlace::~OutputPlace() = default;

NativeFile OutputPlace::NewContents() const
{
    return state_->atomic ? state_->atomic->File() : state_->inPlace->NewContents();
}

// Where change times are coarse or cached, only the bytes themselves can show that another
// program wrote them: they go through the buffer, and the digest is of what was copied.
ContentDigest OutputPlace::AppendFrom(OpenInput& input, std::uint64_t offset, std::uint64_t length, std::uint64_t at)
{
    State& state = *state_;
    const int from = input.file.Get();
    ContentDigest copied;
    const bool checks = input.checksContent;
    const int to = NewContents();
    // Written straight over, the output is as long as the bytes need first, and its own bytes
    // where the input has holes are cleared.
    std::uint64_t toLength = 0;
    if (WritesOverTheOutput()) {
        state.inPlace->WillWrite(at + length);
        toLength = state.inPlace->OldBytesEnd();
    }
    // What the result must read back as, from the input as it was copied. Copied in the kernel,
    // each piece is read once more from the input, which the system has just cached, and digested
    // while the next is copied; where the copy shares extents and costs by the call, the range
    // is copied whole, then read.
    ContentDigest placed;
    const bool copiedWhole = !checks && input.copiesMayShareExtents;
    const bool endsInHole = state.copy.Copy(
        from, offset, length, to, at, toLength,
        checks ? CopyDigests{&copied, nullptr} : copiedWhole ? CopyDigests{} : CopyDigests{nullptr, &placed});
    if (checks)
        input.used.push_back({offset, length, copied.Value()});
    if (checks || copiedWhole) {
        const std::optional<ContentDigest> again = checks && offset == at ? copied : DigestOf(from, offset, length, at);
        if (!again)
            ThrowFileError(messages::ReadFailed);
        placed = *again;
    }
    // Only where it must: some FUSE file systems refuse to set a length at all.
    if (endsInHole && !WritesOverTheOutput() && Calls().ftruncate(to, static_cast<off_t>(at + length)) != 0)
        ThrowFileError(messages::WriteFailed);
    return placed;
}

bool OutputPlace::Rename(const ExpectedContents& expected)
{
    State& state = *state_;
    if (!state.atomic->Commit(state.keptMode, expected, state.newFileSystem->Answers()))
        return false;
    state.committed = true;
    return true;
}

void OutputPlace::WriteOver(const ExpectedContents& expected)
{
    state_->inPlace->Commit(expected);
    state_->committed = true;
}

void OutputPlace::WriteOverFromNewFile(const ExpectedContents& expected)
{
    State& state = *state_;
    SystemFile output = state.OpenLocated(O_RDWR);
    SystemFile written = state.atomic->OpenWritten();
    if (!output.IsOpen() || !written.IsOpen())
        state.CannotCreate();
    state.inPlace.emplace(std::move(output), state.folder.Get(), state.outputPath,
                          state.OutputFileSystem().readsAreRequests, std::move(written));
    WriteOver(expected);
}

}  // namespace morvane
