// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "content_digest.h"

namespace morvane::save {

// A digest taken on a second thread while the caller reads the next piece into its other
// buffer, so that checking what was read costs little more than reading it. The caller reads
// into two buffers in turn; a range of one piece is digested where it is, with no thread.
// The calls to the system stay the caller's, in their order: only the digest moves.
class BackgroundDigest {
public:
    BackgroundDigest() = default;
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;
    // Waits for the piece in hand, whose bytes must outlive this object.
    ~BackgroundDigest();

    // `bytes` as they lie in the file from `offset` on. They must stay as they are until the
    // next Add() returns: the buffer handed over before may then be read into again.
    void Add(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Every piece added, once digested.
    ContentDigest Total();

private:
    struct Piece {
        std::uint64_t offset;
        std::span<const std::uint8_t> bytes;
    };
    void Hand(const Piece& piece);
    void Work();

    ContentDigest own_;             // digested on the caller's thread
    std::optional<Piece> waiting_;  // the first piece, until it is known not to be the only one
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    std::optional<Piece> handed_;  // until the worker has digested it
    ContentDigest workers_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace morvane::save
