// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <ctime>

#include "retry_while_busy.h"

namespace morvane::save {

bool FailedWhileBusy() { return errno == EBUSY; }

// Keeps errno: the caller reads the last attempt's.
void PauseFor(unsigned milliseconds)
{
    const int error = errno;
    const timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
    ::nanosleep(&wait, nullptr);
    errno = error;
}

}  // namespace morvane::save
