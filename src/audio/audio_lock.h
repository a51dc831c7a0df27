#pragma once

#include <mutex>

struct MixEngine;

// The audio thread's bounded try of the engine mutex: tries without waiting in a busy loop for
// at most a quarter of the block or 1 ms, whichever is shorter, reading the clock every 64
// tries. Returns true when the lock owns the mutex (also when it already did on entry).
bool TryLockForAudio(MixEngine& engine, std::unique_lock<std::mutex>& lock, int frames);

// Lets go of the engine mutex between two slices of a long hold and takes it again. The audio
// thread only tries the mutex, in a busy loop: a bare unlock and lock leaves it a window of a few
// nanoseconds, so a walk of a film in slices still made it miss most blocks it met; yielding
// between gives it the moment to take the mutex.
void LetAudioThreadIn(std::unique_lock<std::mutex>& lock);
