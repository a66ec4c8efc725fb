// SPDX-License-Identifier: GPL-3.0-or-later
#include "access_list.h"

namespace morvane::save {
namespace {

// Each access-allowed or access-denied entry of `list` that applies to the object itself (not
// only to what a folder passes on), as its kind, account and rights.
template <typename Visit>
void ForEachEntry(const ACL* list, Visit visit)
{
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(list), index, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        // Both kinds lay out their mask and account alike.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            visit(header->AceType == ACCESS_ALLOWED_ACE_TYPE, const_cast<DWORD*>(&ace->SidStart), ace->Mask);
        }
    }
}

// The rights of `kind` (allowed or denied) that `list` names for `account`.
ACCESS_MASK RightsFor(const ACL* list, bool allowed, PSID account)
{
    ACCESS_MASK rights = 0;
    ForEachEntry(list, [&](bool entryAllows, PSID entryAccount, ACCESS_MASK mask) {
        if (entryAllows == allowed && ::EqualSid(entryAccount, account))
            rights |= mask;
    });
    return rights;
}

}  // namespace

bool GrantsMoreThan(const ACL* candidate, const ACL* reference)
{
    if (!reference)
        return false;
    if (!candidate)
        return true;
    bool more = false;
    ForEachEntry(candidate, [&](bool allows, PSID account, ACCESS_MASK mask) {
        if (allows && (mask & ~RightsFor(reference, true, account)) != 0)
            more = true;
    });
    ForEachEntry(reference, [&](bool allows, PSID account, ACCESS_MASK mask) {
        if (!allows && (mask & ~RightsFor(candidate, false, account)) != 0)
            more = true;
    });
    return more;
}

bool HasEntriesOfItsOwn(const ACL* list)
{
    for (DWORD index = 0; list && index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(const_cast<ACL*>(list), index, &entry) &&
            !(static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE))
            return true;
    }
    return false;
}

std::vector<std::uint8_t> AsEntriesOfItsOwn(const ACL* list)
{
    const auto* first = reinterpret_cast<const std::uint8_t*>(list);
    std::vector<std::uint8_t> copy(first, first + list->AclSize);
    auto* own = reinterpret_cast<ACL*>(copy.data());
    for (DWORD index = 0; index < own->AceCount; ++index) {
        void* entry = nullptr;
        if (::GetAce(own, index, &entry))
            static_cast<ACE_HEADER*>(entry)->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);
    }
    return copy;
}

}  // namespace morvane::save
