// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "file_layer_shared.h"

namespace morvane::save {

// Whether the flushed file `fd` (open for reading) holds just what `expected` was taken of,
// read from the disk rather than from what the system cached of it: a stick that lost or
// garbled the writes and said nothing is caught here. `readsAreRequests` where each read there
// goes to a daemon or a server (FileSystemAnswers). Every read goes through Calls().
bool ReadsBackAs(int fd, const ExpectedContents& expected, bool readsAreRequests);

}  // namespace morvane::save
