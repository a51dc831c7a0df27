// A feature film's project: 5,000 events with ten layers each (50,000 one-and-a-half-second
// sections of 40 stereo takes) over two hours, at 48 and 96 kHz. Each run saves the project,
// opens it again and renders every layer into a fresh engine, as opening a project does ("open to
// playable"); the counters give the save and open times, the voices that kept their audio and the
// peak resident size of the run itself (the process's peak is reset before it) and the bytes the voices'
// overviews hold.
//
// The second argument is the rendered-audio budget: 0 the default (a quarter of physical memory),
// -1 none at all and every voice kept (how the load render worked before it had one). A run
// without a budget is stopped once the process passes 6 GB, so that it cannot take the machine
// down; "stopped_at_layer" says how far it came.
//
// BM_FeatureFilmExportHash mixes the stereo mixdown of a smaller session (500 events, 5,000
// layers over twelve minutes) after the load render, with and without the budget, bringing the
// released voices back or reading them through the voice feed: the hashes of the samples must be
// the same (streaming changes nothing that is heard). BM_FeatureFilmExport runs the export job
// of the whole project within the default budget.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "audio/voice_residency.h"
#include "build/build_requests.h"
#include "model/busy_work.h"
#include "model/undo.h"
#include "render/build_job.h"
#include "export/bwf_writer.h"
#include "export/export_state.h"
#include "export/offline_render.h"
#include "export/wav_export.h"
#include "ledger/print_record.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/project_copy.h"
#include "model/project_file.h"
#include "model/project_loader.h"
#include "render/cache_integrity.h"
#include "render/job_voices.h"
#include "render/layer_chain.h"
#include "render/render_caches.h"
#include "render/voice_feed.h"
#include "session/export_job.h"
#include "support/test_env.h"
#include "mutex_hold_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTakes = 40;
constexpr float kTakeSeconds = 4.0f;
constexpr float kLayerSeconds = 1.5f;
constexpr uint64_t kStopAboveBytes = uint64_t(6) << 30;

struct FilmFolder {
    fs::path path = fs::temp_directory_path() / ("zk_feature_film_bench_" + std::to_string(::getpid()));
    FilmFolder() { fs::create_directories(path); }
    ~FilmFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

FilmFolder& Folder()
{
    static FilmFolder folder;
    return folder;
}

// Forty 16-bit stereo takes of coloured noise at rate, written once per rate.
std::vector<std::string> Takes(int rate)
{
    std::vector<std::string> paths;
    for (int t = 0; t < kTakes; t++) {
        const fs::path file = Folder().path / ("take_" + std::to_string(rate) + "_" + std::to_string(t) + ".wav");
        paths.push_back(file.string());
        if (fs::exists(file)) continue;
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(file.string().c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        const int frames = (int)(kTakeSeconds * (float)rate);
        std::vector<float> block((size_t)frames * 2);
        uint32_t state = 7u + (uint32_t)t;
        float low = 0.0f;
        for (int i = 0; i < frames; i++) {
            state = state * 1664525u + 1013904223u;
            const float white = (float)(state >> 8) / 8388608.0f - 1.0f;
            low += (white - low) * (0.02f + 0.01f * (float)t);
            const float level = 0.2f + 0.15f * std::sin((float)i / (float)rate * (1.0f + 0.1f * (float)t));
            block[(size_t)i * 2] = level * low * 4.0f;
            block[(size_t)i * 2 + 1] = level * (0.7f * low * 4.0f + 0.3f * white);
        }
        sf_writef_float(f, block.data(), frames);
        sf_close(f);
    }
    return paths;
}

// events events with layersPerEvent stereo sections each, spread over seconds.
void MakeFilm(Project& project, int rate, int events, int layersPerEvent, float seconds)
{
    const std::vector<std::string> takes = Takes(rate);
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    project.events.clear();
    project.layers.clear();
    project.trackLayout.busCount = 1;
    for (int e = 0; e < events; e++) {
        Event event;
        event.time = seconds * (float)e / (float)events + unit(rng);
        event.duration = 3.0f;
        event.gain = 0.5f + 0.5f * unit(rng);
        project.events.push_back(event);
        for (int k = 0; k < layersPerEvent; k++) {
            Layer layer;
            layer.filepath = takes[rng() % takes.size()];
            layer.eventIdx = e;
            layer.startTime = event.time + 1.5f * unit(rng);
            // Whole milliseconds: the source cache names a section by its start to the millisecond.
            layer.sourceOffset = std::round((kTakeSeconds - kLayerSeconds) * unit(rng) * 1000.0f) / 1000.0f;
            layer.sourceDuration = layer.duration = kLayerSeconds;
            layer.weight = unit(rng);
            layer.fmt = 1;
            layer.track = (int)(rng() % 48);
            project.layers.push_back(layer);
        }
    }
}

uint64_t ResidentBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n, nullptr, 10) << 10;
    return 0;
}

// Starts the run's own peak: the kernel forgets the process's high-water mark.
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Raises cancel once the process passes the limit.
struct MemoryGuard {
    std::atomic<bool> cancel{false};
    std::atomic<bool> stop{false};
    std::thread watcher;
    MemoryGuard()
    {
        watcher = std::thread([this] {
            while (!stop.load()) {
                if (ResidentBytes("VmRSS:") > kStopAboveBytes) cancel.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~MemoryGuard()
    {
        stop.store(true);
        watcher.join();
    }
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void SetBudget(MixEngine& engine, int64_t budget)
{
    if (budget < 0) {
        engine.audioBudget = uint64_t(1) << 62;
        engine.residentWindow = 1e9f;
    } else {
        engine.audioBudget = (uint64_t)budget;
    }
}

void BM_FeatureFilmOpen(benchmark::State& state)
{
    const int rate = (int)state.range(0);
    const int64_t budget = state.range(1);
    const std::string path = (Folder().path / ("film_" + std::to_string(rate) + ".zkproj")).string();
    double saveSeconds = 0.0, openSeconds = 0.0, renderSeconds = 0.0;
    uint64_t peak = 0, heldBytes = 0, overviewBytes = 0;
    size_t voices = 0, kept = 0;
    int32_t rendered = 0;
    bool stopped = false;
    for (auto _ : state) {
        {
            Project made;
            MakeFilm(made, rate, 5000, 10, 7200.0f);
            ProjectSaveArgs args;
            args.project = &made;
            args.projectSampleRate = rate;
            const auto t0 = std::chrono::steady_clock::now();
            if (!WriteProjectFile(path, args)) state.SkipWithError("save failed");
            saveSeconds = Seconds(t0);
        }
        EmptySourceCache();
        ClearRenderCaches();
        ResetPeakResident();
        {
            MemoryGuard guard;
            auto engine = std::make_unique<MixEngine>();
            SetBudget(*engine, budget);
            Project project;
            const auto t0 = std::chrono::steady_clock::now();
            ProjectLoadResult result;
            LoadProjectFile(result, path, project);
            if (!result.ok) state.SkipWithError(result.error.c_str());
            const auto t1 = std::chrono::steady_clock::now();
            RebuildRenderCacheOf(*engine, project, rate, true, &guard.cancel);
            renderSeconds = Seconds(t1);
            openSeconds = Seconds(t0);
            stopped = guard.cancel.load();
            rendered = engine->renderedLayerCount.load();
            voices = engine->voices.size();
            kept = 0;
            heldBytes = 0;
            overviewBytes = 0;
            for (const MixVoice& v : engine->voices) {
                kept += v.evicted ? 0 : 1;
                heldBytes += VoiceAudioBytes(v);
                overviewBytes += v.peakEnvelope.capacity() * sizeof(v.peakEnvelope[0]);
            }
            peak = ResidentBytes("VmHWM:");
        }
        EmptySourceCache();
        ClearRenderCaches();
    }
    state.counters["save_s"] = saveSeconds;
    state.counters["open_to_playable_s"] = openSeconds;
    state.counters["render_s"] = renderSeconds;
    state.counters["peak_rss_mb"] = (double)peak / (1 << 20);
    state.counters["held_audio_mb"] = (double)heldBytes / (1 << 20);
    state.counters["overviews_mb"] = (double)overviewBytes / (1 << 20);
    state.counters["voices"] = (double)voices;
    state.counters["voices_with_audio"] = (double)kept;
    state.counters["stopped_at_layer"] = stopped ? (double)rendered : -1.0;
}
BENCHMARK(BM_FeatureFilmOpen)
    ->ArgNames({"rate", "budget"})
    ->Args({48000, 0})
    ->Args({48000, -1})
    ->Args({96000, 0})
    ->Args({96000, -1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// One event in two and a half opens with a looped ambience of 20 s to 3 min (its first section,
// of a film made by MakeFilm with ten sections an event).
void OpenEventsWithAmbiences(Project& project, int events)
{
    std::mt19937 rng(7);
    for (int e = 0; e < events; e++) {
        if ((e * 2) / 5 == ((e + 1) * 2) / 5) continue;
        Layer& layer = project.layers[(size_t)e * 10];
        layer.procMode = 1;  // the take looped to the ambience's length
        layer.sourceOffset = 0.0f;
        layer.sourceDuration = kTakeSeconds;
        layer.duration = std::round(20.0f + 160.0f * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
        layer.startTime = project.events[(size_t)e].time;
    }
}

// The UI thread's residency passes while a film plays: 1,000 events of ten sections (one event in
// two and a half opens with a looped ambience of 20 s to 3 min) at the feature film's density,
// every voice rendered once and released outside the 30 s window, then played from 0 for 90 s of
// film at a pass a frame (60 a second of film, run back to back). The voices coming into the window
// ahead of the playhead are rendered again: the time counted is the pass's alone, on the calling
// thread; what the worker still had to do when the last pass ended is waited for after the count.
void BM_FeatureFilmPlayResidencyPasses(benchmark::State& state)
{
    constexpr int kRate = 48000, kEvents = 1000;
    const float filmSeconds = 7200.0f * (float)kEvents / 5000.0f;
    Project project;
    MakeFilm(project, kRate, kEvents, 10, filmSeconds);
    OpenEventsWithAmbiences(project, kEvents);
    std::vector<double> passMs;
    double catchUpMs = 0.0;
    uint64_t restores = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<MixEngine>();
        engine->playPosition = 0;
        RebuildRenderCacheOf(*engine, project, kRate, true, nullptr);
        WaitForFirstRenders(*engine, project.layers, project.events);
        UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
        WaitForVoiceWindows(*engine);
        const uint64_t restoresBefore = engine->restores.load();
        engine->playing = 1;
        state.ResumeTiming();
        for (int frame = 0; frame < 90 * 60; frame++) {
            engine->playPosition = (int64_t)frame * kRate / 60;
            const auto t0 = std::chrono::steady_clock::now();
            UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
            passMs.push_back(Seconds(t0) * 1000.0);
        }
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        WaitForVoiceWindows(*engine);
        catchUpMs = Seconds(t0) * 1000.0;
        restores = engine->restores.load() - restoresBefore;
        engine.reset();
        state.ResumeTiming();
    }
    std::sort(passMs.begin(), passMs.end());
    double sum = 0.0;
    for (double ms : passMs) sum += ms;
    state.counters["passes"] = (double)passMs.size();
    state.counters["pass mean ms"] = sum / (double)std::max<size_t>(passMs.size(), 1);
    state.counters["pass p99 ms"] = passMs.empty() ? 0.0 : passMs[passMs.size() * 99 / 100];
    state.counters["pass max ms"] = passMs.empty() ? 0.0 : passMs.back();
    state.counters["passes over 4 ms"] =
        (double)(passMs.end() - std::upper_bound(passMs.begin(), passMs.end(), 4.0));
    state.counters["restores"] = (double)restores;
    state.counters["worker catch-up ms"] = catchUpMs;
}
BENCHMARK(BM_FeatureFilmPlayResidencyPasses)->Unit(benchmark::kMillisecond)->Iterations(1);

// A feature film played in real time straight after its load: 5,000 events of ten sections (one
// event in two and a half opens with a looped ambience of 20 s to 3 min), the voices far from the
// playhead left to the worker's first renders. A stand-in audio thread mixes a 512-frame block
// every 10.7 ms as the callback does (it only tries the engine mutex: a miss is a dropout); the UI
// thread runs the residency pass and feeds the first renders once a frame, for range(0) seconds.
// Counted: the dropouts, the blocks whose mix took longer than the block lasts, the pace of the
// play, and every holder's longest hold of the engine mutex (also printed, longest first).
void BM_FeatureFilmPlayMutexHolds(benchmark::State& state)
{
    constexpr int kRate = 48000, kEvents = 5000, kBlock = 512;
    const double seconds = (double)state.range(0);
    Project project;
    MakeFilm(project, kRate, kEvents, 10, 7200.0f);
    OpenEventsWithAmbiences(project, kEvents);
    const double blockSeconds = (double)kBlock / kRate;
    std::vector<MutexHolder> holders;
    uint64_t dropouts = 0, blocks = 0, lateBlocks = 0;
    double longestBlockMs = 0.0, pace = 0.0, longestFrameMs = 0.0;
    int32_t unrenderedLeft = 0;
    for (auto _ : state) {
        auto engine = std::make_unique<MixEngine>();
        engine->sampleRate = kRate;
        PrepareMixEngine(*engine);
        engine->playPosition = (int64_t)600 * kRate;
        RebuildRenderCacheOf(*engine, project, kRate, true, nullptr);
        const int64_t from = engine->playPosition.load();
        const uint64_t missesBefore = engine->lockMisses.load();
        engine->playFade = 1.0f;
        engine->playing = 1;
        std::atomic<bool> stop{false};
        StartMutexHoldProbeAllThreads(engine->mutex);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread audio([&] {
            std::vector<float> l(kBlock), r(kBlock);
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                const auto b0 = std::chrono::steady_clock::now();
                MixStereoBlock(*engine, l.data(), r.data(), kBlock);
                const double ms = Seconds(b0) * 1000.0;
                blocks++;
                if (ms > blockSeconds * 1000.0) lateBlocks++;
                longestBlockMs = std::max(longestBlockMs, ms);
                next += std::chrono::nanoseconds((int64_t)(blockSeconds * 1e9));
                std::this_thread::sleep_until(next);
            }
        });
        for (int frame = 0; Seconds(t0) < seconds; frame++) {
            const auto f0 = std::chrono::steady_clock::now();
            UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
            FeedFirstRenders(*engine, project.layers, project.events);
            longestFrameMs = std::max(longestFrameMs, Seconds(f0) * 1000.0);
            std::this_thread::sleep_until(t0 + std::chrono::microseconds((int64_t)(frame + 1) * 16667));
        }
        stop.store(true);
        audio.join();
        const double wall = Seconds(t0);
        holders = StopMutexHoldProbeByHolder();
        dropouts = engine->lockMisses.load() - missesBefore;
        pace = (double)(engine->playPosition.load() - from) / kRate / wall;
        unrenderedLeft = engine->unrenderedVoices.load();
        engine->playing = 0;
        WaitForVoiceWindows(*engine);
        engine.reset();
    }
    state.counters["dropouts"] = (double)dropouts;
    state.counters["blocks"] = (double)blocks;
    state.counters["blocks late"] = (double)lateBlocks;
    state.counters["longest block ms"] = longestBlockMs;
    state.counters["pace x"] = pace;
    state.counters["longest UI frame ms"] = longestFrameMs;
    state.counters["unrendered left"] = (double)unrenderedLeft;
    state.counters["longest hold ms"] = holders.empty() ? 0.0 : (double)holders.front().longestNs / 1e6;
    int64_t longestCpu = 0;
    for (const MutexHolder& h : holders) longestCpu = std::max(longestCpu, h.longestCpuNs);
    state.counters["longest hold CPU ms"] = (double)longestCpu / 1e6;
    std::fprintf(stderr, "[Bench] engine mutex holders over the play, longest hold first:\n");
    for (const MutexHolder& h : holders)
        std::fprintf(stderr, "[Bench]   %8.3f ms max (%7.3f ms CPU) %10.3f ms total %9lld holds  %s\n",
                     (double)h.longestNs / 1e6, (double)h.longestCpuNs / 1e6, (double)h.totalNs / 1e6,
                     (long long)h.holds, h.where.c_str());
}
BENCHMARK(BM_FeatureFilmPlayMutexHolds)->Arg(30)->Arg(15)->Unit(benchmark::kSecond)->Iterations(1);

// FNV-1a over the mixdown's samples (the file's own header carries the time it was written).
uint64_t SampleHash(const std::vector<float>& left, const std::vector<float>& right)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* channel : {&left, &right}) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(channel->data());
        for (size_t i = 0; i < channel->size() * sizeof(float); i++) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Every released voice of the engine rendered back in place, as exports did before the voice feed.
void RestoreEveryReleasedVoice(MixEngine& engine, const std::vector<Layer>& layers)
{
    std::vector<VoiceRestore> restores;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t i = 0; i < engine.voices.size(); i++) {
            const MixVoice& voice = engine.voices[i];
            const int32_t li = voice.layerIndex;
            if (voice.evicted && li >= 0 && li < (int32_t)layers.size())
                restores.push_back({(uint32_t)i, li, voice.duration, voice.windowed ? voice.windowStart : -1});
        }
    }
    if (!restores.empty()) RestoreReleasedVoices(engine, layers, restores, engine.sampleRate.load(), false);
}

// The mixdown's voices, each added as the export adds it. path 0 brings every released voice back
// into the engine first (how exports worked before the voice feed); path 1 reads them through
// the feed, rendered again one at a time and let go once added.
std::vector<float> MixVoicesInto(MixEngine& engine, const Project& project, int rate, int64_t frames, int path,
                                 std::vector<float>& right)
{
    std::vector<float> left((size_t)frames, 0.0f);
    right.assign((size_t)frames, 0.0f);
    if (path == 0) RestoreEveryReleasedVoice(engine, project.layers);
    const VoiceFeedScope feed(engine, project.layers);
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const HeldVoice held(engine, i);
        RenderVoiceStereo(held.voice(), (int)i, engine, left.data(), right.data(), frames, rate, 1.0f, 0.0);
    }
    return left;
}

// The one WAV file directly in folder (the mixdown's name may carry a print token).
std::string MixdownIn(const std::string& folder)
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".wav") return e.path().string();
    return std::string();
}

// The PCM hash (the ledger's) of the export's own mixdown of the engine: normalised to -16 LUFS
// and limited, through the voice feed, as the export job writes it.
uint64_t ExportedMixdownHash(MixEngine& engine, const Project& project, int rate, float seconds,
                             benchmark::State& state)
{
    PrepareLiveLimiter(engine);
    engine.voicesReady.store(1);
    const VoiceFeedScope feed(engine, project.layers);
    WavExportRequest request;
    request.kind = 0;
    request.sessionName = "mix";
    request.normalise = true;
    request.lufsTarget = -16.0f;
    const std::string folder = (Folder().path / "export_hash").string();
    if (ExportWAV(folder, project.layers, engine, rate, project.trackLayout, seconds, request, -1.0, -1.0) != 1)
        state.SkipWithError("the mixdown export failed");
    const uint64_t hash = HashAudioPcm(MixdownIn(folder));
    fs::remove_all(folder);
    return hash;
}

void BM_FeatureFilmExportHash(benchmark::State& state)
{
    const int rate = 48000;
    const int64_t budget = state.range(0);
    const int path = (int)state.range(1);
    const float seconds = 720.0f;
    const std::string file = (Folder().path / ("mixdown_" + std::to_string(budget) + ".wav")).string();
    uint64_t hash = 0, peak = 0, exportHash = 0;
    size_t released = 0;
    double exportSeconds = 0.0;
    for (auto _ : state) {
        Project project;
        MakeFilm(project, rate, 500, 10, seconds - 5.0f);
        auto engine = std::make_unique<MixEngine>();
        SetBudget(*engine, budget);
        RebuildRenderCacheOf(*engine, project, rate, true, nullptr);
        released = 0;
        for (const MixVoice& v : engine->voices) released += v.evicted;
        ResetPeakResident();
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t frames = (int64_t)(seconds * (float)rate);
        std::vector<float> right;
        std::vector<float> left = MixVoicesInto(*engine, project, rate, frames, path, right);
        exportSeconds = Seconds(t0);
        peak = ResidentBytes("VmHWM:");
        hash = SampleHash(left, right);
        if (!WriteBWFStereo(file, left.data(), right.data(), frames, rate, 0.0, "Mixdown", nullptr))
            state.SkipWithError("write failed");
        fs::remove(file);
        exportHash = ExportedMixdownHash(*engine, project, rate, seconds, state);
        EmptySourceCache();
        ClearRenderCaches();
    }
    // The low 48 bits, which a double holds exactly.
    state.counters["mixdown_hash"] = (double)(hash & ((uint64_t(1) << 48) - 1));
    state.counters["export_pcm_hash"] = (double)(exportHash & ((uint64_t(1) << 48) - 1));
    state.counters["voices_released_at_load"] = (double)released;
    state.counters["mix_s"] = exportSeconds;
    state.counters["mix_peak_rss_mb"] = (double)peak / (1 << 20);
    state.counters["feed_peak_held_mb"] = (double)GetVoiceFeedStats().peakHeldBytes / (1 << 20);
}
BENCHMARK(BM_FeatureFilmExportHash)
    ->ArgNames({"budget", "path"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({-1, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The whole export job (the mixdown) of the 5,000 / 50,000 project after the load render at the
// default budget, through the voice feed; "lufs" is the loudness preference's index (0: not
// normalised, 2: -16 LUFS), "reverb" turns the mix's reverb on (every bus sending), "layout" is the
// mixdown's speaker layout (0 stereo, 1 5.1, 2 7.1.4) and "minutes" the film's length (the events
// spread over it as over the two hours), so that a render held whole, as exports rendered speaker
// layouts before they were streamed, can be measured where it still fits in memory.
// "mixdown_pcm_hash" is the ledger's hash of the file's samples. Bringing every voice back, as
// exports did before the feed, would hold "all_voices_mb" of audio at once; that is not run here.
void BM_FeatureFilmExport(benchmark::State& state)
{
    const int rate = (int)state.range(0);
    double openSeconds = 0.0, exportSeconds = 0.0;
    uint64_t openPeak = 0, exportPeak = 0, allVoices = 0, mixHash = 0;
    bool failed = false;
    appState.exportWavLUFSIndex = (int32_t)state.range(1);
    const bool reverb = state.range(2) != 0;
    appState.exportWavLayout = (int32_t)state.range(3);
    const float minutes = (float)state.range(4);
    const float seconds = 60.0f * minutes;
    zktest::InstallTemporaryHome();  // the ledger's record of the export stays out of the real home
    for (auto _ : state) {
        Project& project = activeProject;
        MakeFilm(project, rate, (int)std::lround(5000.0f * minutes / 120.0f), 10, seconds);
        EmptySourceCache();
        ClearRenderCaches();
        ResetPeakResident();
        MixEngine& engine = liveMixEngine;
        SetBudget(engine, 0);
        engine.reverbSettings.enabled = reverb ? 1 : 0;
        const auto t0 = std::chrono::steady_clock::now();
        RebuildRenderCacheOf(engine, project, rate, true, nullptr);
        engine.voicesReady.store(1);
        openSeconds = Seconds(t0);
        openPeak = ResidentBytes("VmHWM:");
        allVoices = 0;
        for (const MixVoice& v : engine.voices) allVoices += (uint64_t)v.frameCount * (v.stereo ? 2 : 1) * sizeof(float);

        ExportJobOptions options;
        options.outputFolder = (Folder().path / "film_export").string();
        options.sessionName = "film";
        options.formatWAV = options.wavMixdown = true;
        options.sampleRate = rate;
        options.totalDuration = seconds + 5.0f;
        exportState.exportDone.store(false);
        exportState.exportFailed.store(false);
        const auto t1 = std::chrono::steady_clock::now();
        RunExportJob(options);
        exportSeconds = Seconds(t1);
        exportPeak = ResidentBytes("VmHWM:");
        mixHash = HashAudioPcm(MixdownIn(options.outputFolder));
        failed = exportState.exportFailed.load();
        if (failed) state.SkipWithError(exportState.exportStatusText.Get().c_str());
        fs::remove_all(options.outputFolder);
        liveMixEngine.voices.clear();
        project.layers.clear();
        project.events.clear();
        EmptySourceCache();
        ClearRenderCaches();
    }
    zktest::RemoveTemporaryHome();
    appState.exportWavLayout = 0;
    liveMixEngine.reverbSettings.enabled = 1;
    state.counters["open_s"] = openSeconds;
    state.counters["export_s"] = exportSeconds;
    state.counters["open_peak_rss_mb"] = (double)openPeak / (1 << 20);
    state.counters["peak_rss_mb"] = (double)exportPeak / (1 << 20);
    state.counters["all_voices_mb"] = (double)allVoices / (1 << 20);
    state.counters["mixdown_pcm_hash"] = (double)(mixHash & ((uint64_t(1) << 48) - 1));
    state.counters["feed_rendered"] = (double)GetVoiceFeedStats().rendered;
    state.counters["feed_peak_held_mb"] = (double)GetVoiceFeedStats().peakHeldBytes / (1 << 20);
}
BENCHMARK(BM_FeatureFilmExport)
    ->ArgNames({"rate", "lufs", "reverb", "layout", "minutes"})
    ->Args({48000, 0, 0, 0, 120})
    ->Args({48000, 2, 0, 0, 120})
    ->Args({48000, 2, 1, 0, 120})
    ->Args({48000, 2, 0, 1, 120})
    ->Args({48000, 0, 1, 2, 120})
    ->Args({48000, 2, 1, 1, 10})
    ->Args({48000, 2, 1, 2, 10})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The UI thread's share of a whole build's end on the film (5,000 events, 50,000 layers): the
// frame that takes the job's result ("finish_ms") and the undo snapshot of the first edit after it
// ("first_edit_ms"). The job's own share, its layers and what it hands over, is made untimed as
// the job makes it. stopped: the build was stopped halfway, so only the events it reached lock.
// handover 1: the job's end as it is (NoteBuildJobEnd: the placeholders counted and the events
// copied as the frame leaves them); 0: as it was, the layers alone copied by the job and the
// placeholders counted by the frame.
void BM_FeatureFilmBuildEnd(benchmark::State& state)
{
    const bool stopped = state.range(0) != 0;
    const bool handOver = state.range(1) != 0;
    constexpr int kEvents = 5000;
    double finishMs = 0.0, editMs = 0.0;
    for (auto _ : state) {
        Project& project = activeProject;
        ClearUndoHistory();
        MakeFilm(project, 48000, kEvents, 10, 7200.0f);
        PushUndo();  // the Build button's snapshot
        // The job: every layer is new, and the events it reached are noted.
        const int reached = stopped ? kEvents / 2 : kEvents;
        {
            std::lock_guard<std::recursive_mutex> lock(project.layersLock);
            for (Layer& l : project.layers) l.uid = DrawLayerUid();
            for (size_t i = 0; i < project.layers.size(); i += 997) project.layers[i].auxFlag1 = 1;
        }
        appState.buildRequest.markAllBuilt = true;
        buildJobOutcome.Reset();
        for (int i = 0; i < reached; i++) buildJobOutcome.NoteBuilt(i);
        if (handOver) {
            NoteBuildJobEnd(project, buildJobOutcome, true, !stopped);
        } else {
            std::lock_guard<std::mutex> lock(buildJobOutcome.mutex);
            buildJobOutcome.layers = MakeUndoBaseline(project, false);
        }
        buildJobOutcome.completed.store(!stopped);
        BusyFrameResult ended;
        ended.ended = true;
        const auto t0 = std::chrono::steady_clock::now();
        if (!handOver) {
            // The frame counted the placeholders itself.
            int32_t placeholders = 0;
            std::lock_guard<std::recursive_mutex> lock(project.layersLock);
            for (const Layer& l : project.layers) placeholders += l.auxFlag1 ? 1 : 0;
            std::lock_guard<std::mutex> noted(buildJobOutcome.mutex);
            buildJobOutcome.placeholderLayers = placeholders;
        }
        FinishBuildRequest(ended);
        const auto t1 = std::chrono::steady_clock::now();
        PushUndo();  // the first edit
        const auto t2 = std::chrono::steady_clock::now();
        finishMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        editMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        if (project.events[kEvents - 1].locked != (stopped ? 0 : 1)) state.SkipWithError("locks not applied");
        ClearUndoHistory();
        project.layers.clear();
        project.events.clear();
    }
    state.counters["finish_ms"] = benchmark::Counter(finishMs, benchmark::Counter::kAvgIterations);
    state.counters["first_edit_ms"] = benchmark::Counter(editMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FeatureFilmBuildEnd)
    ->ArgNames({"stopped", "handover"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The UI thread's share of the export press on the film: taking the job's own project and voices
// (TakeExportInputs) with every voice's overview held and ten three-minute stereo ambiences
// resident near the playhead (about 700 MB of audio), as after playing through the film.
void BM_FeatureFilmExportPress(benchmark::State& state)
{
    constexpr int kAmbiences = 10;
    constexpr size_t kAmbienceFrames = size_t(180) * 48000;
    Project& project = activeProject;
    MakeFilm(project, 48000, 5000, 10, 7200.0f);
    MixEngine& live = liveMixEngine;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        live.voices.clear();
        const int n = (int)project.layers.size();
        for (int i = 0; i < n; ++i) {
            const Layer& l = project.layers[(size_t)i];
            MixVoice v;
            v.layerUid = l.uid;
            v.layerIndex = i;
            v.eventIndex = l.eventIdx;
            v.startTime = l.startTime;
            v.duration = l.duration;
            SetVoiceOverview(v, std::vector<float>(kVoiceOverviewSize, 0.25f).data());
            if (i % (n / kAmbiences) == 0) {
                v.samples.assign(kAmbienceFrames, 0.1f);
                v.samplesRight.assign(kAmbienceFrames, -0.1f);
                v.stereo = 1;
                v.duration = 180.0f;
            } else {
                v.evicted = 1;
            }
            live.voices.push_back(std::move(v));
        }
        live.voiceCount.store((int32_t)live.voices.size());
    }
    live.voicesReady.store(1);
    double projectMs = 0.0, voicesMs = 0.0;
    for (auto _ : state) {
        ExportJobOptions options;
        options.formatWAV = options.wavMixdown = true;
        {
            const auto t0 = std::chrono::steady_clock::now();
            ExportJobInputs inputs = TakeExportInputs(options);
            state.SetIterationTime(Seconds(t0));
            benchmark::DoNotOptimize(inputs.voices->voices.size());
        }
        // Its two copies on their own: the project's, and the voices' over it.
        const auto t1 = std::chrono::steady_clock::now();
        std::unique_ptr<Project> copy = CopyProjectForJob(project);
        const auto t2 = std::chrono::steady_clock::now();
        std::unique_ptr<MixEngine> voices = CopyVoicesForJob(live, *copy);
        projectMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        voicesMs = 1000.0 * Seconds(t2);
    }
    state.counters["project_copy_ms"] = projectMs;
    state.counters["voices_copy_ms"] = voicesMs;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        live.voices.clear();
        live.voiceCount.store(0);
    }
    project.layers.clear();
    project.events.clear();
}
BENCHMARK(BM_FeatureFilmExportPress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
