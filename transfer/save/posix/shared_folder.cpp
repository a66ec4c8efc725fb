// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system_calls.h"

namespace morvane::save {
namespace {

bool IsThisUserOrRoot(uid_t user) { return user == ::geteuid() || user == 0; }

// Whether a reentrant lookup (getpwnam_r, getgrgid_r) found its entry, into `buffer`, which
// grows until the entry fits.
template <typename Entry, typename Lookup>
bool Found(Entry& entry, std::vector<char>& buffer, Lookup lookup)
{
    Entry* found = nullptr;
    int error = 0;
    while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    return error == 0 && found != nullptr;
}

// Whether `name` is a user other than this one and root; a name that cannot be looked up is.
bool IsAnotherUser(const char* name)
{
    std::vector<char> buffer(4096);
    struct passwd user {};
    const auto lookup = [name](struct passwd* entry, char* into, std::size_t size, struct passwd** found) {
        return ::getpwnam_r(name, entry, into, size, found);
    };
    return !Found(user, buffer, lookup) || !IsThisUserOrRoot(user.pw_uid);
}

bool GroupHasOthers(gid_t group)
{
    std::vector<char> buffer(4096);
    struct group entry {};
    const auto lookup = [group](struct group* into, char* bytes, std::size_t size, struct group** found) {
        return ::getgrgid_r(group, into, bytes, size, found);
    };
    if (!Found(entry, buffer, lookup))
        return true;
    for (char** member = entry.gr_mem; *member != nullptr; ++member)
        if (IsAnotherUser(*member))
            return true;
    // Those whose primary group it is are in it without being listed.
    bool others = false;
    ::setpwent();
    while (const struct passwd* user = ::getpwent())
        if (user->pw_gid == group && !IsThisUserOrRoot(user->pw_uid)) {
            others = true;
            break;
        }
    ::endpwent();
    return others;
}

// An access list beyond the mode bits; where that cannot be told, one is counted.
bool HasAccessList(const char* path)
{
    return Calls().getxattr(path, "system.posix_acl_access", nullptr, 0) >= 0 || (errno != ENODATA && errno != EOPNOTSUPP);
}

}  // namespace

bool OthersMayChange(const FolderFacts& folder)
{
    if (!folder.ownerIsThisUserOrRoot || folder.othersMayWrite)
        return true;
    return folder.groupMayWrite && (folder.hasAccessList || folder.groupHasOthers);
}

FolderFacts FactsOfFolder(const struct stat& status, const char* path)
{
    FolderFacts facts;
    facts.ownerIsThisUserOrRoot = IsThisUserOrRoot(status.st_uid);
    facts.groupMayWrite = (status.st_mode & S_IWGRP) != 0;
    facts.othersMayWrite = (status.st_mode & S_IWOTH) != 0;
    if (facts.ownerIsThisUserOrRoot && facts.groupMayWrite && !facts.othersMayWrite) {
        facts.hasAccessList = HasAccessList(path);
        facts.groupHasOthers = facts.hasAccessList || GroupHasOthers(status.st_gid);
    }
    return facts;
}

}  // namespace morvane::save
