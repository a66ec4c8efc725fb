// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

namespace morvane::save {

// What tells whether others may change a folder.
struct FolderFacts {
    bool ownerIsThisUserOrRoot = true;
    bool groupMayWrite = false;  // the group's bits: an access list's mask where it has one
    bool othersMayWrite = false;
    bool hasAccessList = false;  // named users and groups, who may write where the mask lets them
    // Anyone but this user and root is in the folder's group, listed as a member or having it as
    // their primary group. Unknown: yes.
    bool groupHasOthers = true;
};

// Whether anyone but this user and root may change the folder. A group whose only member is this
// user, as Debian gives every user a private group of their own, lets no one else in.
bool OthersMayChange(const FolderFacts& folder);

// The facts of the folder that `status` describes and `path` names (for its access list). The
// group's members are looked up only where they decide it; whatever cannot be found out counts
// as others.
FolderFacts FactsOfFolder(const struct stat& status, const char* path);

}  // namespace morvane::save
