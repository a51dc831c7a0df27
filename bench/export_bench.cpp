// The WAV export's offline render and write of a whole session: 500 voices over 10 minutes at
// 48 kHz, rendered and written as a stereo mixdown (target under 3 s) and as a 7.1.4 file (target
// under 15 s), and the whole export job over the same session. Peak resident memory of the process
// is reported as a counter ("peak RSS MB").
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "export/bwf_writer.h"
#include "export/delivery_fit.h"
#include "session/export_job.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "export/export_workers.h"
#include "export/offline_render.h"
#include "export/wav_export.h"
#include "audio/spatial_format.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "render/job_voices.h"
#include "mutex_hold_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr double kSessionSeconds = 600.0;
constexpr int kVoices = 500;

// 500 voices of 0.5 to 4 s, a third of them stereo, spread over the session.
std::unique_ptr<MixEngine> MakeSession()
{
    auto engine = std::make_unique<MixEngine>();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> length(0.5f, 4.0f), start(0.0f, static_cast<float>(kSessionSeconds) - 4.0f),
        sample(-0.2f, 0.2f), azimuth(-1.5f, 1.5f);
    engine->voices.resize(kVoices);
    for (int i = 0; i < kVoices; ++i) {
        MixVoice& v = engine->voices[i];
        v.duration = length(rng);
        v.frameCount = static_cast<int32_t>(v.duration * kRate);
        std::vector<float> left(static_cast<size_t>(v.frameCount));
        for (float& x : left) x = sample(rng);
        v.samples = std::move(left);
        if (i % 3 == 0) {
            v.stereo = 1;
            v.samplesRight = v.samples;
        }
        v.startTime = v.rawStartTime = start(rng);
        v.azimuth = azimuth(rng);
        v.explicitPosition = i % 2;
    }
    return engine;
}

double PeakRssMB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

std::string OutputPath(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / "zk_export_bench";
    fs::create_directories(dir);
    return (dir / name).string();
}

// FNV-1a over the bytes of a WAV file's "fmt " and "data" chunks (its sound), folded into h; the
// file's own metadata (dates, ids) is left out.
uint64_t FoldFileSound(const fs::path& file, uint64_t h)
{
    auto fold = [&h](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)bytes[i]) * 1099511628211ull;
    };
    std::vector<char> block(1 << 20);
    std::ifstream in(file, std::ios::binary);
    in.seekg(12);  // past "RIFF", its size and "WAVE"
    char header[8];
    while (in.read(header, 8)) {
        uint32_t size = 0;
        std::memcpy(&size, header + 4, 4);  // little-endian, as the machine
        const bool sound = std::memcmp(header, "fmt ", 4) == 0 || std::memcmp(header, "data", 4) == 0;
        uint64_t left = size == 0xFFFFFFFFu ? UINT64_MAX : size + (size & 1);
        if (!sound) {
            in.seekg((std::streamoff)left, std::ios::cur);
            continue;
        }
        fold(header, 4);
        while (left > 0) {
            in.read(block.data(), (std::streamsize)std::min<uint64_t>(left, block.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            fold(block.data(), (size_t)got);
            left -= (uint64_t)got;
        }
    }
    return h;
}

constexpr uint64_t kFnvOffset = 1469598103934665603ull;

// The sound of every WAV file under the folder, files by name, folded into one value.
uint64_t ExportedSoundDigest(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".wav") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    uint64_t h = kFnvOffset;
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, folder).string();
        for (size_t i = 0; i < name.size() + 1; i++) h = (h ^ (unsigned char)name.c_str()[i]) * 1099511628211ull;
        h = FoldFileSound(file, h);
    }
    return h;
}

// Stops the benchmark with an error when the written sound is not what the export wrote before
// (the check that speed work leaves every sample as it was).
void CheckSoundDigest(benchmark::State& state, const char* what, uint64_t digest, uint64_t expected)
{
    if (digest == expected) return;
    std::fprintf(stderr, "%s: sound digest %016llx, expected %016llx\n", what, (unsigned long long)digest,
                 (unsigned long long)expected);
    state.SkipWithError("the exported sound differs from what the export wrote before");
}

// The written sound of the two mixdowns below, the same on every run and before and after any speed
// work on the render.
constexpr uint64_t kStereoMixdownSoundDigest = 0x85a6e0cca5ba814bull;
constexpr uint64_t kMix714SoundDigest = 0x3c7d44eb5c064e79ull;

void BM_ExportStereoMixdown10Min500Voices(benchmark::State& state)
{
    auto engine = MakeSession();
    const int64_t frames = static_cast<int64_t>(kSessionSeconds * kRate);
    const std::string path = OutputPath("mixdown.wav");
    for (auto _ : state) {
        // The pair as the export's mixdown holds it: rendered in place, normalised, written.
        std::vector<std::vector<float>> pair(2);
        for (std::vector<float>& channel : pair) channel.assign(static_cast<size_t>(frames), 0.0f);
        for (int i = 0; i < kVoices; ++i)
            RenderVoiceStereo(engine->voices[i], i, *engine, pair[0].data(), pair[1].data(), frames, kRate, 1.0f, 0.0);
        NormaliseToLUFS(pair, frames, kRate, -23.0f);
        if (!WriteBWFStereo(path, pair[0].data(), pair[1].data(), frames, kRate, 0.0, "Mixdown", nullptr))
            state.SkipWithError("write failed");
    }
    state.counters["peak RSS MB"] = PeakRssMB();
    CheckSoundDigest(state, "stereo mixdown", FoldFileSound(path, kFnvOffset), kStereoMixdownSoundDigest);
    fs::remove(path);
}
BENCHMARK(BM_ExportStereoMixdown10Min500Voices)->Unit(benchmark::kSecond)->Iterations(1);

// The 7.1.4 mixdown as the export writes it: every voice placed in the speaker layout by the
// spatial render, measured and normalised to -23 LUFS, limited and written.
void BM_ExportMix714_10Min500Voices(benchmark::State& state)
{
    auto engine = MakeSession();
    engine->voicesReady = 1;
    const fs::path folder = fs::path(OutputPath("mix714")).parent_path();
    WavExportRequest request;
    request.kind = 0;
    request.layout = 2;
    request.normalise = true;
    request.lufsTarget = -23.0f;
    request.spatialAmount = 0.9f;
    request.sessionName = "mix714";
    const std::vector<Layer> layers;  // voices without a source file of their own to read again
    for (auto _ : state) {
        if (ExportWAV(folder.string(), layers, *engine, kRate, TrackLayout(), kSessionSeconds, request, -1.0, -1.0) != 1)
            state.SkipWithError(ExportFailureReason.c_str());
    }
    state.counters["peak RSS MB"] = PeakRssMB();
    const fs::path path = folder / "mix714.wav";
    CheckSoundDigest(state, "7.1.4 mixdown", FoldFileSound(path, kFnvOffset), kMix714SoundDigest);
    fs::remove(path);
}
BENCHMARK(BM_ExportMix714_10Min500Voices)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// The live preview's fit: 2,000 layers over 8 declaring busses (target: under 10 ms).
void BM_DeliveryPreviewFit2000Layers8Busses(benchmark::State& state)
{
    TrackLayout layout;
    layout.busCount = 8;
    for (int b = 0; b < 8; b++) {
        layout.busses[b].laneCount = 6;
        layout.busses[b].trackGroupCount = 2;
        layout.busses[b].trackGroups[0] = {3, 1, ""};
        layout.busses[b].trackGroups[1] = {1, 0, ""};
    }
    std::vector<Event> events(400);
    std::vector<Layer> layers(2000);
    for (int i = 0; i < 2000; i++) {
        Layer& l = layers[i];
        l.filepath = "/snd/a.wav";
        l.eventIdx = i / 5;
        l.group = i % 8;
        l.startTime = 0.3f * (float)(i / 5);
        l.duration = 0.5f + 0.1f * (float)(i % 7);
        l.fmt = i % 3 == 0 ? 0 : 1;
        l.auxValues[i % 5] = 1.0f;
        l.auxValues[(i + 1) % 5] = 0.5f;
    }
    for (auto _ : state) {
        DeliveryFit fit;
        FitToDelivery(fit, layers, events, layout, nullptr, 48000, false, false, false);
        benchmark::DoNotOptimize(fit.unplacedCount);
    }
}
BENCHMARK(BM_DeliveryPreviewFit2000Layers8Busses)->Unit(benchmark::kMillisecond);

// 200 simultaneous layers folded into 2 tracks (target: under 200 ms).
void BM_DeliveryFold200SimultaneousInto2Tracks(benchmark::State& state)
{
    TrackLayout layout;
    layout.busCount = 1;
    layout.busses[0].laneCount = 200;
    layout.busses[0].trackGroupCount = 1;
    layout.busses[0].trackGroups[0] = {2, 1, ""};
    std::vector<Event> events(200);
    std::vector<Layer> layers(200);
    for (int i = 0; i < 200; i++) {
        Layer& l = layers[i];
        l.filepath = "/snd/a.wav";
        l.eventIdx = i;
        l.startTime = 0.001f * (float)i;
        l.duration = 2.0f;
        l.fmt = 1;
        for (int b = 0; b < 5; b++) l.auxValues[b] = 1.0f + (float)((i * (b + 3)) % 11);
    }
    for (auto _ : state) {
        DeliveryFit fit;
        FitToDelivery(fit, layers, events, layout, nullptr, 48000, false, false, false);
        benchmark::DoNotOptimize(fit.foldComps.size());
    }
}
BENCHMARK(BM_DeliveryFold200SimultaneousInto2Tracks)->Unit(benchmark::kMillisecond);

namespace {

// The exported sound of the session below, the same on every run and before and after any speed
// work on the export: the benchmark stops with an error when it changes.
constexpr uint64_t kExportJobSoundDigest = 0x347674f9f865ae5aull;

// The whole export job on a 10-minute stereo session of 500 clips on 8 busses of one track each:
// mixdown, 8 stems, 8 tracks and 500 clips, with their iXML and ledger records (target: under 15 s). Peak resident
// memory of the process is reported as a counter ("peak RSS MB"), and the threads that wrote the
// files of a kind ("writer threads": one per core the process may use, or one).
void RunWholeExportJob(benchmark::State& state, int writerThreads)
{
    const int savedThreads = ExportWriterThreads;
    ExportWriterThreads = writerThreads;
    const fs::path home = fs::temp_directory_path() / "zk_export_job_bench";
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);  // the ledger and the file locations stay out of the real home

    Project& p = activeProject;
    p.events.clear();
    p.layers.clear();
    p.trackLayout = TrackLayout();
    p.trackLayout.busCount = 8;
    for (int b = 0; b < 8; b++) {
        std::snprintf(p.trackLayout.busses[b].name, sizeof p.trackLayout.busses[b].name, "Bus %d", b + 1);
        p.trackLayout.busses[b].laneCount = 1;
    }
    std::unique_ptr<MixEngine> session = MakeSession();
    MixEngine& engine = liveMixEngine;
    engine.voices.clear();
    engine.sampleRate = kRate;
    for (int i = 0; i < kVoices; ++i) {
        Event e;
        e.time = session->voices[i].startTime;
        e.duration = session->voices[i].duration;
        p.events.push_back(e);
        Layer l;
        l.name = "Clip " + std::to_string(i % 40);
        l.filepath = "/snd/clip.wav";
        l.eventIdx = i;
        l.group = i % 8;
        l.groupTrack = 0;
        l.track = l.group;
        l.startTime = e.time;
        l.duration = e.duration;
        l.fmt = session->voices[i].stereo ? 1 : 0;
        p.layers.push_back(l);
        MixVoice v = std::move(session->voices[i]);  // one copy of the audio, as in the program
        v.layerUid = l.uid;
        v.layerIndex = i;
        v.eventIndex = i;
        v.bus = l.group;
        engine.voices.push_back(std::move(v));
    }
    engine.voicesReady.store(1);

    ExportJobOptions options;
    options.outputFolder = (home / "delivery").string();
    options.sessionName = "Reel";
    options.formatWAV = true;
    options.wavMixdown = options.wavStems = options.wavTracks = options.wavClips = true;
    options.sampleRate = kRate;
    options.totalDuration = static_cast<float>(kSessionSeconds);
    for (int b = 0; b < 8; b++) options.busNames.push_back(p.trackLayout.busses[b].name);
    for (auto _ : state) {
        RunExportJob(options);
        if (exportState.exportFailed.load()) state.SkipWithError(exportState.exportStatusText.Get().c_str());
    }
    state.counters["peak RSS MB"] = PeakRssMB();
    state.counters["writer threads"] = ExportWriterCount();
    CheckSoundDigest(state, "export job", ExportedSoundDigest(options.outputFolder), kExportJobSoundDigest);
    ExportWriterThreads = savedThreads;
    engine.voices.clear();
    p.events.clear();
    p.layers.clear();
    fs::remove_all(home);
}

void BM_ExportJobWhole10MinMix8StemsTracks500Clips(benchmark::State& state) { RunWholeExportJob(state, 0); }
BENCHMARK(BM_ExportJobWhole10MinMix8StemsTracks500Clips)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same on the export thread alone.
void BM_ExportJobWhole10MinMix8StemsTracks500ClipsOneThread(benchmark::State& state) { RunWholeExportJob(state, 1); }
BENCHMARK(BM_ExportJobWhole10MinMix8StemsTracks500ClipsOneThread)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What an export start adds on the UI thread: its own copy of the 500 voices of the session
// (their audio whole, about 290 MB) linked to a copy of the project's layers by uid.
void BM_CopyVoicesForExport500Voices(benchmark::State& state)
{
    std::unique_ptr<MixEngine> live = MakeSession();
    Project project;
    for (int i = 0; i < kVoices; ++i) {
        Layer l;
        l.eventIdx = -1;
        live->voices[i].layerUid = l.uid;
        live->voices[i].layerIndex = i;
        project.layers.push_back(l);
    }
    for (auto _ : state) {
        std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*live, project);
        benchmark::DoNotOptimize(copy->voices.size());
    }
    state.counters["peak RSS MB"] = PeakRssMB();
}
BENCHMARK(BM_CopyVoicesForExport500Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy of a feature film's voices: 50,000 voices, each holding its overview once its first
// render came in, ten of them three-minute stereo ambiences resident near the playhead (about
// 700 MB of audio). The longest hold of the engine mutex, timed from the holder's side: the audio
// callback waits a millisecond for it before it misses a block.
void BM_CopyVoicesForExportFilmLongestHold(benchmark::State& state)
{
    constexpr int kFilmVoices = 50000, kAmbiences = 10;
    constexpr size_t kAmbienceFrames = size_t(180) * kRate;
    auto live = std::make_unique<MixEngine>();
    Project project;
    for (int i = 0; i < kFilmVoices; ++i) {
        Layer l;
        l.eventIdx = -1;
        project.layers.push_back(l);
        MixVoice v;
        v.layerUid = l.uid;
        v.layerIndex = i;
        v.startTime = float(i) * 0.144f;
        v.duration = 1.5f;
        SetVoiceOverview(v, std::vector<float>(kVoiceOverviewSize, 0.25f).data());
        if (i % (kFilmVoices / kAmbiences) == 0) {
            v.samples.assign(kAmbienceFrames, 0.1f);
            v.samplesRight.assign(kAmbienceFrames, -0.1f);
            v.stereo = 1;
            v.duration = 180.0f;
        } else {
            v.evicted = 1;
        }
        live->voices.push_back(std::move(v));
    }
    live->voicesReady.store(1);
    // A busy machine takes the core from a holder now and then: the holder's own CPU time in its
    // longest hold is reported beside the wall time.
    std::vector<double> longest, longestCpu;
    for (auto _ : state) {
        StartMutexHoldProbeAllThreads(live->mutex);
        std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*live, project);
        double wall = 0, cpu = 0;
        for (const MutexHolder& h : StopMutexHoldProbeByHolder()) {
            wall = std::max(wall, double(h.longestNs) / 1e6);
            cpu = std::max(cpu, double(h.longestCpuNs) / 1e6);
        }
        longest.push_back(wall);
        longestCpu.push_back(cpu);
        benchmark::DoNotOptimize(copy->voices.size());
    }
    std::sort(longest.begin(), longest.end());
    std::sort(longestCpu.begin(), longestCpu.end());
    state.counters["longest hold ms (median)"] = longest[longest.size() / 2];
    state.counters["longest hold CPU ms (median)"] = longestCpu[longestCpu.size() / 2];
    state.counters["peak RSS MB"] = PeakRssMB();
}
BENCHMARK(BM_CopyVoicesForExportFilmLongestHold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

