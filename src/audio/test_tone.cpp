/*
 * Fills a block with filtered noise on one channel and silence on the others, fading in and out
 * with the request. The requested channel comes from the engine; the playing channel, gain, seed
 * and filter state are kept there between blocks, so the noise and its ramp run on without a step.
 */
#include "audio/test_tone.h"

#include <algorithm>
#include <cstring>

#include "audio/mix_engine.h"

bool RenderTestTone(MixEngine& engine, float* out, int channels, int frames)
{
    const int32_t requested = engine.testToneChannel.load();
    if (requested >= 0) engine.testTonePlayingChannel = requested;
    const int32_t rate = engine.sampleRate.load();
    // Without a request the tone still owns its blocks until the gain has run down, on the channel
    // it last played.
    if (engine.testTonePlayingChannel < 0 || (requested < 0 && engine.testToneGain <= 0.0001f) || rate < 1) {
        engine.testTonePlayingChannel = -1;
        engine.testToneGain = 0.0f;
        return false;
    }
    if (channels < 1 || frames < 1) return true;
    std::memset(out, 0, sizeof(float) * (size_t)frames * (size_t)channels);
    const float target = requested >= 0 ? 1.0f : 0.0f;
    const float step = 1.0f / std::max((float)rate * 0.015f, 1.0f);
    const int channel = engine.testTonePlayingChannel;
    float gain = engine.testToneGain;
    uint32_t seed = engine.testToneSeed;
    float b0 = engine.testToneFilter[0], b1 = engine.testToneFilter[1], b2 = engine.testToneFilter[2];
    for (int f = 0; f < frames; f++) {
        // The ramp takes 15 ms from end to end: at 48000 Hz that is 720 frames, a step of 1/720.
        gain = gain < target ? std::min(gain + step, target) : std::max(gain - step, target);
        seed = seed * 1664525u + 1013904223u;
        const float white = (float)(int32_t)seed * 4.656613e-10f;
        b0 = 0.99765f * b0 + 0.099046f * white;
        b1 = 0.963f * b1 + 0.2965164f * white;
        b2 = 0.57f * b2 + 1.0526913f * white;
        if (channel < channels) out[(size_t)f * channels + channel] = (b0 + b1 + b2 + 0.1848f * white) * 0.03f * gain;
    }
    engine.testToneGain = gain;
    engine.testToneSeed = seed;
    engine.testToneFilter[0] = b0;
    engine.testToneFilter[1] = b1;
    engine.testToneFilter[2] = b2;
    if (requested < 0 && gain <= 0.0001f) engine.testTonePlayingChannel = -1;
    return true;
}
