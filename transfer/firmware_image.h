#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace morvane {

// Leaves new bytes uninitialised when a buffer is sized: every image is filled from a file
// (or from another image) right after, and zeroing a large image first costs as much again.
template <typename T>
class UninitialisedAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    using std::allocator<T>::allocator;

    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }

    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The whole contents of one firmware file, held in memory.
using FirmwareImage = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

}  // namespace morvane
