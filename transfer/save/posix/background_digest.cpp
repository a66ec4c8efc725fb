// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_digest.h"

#include <system_error>

namespace morvane::save {

// The worker may still be reading a buffer, which goes with this object after it.
BackgroundDigest::~BackgroundDigest()
{
    if (!worker_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::span<std::uint8_t> BackgroundDigest::NextBuffer()
{
    const unsigned index = turn_;
    turn_ ^= 1;
    auto& buffer = buffers_[index];
    if (!buffer)
        buffer.reset(new (std::align_val_t{Alignment}) std::uint8_t[PieceSize]);
    // A piece read into it may not have been followed by another yet: it is digested first.
    if (waiting_ && waiting_->buffer == index) {
        own_.Add(waiting_->offset, waiting_->bytes);
        waiting_.reset();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !handed_ || handed_->buffer != index; });
    return {buffer.get(), PieceSize};
}

// The second piece starts the worker, which takes it while the first is digested here.
void BackgroundDigest::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    const Piece piece{offset, bytes, turn_ ^ 1};
    if (!worker_.joinable() && !waiting_) {
        waiting_ = piece;
        return;
    }
    Hand(piece);
    if (waiting_) {
        own_.Add(waiting_->offset, waiting_->bytes);
        waiting_.reset();
    }
}

ContentDigest BackgroundDigest::Total()
{
    if (waiting_) {
        own_.Add(waiting_->offset, waiting_->bytes);
        waiting_.reset();
    }
    ContentDigest total = own_;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !handed_; });
    total.Add(workers_);
    return total;
}

// Where no thread can be started, the piece is digested here: slower, never wrong.
void BackgroundDigest::Hand(const Piece& piece)
{
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            own_.Add(piece.offset, piece.bytes);
            return;
        }
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !handed_; });
    handed_ = piece;
    lock.unlock();
    changed_.notify_all();
}

void BackgroundDigest::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return handed_ || stop_; });
        if (!handed_)
            return;
        const Piece piece = *handed_;
        lock.unlock();
        ContentDigest digest;
        digest.Add(piece.offset, piece.bytes);
        lock.lock();
        workers_.Add(digest);
        handed_.reset();
        changed_.notify_all();
    }
}

}  // namespace morvane::save
