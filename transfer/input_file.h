#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace morvane {

// One input image, open for reading while this object lives. Other programs may read it
// meanwhile but not write it, where the system enforces sharing (Windows).
class InputFile {
public:
#ifdef _WIN32
    using NativeHandle = void*;
#else
    using NativeHandle = int;
#endif

    // Opens a regular file for reading, without ever blocking on a FIFO or a device. Throws
    // FileError "Не могу открыть файл %s" (with `path` as given) when it is missing, is not a
    // regular file or cannot be opened.
    explicit InputFile(const std::filesystem::path& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    std::uint64_t Length() const { return length_; }
    NativeHandle Native() const { return handle_; }

    // Fills `into` with the bytes from `offset` on. Throws FileError "Ошибка чтения потока"
    // when the file ends first or cannot be read.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;

    // Lets go of the file: an output that replaces it must not find it still held.
    void Close();

private:
    NativeHandle handle_;
    bool open_ = false;
    std::uint64_t length_ = 0;
};

}  // namespace morvane
