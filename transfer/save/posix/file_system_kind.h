#pragma once

#include <optional>
#include <string>

namespace morvane {

// What the Linux file layer needs to know of the file system a file or folder lies on.

// Whether other machines may write there (NFS, SMB, sshfs and the other FUSE file systems that
// reach another machine): a lock taken here holds only here, and what this machine cached may
// be out of date. Where the system cannot tell, it may.
bool ReachesAnotherMachine(int fd);

// Whether a write there may leave a file's length and change time as they were: stamps coarse
// (FAT: 2 s, exFAT: 10 ms) or cached for a while (FUSE, network file systems).
bool StampsMayMissChanges(int fd);

// What the two answers above are decided from: the file system's magic number as statfs gives
// it (none: the system cannot tell) and, for FUSE, the mount's type and source as
// /proc/self/mountinfo names them ("fuse.sshfs", "user@host:/folder"; empty: not known).
struct FileSystemFacts {
    std::optional<unsigned long> type;
    std::string mountType;
    std::string mountSource;
};
struct FileSystemAnswers {
    bool reachesAnotherMachine = true;
    bool stampsMayMissChanges = true;
    bool operator==(const FileSystemAnswers&) const = default;
};
FileSystemAnswers JudgeFileSystem(const FileSystemFacts& facts);

}  // namespace morvane
