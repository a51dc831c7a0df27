// What a fill layer reads: an 8 s fill over a five-minute 96 kHz stereo take, rendered at 48 kHz
// (the first render, and the replay from its stored chunks); and what fills and clips hours long
// over a half-second source hold. The counters give the source kept in
// the source cache after one render and the peak resident size of the process so far; run each
// benchmark alone (--benchmark_filter) for a peak that is its own.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "export/wav_export.h"
#include "interchange/aaf_export.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/track_layout.h"
#include "render/fill_render.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "render/render_caches.h"
#include "render/source_cache.h"
#include "render/voice_feed.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSourceRate = 96000, kRate = 48000;
constexpr int kSourceSeconds = 300;
constexpr float kFillSeconds = 8.0f;

// The run's folder, removed when the run ends.
struct TakeFolder {
    fs::path path = fs::temp_directory_path() / ("zk_fill_memory_bench_" + std::to_string(::getpid()));
    TakeFolder() { fs::create_directories(path); }
    ~TakeFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Five minutes of 16-bit stereo noise whose level wanders, written once per run.
const std::string& LongTake()
{
    static const std::string path = [] {
        static TakeFolder folder;
        const std::string file = (folder.path / "take96k.wav").string();
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kSourceRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        std::vector<float> block(static_cast<size_t>(kSourceRate) * 2);
        uint32_t state = 1;
        for (int second = 0; second < kSourceSeconds; ++second) {
            for (size_t i = 0; i < block.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                const float level = 0.3f + 0.2f * std::sin(static_cast<float>(second * kSourceRate + i / 2) / 70000.0f);
                block[i] = level * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
            }
            sf_writef_float(f, block.data(), kSourceRate);
        }
        sf_close(f);
        return file;
    }();
    return path;
}

double PeakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Report(benchmark::State& state, size_t cachedBytes)
{
    state.counters["source_cache_mb"] = static_cast<double>(cachedBytes) / (1 << 20);
    state.counters["peak_rss_mb"] = PeakResidentMb();
}

void BM_FillOverLongTakeFirstRender(benchmark::State& state)
{
    const std::string& path = LongTake();
    auto voice = std::make_unique<MixVoice>();
    size_t cached = 0;
    for (auto _ : state) {
        EmptySourceCache();
        benchmark::DoNotOptimize(RenderFillLayer(path, 0.0f, kFillSeconds, kRate, true, *voice, 0, false));
        cached = GetSourceCacheStats().bytes;
    }
    Report(state, cached);
}
BENCHMARK(BM_FillOverLongTakeFirstRender)->Unit(benchmark::kMillisecond);

void BM_FillOverLongTakeReplay(benchmark::State& state)
{
    const std::string& path = LongTake();
    auto voice = std::make_unique<MixVoice>();
    Layer layer;
    layer.filepath = path;
    layer.fmt = 1;
    layer.duration = kFillSeconds;
    // A window late in the take, as a first render over a long source may choose.
    layer.fillChunks = {{kRate * 200, static_cast<int32_t>(kRate * kFillSeconds), 0}};
    size_t cached = 0;
    for (auto _ : state) {
        EmptySourceCache();
        benchmark::DoNotOptimize(ReplayFillChunks(layer, kRate, *voice, nullptr, nullptr, false, -1.0f));
        cached = GetSourceCacheStats().bytes;
    }
    Report(state, cached);
}
BENCHMARK(BM_FillOverLongTakeReplay)->Unit(benchmark::kMillisecond);

// The long-fill project: fill layers of three hours over a half-second stereo WAV, rendered into
// their voices at 48 kHz as the load render does. "voice_mb" is the audio the voices hold (a fill
// that long keeps a window of its audio around the playhead); "peak_rss_mb" the process's peak.
// One iteration: the peak is the point. Run each case alone (--benchmark_filter) for its own peak.
// Args: the number of layers; whether they are held whole (the engine's limit raised, as before
// voices were windowed: about 4 GB a layer); the layer's processing (1 fill, 0 clip, 3 Alloy);
// the layers' length in minutes.
const std::string& HalfSecondWav()
{
    static TakeFolder folder;
    static const std::string file = [] {
        const std::string path = (folder.path / "half_second.wav").string();
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        std::vector<float> frames(static_cast<size_t>(kRate / 2) * 2);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.05f);
        sf_writef_float(f, frames.data(), kRate / 2);
        sf_close(f);
        return path;
    }();
    return file;
}

void LongLayersOverShortSource(benchmark::State& state, int layers, bool whole, int procMode, float minutes,
                               bool eq = false, float pitch = 0.0f)
{
    const std::string& file = HalfSecondWav();
    double voiceMb = 0;
    for (auto _ : state) {
        EmptySourceCache();
        auto engine = std::make_unique<MixEngine>();
        if (whole) engine->wholeVoiceLimit = 1.0e9f;
        for (int k = 0; k < layers; ++k) {
            Layer layer;
            layer.filepath = file;
            layer.procMode = procMode;
            layer.fmt = 1;
            layer.weight = 0.5f;
            layer.groupTrack = k;  // each its own choice of chunks
            layer.startTime = 10.0f * k;
            layer.duration = layer.sourceDuration = minutes * 60.0f;
            layer.pitchShift = pitch;
            if (eq) {
                layer.hasEqGains = 1;
                const float gains[5] = {1.4f, 0.8f, 1.2f, 0.6f, 1.1f};
                std::copy(gains, gains + 5, layer.eqGains);
            }
            RenderLayerToVoice(*engine, layer, k, kRate, nullptr, 0, nullptr, 0, 0, false);
        }
        voiceMb = 0;
        for (const MixVoice& v : engine->voices)
            voiceMb += static_cast<double>((v.samples.size() + v.samplesRight.size()) * sizeof(float)) / (1 << 20);
    }
    state.counters["voice_mb"] = voiceMb;
    state.counters["peak_rss_mb"] = PeakResidentMb();
}

void BM_LongFillOverShortSource(benchmark::State& state)
{
    LongLayersOverShortSource(state, 1, false, 1, 180.0f);
}
BENCHMARK(BM_LongFillOverShortSource)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongLayersOverShortSource(benchmark::State& state)
{
    LongLayersOverShortSource(state, static_cast<int>(state.range(0)), state.range(1) != 0,
                              static_cast<int>(state.range(2)), static_cast<float>(state.range(3)));
}
BENCHMARK(BM_LongLayersOverShortSource)
    ->ArgNames({"layers", "whole", "procMode", "minutes"})
    ->Args({4, 0, 1, 180})
    ->Args({1, 1, 1, 180})
    ->Args({4, 1, 1, 180})
    ->Args({1, 0, 0, 180})
    ->Args({1, 0, 3, 10})  // an Alloy loops its sources to its length: not windowed, grows with it
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One long layer with its processing: an Alloy (its four sources looped to its length), a fill with
// an equaliser, a fill pitched up two semitones, one with an equaliser pitched down three. Args:
// the processing (1 fill, 3 Alloy), the equaliser on, the pitch shift in semitones, the length in
// minutes. Run each case alone.
void BM_LongProcessedLayer(benchmark::State& state)
{
    LongLayersOverShortSource(state, 1, false, static_cast<int>(state.range(0)), static_cast<float>(state.range(3)),
                              state.range(1) != 0, static_cast<float>(state.range(2)));
}
BENCHMARK(BM_LongProcessedLayer)
    ->ArgNames({"procMode", "eq", "pitch", "minutes"})
    ->Args({3, 0, 0, 180})
    ->Args({1, 1, 0, 180})
    ->Args({1, 0, 2, 180})
    ->Args({1, 1, -3, 180})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 5.1 mixdown of a minute's work area an hour into the long-fill project's three-hour fill (held
// as a window): what the export holds of the fill ("feed_peak_mb", the feed's copies and windows)
// and the process's peak. Run it alone (--benchmark_filter) for a peak that is its own.
void BM_LongFillSpeakerWorkArea(benchmark::State& state)
{
    const std::string& file = HalfSecondWav();
    static TakeFolder out;
    EmptySourceCache();
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = kRate;
    engine->reverbSettings.enabled = 0;
    std::vector<Layer> layers(1);
    Layer& layer = layers[0];
    layer.filepath = file;
    layer.procMode = 1;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.startTime = 0.0f;
    layer.duration = layer.sourceDuration = 3.0f * 3600.0f;
    RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    engine->voicesReady = 1;
    int written = 0;
    for (auto _ : state) {
        WavExportRequest r;
        r.kind = 0;
        r.layout = 1;
        r.reverb = &engine->reverbSettings;
        r.sessionName = "work_area";
        TrackLayout tracks;
        const VoiceFeedScope feed(*engine, layers);
        written = ExportWAV(out.path.string(), layers, *engine, kRate, tracks, layer.duration, r, 3600.0, 3660.0);
    }
    if (written <= 0) state.SkipWithError("the mixdown was not written");
    state.counters["feed_peak_mb"] = static_cast<double>(GetVoiceFeedStats().peakHeldBytes) / (1 << 20);
    state.counters["peak_rss_mb"] = PeakResidentMb();
}
BENCHMARK(BM_LongFillSpeakerWorkArea)->Unit(benchmark::kMillisecond)->Iterations(1);

// The AAF session of the long-fill project (one three-hour fill held as a window): what the process
// holds at its peak. Args: the fill cut from its source (as the export does by default) or its
// render as the clip; the layer's track declared (0 none, 2 5.1, 3 7.1); its pitch shift in
// semitones; its length in minutes.
void BM_LongFillAafSession(benchmark::State& state)
{
    const std::string& file = HalfSecondWav();
    static TakeFolder out;
    EmptySourceCache();
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = kRate;
    engine->reverbSettings.enabled = 0;
    std::vector<Layer> layers(1);
    Layer& layer = layers[0];
    layer.name = "Long fill";
    layer.filepath = file;
    layer.procMode = 1;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.duration = layer.sourceDuration = static_cast<float>(state.range(3)) * 60.0f;
    layer.track = 0;
    layer.pitchShift = static_cast<float>(state.range(2));
    RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    engine->voicesReady = 1;
    bool ok = true;
    for (auto _ : state) {
        AafExportInputs in;
        in.outputFolder = (out.path / "aaf").string();
        in.layers = &layers;
        in.mix = engine.get();
        in.sampleRate = kRate;
        in.busNames = {"FX"};
        in.totalDuration = layer.duration;
        in.sessionName = "long_fill";
        in.appVersion = "bench";
        in.exportFillVirtual = state.range(0) != 0;
        if (state.range(1) != 0) in.declaredTracks[0].format = static_cast<int32_t>(state.range(1));
        const VoiceFeedScope feed(*engine, layers);
        ok = ExportAAF(in) && ok;
        state.PauseTiming();
        fs::remove_all(out.path / "aaf");
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("the session was not written");
    state.counters["peak_rss_mb"] = PeakResidentMb();
}
BENCHMARK(BM_LongFillAafSession)
    ->ArgNames({"fromSource", "declared", "pitch", "minutes"})
    ->Args({1, 0, 0, 180})
    ->Args({0, 0, 0, 60})
    ->Args({0, 2, 0, 60})
    ->Args({0, 0, 2, 60})
    ->Args({0, 2, 2, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The fold comp of the export's delivery fit over two long fills on a bus that declares one stereo
// track: one pitched (held as a window), one plain, overlapping for their whole length. What the
// process holds at its peak, and what the feed held of the members ("feed_peak_mb"). Args: the
// first fill's pitch shift in semitones; the fills' length in minutes. Run each case alone.
void BM_LongFoldComp(benchmark::State& state)
{
    const std::string& file = HalfSecondWav();
    EmptySourceCache();
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = kRate;
    engine->reverbSettings.enabled = 0;
    const float seconds = static_cast<float>(state.range(1)) * 60.0f;
    std::vector<Event> events(2);
    std::vector<Layer> layers(2);
    for (int i = 0; i < 2; ++i) {
        events[i].time = 0.0f;
        events[i].duration = seconds;
        Layer& layer = layers[i];
        layer.name = i == 0 ? "Long fill" : "Long bed";
        layer.filepath = file;
        layer.procMode = 1;
        layer.fmt = 1;
        layer.weight = 0.5f;
        layer.eventIdx = i;
        layer.group = 0;
        layer.groupTrack = i;
        layer.track = i;
        layer.duration = layer.sourceDuration = seconds;
        layer.pitchShift = i == 0 ? static_cast<float>(state.range(0)) : 0.0f;
        RenderLayerToVoice(*engine, layer, i, kRate, nullptr, 0, nullptr, 0, 0, false);
    }
    engine->voicesReady = 1;
    TrackLayout tracks;
    tracks.busCount = 1;
    tracks.busses[0].laneCount = 2;
    tracks.busses[0].trackGroupCount = 1;
    tracks.busses[0].trackGroups[0].n = 1;
    tracks.busses[0].trackGroups[0].fmt = 1;
    int64_t compFrames = 0;
    for (auto _ : state) {
        auto fit = std::make_unique<DeliveryFit>();
        const VoiceFeedScope feed(*engine, layers);
        FitToDelivery(*fit, layers, events, tracks, engine.get(), kRate, false, true, false);
        compFrames = fit->compVoices.empty() ? 0 : fit->compVoices[0].frameCount;
    }
    state.counters["comp_minutes"] = static_cast<double>(compFrames) / kRate / 60.0;
    state.counters["feed_peak_mb"] = static_cast<double>(GetVoiceFeedStats().peakHeldBytes) / (1 << 20);
    state.counters["peak_rss_mb"] = PeakResidentMb();
}
BENCHMARK(BM_LongFoldComp)
    ->ArgNames({"pitch", "minutes"})
    ->Args({2, 60})
    ->Args({0, 60})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What the window worker renders when a window runs out: one 60 s window of a
// three-hour fill over the half-second source, replayed from its stored chunks at places spread
// over the fill (the source comes from the source cache after the first).
void BM_LongFillWindowRender(benchmark::State& state)
{
    const std::string& file = HalfSecondWav();
    EmptySourceCache();
    Layer layer;
    layer.filepath = file;
    layer.procMode = 1;
    layer.fmt = 1;
    layer.duration = layer.sourceDuration = 3.0f * 3600.0f;
    auto planned = std::make_unique<MixVoice>();
    if (!PlanFillLayer(file, 0.0f, layer.duration, kRate, true, *planned, 0, false)) std::abort();
    layer.fillChunks = planned->segments;
    auto window = std::make_unique<MixVoice>();
    int64_t at = 0;
    for (auto _ : state) {
        at = (at + 7919LL * kRate) % planned->frameCount;
        benchmark::DoNotOptimize(RenderFillWindow(layer, layer.fillChunks, kRate, planned->frameCount, at,
                                                  static_cast<int64_t>(60) * kRate, *window));
    }
    state.counters["chunks"] = static_cast<double>(layer.fillChunks.size());
}
BENCHMARK(BM_LongFillWindowRender)->Unit(benchmark::kMillisecond);

// Three minutes of 24-bit stereo noise at the render rate, as a film's longest ambiences are.
const std::string& AmbienceWav()
{
    static TakeFolder folder;
    static const std::string file = [] {
        const std::string path = (folder.path / "ambience48k.wav").string();
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        std::vector<float> block(static_cast<size_t>(kRate) * 2);
        uint32_t noise = 7;
        for (int second = 0; second < 180; ++second) {
            for (size_t i = 0; i < block.size(); ++i) {
                noise = noise * 1664525u + 1013904223u;
                block[i] = 0.25f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
            }
            sf_writef_float(f, block.data(), kRate);
        }
        sf_close(f);
        return path;
    }();
    return file;
}

// What the window worker renders when a long clip's window runs out, and what an export reads a
// window at a time: one 60 s window of a clip held as a window, at places spread over it.
// Args: the source (0 the five-minute 16-bit take at 96 kHz, converted; 1 the three-minute 24-bit
// ambience at the render rate); whether the clip is equalised and pitched up two semitones.
void BM_LongClipWindowRender(benchmark::State& state)
{
    const std::string& file = state.range(0) == 0 ? LongTake() : AmbienceWav();
    EmptySourceCache();
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = kRate;
    PrepareMixEngine(*engine);
    Layer layer;
    layer.filepath = file;
    layer.procMode = 0;
    layer.fmt = 1;
    layer.duration = layer.sourceDuration = state.range(0) == 0 ? 290.0f : 170.0f;
    layer.sourceOffset = 2.0f;
    if (state.range(1) != 0) {
        const float gains[5] = {1.5f, 0.8f, 1.2f, 0.6f, 1.3f};
        layer.hasEqGains = 1;
        std::copy(gains, gains + 5, layer.eqGains);
        layer.pitchShift = 2.0f;
    }
    RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    if (engine->voices.size() != 1 || !engine->voices[0].windowed) std::abort();
    const int64_t frames = engine->voices[0].frameCount;
    auto window = std::make_unique<MixVoice>();
    int64_t at = 0;
    for (auto _ : state) {
        at = (at + 7919LL * kRate / 100) % frames;
        benchmark::DoNotOptimize(
            RenderVoiceWindow(*engine, layer, kRate, frames, at, static_cast<int64_t>(60) * kRate, *window));
    }
    state.counters["clip_s"] = static_cast<double>(frames) / kRate;
    state.counters["peak_rss_mb"] = PeakResidentMb();
}
BENCHMARK(BM_LongClipWindowRender)
    ->ArgNames({"source", "eq_pitch"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
