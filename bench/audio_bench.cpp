// The real-time mixes on one core, 512-frame blocks at 48 kHz: the stereo and the 7.1.4 mix per
// sounding voice-frame, a 5,000-voice timeline of two hours with about 60 sounding, the binaural
// fold with its reflections and limiter, and the reverb (stereo, and with its eight lines). Each
// reports its figure as a counter beside the target it is held against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/multichannel_mix.h"
#include "audio/realtime_mix.h"
#include "audio/reverb.h"
#include "audio/voice_residency.h"

namespace {

constexpr int kBlock = 512;

std::unique_ptr<MixEngine> Engine(bool reverb)
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = 48000;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, 48000);
    e->reverbSettings.enabled = reverb ? 1 : 0;
    e->playing = 1;
    e->playFade = 1.0f;
    e->voicesReady = 1;
    return e;
}

// A sounding voice whose samples cover the first seconds of it; startTime places it.
MixVoice Sounding(int k, float start, float duration, float seconds)
{
    MixVoice v;
    v.duration = duration;
    v.frameCount = (int32_t)(duration * 48000.0f);
    std::vector<float> left((size_t)(seconds * 48000.0f));
    for (size_t i = 0; i < left.size(); i++) left[i] = 0.05f * std::sin(0.001f * (float)i * (k % 13 + 1));
    v.samples = std::move(left);
    if (k % 3 == 0) {
        v.stereo = 1;
        v.samplesRight = v.samples;
    }
    v.startTime = v.rawStartTime = start;
    v.azimuth = 0.1f * (float)(k % 12) - 0.6f;
    v.distance = 1.0f;
    v.bus = k % 4;
    return v;
}

void AddSoundingVoices(MixEngine& e, int count)
{
    for (int k = 0; k < count; k++) e.voices.push_back(Sounding(k, 0.0f, 60.0f, 2.0f));
}

void BM_StereoMixPerVoiceFrame(benchmark::State& state)
{
    auto e = Engine(false);
    AddSoundingVoices(*e, 60);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        e->playPosition = 24000;
        MixStereoBlock(*e, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter((double)state.iterations() * 60 * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["target_ns"] = 10;
}
BENCHMARK(BM_StereoMixPerVoiceFrame)->Unit(benchmark::kMicrosecond);

void BM_Multichannel714PerVoiceFrame(benchmark::State& state)
{
    auto e = Engine(false);
    e->monitorFormat = MonitorFormat_714;
    liveSpatialAmount = 1.0f;
    AddSoundingVoices(*e, 60);
    std::vector<float> out(12 * kBlock);
    for (auto _ : state) {
        e->playPosition = 24000;
        MixMultichannelBlock(*e, out.data(), 12, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    liveSpatialAmount = 0.0f;
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter((double)state.iterations() * 60 * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["target_ns"] = 25;
}
BENCHMARK(BM_Multichannel714PerVoiceFrame)->Unit(benchmark::kMicrosecond);

// 5,000 voices spread over two hours, each 86 s long, so about 60 overlap the playhead; the
// voices away from it have been released (as the residency pass does), those at it hold the
// audio around the playhead.
void BM_FiveThousandVoicesOverTwoHours(benchmark::State& state)
{
    auto e = Engine(true);
    const double playhead = 3600.0;
    const float spacing = 7200.0f / 5000.0f, duration = 86.4f;
    int sounding = 0;
    for (int k = 0; k < 5000; k++) {
        const float start = spacing * (float)k;
        if (playhead >= start && playhead < start + duration) {
            // Samples from the voice's start up to just past the playhead.
            MixVoice v = Sounding(k, start, duration, 0.0f);
            v.samples.assign((size_t)((playhead - start + 0.1) * 48000.0), 0.05f);
            if (v.stereo) v.samplesRight = v.samples;
            v.stereo = v.stereo && v.samplesRight.size() >= (size_t)v.frameCount;
            e->voices.push_back(std::move(v));
            sounding++;
        } else {
            MixVoice v;
            v.startTime = v.rawStartTime = start;
            v.duration = duration;
            v.frameCount = (int32_t)(duration * 48000.0f);
            v.evicted = 1;
            e->voices.push_back(std::move(v));
        }
    }
    std::vector<float> l(kBlock), r(kBlock);
    const int64_t position = (int64_t)(playhead * 48000.0);
    for (auto _ : state) {
        e->playPosition = position;
        MixStereoBlock(*e, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["sounding"] = sounding;
    state.counters["target_ms"] = 0.5;
}
BENCHMARK(BM_FiveThousandVoicesOverTwoHours)->Unit(benchmark::kMillisecond);

// A feature film's 50,000 voices over two hours, one in 25 an ambience of 20 s to 3 min, the rest
// one-and-a-half-second hits; the voices near the playhead (one hour in) hold their audio, the
// others were released. The residency pass has run once, as the UI thread runs it every frame.
// The audio thread's time for one 512-frame block (10.7 ms of sound at 48 kHz) under the engine
// mutex: a walk of every voice's span costs it tens of thousands of records read.
void BM_FilmOfFiftyThousandVoicesBlock(benchmark::State& state)
{
    auto e = Engine(false);
    constexpr int kVoices = 50000;
    const double playhead = 3600.0;
    std::mt19937 rng(11);
    int sounding = 0;
    for (int k = 0; k < kVoices; k++) {
        const float start = std::uniform_real_distribution<float>(0.0f, 7200.0f)(rng);
        const float duration = k % 25 == 0 ? std::uniform_real_distribution<float>(20.0f, 180.0f)(rng) : 1.5f;
        MixVoice v;
        if (playhead + 30.0 > start && start + duration > playhead - 30.0) {
            // Those at the playhead hold a second around it (as a window), the others half a second.
            v = Sounding(k, start, duration, 0.5f);
            if (playhead >= start && playhead < start + duration) {
                v.windowed = 1;
                v.windowStart = std::max<int64_t>(0, (int64_t)((playhead - start) * 48000.0) - 4800);
                v.samples.assign(48000, 0.05f);
                sounding++;
            }
            if (v.stereo) v.samplesRight = v.samples;
        } else {
            v.startTime = v.rawStartTime = start;
            v.duration = duration;
            v.frameCount = (int32_t)(duration * 48000.0f);
            v.evicted = 1;
        }
        e->voices.push_back(std::move(v));
    }
    e->playPosition = (int64_t)(playhead * 48000.0);
    UpdateVoiceResidency(*e, {}, 0);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        e->playPosition = (int64_t)(playhead * 48000.0);
        MixStereoBlock(*e, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["voices"] = kVoices;
    state.counters["sounding"] = sounding;
}
BENCHMARK(BM_FilmOfFiftyThousandVoicesBlock)->Unit(benchmark::kMicrosecond);

// The headphone path's own work: the fold of twelve speakers, the reflections and the
// look-ahead limiter (the voices are not ready, so the speaker mix is silence).
void BM_BinauralFoldReflectionsLimiter(benchmark::State& state)
{
    auto e = Engine(false);
    e->voicesReady = 0;
    SetMonitorFormat(*e, MonitorFormat_Binaural, 48000);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        MixStereoBlock(*e, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["target_ms"] = 0.25;
}
BENCHMARK(BM_BinauralFoldReflectionsLimiter)->Unit(benchmark::kMillisecond);

void BM_Reverb(benchmark::State& state)
{
    const bool lines = state.range(0) != 0;
    auto reverb = std::make_unique<ReverbProcessor>();
    SetReverbSampleRate(*reverb, 48000);
    ReverbSettings settings;
    std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
    for (int i = 0; i < kBlock; i++) in[i] = 0.1f * std::sin(0.03f * (float)i);
    std::vector<std::vector<float>> lineOut(8, std::vector<float>(kBlock));
    float* lp[8];
    for (int k = 0; k < 8; k++) lp[k] = lineOut[k].data();
    for (auto _ : state) {
        ApplyReverbSettings(*reverb, settings);
        ProcessReverbBlock(*reverb, in.data(), in.data(), outL.data(), outR.data(), kBlock, lines ? lp : nullptr,
                           lines ? 8 : 0);
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["target_ms"] = lines ? 0.2 : 0.15;
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
