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

    void AppendRange(OpenInput& input, std::uint64_t offset, std::uint64_t length);
    void AppendBytes(std::span<const std::uint8_t> bytes);
    void OverwriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // `before`: the bytes at `offset` as the digest of what was appended counted them.
    void ReplaceAt(std::uint64_t offset, std::span<const std::uint8_t> before, std::span<const std::uint8_t> bytes);
    // Runs `write`; on any failure the output is left as it was before the failure is passed
    // on, since it may be the output itself that was being written.
    template <typename Write>
    void Writing(Write write)
    {
        try {
            write();
        } catch (...) {
            place.Abandon();
            throw;
        }
    }
};

void OutputReplacement::State::AppendRange(OpenInput& input, std::uint64_t offset, std::uint64_t length)
{
    // Past the input's end there are no holes to keep, only bytes missing.
    if (offset + length > input.opened.length)
        ThrowFileError(messages::ReadFailed);
    result.Add(place.AppendFrom(input, offset, length, newLength));
    newLength += length;
}

// Written straight over the output, only once its length was set for them (AppendWithBlock).
void OutputReplacement::State::AppendBytes(std::span<const std::uint8_t> bytes)
{
    WriteAt(place.NewContents(), newLength, bytes);
    result.Add(newLength, bytes);
    newLength += bytes.size();
}

void OutputReplacement::State::OverwriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // Only what was appended: the output itself may lie beyond.
    if (offset + bytes.size() > newLength)
        ThrowFileError(messages::WriteFailed);
    std::vector<std::uint8_t> before(bytes.size());
    ReadAt(place.NewContents(), offset, before);
    ReplaceAt(offset, before, bytes);
}

void OutputReplacement::State::ReplaceAt(std::uint64_t offset, std::span<const std::uint8_t> before,
                                         std::span<const std::uint8_t> bytes)
{
    result.Remove(offset, before);
    result.Add(offset, bytes);
    WriteAt(place.NewContents(), offset, bytes);
}

// A new file is tried only where the decision allows one, and the decision is asked again with
// how it went: what it could keep of the old file may send the save in place, or refuse it.
OutputReplacement::OutputReplacement(const std::filesystem::path& outputPath,
                                     std::initializer_list<const InputFile*> madeFrom)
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
    if (state.method == SaveMethod::InPlace) {
        std::vector<const OpenInput*> inputs;
        for (const InputFile* input : madeFrom)
            inputs.push_back(input->state_.get());
        state.place.StageForInPlace(inputs);
    }
}

OutputReplacement::~OutputReplacement() = default;

void OutputReplacement::AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length)
{
    state_->Writing([&] { state_->AppendRange(*input.state_, offset, length); });
}

void OutputReplacement::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    state_->Writing([&] { state_->OverwriteAt(offset, bytes); });
}

// Written straight over the output, in file order, so that a run ended meanwhile leaves new
// bytes up to a point and old ones after, never the whole input without its block. Elsewhere
// the input is copied whole, so that a file system that shares extents (btrfs, XFS) shares all
// but the block, which is then written over it.
void OutputReplacement::AppendWithBlock(const InputFile& input, std::uint64_t blockOffset,
                                        std::span<const std::uint8_t> block)
{
    State& state = *state_;
    OpenInput& from = *input.state_;
    const std::uint64_t length = from.opened.length;
    const std::uint64_t blockEnd = blockOffset + block.size();
    state.Writing([&] {
        if (blockEnd > length)
            ThrowFileError(messages::ReadFailed);
        const std::uint64_t start = state.newLength;
        if (!state.place.WritesOverTheOutput()) {
            state.AppendRange(from, 0, length);
            // What the block writes over is read from the input, which the system has just
            // cached, not from the new file: a copy that shares extents, or a share, would
            // fetch it from the disk or the server. Bytes that differ there from those copied
            // leave a digest that the result cannot read back as.
            std::vector<std::uint8_t> before(block.size());
            ReadAt(from.file.Get(), blockOffset, before);
            state.ReplaceAt(start + blockOffset, before, block);
            return;
        }
        state.place.ExpectLength(start + length);
        state.AppendRange(from, 0, blockOffset);
        state.AppendBytes(block);
        state.AppendRange(from, blockEnd, length - blockEnd);
    });
}

void OutputReplacement::Abandon() { state_->place.Abandon(); }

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
