/*
 * Folds a byte run into a 64-bit state: four chains take 32 bytes a round from 64 bytes up, then
 * single words and a zero-padded tail follow.
 */
#include "base/word_hash.h"

#include <cstring>

uint64_t HashWords(uint64_t h, const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    if (size >= 64) {
        uint64_t lane[4] = {h, h ^ 0x9e3779b97f4a7c15ull, h ^ 0xc2b2ae3d27d4eb4full, h ^ 0x165667b19e3779f9ull};
        for (; i + 32 <= size; i += 32) {
            uint64_t w[4];
            std::memcpy(w, p + i, 32);
            for (int k = 0; k < 4; ++k) lane[k] = HashWord(lane[k], w[k]);
        }
        for (int k = 0; k < 4; ++k) h = HashWord(h, lane[k]);
    }
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = HashWord(h, w);
    }
    if (i < size) {
        uint64_t w = 0;
        std::memcpy(&w, p + i, size - i);
        // The tail length, 1 to 7, is mixed into the top byte, so tails differing only in trailing
        // zeros differ.
        h = (h ^ w ^ (uint64_t(size - i) << 56)) * 1099511628211ull;
    }
    return h;
}
