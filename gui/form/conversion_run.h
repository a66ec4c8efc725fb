// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace morvane::form {

// What the window does for one press of a convert button, the same in every toolkit; each
// gives the steps its own way.
struct ConversionSteps {
    // On: the wait cursor, and the window takes no input, so that a second press cannot queue a
    // second conversion behind the first. Off: as it was.
    std::function<void(bool on)> showBusy;
    // Shows the outcome in a box of its own, the window taking no input meanwhile, to every
    // client: a modal box stops the mouse and keys, not always assistive technology.
    std::function<void()> showOutcome;
    // Gives the keyboard focus back to the button that was pressed.
    std::function<void()> focusPressed;
};

// Runs `convert` with the window busy, then shows what it gave; whatever escapes, the window
// is not left busy and the focus goes back.
template <typename Convert>
void ConvertAndShow(const ConversionSteps& steps, Convert convert)
{
    struct Finally {
        const ConversionSteps& steps;
        bool busy = false;
        ~Finally()
        {
            if (busy)
                steps.showBusy(false);
            steps.focusPressed();
        }
    } finally{steps};
    steps.showBusy(true);
    finally.busy = true;
    convert();
    finally.busy = false;
    steps.showBusy(false);
    steps.showOutcome();
}

}  // namespace morvane::form
