#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/callback_relay.h"

namespace {

// What the program's callback reads of the stream (its rate, its channels), which the next
// stream's open writes once the relay of a hung stream is given up.
struct StreamState {
    int rate = 48000;                      // plain: only the order the relay gives protects it
    std::atomic<bool> reopened{false};     // the next open has begun writing
    std::atomic<int> readsAfterReopen{0};  // callback bodies that ran after that
};

int SlowCallback(void* out, void*, unsigned int frames, double, unsigned int, void* user)
{
    StreamState& s = *static_cast<StreamState*>(user);
    // Long enough that an abandon nearly always lands inside a buffer.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const int rate = s.rate;
    if (s.reopened.load()) s.readsAfterReopen++;
    float* o = static_cast<float*>(out);
    for (unsigned int i = 0; i < frames * 2; i++) o[i] = rate > 0 ? 0.5f : 0.0f;
    return 0;
}

}  // namespace

// The stream's thread keeps calling while the relay is given up (a stop that hung); then the
// next open writes the stream state. No callback body may read it after that, and every buffer
// after the abandon is silence. Under ThreadSanitizer an unordered read of the state is reported.
TEST(CallbackRelayRace, AnAbandonedRelayNeverReachesTheCallbackAgain)
{
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        StreamState state;
        CallbackRelay relay;
        relay.callback = SlowCallback;
        relay.userData = &state;
        relay.channels = 2;
        std::atomic<bool> stop{false};
        std::atomic<int> buffers{0}, loudAfterAbandon{0};
        std::atomic<bool> abandonReturned{false};
        std::thread stream([&] {
            std::vector<float> out(64 * 2);
            while (!stop.load()) {
                const bool after = abandonReturned.load();
                RelayBuffer(relay, out.data(), nullptr, 64, 0.0, 0, false);
                if (after && out[0] != 0.0f) loudAfterAbandon++;
                buffers++;
            }
        });
        while (buffers.load() < 3) std::this_thread::yield();
        ASSERT_TRUE(AbandonRelay(relay));
        abandonReturned = true;
        state.reopened = true;
        state.rate = 44100;  // the next stream's open
        const int seen = buffers.load();
        while (buffers.load() < seen + 3) std::this_thread::yield();
        stop = true;
        stream.join();
        EXPECT_EQ(state.readsAfterReopen.load(), 0);
        EXPECT_EQ(loudAfterAbandon.load(), 0);
    }
}
