// Writing and reading back an AAF session of 2,000 clips on 64 tracks with fades, crossfades,
// clip gain and volume automation. Targets: writing under 1 s, reading back under 0.5 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "interchange/aaf_writer.h"

namespace fs = std::filesystem;

namespace {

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
        std::mt19937 rng(2026);
        std::vector<int64_t> trackEnd(64, 0);
        for (int i = 0; i < 2000; ++i) {
            int track = i % 64;
            int64_t length = 24000 + int64_t(rng() % 96000);
            // Every fourth clip overlaps its predecessor (a crossfade), the rest follow a gap.
            int64_t start = i % 4 == 3 && trackEnd[size_t(track)] > 12000 ? trackEnd[size_t(track)] - 6000
                                                                           : trackEnd[size_t(track)] + int64_t(rng() % 48000);
            trackEnd[size_t(track)] = start + length;
            r.essencePaths.push_back((folder / "Audio Files" / ("Clip " + std::to_string(i) + ".wav")).string());
            r.sourceNames.push_back("Clip " + std::to_string(i) + " ~ZK0123ABCD");
            r.clipStarts.push_back(start);
            r.clipLengths.push_back(length);
            r.clipSourceOffsets.push_back(4800);
            r.essenceLengths.push_back(length + 9600);
            r.clipTracks.push_back(track);
            r.fadeInLengths.push_back(480);
            r.fadeOutLengths.push_back(960);
            r.clipGains.push_back(i % 2 ? 0.5f + float(rng() % 100) / 100.0f : 1.0f);
            AafVolumeEnvelope env;
            env.enabled = i % 5 == 0;
            for (int k = 0; k < 64; ++k) env.points[k] = float(k) / 63.0f;
            r.volumeEnvelopes.push_back(env);
        }
        for (int t = 0; t < 64; ++t) r.trackNames.push_back("FX " + std::to_string(t + 1));
        for (int m = 0; m < 50; ++m) r.markers.push_back({int64_t(m) * 480000, "Marker " + std::to_string(m)});
    }
    ~BenchSession() { fs::remove_all(folder); }
};

BenchSession& Session()
{
    static BenchSession session;
    return session;
}

void BM_AafWriteSession(benchmark::State& state)
{
    BenchSession& b = Session();
    // The writer logs every overlap: its lines go to /dev/null while it runs.
    std::fflush(stdout);
    int saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    for (auto _ : state)
        if (!WriteAAFSharedSources(b.request)) state.SkipWithError("write failed");
    std::fflush(stdout);
    if (saved >= 0) ::dup2(saved, 1);
    if (saved >= 0) ::close(saved);
    if (null >= 0) ::close(null);
    state.counters["fileMB"] = double(fs::file_size(b.request.aafPath)) / 1e6;
    state.counters["targetMs"] = 1000;
}
BENCHMARK(BM_AafWriteSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AafReadSession(benchmark::State& state)
{
    BenchSession& b = Session();
    if (!fs::exists(b.request.aafPath)) WriteAAFSharedSources(b.request);
    size_t clips = 0;
    for (auto _ : state) {
        AafFile file;
        std::string error;
        if (!OpenAafFile(b.request.aafPath, &file, &error)) state.SkipWithError(error.c_str());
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

}  // namespace
