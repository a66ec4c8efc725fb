// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>

namespace morvane {

// The file layer: inputs read in place and an output replaced whole. The save's steps are taken
// in one order on both platforms (save/output_replacement.cpp), each step done by the
// platform's file layer (save/posix/file_io.cpp, save/win32/file_io.cpp, each opening with its
// map); the design is in save/README.md. Every failure is a FileError carrying the user's text.

// One input image, open for reading while this object lives. Other programs may read it
// meanwhile but not write it, where the system enforces sharing (Windows).
class InputFile {
public:
    // Opens a regular file for reading, without ever blocking on a FIFO or a device. Throws
    // FileError "Не могу открыть файл %s" (with `path` as given) when it is missing, is not a
    // regular file or cannot be opened.
    explicit InputFile(const std::filesystem::path& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    std::uint64_t Length() const;

    // Fills `into` with the bytes from `offset` on. Throws FileError "Ошибка чтения потока"
    // when the file ends first or cannot be read.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;

    // Throws FileError "Ошибка чтения потока" when the file's length or change time is no
    // longer what it was when opened: another program wrote it while it was read, and what was
    // read may mix old bytes and new.
    void CheckUnchanged() const;

    // Lets go of the file: an output that replaces it must not find it still held.
    void Close();

private:
    friend class OutputReplacement;
    struct State;
    std::unique_ptr<State> state_;
};

// The new contents of an output file, written beside it and put in its place in one step, so
// that whatever fails or is killed, the output path holds either the old file or the whole new
// one. Links at the output path are followed by the system itself, with its protections.
// Where a new file could not be the old one to everyone who uses it (on Linux another owner or
// group, other hard-link names, an access list that cannot be set, a folder that refuses a new
// name or a file system that renames no file over another; on Windows an access list made up
// from Unix mode bits), the existing file is written over in place instead, its old contents
// kept aside until the result is on the disk and put back on any failure; a run killed while
// it is written can leave it partly written: new bytes up to a point, old ones after. Nothing
// is reported saved before it was read back from the disk.
class OutputReplacement {
public:
    // Finds where the output really lies and creates the new file there, still unnamed or
    // marked for deletion. `madeFrom` are the open inputs the result is made of: an output that
    // is one of them is never written over before they were checked. Throws FileError "Не могу
    // создать файл %s" (with `outputPath` as given), before any byte is written, when the
    // output cannot be replaced.
    OutputReplacement(const std::filesystem::path& outputPath, std::initializer_list<const InputFile*> madeFrom);
    OutputReplacement(const OutputReplacement&) = delete;
    OutputReplacement& operator=(const OutputReplacement&) = delete;
    // Without Commit() the new file is removed and the output is left as it was.
    ~OutputReplacement();

    // Appends `length` bytes of `input` from `offset` on, copied in the kernel where it can.
    // Throws FileError "Ошибка чтения потока" when the input ends first, "Ошибка записи
    // потока" when a write fails; the output is then as it was (or, where its old contents
    // could not be put back, the text names the file that holds them).
    void AppendFrom(const InputFile& input, std::uint64_t offset, std::uint64_t length);
    // Writes `bytes` over what was appended at `offset`. Throws as AppendFrom does.
    void Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Appends the whole of `input` with `block` in place of its bytes at `blockOffset`: the
    // two above, or where the output itself is written, in file order. Throws as they do.
    void AppendWithBlock(const InputFile& input, std::uint64_t blockOffset, std::span<const std::uint8_t> block);

    // After a failure elsewhere before Commit() (an input found changed): leaves the output as
    // it was. Throws FileError "Ошибка записи потока. Прежнее содержимое файла результата
    // сохранено как %s" where its old contents could not be put back.
    void Abandon();

    // Flushes the new file to the disk, reads it back from there as it was meant to be, and
    // puts it in the output's place, keeping what the replaced file had where the process may.
    // Throws FileError "Ошибка записи потока" (also where the disk gave back other bytes than
    // it was given) or "Не могу создать файл %s"; the output is then as it was.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane
