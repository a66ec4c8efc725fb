// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "file_layer_shared.h"
#include "save_method.h"

namespace morvane::save {

// The output of one run as a platform finds, writes and puts it in place: the steps the save
// takes in the one order of output_replacement.cpp, each given by posix/file_io.cpp and
// win32/file_io.cpp (whose maps say how the two differ). Every failure that refuses the run
// is FileError "Не могу создать файл %s" with the output path as given.
class OutputPlace {
public:
    // Finds where the output really lies, links followed as the system follows them, and looks
    // at the file there; nothing is written yet.
    explicit OutputPlace(const std::filesystem::path& outputPath);
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;
    // Unless a commit succeeded, the output is left as it was found.
    ~OutputPlace();

    // What the decision needs to know of the output, before any new file is tried.
    SaveFacts Facts() const;
    // Creates the new file beside the output and gives it what it can of the old one's.
    NewFileFacts MakeNewFile();
    // Decided to write over the old file instead: the new file goes, the old contents are kept
    // aside and the new ones written straight over it (Linux), or put together whole first in
    // a staging file where the output is one of `inputs` (Linux) and always in the new file
    // (Windows).
    void StageForInPlace(const std::vector<const OpenInput*>& inputs);
    // Whether the new contents go straight over the old file, in file order.
    bool WritesOverTheOutput() const;
    // Written straight over: the new contents will be `length` bytes long, set before the
    // first byte is written. Throws FileError "Ошибка записи потока".
    void ExpectLength(std::uint64_t length);
    // After a failure before the commit: written straight over, the old contents go back.
    // Throws FileError naming the file that holds them where they cannot.
    void Abandon();

    // Appends `length` bytes of `input` from `offset` on, placed at `at` in the new contents,
    // and returns the digest of what was copied there, as placed.
    ContentDigest AppendFrom(OpenInput& input, std::uint64_t offset, std::uint64_t length, std::uint64_t at);
    // The file that takes the new contents.
    NativeFile NewContents() const;

    // Flushes the new file, reads it back as `expected` and renames it over the output. False,
    // nothing changed, where the file system renames no file over another.
    bool Rename(const ExpectedContents& expected);
    // Finishes writing over the old file (copying staged new contents over it first), flushes
    // it and reads it back as `expected`; on any failure its old contents go back.
    void WriteOver(const ExpectedContents& expected);
    // The same from the new file, whole and flushed, that a rename could not put in place.
    void WriteOverFromNewFile(const ExpectedContents& expected);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane::save
