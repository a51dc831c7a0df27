#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_backend.h"

// The program's callback behind a wrapper that counts under-runs. A stream whose stop hung keeps
// its relay (its thread may still call in): the relay then gives silence, and the next stream
// gets a relay of its own.
struct CallbackRelay {
    AudioStreamCallback callback = nullptr;
    void* userData = nullptr;
    uint32_t channels = 1;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> inCallback{false};  // the stream's thread is inside the program's callback
};

// One buffer of the stream's thread: the program's callback, or silence once abandoned.
// `underflow`: the library reported an under-run before this buffer.
int RelayBuffer(CallbackRelay& relay, float* out, void* in, unsigned int frames, double time, unsigned int status,
                bool underflow);

// Gives the relay up: later buffers are silence, and a buffer already inside the program's
// callback has ended when this returns (at most `waitSeconds` later), so that what the next
// stream's open writes is never read by the abandoned thread. False when that buffer did not end.
bool AbandonRelay(CallbackRelay& relay, double waitSeconds = 2.0);
