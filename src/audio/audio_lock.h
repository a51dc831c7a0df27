#pragma once

#include <chrono>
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

// A long hold of the engine mutex that lets the audio thread in whenever it has held the mutex
// for a tenth of a millisecond (the callback waits a quarter of its block at most, 0.33 ms for 64
// frames at 48 kHz): a walk sliced by a count of voices held it far longer wherever the voices
// were many or slow to read (a looks copy of a film's whole view, memory first touched).
struct EngineHold {
    std::unique_lock<std::mutex>& lock;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    int sinceClock = 0;  // calls of LetInWhenDue since it last read the clock

    bool Due() const;
    void LetGoAndTakeAgain();
    // Call once for each step of the walk (a voice, a block): every 16th call reads the clock
    // and, when due, lets the audio thread in. True when the mutex was let go (what the holder
    // read under it may have changed).
    bool LetInWhenDue();
    // The step just taken was long (a whole copy): the next call reads the clock.
    void LookAtClockNext();
};
