// The picture's heavy paths: the trace of a 2-minute 1080p H.264 clip with a 250-frame GOP
// (target: at least 10x real time on 8 cores; the counter xRealTime is 120 s / the trace's
// time), the stopped seek's latency on clips of many codecs and timings, and 60 minutes of reference audio decoded from AAC against the same audio read back
// from its cache file (target: the cache at least 10x faster; compare the two times).
//
//   build/bin/zk_bench --benchmark_filter=Picture
//
// The clip and the soundtrack are made once per run with ffmpeg in a temporary folder (the
// cache goes to a temporary state folder too) and removed at exit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "picture/frame_extraction.h"
#include "picture/picture_decoder.h"
#include "picture/ref_audio.h"
#include "picture/ref_audio_cache.h"
#include "picture/trace_detection.h"
#include "picture/trace_features.h"
#include "picture/numbered_clips.h"
#include "picture/video_player.h"

namespace fs = std::filesystem;

namespace {

struct Media {
    fs::path root;
    fs::path clip, soundtrack;
    bool clipMade = false, soundtrackMade = false;
    Media()
    {
        char pattern[] = "/tmp/zk_picture_bench_XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        clip = root / "clip.mp4";
        soundtrack = root / "soundtrack.m4a";
    }
    ~Media()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    bool Make(const fs::path& out, const std::string& args)
    {
        const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + out.string() + "'";
        return std::system(cmd.c_str()) == 0;
    }
    bool Clip()
    {
        if (!clipMade)
            clipMade = Make(clip, "-f lavfi -i \"testsrc2=s=1920x1080:r=25:d=120,format=yuv420p\" -c:v libx264 "
                                  "-preset ultrafast -g 250 -keyint_min 250 -sc_threshold 0");
        return clipMade;
    }
    bool Soundtrack()
    {
        if (!soundtrackMade)
            soundtrackMade = Make(soundtrack, "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=3600\" "
                                              "-ac 2 -c:a aac -b:a 128k");
        return soundtrackMade;
    }
};

Media& TheMedia()
{
    static Media media;
    return media;
}

const VideoDevice kNoTextures = {[](int, int) { return ImTextureID(0); }, nullptr, nullptr};

void OnFrame(int index, float time, const uint8_t* pixels, int width, int height, void* context)
{
    AnalyzeTraceFrame(*static_cast<TraceState*>(context), index, time, pixels, width, height);
}

void BM_PictureTrace2Min1080p(benchmark::State& state)
{
    if (!TheMedia().Clip()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    VideoPlayer player;
    InitVideoPlayer(player);
    player.device = &kNoTextures;
    if (!LoadVideo(player, TheMedia().clip.c_str())) {
        state.SkipWithError("clip did not open");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state) {
        TraceAnalysis result;
        TraceState trace(result);
        const auto start = std::chrono::steady_clock::now();
        PrepareTraceAnalysis(trace, player.durationSec, 10.0f);
        ExtractVideoFrames(ExtractSourceOf(player), 10.0f, 160, OnFrame, &trace, nullptr, nullptr);
        AnalyzeTrace(trace, TraceParams());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.events.data());
    }
    state.counters["xRealTime"] = player.durationSec / seconds;
    CloseVideo(player);
}
BENCHMARK(BM_PictureTrace2Min1080p)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

bool NoFreeSpace(const std::string&, uint64_t*) { return false; }

void BM_PictureRefAudio60MinDecoded(benchmark::State& state)
{
    if (!TheMedia().Soundtrack()) {
        state.SkipWithError("ffmpeg could not make the soundtrack");
        return;
    }
    auto* real = refAudioCacheFreeSpace;
    refAudioCacheFreeSpace = NoFreeSpace;  // decode only: nothing is written
    int64_t stamp = 1600000000;
    for (auto _ : state) {
        state.PauseTiming();
        struct timespec times[2] = {{0, UTIME_OMIT}, {stamp++, 0}};  // a new key: no cache hit
        utimensat(AT_FDCWD, TheMedia().soundtrack.c_str(), times, 0);
        state.ResumeTiming();
        std::atomic<bool> cancel{false};
        auto audio = LoadRefAudio(TheMedia().soundtrack.c_str(), nullptr, &cancel, nullptr);
        benchmark::DoNotOptimize(audio.get());
    }
    refAudioCacheFreeSpace = real;
}
BENCHMARK(BM_PictureRefAudio60MinDecoded)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PictureRefAudio60MinCached(benchmark::State& state)
{
    if (!TheMedia().Soundtrack()) {
        state.SkipWithError("ffmpeg could not make the soundtrack");
        return;
    }
    std::atomic<bool> cancel{false};
    if (!LoadRefAudio(TheMedia().soundtrack.c_str(), nullptr, &cancel, nullptr)) {  // decodes and writes the cache
        state.SkipWithError("no reference audio");
        return;
    }
    for (auto _ : state) {
        auto audio = LoadRefAudio(TheMedia().soundtrack.c_str(), nullptr, &cancel, nullptr);
        benchmark::DoNotOptimize(audio.get());
    }
}
BENCHMARK(BM_PictureRefAudio60MinCached)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The picture output's decoder on the 1080p H.264 clip (25 fps), Native (arg 0) and Draft (arg 1,
// halved on the CPU): frames per second against the clip's own rate. The GPU upload is left out.
void BM_PictureOutputDecode1080p(benchmark::State& state)
{
    if (!TheMedia().Clip()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const bool draft = state.range(0) == 1;
    const int frames = 500;
    for (auto _ : state) {
        PictureFrameFormat format;
        std::string error;
        PictureDecoderFF* dec = OpenPictureDecoderFF(TheMedia().clip.string(), format, error, draft);
        if (!dec) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<uint8_t> scaled[3];
        for (int i = 0; i < frames; ++i) {
            PictureDecodedFrame fr{};
            if (ReadPictureFrameFF(dec, fr) != 1) break;
            if (fr.cpuHalf)
                for (int p = 0; p < 3; ++p) {
                    int w = p ? (fr.width + 1) / 2 : fr.width, h = p ? (fr.height + 1) / 2 : fr.height;
                    DownscaleHalf(fr.planes[p], fr.strides[p], w, h, 1, (w + 1) / 2, (h + 1) / 2, scaled[p]);
                }
        }
        ClosePictureDecoderFF(dec);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PictureOutputDecode1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

// Seek latency with playback stopped: from the seek (a click, a typed timecode, a frame step) to
// the frame under the playhead in the video texture, on the clips whose frames carry their own
// number (libx264 with B frames and 50- and 250-frame GOPs, MPEG-4 Part 2 in AVI, a late-starting
// MP4, a variable-rate MKV, 23.976 and 29.97 fps). The UI thread is played by a loop that seeks
// and collects every millisecond, as the video area does every frame. 60 seeded frames per clip,
// every other one asked for while the one before is still decoding; counters median and worst in
// milliseconds (a UI frame, at most 17 ms at 60 Hz, comes on top before the screen shows it).
//
//   build/bin/zk_bench --benchmark_filter=PictureSeekLatency
void BM_PictureSeekLatency(benchmark::State& state)
{
    const zktest::NumberedClip& clip = zktest::kNumberedClips[state.range(0)];
    state.SetLabel(clip.name);
    const fs::path file = TheMedia().root / clip.file;
    if (!fs::exists(file) && !zktest::MakeNumberedClip(file, clip)) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const std::vector<double> times = zktest::NumberedFrameTimes(file);
    VideoPlayer player;
    if (times.empty() || !zktest::LoadTestVideo(player, file) || !ActivateLoadedVideo(player)) {
        state.SkipWithError("clip did not open");
        return;
    }
    auto shown = [&] {
        const auto& pictures = zktest::TestTextures().pictures;
        const auto picture = pictures.find(player.texture);
        if (picture == pictures.end()) return -1;
        return zktest::ReadBarCode([&](double fx, double fy) {
            return int(zktest::PixelAt(picture->second, player.width, int(fx * player.width), int(fy * player.height))[1]);
        });
    };
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies;
    uint32_t seed = 63;
    auto random = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (auto _ : state) {
        latencies.clear();
        for (int seek = 0; seek < 60; seek++) {
            const int frame = int(random(uint32_t(times.size())));
            const float target = player.startTime + float(times[size_t(frame)]);
            if (seek % 2 == 1) {  // a seek elsewhere, still decoding when the measured one comes
                SeekVideo(player, player.startTime + float(times[random(uint32_t(times.size()))]));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const auto start = Clock::now();
            bool right = false;
            while (!right && Clock::now() - start < std::chrono::seconds(5)) {
                SeekVideo(player, target);
                GetVideoTime(player);
                right = shown() == frame;
                if (!right) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            latencies.push_back(right ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : 5000.0);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["worst_ms"] = latencies.back();
    CloseVideo(player);
}
BENCHMARK(BM_PictureSeekLatency)->DenseRange(0, int(std::size(zktest::kNumberedClips)) - 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
