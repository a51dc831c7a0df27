#pragma once

#include <mutex>

struct MixEngine;

// The audio thread's bounded try of the engine mutex: tries without waiting in a busy loop for
// at most a quarter of the block or 1 ms, whichever is shorter, reading the clock every 64
// tries. Returns true when the lock owns the mutex (also when it already did on entry).
bool TryLockForAudio(MixEngine& engine, std::unique_lock<std::mutex>& lock, int frames);
