// The render engine's hot paths on one core: loudness beside the reference meter, the cached
// source read (cold and hit) and the sinc kernel against the per-tap trigonometry it replaces,
// fill rendering and replay, the group gain pass and the four timeline post passes. The real-time
// factor is reported as a counter ("x realtime") where the target is stated that way.
#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "model/project.h"
#include "render/fill_render.h"
#include "render/group_gains.h"
#include "render/loudness.h"
#include "render/post_passes.h"
#include "render/render_caches.h"
#include "render/resample.h"
#include "render/source_cache.h"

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
        for (int b = 0; b < 2048; b += 97) v.peakEnvelope[b] = unit(rng);
    }
    for (auto _ : state) NormaliseGroupGains(*engine, true);
}
BENCHMARK(BM_NormaliseGroupGains)->Unit(benchmark::kMillisecond);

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

}  // namespace
