#include "content_digest.h"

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

}  // namespace

// Each byte adds a term of its own, from where it lies and what it is: a sum does not care how
// the bytes were cut into pieces.
void ContentDigest::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    std::uint64_t word = ~std::uint64_t{0};
    std::uint64_t wordMix = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == 0)
            continue;
        const std::uint64_t position = offset + at;
        if (position >> 3 != word) {
            word = position >> 3;
            wordMix = Mix(word);
        }
        sum_ += Mix(wordMix + ((position & 7) << 8 | bytes[at]));
    }
}

}  // namespace morvane
