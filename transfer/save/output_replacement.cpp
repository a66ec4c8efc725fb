// SPDX-License-Identifier: GPL-3.0-or-later
// The save's steps in their one order, the same on Linux and on Windows: find the output, gather
// its facts, decide, make the new file (or stage for writing over the old one), write, then put
// the result in place, read back first. How each step is done is the platform's (OutputPlace).
#include <vector>

#include "file_layer.h"
#include "file_layer_shared.h"
#include "output_place.h"
#include "save_method.h"

namespace morvane {

using namespace save;

struct OutputReplacement::State {
    std::filesystem::path outputPath;  // as the user named it, for messages
    OutputPlace place;
    SaveFacts facts;  // what the decision was made from
    SaveMethod method = SaveMethod::Atomic;
    // Of the new contents as they are meant to be, to be read back from the disk as.
    ContentDigest result;
    std::uint64_t newLength = 0;

    explicit State(const std::filesystem::path& path) : outputPath(path), place(path) {}
    [[noreturn]] void CannotCreate() const { ThrowFileError(messages::CannotCreate, outputPath); }
};

// A new file is tried only where the decision allows one, and the decision is asked again with
// how it went: what it could keep of the old file may send the save in place, or refuse it.
OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath)
    : state_(std::make_unique<State>(outputPath))
{
    State& state = *state_;
    state.facts = state.place.Facts();
    state.method = DecideSave(state.facts);
    if (state.method == SaveMethod::Atomic) {
        state.facts.newFile = state.place.MakeNewFile();
        state.method = DecideSave(state.facts);
    }
    if (state.method == SaveMethod::Refuse)
        state.CannotCreate();
    if (state.method == SaveMethod::InPlace)
        state.place.StageForInPlace();
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    State& state = *state_;
    // Past the input's end there are no holes to keep, only bytes missing.
    if (offset + length > input.Length())
        ThrowFileError(messages::ReadFailed);
    state.result.Add(state.place.AppendFrom(*input.state_, offset, length, state.newLength));
    state.newLength += length;
}

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    State& state = *state_;
    std::vector<std::uint8_t> before(bytes.size());
    ReadAt(state.place.NewContents(), offset, before);
    state.result.Remove(offset, before);
    state.result.Add(offset, bytes);
    WriteAt(state.place.NewContents(), offset, bytes);
}

// Where the file system renames no file over another (a FUSE FAT driver), the whole new file
// is written over the old one in place instead, where the decision allows that.
void OutputReplacement::Commit()
{
    State& state = *state_;
    const ExpectedContents expected{state.newLength, state.result.Value()};
    if (state.method == SaveMethod::InPlace) {
        state.place.WriteOver(expected);
        return;
    }
    if (state.place.Rename(expected))
        return;
    state.facts.newFile->renameReplaces = false;
    if (DecideSave(state.facts) != SaveMethod::InPlace)
        state.CannotCreate();
    state.place.WriteOverFromNewFile(expected);
}

}  // namespace morvane
