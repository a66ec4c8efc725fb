// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_digest.h"

#include <new>
#include <system_error>
#include <vector>

namespace morvane::save {
namespace {

// A save reads its inputs again and its result back, each through buffers of its own. Kept for
// the next, they cost their pages' first touch once a process rather than once a read, which
// on a small image was a tenth of the run. Never freed, so no object that outlives the statics
// can give one back to a list already gone.
struct KeptBuffers {
    std::mutex mutex;
    std::vector<std::uint8_t*> buffers;
};

KeptBuffers& Kept()
{
    static KeptBuffers* const kept = new KeptBuffers;
    return *kept;
}

std::uint8_t* TakeBuffer()
{
    KeptBuffers& kept = Kept();
    {
        const std::lock_guard lock(kept.mutex);
        if (!kept.buffers.empty()) {
            std::uint8_t* const buffer = kept.buffers.back();
            kept.buffers.pop_back();
            return buffer;
        }
    }
    return new (std::align_val_t{BackgroundDigest::Alignment}) std::uint8_t[BackgroundDigest::PieceSize];
}

void GiveBack(std::uint8_t* buffer)
{
    KeptBuffers& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    try {
        kept.buffers.push_back(buffer);
    } catch (const std::bad_alloc&) {
        ::operator delete[](buffer, std::align_val_t{BackgroundDigest::Alignment});
    }
}

}  // namespace

// The worker may still be reading a buffer, which goes back after it.
BackgroundDigest::~BackgroundDigest()
{
    if (worker_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    for (std::uint8_t* const buffer : buffers_)
        if (buffer)
            GiveBack(buffer);
}

std::span<std::uint8_t> BackgroundDigest::NextBuffer()
{
    const unsigned index = turn_;
    turn_ ^= 1;
    auto& buffer = buffers_[index];
    if (!buffer)
        buffer = TakeBuffer();
    // A piece read into it may not have been followed by another yet: it is digested first.
    if (waiting_ && waiting_->buffer == index) {
        own_.Add(waiting_->offset, waiting_->bytes);
        waiting_.reset();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !handed_ || handed_->buffer != index; });
    return {buffer, PieceSize};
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
