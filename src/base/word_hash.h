#pragma once

// Hashing for telling whether two frames' data differ, fast enough to run over a frame's geometry
// every frame. Each step is one-to-one in the word it takes and in the state it starts from (as
// is the shift folded back), so data that differs in any one word always gets another hash.
#include <cstddef>
#include <cstdint>

inline uint64_t HashWord(uint64_t state, uint64_t word)
{
    state = (state ^ word) * 1099511628211ull;
    return state ^ (state >> 29);  // a multiply carries only upwards: bring the high bits down
}

// The bytes eight at a time. Long runs go through four such chains side by side, each word going
// to one of them, folded back in at the end by the same step: one chain waits on its multiply
// every word, four keep the multiplier busy.
uint64_t HashWords(uint64_t state, const void* data, size_t size);
