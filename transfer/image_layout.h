// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer_direction.h"

namespace morvane {

// A 7.2+ image must be strictly longer than this; there is no upper limit.
inline constexpr std::size_t MinPlusImageSize = 0x80000;
// A 7.2 image is exactly this long.
inline constexpr std::size_t Image72Size = 0x10000;

inline constexpr std::size_t CalibrationOffset72Plus = 0x75F50;
inline constexpr std::size_t CalibrationOffset72 = 0x5F50;
inline constexpr std::size_t CalibrationBlockLength = 0x46AD;

static_assert(CalibrationOffset72Plus + CalibrationBlockLength <= MinPlusImageSize);
static_assert(CalibrationOffset72 + CalibrationBlockLength <= Image72Size);

// Where the block goes in each direction: the base image is copied whole and the block, read
// from the source at its kind's offset, is laid over the base at the base's own.
struct BlockPlacement {
    bool baseIs72;  // the 7.2 image is the base; otherwise the 7.2+ image is
    std::size_t baseOffset;
    std::size_t sourceOffset;
};

constexpr BlockPlacement PlacementFor(TransferDirection direction)
{
    return direction == TransferDirection::From72PlusTo72
               ? BlockPlacement{true, CalibrationOffset72, CalibrationOffset72Plus}
               : BlockPlacement{false, CalibrationOffset72Plus, CalibrationOffset72};
}

// The kind of an image is known from the picker it came from, never from its contents;
// these are the only checks an image gets. A file's whole length is tested, on every build:
// a 32-bit size_t would cut 4 GiB + 64 KiB to 64 KiB.
constexpr bool IsPlusImageLength(std::uint64_t length) { return length > MinPlusImageSize; }
constexpr bool Is72ImageLength(std::uint64_t length) { return length == Image72Size; }

}  // namespace morvane
