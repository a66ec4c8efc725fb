// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_digest.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace morvane::save {
namespace {

std::uint64_t DigestInPieces(const FirmwareImage& bytes, std::uint64_t offset, std::size_t piece)
{
    ContentDigest digest;
    // A piece of 0 would never advance. The last chunk is cut to what remains: 4099 bytes in
    // pieces of 1000 end with one of 99.
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        digest.Add(offset + at, std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    return digest.Value();
}

TEST(ContentDigest, SameBytesInAnyPiecesAgreeAndAnyChangeShows)
{
    const FirmwareImage bytes = testing::MakeImage(4099, 1);
    const std::uint64_t whole = DigestInPieces(bytes, 0x75F50, bytes.size());
    for (const std::size_t piece : {1u, 3u, 7u, 8u, 1000u})
        EXPECT_EQ(DigestInPieces(bytes, 0x75F50, piece), whole) << "pieces of " << piece;

    // Zeros add nothing: a hole need not be read.
    FirmwareImage padded(10, 0);
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(DigestInPieces(padded, 0x75F50 - 10, 64), whole);

    const struct {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    } changes[] = {{"first byte", 0, 0}, {"a middle byte", 2000, 0x55}, {"last byte", 4098, 0xFF}};
    for (const auto& c : changes) {
        FirmwareImage changed = bytes;
        changed[c.at] = changed[c.at] == c.value ? static_cast<std::uint8_t>(c.value + 1) : c.value;
        EXPECT_NE(DigestInPieces(changed, 0x75F50, 512), whole) << c.name;
    }
    // A byte in each lane of a word, and the same change in one lane of two words.
    for (std::size_t lane = 0; lane < 8; ++lane) {
        FirmwareImage changed = bytes;
        changed[0x7A8 + lane] ^= 0x80;
        EXPECT_NE(DigestInPieces(changed, 0x75F50, 512), whole) << "lane " << lane;
        changed[0x7B0 + lane] ^= 0x80;
        EXPECT_NE(DigestInPieces(changed, 0x75F50, 512), whole) << "lane " << lane << " of two words";
    }
    // A byte one up and the same lane of another word one down, must not cancel in the sums by
    // place and by group the digest is taken from. At 0x75F50 + 0x400 lies the third word of a
    // group of eight: 8 and 40 bytes on is the same group, 48 and 64 the next.
    for (const std::size_t apart : {8u, 40u, 48u, 64u}) {
        for (const std::size_t lane : {0u, 3u, 7u}) {
            FirmwareImage before = bytes;
            before[0x400 + lane] = 0x40;
            before[0x400 + lane + apart] = 0x40;
            FirmwareImage after = before;
            ++after[0x400 + lane];
            --after[0x400 + lane + apart];
            EXPECT_NE(DigestInPieces(after, 0x75F50, 512), DigestInPieces(before, 0x75F50, 512))
                << "lane " << lane << ", " << apart << " bytes apart";
        }
    }
    // The same bytes elsewhere in the file, or two of them swapped, are other contents.
    EXPECT_NE(DigestInPieces(bytes, 0x75F51, 512), whole);
    FirmwareImage swapped = bytes;
    std::swap(swapped[100], swapped[101]);
    ASSERT_NE(swapped, bytes);
    EXPECT_NE(DigestInPieces(swapped, 0x75F50, 512), whole);
    // Two neighbouring words swapped, of one group of eight that share a mix, and two words a
    // group apart.
    for (const std::size_t apart : {8u, 64u}) {
        FirmwareImage moved = bytes;
        std::swap_ranges(moved.begin() + 0x400, moved.begin() + 0x408, moved.begin() + 0x400 + apart);
        ASSERT_NE(moved, bytes);
        EXPECT_NE(DigestInPieces(moved, 0x75F50, 512), whole) << apart << " bytes apart";
    }
}

// A result's digest is followed as it is written: bytes written over a range are theirs alone.
TEST(ContentDigest, BytesWrittenOverTakeTheirPlace)
{
    const FirmwareImage base = testing::MakeImage(4096, 2);
    const FirmwareImage block = testing::MakeImage(300, 3);
    FirmwareImage result = base;
    std::copy(block.begin(), block.end(), result.begin() + 1000);

    ContentDigest followed;
    followed.Add(0, base);
    followed.Remove(1000, std::span(base).subspan(1000, block.size()));
    followed.Add(1000, block);
    EXPECT_EQ(followed.Value(), DigestInPieces(result, 0, 4096));
}

}  // namespace
}  // namespace morvane::save
