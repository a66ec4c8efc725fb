// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <utility>

namespace morvane::save {

// An open file of the system's, closed when this lets go of it. `Traits` names the system's
// handle type (`Native`), its value for "none" (`Invalid()`) and how it is closed (`Close`,
// false when the system reports a late failure, such as a write error on close).
template <typename Traits>
class UniqueFile {
public:
    using Native = typename Traits::Native;

    explicit UniqueFile(Native handle = Traits::Invalid()) : handle_(handle) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& other) noexcept : handle_(other.Release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ~UniqueFile() { Close(); }

    Native Get() const { return handle_; }
    bool IsOpen() const { return handle_ != Traits::Invalid(); }
    void Reset(Native handle)
    {
        Close();
        handle_ = handle;
    }
    Native Release() { return std::exchange(handle_, Traits::Invalid()); }
    bool Close()
    {
        if (!IsOpen())
            return true;
        return Traits::Close(std::exchange(handle_, Traits::Invalid()));
    }

private:
    Native handle_;
};

}  // namespace morvane::save
