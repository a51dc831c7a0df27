#include "audio/transport.h"

#include <algorithm>
#include <cmath>

#include "audio/mix_engine.h"

void SetPlayPosition(MixEngine& engine, double seconds)
{
    const int64_t frames = (int64_t)((double)engine.sampleRate.load() * seconds);
    // Position first, then the seek: whatever the audio thread writes for the block in flight,
    // the next block starts at the seek.
    engine.playPosition = frames;
    engine.pendingSeek.store(frames);
    engine.reverbResetPending.store(1);
}

int64_t TakePlayPosition(MixEngine& engine, bool playing)
{
    if (!playing && engine.playFade > 0.0001f)
        return engine.blockEndPosition;  // the stop ramp continues; a seek stays pending
    const int64_t seek = engine.pendingSeek.exchange(kNoPendingSeek);
    if (seek != kNoPendingSeek)
        engine.playPosition = seek;
    return engine.playPosition;
}

double GetPlayPositionSeconds(const MixEngine& engine)
{
    const int32_t rate = engine.sampleRate.load();
    if (rate <= 0)
        return 0.0;
    return (double)engine.playPosition.load() / (double)rate;
}

void AdvancePlayhead(float* time, float frameRate, float limit, int32_t count)
{
    float t = *time + (float)count * (1.0f / frameRate);
    if (std::isnan(t) || t < 0.0f) {
        *time = 0.0f;
        return;
    }
    *time = std::min(t, std::max(limit, 0.0f));
}
