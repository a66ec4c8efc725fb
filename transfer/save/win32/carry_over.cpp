// SPDX-License-Identifier: GPL-3.0-or-later
#include "carry_over.h"

#include <aclapi.h>

#include <cstdint>
#include <vector>

#include "access_list.h"
#include "system_calls.h"

namespace morvane::save {
namespace {

bool ReadAccessList(HANDLE file, AccessList& into)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (Calls().getSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &into.list, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return false;
    into.descriptor.reset(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision))
        return false;
    into.isProtected = (control & SE_DACL_PROTECTED) != 0;
    into.followsInheritance = (control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED)) != 0;
    into.isOwn = into.followsInheritance && HasEntriesOfItsOwn(into.list);
    return true;
}

bool SameAccess(const AccessList& a, const AccessList& b)
{
    return a.isProtected == b.isProtected && !GrantsMoreThan(a.list, b.list) && !GrantsMoreThan(b.list, a.list);
}

}  // namespace

// The new file takes the old one's place by a rename, so it carries over itself what the old
// file was: these attributes from the start, its creation time and its access list.
bool LookAtOldFile(HANDLE existing, const BY_HANDLE_FILE_INFORMATION& information, OldFile& into)
{
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (information.dwFileAttributes & kept)
        into.attributes = information.dwFileAttributes & kept;
    into.created = information.ftCreationTime;
    // FAT and exFAT keep no access lists.
    DWORD flags = 0;
    if (!Calls().getVolumeInformationByHandle(existing, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        !(flags & FILE_PERSISTENT_ACLS))
        return true;
    into.access.emplace();
    return ReadAccessList(existing, *into.access);
}

// A replaced file must give no one more access than it did. The new file has what the folder
// passes on (under Wine: what the umask leaves). Where the old file had entries of its own, its
// DACL is set on the new file, protected from the folder's inheritance where it was. Where the
// old file only inherited its list and the folder now passes on more, the old list is set as
// the new file's own, protected: the file keeps exactly its rights, and no longer takes on what
// the folder passes on later. A list made up from Unix mode bits cannot be given back by one
// set through Wine, which the new file then still widens. The creation time and the attributes
// go in one call: Wine drops the hidden attribute when the time is set alone.
std::optional<CarriedOver> CarryOver(HANDLE to, const OldFile& old)
{
    CarriedOver kept;
    if (old.access) {
        AccessList given;
        if (!ReadAccessList(to, given))
            return std::nullopt;
        const auto set = [&](PACL list, SECURITY_INFORMATION protection) {
            return Calls().setSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr,
                                           list, nullptr) == ERROR_SUCCESS &&
                   ReadAccessList(to, given);
        };
        const AccessList& access = *old.access;
        if (access.isOwn && !SameAccess(given, access)) {
            if (!set(access.list,
                     access.isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION))
                return std::nullopt;
        } else if (access.followsInheritance && access.list && GrantsMoreThan(given.list, access.list)) {
            std::vector<std::uint8_t> own = AsEntriesOfItsOwn(access.list);
            if (!set(reinterpret_cast<PACL>(own.data()), PROTECTED_DACL_SECURITY_INFORMATION))
                return std::nullopt;
        }
        kept.accessList = !GrantsMoreThan(given.list, access.list);
    }
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = old.created.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(old.created.dwHighDateTime);
    basic.FileAttributes = old.attributes;
    if (!Calls().setFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    return kept;
}

}  // namespace morvane::save
