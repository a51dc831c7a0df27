#pragma once
// The PCM hash of a sound file's audio, the ledger's identity of a print's sound: FNV-1a from the
// program's seed over each decoded sample's four bytes (a 24-bit sample sits in the top three),
// least significant first, in frame order, then the frame count's eight bytes and the channel
// count's four. Never 0 for a file with audio. Stored in the ledger: the value must never change.

#include <cstddef>
#include <cstdint>

// Folds count samples into h.
uint64_t FoldPcmSamples(uint64_t h, const int* samples, size_t count);

// The hash of frames frames of channels channels whose samples were folded into h from the seed.
uint64_t FinishPcmHash(uint64_t h, uint64_t frames, int channels);

// The seed every hash starts from.
uint64_t PcmHashSeed();
