// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_layer.h"

#include "file_layer_shared.h"

namespace morvane {

using namespace save;

InputFile::~InputFile() = default;

std::uint64_t InputFile::Length() const { return state_->opened.length; }

void InputFile::CheckUnchanged() const
{
    if (StampOf(state_->file) != state_->opened || !ContentUnchanged(state_->file, state_->onAnotherMachine, state_->used))
        ThrowFileError(messages::ReadFailed);
}

void InputFile::Close() { state_->file.Close(); }

}  // namespace morvane
