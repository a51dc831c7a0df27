/*
 * Shares the engine mutex between an audio thread that spins briefly and then gives up, and long
 * holders that release it between the steps of their work.
 */
#include "audio/audio_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/mix_engine.h"

bool TryLockForAudio(MixEngine& engine, std::unique_lock<std::mutex>& lock, int frames)
{
    if (lock.owns_lock())
        return true;
    const int32_t rate = std::max<int32_t>(engine.sampleRate.load(), 1);
    // At 48 kHz, 128 frames give 0.67 ms; from 192 frames on, the 1 ms cap decides.
    const double budget = std::min((double)frames * 0.25 / (double)rate, 0.001);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t tries = 0;; tries++) {
        if (lock.try_lock())
            return true;
        // The first clock reading follows 64 failed tries, so even a budget of zero gets that
        // many.
        if ((tries % 64) == 63) {
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed.count() > budget)
                return false;
        }
    }
}

void LetAudioThreadIn(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
}

namespace {

constexpr std::chrono::microseconds kLongestHold{100};
constexpr int kStepsPerClockLook = 16;

}  // namespace

bool EngineHold::Due() const { return std::chrono::steady_clock::now() - since > kLongestHold; }

void EngineHold::LetGoAndTakeAgain()
{
    LetAudioThreadIn(lock);
    // Restarted only once the mutex is owned again, so the wait for it does not count as holding.
    since = std::chrono::steady_clock::now();
    sinceClock = 0;
}

bool EngineHold::LetInWhenDue()
{
    if (++sinceClock < kStepsPerClockLook) return false;
    sinceClock = 0;
    if (!Due()) return false;
    LetGoAndTakeAgain();
    return true;
}

void EngineHold::LookAtClockNext() { sinceClock = kStepsPerClockLook; }
