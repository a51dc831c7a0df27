#include "audio/audition_mix.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "audio/mix_engine.h"

// The hand-over is a two-flag protocol: the UI stores length 0 and then waits while the audio
// thread's mixing flag is up; the audio thread raises the flag and only then reads the length.
// Both pairs are sequentially consistent, so after the wait no block is reading a buffer and
// any later block sees length 0 or the complete new buffer (the length is the last store).

void StopAudition(MixEngine& engine)
{
    engine.auditionLength.store(0, std::memory_order_seq_cst);
    while (engine.auditionMixing.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void PublishAuditionBuffer(MixEngine& engine, int32_t sampleRate,
                           const std::function<int64_t(std::vector<float>& buffer)>& fill)
{
    StopAudition(engine);
    const int32_t back = 1 - (engine.auditionFront.load(std::memory_order_relaxed) & 1);
    std::vector<float>& buffer = engine.auditionBuffers[back];
    const int64_t frames = std::min<int64_t>({fill(buffer), (int64_t)buffer.size(), INT32_MAX});
    if (frames <= 0 || sampleRate < 1) return;
    engine.auditionSampleRate.store(sampleRate, std::memory_order_relaxed);
    engine.auditionFront.store(back, std::memory_order_relaxed);
    engine.auditionReadPosition.store(0, std::memory_order_relaxed);
    engine.auditionLength.store((int32_t)frames, std::memory_order_seq_cst);
}

void PublishAuditionBuffer(MixEngine& engine, const float* samples, int64_t count, int32_t sampleRate)
{
    PublishAuditionBuffer(engine, sampleRate, [&](std::vector<float>& buffer) -> int64_t {
        if (!samples || count <= 0) return 0;
        buffer.assign(samples, samples + count);
        return count;
    });
}

// The buffer frame that output frame position reads at the given rate ratio.
static int64_t AuditionSourceFrame(int32_t position, double step) { return (int64_t)((double)position * step); }

bool AuditionSounding(const MixEngine& engine)
{
    const int32_t length = engine.auditionLength.load(std::memory_order_relaxed);
    const int32_t position = engine.auditionReadPosition.load(std::memory_order_relaxed);
    const int32_t rate = engine.sampleRate.load();
    if (length <= 0 || position == INT32_MAX || rate < 1) return false;
    const double step = (double)engine.auditionSampleRate.load(std::memory_order_relaxed) / (double)rate;
    return AuditionSourceFrame(position, step) < length;
}

void MixAuditionIntoOutput(MixEngine& engine, float* left, float* right, int frames, int deviceRate)
{
    engine.auditionMixing.store(1, std::memory_order_seq_cst);
    const int32_t length = engine.auditionLength.load(std::memory_order_seq_cst);
    if (length > 0 && frames > 0 && deviceRate > 0) {
        const std::vector<float>& buffer = engine.auditionBuffers[engine.auditionFront.load(std::memory_order_relaxed) & 1];
        const int64_t end = std::min<int64_t>(length, (int64_t)buffer.size());
        const double step = (double)engine.auditionSampleRate.load(std::memory_order_relaxed) / (double)deviceRate;
        int32_t position = engine.auditionReadPosition.load(std::memory_order_relaxed);
        for (int f = 0; f < frames; ++f) {
            const int64_t index = AuditionSourceFrame(position, step);
            if (index >= end || position == INT32_MAX) break;  // the end of the buffer stops it
            const float s = buffer[(size_t)index];
            if (left) left[f] += s;
            if (right) right[f] += s;
            ++position;
        }
        engine.auditionReadPosition.store(position, std::memory_order_relaxed);
    }
    engine.auditionMixing.store(0, std::memory_order_release);
}
