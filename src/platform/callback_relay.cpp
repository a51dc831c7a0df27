/*
 * Hands audio buffers to the program's callback until the relay is given up. Each side sets its
 * own flag before it reads the other's, so a buffer that starts late sees the relay abandoned and
 * one already inside is waited for.
 */
#include "platform/callback_relay.h"

#include <chrono>
#include <cstring>
#include <thread>



int RelayBuffer(CallbackRelay& relay, float* out, void* in, unsigned int frames, double time, unsigned int status,
                bool underflow)
{
    // Entry is announced before the check (both sequentially consistent): either AbandonRelay sees
    // this buffer inside, or this buffer sees the relay abandoned.
    relay.inCallback.store(true);
    if (relay.abandoned.load()) {
        relay.inCallback.store(false, std::memory_order_release);
        // Bytes of all interleaved samples: 512 frames of 2 channels clear 4096.
        std::memset(out, 0, sizeof(float) * frames * relay.channels);
        return 0;
    }
    if (underflow) audioXrunCount.fetch_add(1, std::memory_order_relaxed);
    const int result = relay.callback(out, in, frames, time, status, relay.userData);
    relay.inCallback.store(false, std::memory_order_release);
    return result;
}

bool AbandonRelay(CallbackRelay& relay, double waitSeconds)
{
    relay.abandoned.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    while (relay.inCallback.load(std::memory_order_acquire)) {
        // The relay stays abandoned on a timeout, but the thread may still be using it.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
