// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "test_support.h"

namespace morvane::save {
namespace {

// Read as the save reads: each piece into the buffer it gives, spoiled as soon as that buffer is
// the caller's again. A buffer given while a piece in it is still to be digested would have the
// spoiled bytes digested. The read-back may read a piece and add none of it.
TEST(BackgroundDigest, PiecesReadIntoItsBuffersDigestAsTheWhole)
{
    const struct {
        const char* name;
        std::size_t length;
        std::size_t piece;
        bool skips = false;  // every third piece read but not added, from the second on
        // A read taking longer than the worker waits awake, so that it sleeps at every piece.
        bool slowReads = false;
    } cases[] = {
        {"nothing", 0, 4096},
        {"one piece, digested where it is", 5000, 8192},
        {"two pieces", 12000, 8192},
        {"many pieces cut inside words", 300001, 4093},
        {"a piece read and not added, the second and every third after", 300001, 4093, true},
        {"reads slower than the worker waits awake", 200 * 4093, 4093, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareImage bytes = testing::MakeImage(c.length, 7);
        ContentDigest whole;
        BackgroundDigest digest;
        int count = 0;
        for (std::size_t at = 0; at < bytes.size(); ++count) {
            const std::span<std::uint8_t> buffer = digest.NextBuffer();
            // Whatever was in it before is no one's any more.
            std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
            if (c.skips && count % 3 == 1)
                continue;
            if (c.slowReads)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::size_t length = std::min(c.piece, bytes.size() - at);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, buffer.begin());
            digest.Add(0x75F50 + at, buffer.first(length));
            whole.Add(0x75F50 + at, std::span(bytes).subspan(at, length));
            at += length;
        }
        EXPECT_EQ(digest.Total().Value(), whole.Value());
    }
}

// Buffers outlive their digest, kept for the next one's reads: never two digests' at once,
// whether taken new or again.
TEST(BackgroundDigest, TwoDigestsAtOnceNeverShareABuffer)
{
    const auto buffersOf = [](BackgroundDigest& digest) {
        return std::set<std::uint8_t*>{digest.NextBuffer().data(), digest.NextBuffer().data()};
    };
    for (const char* round : {"buffers taken new", "buffers taken again"}) {
        SCOPED_TRACE(round);
        BackgroundDigest one;
        BackgroundDigest other;
        const std::set<std::uint8_t*> first = buffersOf(one);
        const std::set<std::uint8_t*> second = buffersOf(other);
        ASSERT_EQ(first.size(), 2u);
        ASSERT_EQ(second.size(), 2u);
        for (std::uint8_t* const buffer : second)
            EXPECT_FALSE(first.contains(buffer));
    }
}

}  // namespace
}  // namespace morvane::save
