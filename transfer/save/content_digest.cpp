// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_digest.h"

#include <algorithm>

namespace morvane {
namespace {

// The finalizer of MurmurHash3: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDu;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53u;
    value ^= value >> 33;
    return value;
}

// The term of byte `value` in lane `lane` of the word whose mix is `word`: 0 for a zero byte,
// distinct for each of the 256 values (a bijection times an odd number), and weighed
// differently in each lane, so that bytes moved between lanes show too.
std::uint64_t Term(std::uint64_t word, unsigned lane, std::uint8_t value)
{
    const std::uint64_t weight = ((word << (8 * lane)) | (word >> ((64 - 8 * lane) & 63))) | 1;
    return ((word ^ value) - word) * weight;
}

}  // namespace

// Each byte adds a term of its own, from where it lies and what it is: a sum does not care how
// the bytes were cut into pieces. Whole words, the most of any piece, take the lanes unrolled.
void ContentDigest::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    const auto addBytesOfWord = [&](std::size_t end) {
        const std::uint64_t position = offset + at;
        const std::uint64_t word = Mix(position >> 3);
        for (auto lane = static_cast<unsigned>(position & 7); at < end; ++lane, ++at)
            sum_ += Term(word, lane, bytes[at]);
    };
    // Up to the first whole word.
    if (const auto lane = static_cast<std::size_t>(offset & 7); lane != 0)
        addBytesOfWord(std::min(bytes.size(), 8 - lane));
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t word = Mix((offset + at) >> 3);
        const std::uint8_t* b = bytes.data() + at;
        sum_ += Term(word, 0, b[0]) + Term(word, 1, b[1]) + Term(word, 2, b[2]) + Term(word, 3, b[3]) +
                Term(word, 4, b[4]) + Term(word, 5, b[5]) + Term(word, 6, b[6]) + Term(word, 7, b[7]);
    }
    if (at < bytes.size())
        addBytesOfWord(bytes.size());
}

void ContentDigest::Remove(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    ContentDigest removed;
    removed.Add(offset, bytes);
    sum_ -= removed.sum_;
}

}  // namespace morvane
