// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_digest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace morvane::save {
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

// The weight of word number `index` of the file: odd, and unlike its neighbours'. One mix serves
// a group of eight words, turned and offset by each word's place in it: the mix's two
// multiplications were most of what a word cost.
constexpr std::array<std::uint64_t, 8> PlaceOffsets = {
    0x9E3779B97F4A7C15u, 0x3C6EF372FE94F82Au, 0xDAA66D2C7DDF743Fu, 0x78DDE6E5FD29F054u,
    0x1715609F7C746C69u, 0xB54CDA58FBBEE87Eu, 0x538454127B096493u, 0xF1BBCDCBFA53E0A8u};

std::uint64_t Weight(std::uint64_t groupMix, unsigned place)
{
    return (std::rotl(groupMix, static_cast<int>(8 * place)) + PlaceOffsets[place]) | 1;
}

// The term of the 8-byte word `word` (its bytes in memory order, as memcpy gives them) of weight
// `weight`. It is linear in each byte, so a word's term is the sum of its bytes' terms and the
// digest does not care where pieces were cut; a zero byte adds nothing. Each byte is weighed by
// an odd multiple of the word's weight shifted by at most 16 bits, so that a change in any byte
// changes at least 48 bits of the term, and the same bytes elsewhere weigh differently.
std::uint64_t Term(std::uint64_t weight, std::uint64_t word)
{
    return word * weight + (word >> 24) * (std::rotl(weight, 21) | 1) + (word >> 48) * (std::rotl(weight, 42) | 1);
}

std::uint64_t TermAt(std::uint64_t index, std::uint64_t word)
{
    return Term(Weight(Mix(index >> 3), static_cast<unsigned>(index & 7)), word);
}

// A word of which only `bytes` are given, from lane `lane` on, the other lanes zero.
std::uint64_t PartOfWord(unsigned lane, std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, 8> lanes{};
    std::copy(bytes.begin(), bytes.end(), lanes.begin() + lane);
    std::uint64_t word;
    std::memcpy(&word, lanes.data(), sizeof word);
    return word;
}

}  // namespace

// Whole words are read as they lie; pieces of a word at either end are filled with zeros, which
// add nothing, so a word cut between two pieces adds up to the whole word's term.
void ContentDigest::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    if (const auto lane = static_cast<unsigned>(offset & 7); lane != 0 && !bytes.empty()) {
        at = std::min<std::size_t>(bytes.size(), 8 - lane);
        sum_ += TermAt(offset >> 3, PartOfWord(lane, bytes.first(at)));
    }
    // Words up to the next group of eight one by one, then whole groups, each under one mix.
    for (; at + 8 <= bytes.size() && ((offset + at) >> 3 & 7) != 0; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (word != 0)
            sum_ += TermAt((offset + at) >> 3, word);
    }
    for (; at + 64 <= bytes.size(); at += 64) {
        std::array<std::uint64_t, 8> words;
        std::memcpy(words.data(), bytes.data() + at, sizeof words);
        const std::uint64_t groupMix = Mix((offset + at) >> 6);
        for (unsigned place = 0; place < 8; ++place)
            sum_ += Term(Weight(groupMix, place), words[place]);
    }
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (word != 0)
            sum_ += TermAt((offset + at) >> 3, word);
    }
    if (at < bytes.size())
        sum_ += TermAt((offset + at) >> 3, PartOfWord(0, bytes.subspan(at)));
}

void ContentDigest::Remove(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    ContentDigest removed;
    removed.Add(offset, bytes);
    sum_ -= removed.sum_;
}

}  // namespace morvane::save
