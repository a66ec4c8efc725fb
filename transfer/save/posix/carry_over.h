// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include "save_method.h"

namespace morvane::save {

struct CarryOverResult {
    CarriedOver kept;
    mode_t mode = 0;  // what the new file was given; writing clears its set-ID bits again
};

// Gives the new file `to` what `cp -p` keeps of the old file `old`: owner and group where the
// process may (root may), then the mode, then the access list and the user's own attributes,
// read from `oldReadable` (-1 where the old file could not be opened), unless the old file's
// file system keeps none (`oldMayHaveAttributes` false). Set-ID bits never go to a file whose
// owner or group had to change, nor file capabilities or security labels at all.
CarryOverResult CarryOver(int to, const struct stat& old, int oldReadable, bool oldMayHaveAttributes);

}  // namespace morvane::save
