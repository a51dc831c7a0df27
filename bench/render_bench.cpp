// The render engine's hot paths on one core: loudness beside the reference meter, the cached
// source read (cold and hit) and the sinc kernel against the per-tap trigonometry it replaces,
// fill rendering and replay, the group gain pass and the four timeline post passes. The real-time
// factor is reported as a counter ("x realtime") where the target is stated that way.
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "model/project.h"
#include "audio/audio_lock.h"
#include "audio/voice_residency.h"
#include "render/fill_render.h"
#include "render/cache_integrity.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "audio/group_gains.h"
#include "base/loudness.h"
#include "mutex_hold_probe.h"
#include "render/post_passes.h"
#include "render/render_caches.h"
#include "audio/resample.h"
#include "render/source_cache.h"
#include "session/voice_management.h"

namespace fs = std::filesystem;

namespace {

std::vector<float> Noise(size_t count, unsigned seed, float amplitude = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(count);
    for (float& x : v) x = d(rng);
    return v;
}

struct BenchFiles {
    fs::path folder;
    std::string stereo60;  // 60 s stereo at 44.1 kHz
    std::string fill20;    // 20 s stereo at 48 kHz, level wandering

    static void Write(const std::string& path, int channels, int rate, const std::vector<float>& interleaved)
    {
        SF_INFO info;
        std::memset(&info, 0, sizeof(info));
        info.channels = channels;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
        sf_close(f);
    }

    BenchFiles()
    {
        std::string tmpl = (fs::temp_directory_path() / "zk-render-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        stereo60 = (folder / "stereo60.wav").string();
        Write(stereo60, 2, 44100, Noise(44100 * 60 * 2, 1));
        fill20 = (folder / "fill20.wav").string();
        std::vector<float> fill = Noise(48000 * 20 * 2, 2);
        for (size_t i = 0; i < fill.size(); ++i) fill[i] *= 0.5f + 0.4f * std::sin(i / (2.0 * 48000 * 1.3));
        Write(fill20, 2, 48000, fill);
    }
    ~BenchFiles() { fs::remove_all(folder); }
};

BenchFiles& Files()
{
    static BenchFiles files;
    return files;
}

void SetRealtime(benchmark::State& state, double secondsOfAudio)
{
    state.counters["x realtime"] =
        benchmark::Counter(secondsOfAudio * state.iterations(), benchmark::Counter::kIsRate);
}

// A busy machine stretches a hold of a mutex now and then by taking the core away: the lock-hold
// benchmarks report the median of their rounds' longest holds.
double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

//-----------------------------------------------------------------------------
// Loudness
//-----------------------------------------------------------------------------

struct TenMinutes {
    std::vector<float> left = Noise(48000 * 600, 3), right = Noise(48000 * 600, 4);
};

TenMinutes& Program()
{
    static TenMinutes t;
    return t;
}

void BM_LoudnessOurs(benchmark::State& state)
{
    TenMinutes& p = Program();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureIntegratedLoudness(p.left.data(), p.right.data(), 48000 * 600, 48000));
    SetRealtime(state, 600.0);
}
BENCHMARK(BM_LoudnessOurs)->Unit(benchmark::kMillisecond);

void BM_LoudnessEbur128(benchmark::State& state)
{
    TenMinutes& p = Program();
    std::vector<float> interleaved(p.left.size() * 2);
    for (size_t i = 0; i < p.left.size(); ++i) {
        interleaved[2 * i] = p.left[i];
        interleaved[2 * i + 1] = p.right[i];
    }
    for (auto _ : state) {
        ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
        ebur128_add_frames_float(st, interleaved.data(), p.left.size());
        double out = 0.0;
        ebur128_loudness_global(st, &out);
        ebur128_destroy(&st);
        benchmark::DoNotOptimize(out);
    }
    SetRealtime(state, 600.0);
}
BENCHMARK(BM_LoudnessEbur128)->Unit(benchmark::kMillisecond);

//-----------------------------------------------------------------------------
// Source reads
//-----------------------------------------------------------------------------

void BM_ReadSourceSectionCold(benchmark::State& state)
{
    const std::string& path = Files().stereo60;
    std::vector<float> left, right;
    int rate = 0;
    bool stereo = false;
    for (auto _ : state) {
        state.PauseTiming();
        EmptySourceCache();
        state.ResumeTiming();
        ReadSourceSection(path, 0.0f, 600.0f, 48000, true, left, right, rate, stereo, nullptr);
    }
    SetRealtime(state, 60.0);
}
BENCHMARK(BM_ReadSourceSectionCold)->Unit(benchmark::kMillisecond);

void BM_ReadSourceSectionHit(benchmark::State& state)
{
    const std::string& path = Files().stereo60;
    std::vector<float> left, right;
    int rate = 0;
    bool stereo = false;
    EmptySourceCache();
    ReadSourceSection(path, 0.0f, 600.0f, 48000, true, left, right, rate, stereo, nullptr);
    for (auto _ : state) ReadSourceSection(path, 0.0f, 600.0f, 48000, true, left, right, rate, stereo, nullptr);
}
BENCHMARK(BM_ReadSourceSectionHit)->Unit(benchmark::kMillisecond);

// The kernel as written tap by tap: two sines per tap, 32 per output.
void SincPerTap(const float* in, int count, int newLength, double step, float* out)
{
    for (int i = 0; i < newLength; ++i) {
        const double p = i * step;
        const int b = static_cast<int>(p);
        double acc = 0.0, weights = 0.0;
        for (int m = -7; m <= 8; ++m) {
            if (b + m < 0 || b + m >= count) continue;
            const double x = m - (p - b);
            const double w = std::fabs(x) < 1e-9
                                 ? 1.0
                                 : std::sin(M_PI * x) / (M_PI * x) * std::sin(M_PI * x / 8) / (M_PI * x / 8);
            acc += w * in[b + m];
            weights += w;
        }
        out[i] = weights > 1e-12 ? static_cast<float>(acc / weights) : 0.0f;
    }
}

void BM_SincSharedFraction(benchmark::State& state)
{
    const std::vector<float> in = Noise(441000, 5);
    std::vector<float> out(480000);
    for (auto _ : state) ResampleWindowedSincInto(in.data(), 441000, 480000, 44100.0 / 48000.0, out.data());
    SetRealtime(state, 10.0);
}
BENCHMARK(BM_SincSharedFraction)->Unit(benchmark::kMillisecond);

void BM_SincPerTapTrig(benchmark::State& state)
{
    const std::vector<float> in = Noise(441000, 5);
    std::vector<float> out(480000);
    for (auto _ : state) SincPerTap(in.data(), 441000, 480000, 44100.0 / 48000.0, out.data());
    SetRealtime(state, 10.0);
}
BENCHMARK(BM_SincPerTapTrig)->Unit(benchmark::kMillisecond);

//-----------------------------------------------------------------------------
// Fill
//-----------------------------------------------------------------------------

void BM_RenderFillLayer(benchmark::State& state)
{
    const std::string& path = Files().fill20;
    auto voice = std::make_unique<MixVoice>();
    std::vector<float> l, r;
    int rate = 0;
    bool stereo = false;
    ReadSourceSection(path, 0.0f, 600.0f, 48000, true, l, r, rate, stereo, nullptr);  // the rebuild reads once
    for (auto _ : state) RenderFillLayer(path, 0.0f, 30.0f, 48000, true, *voice, 1, false);
    SetRealtime(state, 30.0);
    state.counters["chunks"] = static_cast<double>(voice->segments.size());
}
BENCHMARK(BM_RenderFillLayer)->Unit(benchmark::kMillisecond);

void BM_ReplayFillChunks(benchmark::State& state)
{
    const std::string& path = Files().fill20;
    auto voice = std::make_unique<MixVoice>();
    RenderFillLayer(path, 0.0f, 30.0f, 48000, true, *voice, 1, false);
    Layer layer;
    layer.filepath = path;
    layer.fmt = 1;
    layer.duration = 30.0f;
    layer.fillChunks = voice->segments;
    for (auto _ : state) ReplayFillChunks(layer, 48000, *voice, nullptr, nullptr, false, -1.0f);
    SetRealtime(state, 30.0);
}
BENCHMARK(BM_ReplayFillChunks)->Unit(benchmark::kMillisecond);

//-----------------------------------------------------------------------------
// Gains and post passes
//-----------------------------------------------------------------------------

void BM_NormaliseGroupGains(benchmark::State& state)
{
    auto engine = std::make_unique<MixEngine>();
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    engine->voices.resize(5000);
    for (size_t i = 0; i < engine->voices.size(); ++i) {
        MixVoice& v = engine->voices[i];
        v.startTime = unit(rng) * 7200.0f;
        v.duration = 0.5f + unit(rng) * 20.0f;
        v.baseGain = 0.5f + unit(rng);
        v.eventIndex = static_cast<int>(i / 4);
        v.bus = static_cast<int>(i % 3);
        v.muted = unit(rng) < 0.05f;
        std::vector<float> overview(kVoiceOverviewSize);
        for (int b = 0; b < 2048; b += 97) overview[b] = unit(rng);
        SetVoiceOverview(v, overview.data());
    }
    for (auto _ : state) NormaliseGroupGains(*engine, true);
}
BENCHMARK(BM_NormaliseGroupGains)->Unit(benchmark::kMillisecond);

// The gains of a feature film's 50,000 voices normalised again (the last first render came in, an
// Undo): the calling thread's longest hold of the engine mutex, and what a stand-in audio thread
// trying the mutex for a 512-frame block every 10.7 ms meets meanwhile (a miss is a dropout).
void BM_NormaliseGroupGainsLockHold50000(benchmark::State& state)
{
    constexpr int kVoices = 50000;
    auto engine = std::make_unique<MixEngine>();
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    engine->voices.resize(kVoices);
    for (size_t i = 0; i < engine->voices.size(); ++i) {
        MixVoice& v = engine->voices[i];
        v.startTime = unit(rng) * 7200.0f;
        v.duration = i % 25 == 0 ? 20.0f + unit(rng) * 160.0f : 1.5f;
        v.baseGain = 0.5f + unit(rng);
        v.eventIndex = static_cast<int>(i / 10);
        v.bus = static_cast<int>(i % 3);
        v.muted = unit(rng) < 0.05f;
        std::vector<float> overview(kVoiceOverviewSize);
        for (int b = 0; b < 2048; b += 97) overview[b] = unit(rng);
        SetVoiceOverview(v, overview.data());
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> misses{0}, tries{0};
    std::thread audio([&] {
        while (!stop.load()) {
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(engine->mutex, std::defer_lock);
            if (!TryLockForAudio(*engine, lock, 512)) misses.fetch_add(1);
            if (lock.owns_lock()) lock.unlock();
            tries.fetch_add(1);
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(10667));
        }
    });
    std::vector<double> longest;
    for (auto _ : state) {
        StartMutexHoldProbe(engine->mutex);
        NormaliseGroupGains(*engine, true);
        longest.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
    }
    stop.store(true);
    audio.join();
    state.counters["longest hold ms (median)"] = MedianOf(longest);
    state.counters["longest hold ms (max)"] = longest.back();
    state.counters["audio tries"] = (double)tries.load();
    state.counters["audio misses"] = (double)misses.load();
}
BENCHMARK(BM_NormaliseGroupGainsLockHold50000)->Unit(benchmark::kMillisecond)->Iterations(10);

// A pan pad drag's frame on a feature film: one event's ten voices of 50,000 take its position.
// The calling thread's longest hold of the engine mutex.
void BM_PanPadFrameLockHold50000(benchmark::State& state)
{
    constexpr int kVoices = 50000;
    auto engine = std::make_unique<MixEngine>();
    engine->voices.resize(kVoices);
    for (int i = 0; i < kVoices; i++) engine->voices[i].eventIndex = i / 10;
    std::vector<Event> events(kVoices / 10);
    events[2500].panManual = 1;
    events[2500].panX = 0.3f;
    events[2500].panY = 0.6f;
    std::vector<double> longest;
    for (auto _ : state) {
        StartMutexHoldProbe(engine->mutex);
        SetEventVoicePositions(*engine, 2500, events.data(), (int32_t)events.size());
        longest.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
    }
    state.counters["longest hold ms (median)"] = MedianOf(longest);
}
BENCHMARK(BM_PanPadFrameLockHold50000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PostPasses(benchmark::State& state)
{
    auto project = std::make_unique<Project>();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int e = 0; e < 1250; ++e) {
        Event event;
        event.time = unit(rng) * 1800.0f;
        event.shape = e % 7;
        event.hero = e % 25 == 0;  // 50 heroes
        project->events.push_back(event);
        for (int k = 0; k < 4; ++k) {
            Layer l;
            l.eventIdx = e;
            l.startTime = event.time + unit(rng) * 0.02f;
            l.duration = 0.5f + unit(rng) * 12.0f;
            l.layerGain = 0.3f + unit(rng);
            l.weight = unit(rng);
            project->layers.push_back(l);
        }
    }
    for (auto _ : state) {
        ApplyDensityPass(*project);
        ApplyHeroClearance(*project);
        ApplyFinePass(*project);
        ComputeDeconflictEq(*project);
    }
}
BENCHMARK(BM_PostPasses)->Unit(benchmark::kMillisecond);
//-----------------------------------------------------------------------------
// Layers into voices: 6 s stereo layers at 48 kHz from 44.1 kHz sources
//-----------------------------------------------------------------------------

Layer SixSecondLayer(int procMode, int algo)
{
    Layer layer;
    layer.uid = 0;  // Alloy renders skip the result cache
    layer.filepath = procMode == 1 ? Files().fill20 : Files().stereo60;
    layer.sourceOffset = procMode == 1 ? 0.0f : 3.0f;
    layer.sourceDuration = 6.0f;
    layer.duration = 6.0f;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.procMode = procMode;
    layer.alloyAlgo = algo;
    if (procMode == 3) {
        layer.alloyMid = {Files().stereo60, "", 20.0f, 6.0f, ""};
        layer.alloyHigh = {Files().stereo60, "", 40.0f, 6.0f, ""};
        layer.alloyEnv = {Files().fill20, "", 2.0f, 6.0f, ""};
    }
    return layer;
}

// One layer rendered into a private engine again and again (warm: the source is cached after the
// first read; cold: the source cache is emptied before each render, outside the timing).
void RenderSixSeconds(benchmark::State& state, int procMode, int algo, bool cold)
{
    auto engine = std::make_unique<MixEngine>();
    engine->normaliseToTargets = 0;
    Layer layer = SixSecondLayer(procMode, algo);
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) EmptySourceCache();
        engine->voices.clear();
        engine->voiceFadeIn.clear();
        engine->voiceFadeOut.clear();
        layer.fillChunks.clear();
        state.ResumeTiming();
        RenderLayerToVoice(*engine, layer, 0, 48000, nullptr, 0, nullptr, 0, 0, false);
    }
    SetRealtime(state, 6.0);
}

void BM_RenderClipWarm(benchmark::State& state) { RenderSixSeconds(state, 0, 0, false); }
BENCHMARK(BM_RenderClipWarm)->Unit(benchmark::kMillisecond);
void BM_RenderClipCold(benchmark::State& state) { RenderSixSeconds(state, 0, 0, true); }
BENCHMARK(BM_RenderClipCold)->Unit(benchmark::kMillisecond);
void BM_RenderFillWarm(benchmark::State& state) { RenderSixSeconds(state, 1, 0, false); }
BENCHMARK(BM_RenderFillWarm)->Unit(benchmark::kMillisecond);
void BM_RenderFillCold(benchmark::State& state) { RenderSixSeconds(state, 1, 0, true); }
BENCHMARK(BM_RenderFillCold)->Unit(benchmark::kMillisecond);
void BM_RenderAlloy1(benchmark::State& state) { RenderSixSeconds(state, 3, 1, false); }
BENCHMARK(BM_RenderAlloy1)->Unit(benchmark::kMillisecond);
void BM_RenderAlloy2(benchmark::State& state) { RenderSixSeconds(state, 3, 2, false); }
BENCHMARK(BM_RenderAlloy2)->Unit(benchmark::kMillisecond);
void BM_RenderAlloy3(benchmark::State& state) { RenderSixSeconds(state, 3, 3, false); }
BENCHMARK(BM_RenderAlloy3)->Unit(benchmark::kMillisecond);
void BM_RenderAlloyCrossover(benchmark::State& state) { RenderSixSeconds(state, 3, 0, false); }
BENCHMARK(BM_RenderAlloyCrossover)->Unit(benchmark::kMillisecond);

// A rebuild of the whole render cache: 2,500 clip and fill layers of 6 s (warm sources).
void BM_RebuildRenderCache2500(benchmark::State& state)
{
    auto engine = std::make_unique<MixEngine>();
    Project project;
    project.trackLayout.busCount = 1;
    for (int e = 0; e < 250; e++) {
        Event ev;
        ev.time = (float)e * 4.0f;
        ev.duration = 6.0f;
        project.events.push_back(ev);
        for (int k = 0; k < 10; k++) {
            Layer layer = SixSecondLayer(k % 2, 0);
            layer.sourceOffset = k % 2 ? 0.0f : (float)(k * 5);
            layer.eventIdx = e;
            layer.startTime = ev.time;
            project.layers.push_back(layer);
        }
    }
    // A stand-in audio thread tries the engine mutex as the callback does, once per 128 frames at
    // 48 kHz, and records its misses and its longest wait for the lock.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> misses{0}, tries{0};
    std::atomic<int64_t> longestWaitNs{0};
    std::thread audio([&] {
        while (!stop.load()) {
            const auto t0 = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(engine->mutex, std::defer_lock);
            const bool got = TryLockForAudio(*engine, lock, 128);
            const int64_t waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            if (lock.owns_lock()) lock.unlock();
            tries.fetch_add(1);
            if (!got) misses.fetch_add(1);
            if (got && waited > longestWaitNs.load()) longestWaitNs.store(waited);
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(2667));
        }
    });
    // The rebuild's own holds of the engine mutex are timed where it takes and lets go of the lock
    // (target: each under 50 us).
    StartMutexHoldProbe(engine->mutex);
    for (auto _ : state) {
        RebuildRenderCacheOf(*engine, project, 48000, false, nullptr);
        state.PauseTiming();
        for (Layer& l : project.layers) l.fillChunks.clear();
        state.ResumeTiming();
    }
    const MutexHoldFigures holds = StopMutexHoldProbe();
    stop.store(true);
    audio.join();
    state.counters["mutex holds"] = (double)holds.holds;
    state.counters["time held ms"] = (double)holds.totalNs / 1e6;
    state.counters["median hold us"] = (double)holds.medianNs / 1000.0;
    state.counters["p99.9 hold us"] = (double)holds.p999Ns / 1000.0;
    state.counters["longest hold us"] = (double)holds.longestNs / 1000.0;
    state.counters["holds over 50 us"] = (double)holds.over50us;
    state.counters["layers"] = (double)project.layers.size();
    state.counters["audio tries"] = (double)tries.load();
    state.counters["audio misses"] = (double)misses.load();
    state.counters["longest audio wait us"] = (double)longestWaitNs.load() / 1000.0;
}
BENCHMARK(BM_RebuildRenderCache2500)->Unit(benchmark::kMillisecond)->Iterations(1);

// The comparison for the holds above: a loop that only reads the clock for 10 s. A gap over 50 us
// there is the machine pausing the thread, which no code avoids; the rebuild's holds catch such
// pauses in proportion to the time they are held in all (pauses per s x time held).
void BM_ClockLoopPauses(benchmark::State& state)
{
    ClockPauseFigures f;
    for (auto _ : state) f = MeasureClockPauses((double)state.range(0) / 1000.0);
    state.counters["pauses over 50 us"] = (double)f.over50us;
    state.counters["pauses per s"] = (double)f.over50us / f.seconds;
    state.counters["longest pause us"] = (double)f.longestNs / 1000.0;
}
BENCHMARK(BM_ClockLoopPauses)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Open to playable on a stored film of range(0) minutes: an event every 4 s with nine 6 s layers
// and a 60 s ambience (a fill), the playhead at the start. range(1) 0: every layer rendered at
// load (a resident window over the whole film, as each load did before it left the far layers to
// the worker); 1: the 30 s window around the playhead. Counted: the layers rendered before ready.
void BM_OpenToPlayable(benchmark::State& state)
{
    const int minutes = (int)state.range(0);
    const bool nearOnly = state.range(1) != 0;
    Project project;
    project.trackLayout.busCount = 1;
    for (int e = 0; e < minutes * 15; e++) {
        Event ev;
        ev.time = (float)e * 4.0f;
        ev.duration = 6.0f;
        project.events.push_back(ev);
        for (int k = 0; k < 10; k++) {
            Layer layer = SixSecondLayer(k == 0 ? 1 : 0, 0);
            if (k == 0) layer.duration = 60.0f;
            layer.sourceOffset = k == 0 ? 0.0f : (float)(k * 5);
            layer.eventIdx = e;
            layer.startTime = ev.time;
            project.layers.push_back(layer);
        }
    }
    size_t rendered = 0;
    for (auto _ : state) {
        auto engine = std::make_unique<MixEngine>();
        if (!nearOnly) engine->residentWindow = 1e6f;
        RebuildRenderCacheOf(*engine, project, 48000, true, nullptr);
        state.PauseTiming();
        rendered = 0;
        for (const MixVoice& v : engine->voices) rendered += v.frameCount > 0 ? 1 : 0;
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["layers"] = (double)project.layers.size();
    state.counters["layers rendered before ready"] = (double)rendered;
}
BENCHMARK(BM_OpenToPlayable)
    ->Args({2, 0})->Args({2, 1})->Args({8, 0})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// A feature film's 50,000 voices over two hours, their audio released: one in 25 an ambience of
// 20 s to 3 min, the rest 1.5 s hits. The residency benchmarks' engine.
constexpr int kFilmVoices = 50000;
std::unique_ptr<MixEngine> ReleasedFilmVoices(std::mt19937& rng)
{
    auto engine = std::make_unique<MixEngine>();
    engine->voices.resize(kFilmVoices);
    for (int i = 0; i < kFilmVoices; i++) {
        MixVoice& v = engine->voices[i];
        v.startTime = std::uniform_real_distribution<float>(0.0f, 7200.0f)(rng);
        v.duration = i % 25 == 0 ? std::uniform_real_distribution<float>(20.0f, 180.0f)(rng) : 1.5f;
        v.layerIndex = i;
        v.evicted = 1;
    }
    engine->voicesReady = 1;
    return engine;
}

// The film's voices with the playhead an hour in, after the residency pass that orders them.
std::unique_ptr<MixEngine> FilmPlayingAnHourIn(std::mt19937& rng, const std::vector<Layer>& layers)
{
    auto engine = ReleasedFilmVoices(rng);
    engine->playPosition = (int64_t)3600 * 48000;
    UpdateVoiceResidency(*engine, layers, kFilmVoices);
    return engine;
}

// The engine mutex as a residency pass over a feature film's 50,000 voices holds it: the first
// pass after the list changed (it orders every voice by time again) and the passes that follow
// while the playhead plays on, 20 ms of film a pass. Timed from the holder's side.
void BM_ResidencyPassLockHold50000(benchmark::State& state)
{
    constexpr int kVoices = kFilmVoices;
    std::vector<Layer> layers(kVoices);
    std::mt19937 rng(5);
    auto engine = ReleasedFilmVoices(rng);
    std::vector<double> first, playing;
    for (auto _ : state) {
        engine->voices.NoteIdentityChanged();
        engine->playPosition = (int64_t)3600 * 48000;
        StartMutexHoldProbe(engine->mutex);
        UpdateVoiceResidency(*engine, layers, kVoices);
        first.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
        StartMutexHoldProbe(engine->mutex);
        for (int f = 0; f < 100; f++) {
            engine->playPosition = engine->playPosition.load() + 960;
            UpdateVoiceResidency(*engine, layers, kVoices);
        }
        playing.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
    }
    state.counters["first pass longest hold ms"] = MedianOf(first);
    state.counters["playing longest hold ms"] = MedianOf(playing);
}
BENCHMARK(BM_ResidencyPassLockHold50000)->Unit(benchmark::kMillisecond)->Iterations(15);

// Restores that change a voice's length while a film of 50,000 voices plays: each frame the worker
// hands one voice audio of another duration (as a window or a restore does) and the pass runs. The
// pass's longest hold of the engine mutex, the passes that looked at every voice, and the audio
// blocks that found the order by time out of date (they test every voice's span instead).
void BM_ResidencyDurationChanges50000(benchmark::State& state)
{
    constexpr int kVoices = kFilmVoices;
    std::vector<Layer> layers(kVoices);
    std::mt19937 rng(5);
    auto engine = FilmPlayingAnHourIn(rng, layers);
    std::vector<double> longest;
    size_t walks = 0, passes = 0, staleBlocks = 0, blocks = 0;
    for (auto _ : state) {
        StartMutexHoldProbe(engine->mutex);
        for (int f = 0; f < 100; f++) {
            {
                std::lock_guard<std::mutex> lock(engine->mutex);
                const uint32_t i = (uint32_t)(rng() % kVoices);
                MixVoice& v = engine->voices[i];
                v.duration = std::uniform_real_distribution<float>(0.5f, 40.0f)(rng);
                NoteVoiceAudioHandedOver(*engine, i, true);
                const double t = (double)engine->playPosition.load() / 48000.0;
                const uint32_t* near = nullptr;
                size_t count = 0;
                staleBlocks += VoicesNearSpan(*engine, t, t + 512.0 / 48000.0, near, count) ? 0 : 1;
                blocks++;
            }
            engine->playPosition = engine->playPosition.load() + 960;
            UpdateVoiceResidency(*engine, layers, kVoices);
            walks += ResidencyPassVoicesLookedAt(*engine) == (size_t)kVoices ? 1 : 0;
            passes++;
        }
        longest.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
    }
    state.counters["longest hold ms (median)"] = MedianOf(longest);
    state.counters["passes over every voice"] = (double)walks;
    state.counters["passes"] = (double)passes;
    state.counters["blocks with a stale order"] = (double)staleBlocks;
    state.counters["blocks"] = (double)blocks;
}
BENCHMARK(BM_ResidencyDurationChanges50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A drag on the timeline of a film of 50,000 voices: each frame one voice moves a little and the
// pass runs, ordering the voices by time again. The pass's longest hold of the engine mutex.
void BM_ResidencyDragLockHold50000(benchmark::State& state)
{
    constexpr int kVoices = kFilmVoices;
    std::vector<Layer> layers(kVoices);
    std::mt19937 rng(5);
    auto engine = FilmPlayingAnHourIn(rng, layers);
    std::vector<double> longest;
    for (auto _ : state) {
        StartMutexHoldProbe(engine->mutex);
        for (int f = 0; f < 60; f++) {
            engine->voices[12345].startTime += 0.01f;  // the timeline moves it without the mutex
            UpdateVoiceResidency(*engine, layers, kVoices);
        }
        longest.push_back((double)StopMutexHoldProbe().longestNs / 1e6);
    }
    state.counters["longest hold ms (median)"] = MedianOf(longest);
}
BENCHMARK(BM_ResidencyDragLockHold50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// An idle residency pass (nothing to release or restore) over 10,000 voices.
void BM_ResidencyIdlePass10000(benchmark::State& state)
{
    auto engine = std::make_unique<MixEngine>();
    std::vector<Layer> layers(10000);
    engine->voices.resize(10000);
    for (int i = 0; i < 10000; i++) {
        MixVoice& v = engine->voices[i];
        v.startTime = (float)(i % 100) * 2.0f;
        v.duration = 3.0f;
        v.layerIndex = i;
        v.evicted = v.startTime > 60.0f ? 1 : 0;  // the far ones were released earlier
    }
    engine->voicesReady = 1;
    engine->playPosition = 0;
    for (auto _ : state) UpdateVoiceResidency(*engine, layers, 10000);
}
BENCHMARK(BM_ResidencyIdlePass10000)->Unit(benchmark::kMicrosecond);

}  // namespace
