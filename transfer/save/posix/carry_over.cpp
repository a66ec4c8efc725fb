// SPDX-License-Identifier: GPL-3.0-or-later
#include "carry_over.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "system_calls.h"

namespace morvane::save {
namespace {

#ifdef __linux__
// The extended attributes `file` has by name: empty where the file system keeps none.
std::vector<std::string> AttributeNames(int file)
{
    for (;;) {
        const ssize_t size = Calls().flistxattr(file, nullptr, 0);
        if (size <= 0)
            return {};
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t got = Calls().flistxattr(file, list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue;  // another process added one meanwhile
        if (got < 0)
            return {};
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += names.back().size() + 1)
            names.emplace_back(list.c_str() + at);
        return names;
    }
}

// The value of `file`'s attribute `name`; none where it is gone or unreadable, and then
// `unreadable` says which: a file system that keeps no attributes has none to read.
std::optional<std::string> AttributeValue(int file, const std::string& name, bool& unreadable)
{
    unreadable = false;
    for (;;) {
        const ssize_t size = Calls().fgetxattr(file, name.c_str(), nullptr, 0);
        if (size < 0) {
            unreadable = errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP;
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = Calls().fgetxattr(file, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        unreadable = got < 0;
        if (got < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}
#endif

bool KeepOwnerAndGroup(int to, const struct stat& old, struct stat& given)
{
    if (Calls().fstat(to, &given) != 0)
        return false;
    if (given.st_uid != old.st_uid || given.st_gid != old.st_gid) {
        if (Calls().fchown(to, old.st_uid, old.st_gid) != 0)
            (void)Calls().fchown(to, static_cast<uid_t>(-1), old.st_gid);
        if (Calls().fstat(to, &given) != 0)
            return false;
    }
    return given.st_uid == old.st_uid && given.st_gid == old.st_gid;
}

// Whether the file system of `file` keeps user attributes at all: a name it has not got is
// ENODATA there, and EOPNOTSUPP where it keeps none. Only then are the names listed, which on
// some FUSE file systems (smbnetfs) breaks the connection to the share for seconds.
bool KeepsUserAttributes(int file)
{
    return Calls().fgetxattr(file, "user.morvane", nullptr, 0) >= 0 || errno != EOPNOTSUPP;
}

// Without its access list the new file would give the old one's wider mask to all it names.
bool KeepAccessListAndAttributes([[maybe_unused]] int to, [[maybe_unused]] int oldReadable,
                                 [[maybe_unused]] bool oldMayHaveAny)
{
#ifdef __linux__
    static constexpr char accessList[] = "system.posix_acl_access";
    if (oldMayHaveAny) {
        if (oldReadable < 0)
            return false;
        if (KeepsUserAttributes(oldReadable))
            for (const std::string& attribute : AttributeNames(oldReadable)) {
                if (!attribute.starts_with("user."))
                    continue;
                bool unreadable = false;
                if (const std::optional<std::string> value = AttributeValue(oldReadable, attribute, unreadable))
                    (void)Calls().fsetxattr(to, attribute.c_str(), value->data(), value->size(), 0);
            }
        bool unreadable = false;
        if (const std::optional<std::string> list = AttributeValue(oldReadable, accessList, unreadable))
            return Calls().fsetxattr(to, accessList, list->data(), list->size(), 0) == 0;
        // A list that could not be read may narrow the rights its mode shows: never taken as none.
        if (unreadable)
            return false;
    }
    // A new file takes on its folder's default list, which the old one never had: it goes, or
    // those it names could read the result.
    return Calls().fremovexattr(to, accessList) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
#else
    return true;
#endif
}

}  // namespace

CarryOverResult CarryOver(int to, const struct stat& old, int oldReadable, bool oldMayHaveAttributes)
{
    CarryOverResult result;
    struct stat given {};
    result.kept.ownerAndGroup = KeepOwnerAndGroup(to, old, given);
    // After the owner: changing the owner clears the set-ID bits.
    mode_t wanted = old.st_mode & 07777;
    if (given.st_uid != old.st_uid)
        wanted &= static_cast<mode_t>(~S_ISUID);
    if (given.st_gid != old.st_gid)
        wanted &= static_cast<mode_t>(~S_ISGID);
    // Some file systems refuse chmod altogether, and some take it and keep a mode of their own;
    // the mode is changed only when it differs, and counts as kept once the file shows it.
    struct stat now {};
    result.kept.mode = (given.st_mode & 07777) == wanted ||
                       (Calls().fchmod(to, wanted) == 0 && Calls().fstat(to, &now) == 0 && (now.st_mode & 07777) == wanted);
    result.mode = wanted;
    result.kept.accessList = KeepAccessListAndAttributes(to, oldReadable, oldMayHaveAttributes);
    return result;
}

}  // namespace morvane::save
