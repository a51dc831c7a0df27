/*
 * Defines the live engine and the session rate, gives a new engine its bus defaults, packs voice
 * overviews into 16-bit codes and back, and builds the state the audio thread needs before its
 * first callback. The overview's length alone tells VoiceOverviewOf which of two formats it holds.
 * PrepareLiveLimiter reads sampleRate, so it has to run again after a rate change.
 */
#include "audio/mix_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/multichannel_mix.h"

MixEngine liveMixEngine;
Relaxed<uint32_t> sessionSampleRate{0};

MixEngine::MixEngine()
{
    static const float kDefaultTargets[3] = {-48.0f, -16.0f, -25.0f};
    for (int b = 0; b < kMixBusses; b++) {
        busId[b] = -1;
        busGain[b] = 1.0f;
        busMute[b] = 0;
        busSolo[b] = 0;
        busTargetLufs[b] = b < 3 ? kDefaultTargets[b] : -24.0f;
        busPeakLeft[b] = 0.0f;
        busPeakRight[b] = 0.0f;
    }
    for (int c = 0; c < kMonitorChannels; c++)
        channelMap[c] = 0;
    masterPeak[0] = 0.0f;
    masterPeak[1] = 0.0f;
}

float VoiceOverviewPeak(const MixVoice& v)
{
    const VoiceOverviewView view = VoiceOverviewOf(v);
    if (!view.held) return 0.0f;
    if (!view.floats) {
        // Codes rise with their values: the largest code is the largest peak.
        uint16_t most = 0;
        for (int i = 0; i < kVoiceOverviewBins; i++) most = std::max(most, view.held[i]);
        // The top code returns the stored maximum itself, as 65535 times unit may round away from
        // it.
        return most == kOverviewTopCode ? view.top : float(most) * view.unit;
    }
    float peak = 0.0f;
    // The argument order matters: std::max returns its first argument when the second is NaN, so
    // peak survives.
    for (int i = 0; i < kVoiceOverviewBins; i++) peak = std::max(peak, view[i]);
    return peak;
}

void SetVoiceOverview(MixVoice& v, const float* values)
{
    float top = 0.0f;
    bool coded = true;
    for (int i = 0; i < kVoiceOverviewSize; i++) {
        if (!(values[i] >= 0.0f) || !std::isfinite(values[i])) coded = false;
        top = std::max(top, values[i]);
    }
    if (!coded) {
        v.peakEnvelope.resize(kOverviewFloatSize);
        std::memcpy(v.peakEnvelope.data(), values, kVoiceOverviewSize * sizeof(float));
        return;
    }
    v.peakEnvelope.resize(kOverviewCodedSize);
    uint16_t* codes = v.peakEnvelope.data();
    // With top 0.5 the scale is 131070, so 0.25 becomes code 32768 and reads back as about
    // 0.250004. An all-zero overview gets scale 0 and codes of 0.
    const double scale = top > 0.0f ? double(kOverviewTopCode) / double(top) : 0.0;
    for (int i = 0; i < kVoiceOverviewSize; i++)
        codes[i] = values[i] == top && top > 0.0f ? kOverviewTopCode : (uint16_t)std::lround(double(values[i]) * scale);
    std::memcpy(codes + kVoiceOverviewSize, &top, sizeof top);
}

std::vector<float> VoiceOverviewValues(const MixVoice& v)
{
    const VoiceOverviewView view = VoiceOverviewOf(v);
    std::vector<float> values(kVoiceOverviewSize);
    for (int i = 0; i < kVoiceOverviewSize; i++) values[i] = view[i];
    return values;
}

void InitDiffuserBank(DiffuserBank& bank, uint32_t seed)
{
    static const uint32_t kBase[4] = {43, 67, 97, 131};
    for (uint32_t j = 0; j < 4; j++) {
        uint32_t length = kBase[j] + 7 * j + ((seed >> (5 * j)) & 31u);
        if (length < 8)
            length = 8;
        bank.lines[j].assign(length, 0.0f);
        bank.writePos[j] = 0;
    }
}

void PrepareMixEngine(MixEngine& engine)
{
    uint32_t seedA = 12345u;
    uint32_t seedB = 0x9E3779B1u;
    for (int c = 0; c < kMonitorChannels; c++) {
        engine.channelMap[c] = c;
        InitDiffuserBank(engine.diffusersA[c], seedA);
        InitDiffuserBank(engine.diffusersB[c], seedB);
        seedA += 0x9E3779B1u;
        seedB += 0x85EBCA77u;
    }
    // Reserving leaves the tables empty but lets them grow to this size later without allocating.
    for (int t = 0; t < 6; t++)
        engine.speakerTables[t].reserve(12);
    engine.speakerTables[6].reserve(48);
    engine.multichannelScratch.assign((size_t)kMonitorChannels * kMixBlockFrames, 0.0f);
    PrepareLiveLimiter(engine);
    MonitorLayout(0);  // builds the layouts before the audio thread needs them
    engine.monitorPrepared = 1;
}

void PrepareLiveLimiter(MixEngine& engine)
{
    const double rate = std::max<int32_t>(engine.sampleRate.load(), 1);
    // One-pole coefficients per frame: at 48000 Hz 2 ms is 96 frames, giving 1 - exp(-1/96), about
    // 0.0104, and the release about 0.000104.
    engine.limiterAttack = (float)(1.0 - std::exp(-1.0 / (rate * 0.002)));
    engine.limiterRelease = (float)(1.0 - std::exp(-1.0 / (rate * 0.2)));
}
