// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace morvane::save {

// Whether a file whose DACL is `candidate` lets anyone do anything that `reference` does not
// let them. A missing (null) DACL lets everyone do everything. Judged conservatively, as a
// save needs it: every right `candidate` allows must be allowed to the same account by
// `reference`, and every right `reference` denies must be denied by `candidate` too; a
// right allowed through a group the account is in counts only under that group's own name.
bool GrantsMoreThan(const ACL* candidate, const ACL* reference);

// Whether `list` holds an entry set on the file itself, not inherited from its folder.
bool HasEntriesOfItsOwn(const ACL* list);

// A copy of `list` whose entries are all the file's own, none marked as inherited, for a file
// that is to keep exactly these rights whatever its folder passes on.
std::vector<std::uint8_t> AsEntriesOfItsOwn(const ACL* list);

}  // namespace morvane::save
