// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_layer.h"

#include "file_layer_shared.h"

namespace morvane {

using namespace save;

// Defaulted here because unique_ptr can only delete a complete State.
InputFile::~InputFile() = default;

std::uint64_t InputFile::Length() const { return state_->opened.length; }

// Where the bytes themselves are checked, they decide whether a file that kept its length
// changed: a Samba server stamps a file up to two seconds after it was last written through it,
// no byte changed, and a run in between was refused.
void InputFile::CheckUnchanged() const
{
    const FileStamp now = StampOf(state_->file);
    const bool stampShowsChange =
        state_->checksContent ? now.length != state_->opened.length : now != state_->opened;
    if (stampShowsChange || !ContentUnchanged(state_->file, state_->onAnotherMachine, state_->used))
        ThrowFileError(messages::ReadFailed);
}

void InputFile::Close()
{
#ifndef _WIN32
    state_->fileSystem.reset();  // held no more
#endif
    state_->file.Close();
}

}  // namespace morvane
