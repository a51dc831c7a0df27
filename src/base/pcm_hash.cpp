#include "base/pcm_hash.h"

#include <array>

#include "base/atomic_file.h"

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ull;

inline uint64_t HashBytesLE(uint64_t h, uint64_t value, int count)
{
    for (int i = 0; i < count; i++) h = (h ^ ((value >> (8 * i)) & 0xFF)) * kFnvPrime;
    return h;
}

}  // namespace

uint64_t PcmHashSeed() { return kFingerprintSeed; }

uint64_t FoldPcmSamples(uint64_t h, const int* samples, size_t count)
{
    // Folding a zero byte only multiplies by the prime, so a run of n silent samples multiplies by
    // the prime's 4n-th power: the silence of a stem or a track (most of it) takes a few steps
    // instead of four dependent multiplications a sample. powers[k] is the prime's 4 * 2^k-th power.
    static const std::array<uint64_t, 64> powers = [] {
        std::array<uint64_t, 64> p{};
        p[0] = kFnvPrime * kFnvPrime * kFnvPrime * kFnvPrime;
        for (size_t k = 1; k < p.size(); k++) p[k] = p[k - 1] * p[k - 1];
        return p;
    }();
    size_t i = 0;
    while (i < count) {
        if (samples[i] != 0) {
            h = HashBytesLE(h, uint32_t(samples[i]), 4);
            i++;
            continue;
        }
        size_t end = i + 1;
        while (end < count && samples[end] == 0) end++;
        uint64_t factor = 1;
        for (size_t run = end - i, k = 0; run != 0; run >>= 1, k++)
            if (run & 1) factor *= powers[k];
        h *= factor;
        i = end;
    }
    return h;
}

uint64_t FinishPcmHash(uint64_t h, uint64_t frames, int channels)
{
    if (frames == 0) return 0;
    h = HashBytesLE(h, frames, 8);
    h = HashBytesLE(h, uint32_t(channels), 4);
    return h == 0 ? 1 : h;
}
