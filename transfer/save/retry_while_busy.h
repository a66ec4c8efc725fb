// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace morvane::save {

// Whether the call that just failed found the file held a moment by another program: an SMB
// server that renames or removes no open file (Linux: EBUSY), and through FUSE a close that
// reaches the server a moment after it returns; on Windows an antivirus scan, the search
// indexer, OneDrive or a backup agent that has just seen it. Per platform.
bool FailedWhileBusy();
// Waits that long; per platform.
void PauseFor(unsigned milliseconds);

// Tries `attempt` again while its failure is such a hold, for about a second before the
// failure counts (pauses of 10, 20, ... 640 ms). The system's error is the last attempt's.
template <typename Attempt>
bool RetryWhileBusy(Attempt attempt)
{
    for (unsigned pause = 10;; pause *= 2) {
        if (attempt())
            return true;
        if (!FailedWhileBusy() || pause > 640)
            return false;
        PauseFor(pause);
    }
}

}  // namespace morvane::save
