// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "retry_while_busy.h"

namespace morvane::save {

// Ask straight after the failed call, before another one overwrites the thread's last error.
bool FailedWhileBusy()
{
    // Access denied counts too: Windows also reports it for a file still waiting to be deleted.
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

void PauseFor(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace morvane::save
