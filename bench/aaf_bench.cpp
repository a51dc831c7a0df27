// Writing and reading back an AAF session of 2,000 clips on 64 tracks with fades, crossfades,
// clip gain and volume automation. Targets: writing under 1 s, reading back under 0.5 s.
// Reading returned sessions: see the second half.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "interchange/aaf_export.h"
#include "interchange/aaf_reader.h"
#include "interchange/aaf_writer.h"
#include "interchange/session_text.h"

namespace fs = std::filesystem;

namespace {

// The writer logs every overlap and a summary: its lines go to /dev/null while it runs.
struct QuietStdout {
    // Redirects file descriptor 1 itself rather than a stream object, so output that reaches
    // stdout by any route is silenced for the lifetime of the object. If /dev/null cannot be
    // opened, null stays -1 and the output simply remains visible.
    int saved = -1, null = -1;
    QuietStdout()
    {
        // Text already buffered by stdio must go out before the swap, or it would be flushed into
        // /dev/null later.
        std::fflush(stdout);
        saved = ::dup(1);
        null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
    }
    ~QuietStdout()
    {
        // Flushed while descriptor 1 still leads to /dev/null, so lines left in the buffer vanish
        // there instead of appearing after the restore.
        std::fflush(stdout);
        if (saved >= 0) ::dup2(saved, 1), ::close(saved);
        if (null >= 0) ::close(null);
    }
};

// The request is a set of parallel arrays: entry i of each per-clip vector describes clip i, so
// every pass of the loop must push exactly one element to each of them.
struct BenchSession {
    fs::path folder;
    AafWriteRequest request;

    BenchSession()
    {
        folder = fs::temp_directory_path() / ("zk_aaf_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder / "Audio Files");
        AafWriteRequest& r = request;
        r.aafPath = (folder / "Bench.aaf").string();
        r.sampleRate = 48000;
        // The fixed seed gives the same session on every run. Lengths, gaps and gains draw from
        // this one sequence, so adding or removing a draw changes every clip after it.
        std::mt19937 rng(2026);
        std::vector<int64_t> trackEnd(64, 0);
        for (int i = 0; i < 2000; ++i) {
            // 64 is a multiple of 4, so i % 4 equals track % 4 and the overlapping clips all fall
            // on tracks 3, 7, 11 and so on up to 63. The first clip of such a track finds an end
            // of 0 and takes the gap instead.
            int track = i % 64;
            int64_t length = 24000 + int64_t(rng() % 96000);
            // Every fourth clip overlaps its predecessor (a crossfade), the rest follow a gap.
            int64_t start = i % 4 == 3 && trackEnd[size_t(track)] > 12000 ? trackEnd[size_t(track)] - 6000
                                                                           : trackEnd[size_t(track)] + int64_t(rng() % 48000);
            // The end moves forward even after an overlap: the shortest clip has 24,000 samples
            // and the overlap takes back 6,000, so the end advances by at least 18,000.
            trackEnd[size_t(track)] = start + length;
            r.essencePaths.push_back((folder / "Audio Files" / ("Clip " + std::to_string(i) + ".wav")).string());
            r.sourceNames.push_back("Clip " + std::to_string(i) + " ~ZK0123ABCD");
            r.clipStarts.push_back(start);
            r.clipLengths.push_back(length);
            r.clipSourceOffsets.push_back(4800);
            // Leaves 4,800 unused samples on both sides of the clip. A clip of 24,000 has an
            // essence of 33,600, plays 4,800 to 28,800, and 4,800 remain behind it.
            r.essenceLengths.push_back(length + 9600);
            r.clipTracks.push_back(track);
            r.fadeInLengths.push_back(480);
            r.fadeOutLengths.push_back(960);
            // Odd clips get a gain from 0.5 to 1.49, even ones stay at unity.
            r.clipGains.push_back(i % 2 ? 0.5f + float(rng() % 100) / 100.0f : 1.0f);
            AafVolumeEnvelope env;
            env.enabled = i % 5 == 0;
            for (int k = 0; k < 64; ++k) env.points[k] = float(k) / 63.0f;
            r.volumeEnvelopes.push_back(env);
        }
        for (int t = 0; t < 64; ++t) r.trackNames.push_back("FX " + std::to_string(t + 1));
        // At 48 kHz the markers are 10 s apart, the last one at 490 s.
        for (int m = 0; m < 50; ++m) r.markers.push_back({int64_t(m) * 480000, "Marker " + std::to_string(m)});
    }
    ~BenchSession() { fs::remove_all(folder); }
};

// Built on the first call and destroyed at program exit, so both benchmarks share one folder and
// the file written by the first is still there for the second.
BenchSession& Session()
{
    static BenchSession session;
    return session;
}

void BM_AafWriteSession(benchmark::State& state)
{
    BenchSession& b = Session();
    {
        // Set up before the timed loop and undone after it, which keeps the redirect's system
        // calls out of the measurement.
        QuietStdout quiet;
        for (auto _ : state)
            if (!WriteAAFSharedSources(b.request)) state.SkipWithError("write failed");
    }
    state.counters["fileMB"] = double(fs::file_size(b.request.aafPath)) / 1e6;
    state.counters["targetMs"] = 1000;
}
BENCHMARK(BM_AafWriteSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AafReadSession(benchmark::State& state)
{
    BenchSession& b = Session();
    // Lets the read benchmark run on its own, when a filter has left out the write benchmark. The
    // write happens before timing starts.
    if (!fs::exists(b.request.aafPath)) WriteAAFSharedSources(b.request);
    size_t clips = 0;
    for (auto _ : state) {
        // Declared inside the loop so that each pass parses into a fresh document, and releasing
        // that document counts towards the time.
        AafFile file;
        std::string error;
        if (!OpenAafFile(b.request.aafPath, &file, &error)) state.SkipWithError(error.c_str());
        // Reset on each pass, so the counter shows the components of one reading and not a sum
        // over iterations. It counts whatever the sequences hold, not just clips.
        clips = 0;
        for (AafObject* mob : AafMobs(file.doc))
            for (AafObject* slot : AafGetStrongList(mob, aafpid::kMobSlots))
                clips += AafGetStrongList(AafGetStrong(slot, aafpid::kSlotSegment), aafpid::kSequenceComponents).size();
        benchmark::DoNotOptimize(clips);
    }
    state.counters["components"] = double(clips);
    state.counters["targetMs"] = 500;
}
BENCHMARK(BM_AafReadSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

//-----------------------------------------------------------------------------
// Reading returned sessions. Targets: a 2,000-clip AAF whose media must be found through the
// index of a 20,000-file folder under 1 s; a 10,000-row session text under 50 ms.
//-----------------------------------------------------------------------------

struct ReturnedSession {
    fs::path folder;
    std::string aafPath, textPath;

    ReturnedSession()
    {
        folder = fs::temp_directory_path() / ("zk_aaf_returned_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        AafWriteRequest r;
        r.aafPath = aafPath = (folder / "Returned.aaf").string();
        for (int i = 0; i < 2000; ++i) {
            // Written as if the media sat in "Audio Files"; it was moved four levels down.
            r.essencePaths.push_back((folder / "Audio Files" / ("Clip " + std::to_string(i) + ".wav")).string());
            r.sourceNames.push_back("Clip " + std::to_string(i));
            // Clips sit in rows of 64, one per track, with a row every 96,000 samples. Clip 64
            // returns to track 0 at 96,000, well after clip 0 ended at 48,000, so nothing
            // overlaps.
            r.clipStarts.push_back(int64_t(i / 64) * 96000);
            r.clipLengths.push_back(48000);
            r.essenceLengths.push_back(48000);
            r.clipTracks.push_back(i % 64);
        }
        for (int t = 0; t < 64; ++t) r.trackNames.push_back("FX " + std::to_string(t + 1));
        {
            QuietStdout quiet;
            WriteAAF(r);
        }
        for (int i = 0; i < 20000; ++i) {
            // 20 divides 100, so the cue number fixes the reel and there are 100 distinct folders
            // of 200 files each. File 1,234 goes to "Reel 14/Cues/Cue 34". Of the 200 files in a
            // folder, 20 are clips of the session and the rest are there to be searched past.
            fs::path dir = folder / "Media" / ("Reel " + std::to_string(i % 20)) / "Cues" / ("Cue " + std::to_string(i % 100));
            fs::create_directories(dir);
            std::string name = i < 2000 ? "Clip " + std::to_string(i) + ".wav" : "Other " + std::to_string(i) + ".wav";
            // The files are created empty: the fixture provides names and places to find, not
            // audio.
            std::FILE* f = std::fopen((dir / name).c_str(), "wb");
            if (f) std::fclose(f);
        }
        textPath = (folder / "Session.txt").string();
        std::FILE* f = std::fopen(textPath.c_str(), "wb");
        std::fprintf(f, "SESSION NAME:\tBench\nSAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t29.97 Drop Frame\n\n");
        std::fprintf(f, "T R A C K  L I S T I N G\n");
        for (int t = 0; t < 100; ++t) {
            std::fprintf(f, "TRACK NAME:\tFX %d\nCOMMENTS:\t\nCHANNEL \tEVENT   \tCLIP NAME   \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n", t + 1);
            // Two rows share an event number, one per channel. Row 5 becomes channel 2, event 3,
            // from 01:02:05;05 to 01:02:06;05. With 100 tracks this makes the 10,000 rows.
            for (int row = 0; row < 100; ++row)
                std::fprintf(f, "%d       \t%d       \tCue %d.%d     \t01:%02d:%02d;%02d   \t01:%02d:%02d;%02d   \t00:00:01;00   \tUnmuted\n",
                             row % 2 + 1, row / 2 + 1, t, row, row / 2 % 60, row % 60, row % 30, row / 2 % 60, (row + 1) % 60, row % 30);
        }
        std::fclose(f);
    }
    ~ReturnedSession() { fs::remove_all(folder); }
};

ReturnedSession& Returned()
{
    static ReturnedSession session;
    return session;
}

void BM_AafReadReturnedSessionFindingMovedMedia(benchmark::State& state)
{
    ReturnedSession& b = Returned();
    size_t found = 0;
    for (auto _ : state) {
        AafImportSession session;
        if (!ReadAAFSession(b.aafPath, (b.folder / "Extracted").string(), session)) state.SkipWithError("read failed");
        found = 0;
        // Adds 1 for each clip that came back with a path. A shortfall does not fail the
        // benchmark, so read clipsFound before comparing times.
        for (const ImportedClip& c : session.clips) found += !c.mediaPath.empty();
        benchmark::DoNotOptimize(found);
    }
    state.counters["clipsFound"] = double(found);
    state.counters["targetMs"] = 1000;
}
BENCHMARK(BM_AafReadReturnedSessionFindingMovedMedia)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SessionTextRead(benchmark::State& state)
{
    ReturnedSession& b = Returned();
    size_t clips = 0;
    for (auto _ : state) {
        // A new session for each pass, so that clips of an earlier reading cannot add to the
        // count.
        AafImportSession session;
        if (!ReadSessionInfoText(b.textPath, session)) state.SkipWithError("read failed");
        clips = session.clips.size();
        benchmark::DoNotOptimize(clips);
    }
    state.counters["clips"] = double(clips);
    state.counters["targetMs"] = 50;
}
BENCHMARK(BM_SessionTextRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The session export: 500 stereo clips of 5 s on a 10-minute session, each re-read from its
// source with 2 s handles (argument 1) or shipped from its cached render (argument 0). The voices
// hold their lengths only, so the peak RSS is the export's own. Targets: under 15 s, under 400 MB.
void BM_AafExportSession(benchmark::State& state)
{
    const bool handles = state.range(0) != 0;
    const fs::path folder = fs::temp_directory_path() / ("zk_aaf_export_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const int rate = 48000;
    const std::string source = (folder / "source.wav").string();
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(source.c_str(), SFM_WRITE, &info);
        std::vector<float> frames(static_cast<size_t>(rate) * 10 * 2);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = 0.3f * float(std::sin(double(i) * 0.01));
        sf_writef_float(file, frames.data(), rate * 10);
        sf_close(file);
    }
    std::vector<Layer> layers(500);
    auto mix = std::make_unique<MixEngine>();
    for (int i = 0; i < 500; ++i) {
        Layer& layer = layers[i];
        layer.name = "Clip";
        layer.filepath = source;
        layer.fmt = 1;
        // Starts are 1.19 s apart, the last at 593.81 s, so its end at 598.81 s stays within the
        // 600 s session. A track comes round again after 16 clips, or 19.04 s, so clips on one
        // track never overlap.
        layer.startTime = float(i) * 595.0f / 500.0f;
        layer.duration = 5.0f;
        // The clip uses 2.5 s to 7.5 s of the source. With 2 s handles that grows to 0.5 s to 9.5
        // s, still inside the 10 s file; longer handles or another offset need a longer source.
        layer.sourceOffset = 2.5f;
        layer.sourceDuration = 5.0f;
        layer.group = 0;
        layer.groupTrack = i % 16;
        layer.track = i % 16;
        layer.eventIdx = -1;
        MixVoice voice;
        voice.layerIndex = i;
        // Claims 240,000 frames although each channel stores one sample. Filled for real, 500
        // stereo voices would take 960 MB and bury the memory being measured.
        voice.frameCount = 5 * rate;
        voice.stereo = 1;
        voice.samples.assign(1, 0.1f);
        voice.samplesRight.assign(1, 0.1f);
        mix->voices.push_back(std::move(voice));
    }
    AafExportInputs in;
    in.outputFolder = (folder / "out").string();
    in.layers = &layers;
    in.mix = mix.get();
    in.sampleRate = rate;
    in.busNames = {"FX"};
    in.exportWithHandles = handles;
    in.handleSeconds = 2.0f;
    in.totalDuration = 600.0f;
    in.sessionName = "Bench";
    in.appVersion = "bench";
    bool ok = true;
    for (auto _ : state) {
        QuietStdout quiet;
        // The export stands left of && so that it runs even after an earlier failure, while ok
        // still remembers that failure.
        ok = ExportAAF(in) && ok;
        state.PauseTiming();
        // Deleted with the clock stopped, so the clean-up is not counted as export time.
        fs::remove_all(folder / "out");
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process, so the
    // run with argument 0, which comes second, cannot show less than the run with handles before
    // it.
    state.counters["peakRssMB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["targetMs"] = 15000;
    state.counters["targetRssMB"] = 400;
    if (!ok) state.SkipWithError("the export failed");
    fs::remove_all(folder);
}
BENCHMARK(BM_AafExportSession)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The session's reverb stem over a half-hour session: twelve 5 s stereo clips spread over it, each
// sending to the reverb; no handles. The stem's two files are each 30 min long (about 350 MB of
// float samples apiece when rendered whole; four times that at two hours). Run it alone for a
// peak RSS of its own.
void BM_AafReverbStemHalfHour(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("zk_aaf_reverb_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const int rate = 48000;
    const float seconds = 1800.0f;
    std::vector<Layer> layers(12);
    auto mix = std::make_unique<MixEngine>();
    mix->sampleRate = rate;
    PrepareMixEngine(*mix);
    SetEngineReverbSampleRate(*mix, rate);
    mix->reverbSettings.enabled = 1;
    mix->reverbSettings.sends[0] = 0.4f;
    mix->voicesReady = 1;
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        layer.name = "Clip";
        // Nothing is written at this path here; the audio of these clips is in the voices'
        // samples.
        layer.filepath = (folder / "clip.wav").string();
        layer.fmt = 1;
        // Clips start about 149.2 s apart and the last ends near 1,646 s, leaving long stretches
        // between them for the stem to cover.
        layer.startTime = float(i) * (seconds - 10.0f) / float(layers.size());
        layer.duration = 5.0f;
        layer.track = int32_t(i % 4);
        layer.eventIdx = -1;
        MixVoice voice;
        voice.layerIndex = int32_t(i);
        voice.startTime = layer.startTime;
        voice.duration = layer.duration;
        voice.frameCount = 5 * rate;
        voice.stereo = 1;
        // These voices hold real samples, since the reverb needs a signal. Twelve of them take
        // about 23 MB, small beside a whole stem file.
        std::vector<float> left(size_t(5 * rate)), right(size_t(5 * rate));
        for (int k = 0; k < 5 * rate; ++k) {
            left[size_t(k)] = 0.3f * float(std::sin(double(k) * 0.013));
            right[size_t(k)] = 0.3f * float(std::sin(double(k) * 0.011));
        }
        voice.samples = std::move(left);
        voice.samplesRight = std::move(right);
        mix->voices.push_back(std::move(voice));
    }
    AafExportInputs in;
    in.outputFolder = (folder / "out").string();
    in.layers = &layers;
    in.mix = mix.get();
    in.sampleRate = rate;
    in.busNames = {"FX"};
    in.exportWithHandles = false;
    in.totalDuration = seconds;
    in.exportReverbStem = true;
    in.reverb = &mix->reverbSettings;
    in.sessionName = "Bench";
    in.appVersion = "bench";
    bool ok = true;
    for (auto _ : state) {
        QuietStdout quiet;
        ok = ExportAAF(in) && ok;
        // Checks for the right-channel stem file as well, so an export that reports success
        // without producing it fails the benchmark. It has to come before the folder is removed.
        ok = fs::exists(folder / "out" / "Bench" / "Audio Files" / "Reverb.R.wav") && ok;
        state.PauseTiming();
        fs::remove_all(folder / "out");
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMB"] = double(usage.ru_maxrss) / 1024.0;
    if (!ok) state.SkipWithError("the export failed");
    fs::remove_all(folder);
}
BENCHMARK(BM_AafReverbStemHalfHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
