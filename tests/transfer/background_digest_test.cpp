// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "test_support.h"

namespace morvane::save {
namespace {

// Read as the save reads: into two buffers in turn, each filled again as soon as Add() gives it
// back. A piece still being digested when its buffer is filled again would be digested as the
// other bytes.
TEST(BackgroundDigest, PiecesReadIntoTwoBuffersInTurnDigestAsTheWhole)
{
    const struct {
        const char* name;
        std::size_t length;
        std::size_t piece;
    } cases[] = {
        {"nothing", 0, 4096},
        {"one piece, digested where it is", 5000, 8192},
        {"two pieces", 12000, 8192},
        {"many pieces cut inside words", 300001, 4093},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareImage bytes = testing::MakeImage(c.length, 7);
        ContentDigest whole;
        whole.Add(0x75F50, bytes);

        std::array<std::vector<std::uint8_t>, 2> buffers{std::vector<std::uint8_t>(c.piece),
                                                         std::vector<std::uint8_t>(c.piece)};
        BackgroundDigest digest;
        unsigned turn = 0;
        for (std::size_t at = 0; at < bytes.size(); at += c.piece, turn ^= 1) {
            const std::size_t length = std::min(c.piece, bytes.size() - at);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, buffers[turn].begin());
            digest.Add(0x75F50 + at, std::span(buffers[turn]).first(length));
            // The other buffer is the caller's again: spoil it, as the next read may.
            std::fill(buffers[turn ^ 1].begin(), buffers[turn ^ 1].end(), std::uint8_t{0xA5});
        }
        EXPECT_EQ(digest.Total().Value(), whole.Value());
    }
}

}  // namespace
}  // namespace morvane::save
