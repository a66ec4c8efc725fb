// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_digest.h"

#include <chrono>
#include <mutex>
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
        AwaitFree();
        Pass(Stopped);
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
    if (handed_.buffer == index)
        AwaitFree();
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
    AwaitFree();
    total.Add(workers_);
    return total;
}

void BackgroundDigest::AwaitFree() { AwaitChange(Handed); }

// A thread put to sleep takes a tenth of a millisecond or more to run again once woken (far
// longer on an idle core of a virtual machine), more than a piece takes to digest: sleeping at
// every piece made a read of cached bytes three times as slow as reading and digesting them on
// one thread. So the wait spins a while first, giving the core up each round, so that where
// there is one core the other thread runs meanwhile.
void BackgroundDigest::AwaitChange(Turn from)
{
    const auto sleepFrom = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (turnOf_.load(std::memory_order_acquire) == from) {
        if (std::chrono::steady_clock::now() > sleepFrom) {
            std::unique_lock lock(sleep_);
            woken_.wait(lock, [&] { return turnOf_.load(std::memory_order_acquire) != from; });
            return;
        }
        std::this_thread::yield();
    }
}

// Through the mutex, so that a thread about to sleep either sees the new turn or is woken by it.
void BackgroundDigest::Pass(Turn to)
{
    turnOf_.store(to, std::memory_order_release);
    { const std::lock_guard lock(sleep_); }
    woken_.notify_all();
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
    // A worker still on the last piece would keep the caller waiting: where reads come as fast
    // as digests (from the cache), the two share the digests.
    if (turnOf_.load(std::memory_order_acquire) == Handed) {
        own_.Add(piece.offset, piece.bytes);
        return;
    }
    handed_ = piece;
    Pass(Handed);
}

void BackgroundDigest::Work()
{
    for (;;) {
        AwaitChange(Free);
        if (turnOf_.load(std::memory_order_acquire) == Stopped)
            return;
        workers_.Add(handed_.offset, handed_.bytes);
        Pass(Free);
    }
}

}  // namespace morvane::save
