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

// The weights of word number `index` of the file: odd, and unlike its neighbours'. A group of
// eight words shares one mix, of which each weight takes a share; each word's place in its
// group adds an odd constant of its own. So the word-by-word sum Σ word·weight comes apart into
// Σ share·(the group's words summed) and Σ constant·(the words of that place summed): only
// shifts and additions for each word, multiplications once a group and once a piece. The
// multiplications were most of what a word cost.
constexpr std::array<std::uint64_t, 8> PlaceWeights = {
    0x9E3779B97F4A7C15u, 0x3C6EF372FE94F82Bu, 0xDAA66D2C7DDF743Fu, 0x78DDE6E5FD29F055u,
    0x1715609F7C746C69u, 0xB54CDA58FBBEE87Fu, 0x538454127B096493u, 0xF1BBCDCBFA53E0A9u};
constexpr std::array<std::uint64_t, 8> PlaceWeights24 = {
    0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0x85EBCA77C2B2AE63u, 0x27D4EB2F165667C5u,
    0x9FB21C651E98DF25u, 0xD6E8FEB86659FD93u, 0xA0761D6478BD642Fu, 0xE7037ED1A0B428DBu};
constexpr std::array<std::uint64_t, 8> PlaceWeights48 = {
    0x8EBC6AF09C88C6E3u, 0x589965CC75374CC3u, 0x1D8E4E27C47D124Fu, 0xBF58476D1CE4E5B9u,
    0x94D049BB133111EBu, 0x2545F4914F6CDD1Du, 0x9E6C63D0676A9A99u, 0xF1357AEA2E62A9C5u};

// A group's shares of the three weights: even, so that with a place's odd constant each
// weight is odd.
struct GroupShares {
    std::uint64_t whole, from24, from48;
};

GroupShares SharesOf(std::uint64_t group)
{
    const std::uint64_t mix = Mix(group);
    return {mix & ~std::uint64_t{1}, std::rotl(mix, 21) & ~std::uint64_t{1}, std::rotl(mix, 42) & ~std::uint64_t{1}};
}

// The term of the 8-byte word `word` (its bytes in memory order, as memcpy gives them) at word
// index `index`. It is linear in each byte, so a word's term is the sum of its bytes' terms and
// the digest does not care where pieces were cut; a zero byte adds nothing. Each byte is weighed
// by an odd weight shifted by at most 16 bits, in one of the three products, so that a change in
// any byte changes at least 48 bits of the term, and the same bytes elsewhere weigh differently.
std::uint64_t TermAt(std::uint64_t index, std::uint64_t word)
{
    const GroupShares shares = SharesOf(index >> 3);
    const auto place = static_cast<std::size_t>(index & 7);
    return word * (shares.whole + PlaceWeights[place]) + (word >> 24) * (shares.from24 + PlaceWeights24[place]) +
           (word >> 48) * (shares.from48 + PlaceWeights48[place]);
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
    // Whole groups: the words of each place summed for the constants, each group's for its shares.
    std::array<std::uint64_t, 8> byPlace{}, byPlace24{}, byPlace48{};
    for (; at + 64 <= bytes.size(); at += 64) {
        std::uint64_t group = 0, group24 = 0, group48 = 0;
        // Each word loaded where it is used: the group copied out first went through the stack,
        // a tenth slower.
        for (std::size_t place = 0; place < 8; ++place) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at + 8 * place, sizeof word);
            byPlace[place] += word;
            byPlace24[place] += word >> 24;
            byPlace48[place] += word >> 48;
            group += word;
            group24 += word >> 24;
            group48 += word >> 48;
        }
        const GroupShares shares = SharesOf((offset + at) >> 6);
        sum_ += shares.whole * group + shares.from24 * group24 + shares.from48 * group48;
    }
    for (std::size_t place = 0; place < 8; ++place)
        sum_ += PlaceWeights[place] * byPlace[place] + PlaceWeights24[place] * byPlace24[place] +
                PlaceWeights48[place] * byPlace48[place];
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
