// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "content_digest.h"

namespace morvane::save {

// A digest taken on a second thread while the caller reads the next piece, so that checking
// what was read costs little more than reading it. It holds the two buffers the caller reads
// into in turn (1 MiB each, aligned for direct reads, kept for the next digest once it ends),
// and gives out only one that no digest still reads. A range of one piece is digested where it is, with no thread. The calls to the
// system stay the caller's, in their order: only the digest moves.
class BackgroundDigest {
public:
    static constexpr std::size_t PieceSize = std::size_t{1} << 20;
    // O_DIRECT wants the buffer aligned to the device's logical block, which is at most this
    // on any disk a tuner has.
    static constexpr std::size_t Alignment = 4096;

    BackgroundDigest() = default;
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    ~BackgroundDigest();

    // Where to read the next piece: the buffer not given out last, once nothing reads it.
    std::span<std::uint8_t> NextBuffer();
    // `bytes`, read into the buffer NextBuffer() gave last, as they lie in the file from
    // `offset` on.
    void Add(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Every piece added, once digested.
    ContentDigest Total();

private:
    struct Piece {
        std::uint64_t offset;
        std::span<const std::uint8_t> bytes;
        unsigned buffer;  // of buffers_
    };
    // Who holds `handed_`: the caller (Free) or the worker (Handed, until it is digested).
    enum Turn : int { Free, Handed, Stopped };
    void Hand(const Piece& piece);
    void Work();
    void AwaitFree();
    void AwaitChange(Turn from);
    void Pass(Turn to);

    std::array<std::uint8_t*, 2> buffers_{};  // taken from the kept ones, given back at the end
    unsigned turn_ = 0;

    ContentDigest own_;             // digested on the caller's thread
    std::optional<Piece> waiting_;  // the first piece, until it is known not to be the only one
    std::atomic<Turn> turnOf_{Free};
    std::mutex sleep_;  // for a wait that spun long enough
    std::condition_variable woken_;
    // Written by the one whose turn it is, read by the other once the turn passes to it:
    Piece handed_{};
    ContentDigest workers_;
    std::thread worker_;
};

}  // namespace morvane::save
