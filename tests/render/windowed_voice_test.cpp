// A fill too long to hold whole keeps a window of its audio around the playhead. Two engines play
// the same fill, one holding it whole and one as a window: the voices must carry the same chunks,
// overview, loudness and gains, the live mix must give the same samples after any seek (a loop is a
// seek back) once the residency pass has run, across the windows' edges and the voice's end, and
// the exported mixdown must be the same file.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/realtime_mix.h"
#include "audio/mix_engine.h"
#include "audio/spatial_format.h"
#include "audio/transport.h"
#include "audio/voice_residency.h"
#include "export/wav_export.h"
#include "export/export_rollback.h"
#include "interchange/aaf_export.h"
#include "ledger/print_recording.h"
#include "model/app_state.h"
#include "model/layer.h"
#include "model/track_layout.h"
#include "render/fill_render.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "render/source_cache.h"
#include "render/voice_feed.h"
#include "support/test_env.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr float kFillSeconds = 150.0f;
constexpr float kStart = 1.0f;

std::unique_ptr<MixEngine> NewEngine(float wholeVoiceLimit)
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = kRate;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, kRate);
    e->reverbSettings.enabled = 0;
    e->wholeVoiceLimit = wholeVoiceLimit;
    e->monitorFormat = 0;
    return e;
}

// Plays count frames from where the engine stands, with a residency pass every two device blocks
// (about a UI frame), each waiting for the windows it asked for unless racing, where the play goes
// on while the worker renders them (the mix far faster than real time).
// The monitor's channels: the stereo pair or a 5.1 layout (the multichannel mix).
std::vector<float> Play(MixEngine& e, const std::vector<Layer>& layers, int64_t count, bool passes, bool racing = false)
{
    const int channels = static_cast<int>(GetSpatialFormat(e.monitorFormat.load()).speakers.size());
    std::vector<float> out(static_cast<size_t>(count * channels));
    e.playing = 1;
    e.playFade = 1.0f;
    for (int64_t at = 0, blocks = 0; at < count; at += kBlock, ++blocks) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, count - at));
        AudioOutputCallback(e, out.data() + at * channels, channels, n);
        if (passes && blocks % 2 == 1) {
            UpdateVoiceResidency(e, layers, static_cast<int32_t>(layers.size()));
            if (!racing) WaitForVoiceWindows(e);
        }
    }
    return out;
}

std::vector<float> ReadFrames(const std::string& path, int& channels)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    channels = info.channels;
    return x;
}

// The file of one export kind (0 the mixdown, 1 the stems, 2 the tracks, 3 the voices' clips) in a
// layout (0 stereo); for the tracks, the format of the one track declared (2 5.1, 3 7.1).
std::string ExportKind(const std::vector<Layer>& layers, MixEngine& e, const std::string& folder, int kind,
                       int layout = 0, float diffuse = 0.0f)
{
    std::filesystem::create_directories(folder);
    WavExportRequest r;
    r.kind = kind;
    r.layout = kind == 2 ? 0 : layout;
    r.spatialDiffuse = diffuse;
    r.reverb = &e.reverbSettings;
    r.sessionName = "window";
    std::vector<ExportedFile> files;
    r.writtenFiles = &files;
    TrackLayout tracks;
    if (kind == 2) {
        tracks.busses[0].laneCount = 1;
        tracks.busses[0].trackGroupCount = 1;
        tracks.busses[0].trackGroups[0].n = 1;
        tracks.busses[0].trackGroups[0].fmt = layout;
    }
    const VoiceFeedScope feed(e, layers);
    if (ExportWAV(folder, layers, e, kRate, tracks, kStart + kFillSeconds + 0.5, r, -1.0, -1.0) <= 0 || files.empty())
        return "";
    return files[0].path;
}

// Both engines moved to one place, each after a residency pass and with its windows in.
void SeekBoth(MixEngine& whole, const std::vector<Layer>& wholeLayers, MixEngine& windowed,
              const std::vector<Layer>& windowLayers, double from)
{
    for (MixEngine* e : {&whole, &windowed}) {
        SetPlayPosition(*e, from);
        UpdateVoiceResidency(*e, e == &whole ? wholeLayers : windowLayers, 1);
        WaitForVoiceWindows(*e);
    }
}

// A window of `count` frames from `first`, rendered alone: frame for frame the whole voice's.
void ExpectWindowOfWholeVoice(MixEngine& engine, const Layer& layer, int64_t frames, int64_t first, int64_t count,
                              const MixVoice& whole)
{
    MixVoice win;
    ASSERT_TRUE(RenderVoiceWindow(engine, layer, kRate, frames, first, count, win));
    ASSERT_EQ(win.windowStart, first);
    ASSERT_EQ(win.frameCount, frames);
    ASSERT_EQ(win.samples.size(), static_cast<size_t>(std::min<int64_t>(count, frames - first)));
    ASSERT_EQ(win.stereo, whole.stereo);
    ASSERT_EQ(win.samplesRight.empty(), whole.samplesRight.empty());
    for (size_t i = 0; i < win.samples.size(); ++i) {
        ASSERT_EQ(win.samples[i], whole.samples[static_cast<size_t>(first) + i]) << i;
        if (!win.samplesRight.empty()) ASSERT_EQ(win.samplesRight[i], whole.samplesRight[static_cast<size_t>(first) + i]) << i;
    }
}

// The audio files of an AAF session of one engine's voices, sorted by name.
std::vector<std::vector<float>> AafEssence(const std::string& outputFolder, const std::vector<Layer>& layers,
                                           MixEngine& e, bool fromSource, float totalDuration, int declared = 0)
{
    AafExportInputs in;
    in.outputFolder = outputFolder;
    if (declared != 0) {
        in.declaredTracks[0].format = declared;
        in.spatialAmount = 0.4f;
    }
    in.layers = &layers;
    in.mix = &e;
    in.sampleRate = kRate;
    in.busNames = {"FX"};
    in.exportWithHandles = false;
    in.exportFillVirtual = fromSource;
    in.totalDuration = totalDuration;
    in.sessionName = "window";
    in.appVersion = "1.0";
    const VoiceFeedScope feed(e, layers);
    std::vector<std::vector<float>> essence;
    EXPECT_TRUE(ExportAAF(in)) << ExportFailureReason;
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(outputFolder + "/window/Audio Files", error))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        int channels = 0;
        essence.push_back(ReadFrames(path, channels));
    }
    return essence;
}

}  // namespace

TEST(VoiceWindow, AnHoursLongFillPlaysAndExportsAsItsWholeVoice)
{
    EmptySourceCache();
    // Half a second of stereo noise whose level and colour wander: a fill spliced from it.
    const std::string path = zkrender::WriteFloatWav("window_fill.wav", 2, kRate, kRate / 2, [](int c, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ (c * 97u + 5u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const float level = 0.3f + 0.25f * std::sin(i * 2.0f * 3.14159f / (kRate * 0.21f));
        return level * ((h & 0xFFFF) / 32768.0f - 1.0f);
    });
    Layer layer;
    layer.filepath = path;
    layer.procMode = 1;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.startTime = kStart;
    layer.duration = layer.sourceDuration = kFillSeconds;
    layer.track = 0;  // the tracks export's one track
    std::vector<Layer> wholeLayers{layer}, windowLayers{layer};
    auto whole = NewEngine(1.0e6f), windowed = NewEngine(60.0f);
    RenderLayerToVoice(*whole, wholeLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    RenderLayerToVoice(*windowed, windowLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(whole->voices.size(), 1u);
    ASSERT_EQ(windowed->voices.size(), 1u);
    whole->voicesReady = 1;
    windowed->voicesReady = 1;

    // The first render chose the same chunks; the window voice measured its whole length.
    const MixVoice& h = whole->voices[0];
    const MixVoice& w = windowed->voices[0];
    ASSERT_EQ(windowLayers[0].fillChunks, wholeLayers[0].fillChunks);
    ASSERT_GT(wholeLayers[0].fillChunks.size(), 100u);
    ASSERT_FALSE(h.windowed);
    ASSERT_TRUE(w.windowed);
    EXPECT_EQ(w.frameCount, h.frameCount);
    EXPECT_EQ(w.samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
    EXPECT_EQ(w.samplesRight.size(), w.samples.size());
    EXPECT_TRUE(VoiceOverviewValues(w) == VoiceOverviewValues(h));
    EXPECT_EQ(w.peak, h.peak);
    EXPECT_EQ(w.loudness, h.loudness);
    EXPECT_EQ(w.normGain, h.normGain);
    EXPECT_EQ(w.gain, h.gain);
    EXPECT_EQ(w.segments, h.segments);
    EXPECT_EQ(w.spliceCount, h.spliceCount);
    for (size_t i = 0; i < w.samples.size(); ++i)
        ASSERT_EQ(w.samples[i], h.samples[static_cast<size_t>(w.windowStart) + i]) << i;

    // A seek without a residency pass after it: the window does not reach there, and the voice
    // plays silence, never other frames.
    SetPlayPosition(*windowed, kStart + 100.0);
    for (float x : Play(*windowed, windowLayers, kBlock * 4, false)) ASSERT_EQ(x, 0.0f);

    // Seeks (loops are seeks back) and plays, each after a pass: the same samples as the whole
    // voice, across the window's edges (a 40 s play moves it) and the voice's end.
    std::mt19937 rng(20261214u);
    struct Segment {
        double from, seconds;
    };
    std::vector<Segment> segments = {{0.0, 2.0}, {kStart + 3.0, 40.0}, {kStart + kFillSeconds - 1.0, 1.5},
                                     {kStart + 60.0 - 0.2, 1.0}, {kStart + 3.0, 1.0}, {kStart + 90.0, 40.0}};
    for (int k = 0; k < 8; ++k)
        segments.push_back({std::uniform_real_distribution<double>(0.0, kStart + kFillSeconds)(rng),
                            std::uniform_real_distribution<double>(0.2, 3.0)(rng)});
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        const int format = k % 3 == 2 ? 1 : 0;  // every third on the 5.1 monitor
        whole->monitorFormat = format;
        windowed->monitorFormat = format;
        SCOPED_TRACE(testing::Message() << "from " << s.from << " s for " << s.seconds << " s, format " << format);
        for (MixEngine* e : {whole.get(), windowed.get()}) {
            SetPlayPosition(*e, s.from);
            UpdateVoiceResidency(*e, e == whole.get() ? wholeLayers : windowLayers, 1);
            WaitForVoiceWindows(*e);
        }
        const int64_t count = static_cast<int64_t>(s.seconds * kRate);
        const std::vector<float> heard = Play(*whole, wholeLayers, count, true);
        const std::vector<float> played = Play(*windowed, windowLayers, count, true);
        ASSERT_EQ(played.size(), heard.size());
        for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(played[i], heard[i]) << "sample " << i;
        EXPECT_LE(windowed->voices[0].samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
        if (s.from > kStart && s.from < kStart + kFillSeconds - 0.5) {
            float loudest = 0.0f;
            for (float x : heard) loudest = std::max(loudest, std::fabs(x));
            EXPECT_GT(loudest, 0.01f);  // the voice was heard
        }
    }
    EXPECT_GT(windowed->restores.load(), 10u);  // windows rendered after seeks and while playing on

    // Windows handed over while the mix plays on, far faster than real time: a window comes late
    // and the mix plays silence meanwhile, but never another frame (its samples and its start
    // change together).
    for (double from : {kStart + 2.0, kStart + 55.0}) {
        SCOPED_TRACE(testing::Message() << "racing from " << from);
        whole->monitorFormat = 0;
        windowed->monitorFormat = 0;
        SeekBoth(*whole, wholeLayers, *windowed, windowLayers, from);
        const int64_t count = static_cast<int64_t>(70.0 * kRate);
        const std::vector<float> heard = Play(*whole, wholeLayers, count, true);
        const std::vector<float> played = Play(*windowed, windowLayers, count, true, true);
        ASSERT_EQ(played.size(), heard.size());
        size_t same = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
            if (played[i] != 0.0f) ASSERT_EQ(played[i], heard[i]) << "sample " << i;
            same += played[i] == heard[i] ? 1 : 0;
        }
        EXPECT_GT(same, heard.size() / 2);
        WaitForVoiceWindows(*windowed);
    }
    whole->playing = 0;
    windowed->playing = 0;
    whole->monitorFormat = 0;
    windowed->monitorFormat = 0;

    // Far from the playhead the window goes; back near it a window returns, never the whole voice.
    SetPlayPosition(*windowed, kStart + kFillSeconds + 40.0);
    UpdateVoiceResidency(*windowed, windowLayers, 1);
    EXPECT_TRUE(windowed->voices[0].evicted);
    EXPECT_TRUE(windowed->voices[0].samples.empty());
    SetPlayPosition(*windowed, kStart + 70.0);
    UpdateVoiceResidency(*windowed, windowLayers, 1);
    WaitForVoiceWindows(*windowed);
    const MixVoice& back = windowed->voices[0];
    EXPECT_FALSE(back.evicted);
    ASSERT_TRUE(back.windowed);
    EXPECT_EQ(back.samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
    EXPECT_NEAR(static_cast<double>(back.windowStart), (70.0 - kVoiceWindowLead) * kRate, 2.0);
    for (size_t i = 0; i < back.samples.size(); i += 7)
        ASSERT_EQ(back.samplesRight[i], h.samplesRight[static_cast<size_t>(back.windowStart) + i]) << i;

    // The mixdown and the clip: the window voice is read a window at a time, never whole.
    for (int kind : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "export kind " << kind);
        const std::string folder = (zkrender::RenderScratch() / ("window_export" + std::to_string(kind))).string();
        const std::string wholeFile = ExportKind(wholeLayers, *whole, folder + "/whole", kind);
        const std::string windowFile = ExportKind(windowLayers, *windowed, folder + "/windowed", kind);
        ASSERT_FALSE(wholeFile.empty());
        ASSERT_FALSE(windowFile.empty());
        EXPECT_GT(GetVoiceFeedStats().windows, 1u);
        EXPECT_LT(GetVoiceFeedStats().peakHeldBytes, static_cast<uint64_t>(VoiceWindowFrames(kRate)) * 2 * sizeof(float) * 2);
        int wholeChannels = 0, windowChannels = 0;
        const std::vector<float> a = ReadFrames(wholeFile, wholeChannels), b = ReadFrames(windowFile, windowChannels);
        ASSERT_EQ(wholeChannels, 2);
        ASSERT_EQ(windowChannels, 2);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), static_cast<size_t>(kRate * kFillSeconds) * 2);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "frame " << i / 2;
    }

    // The speaker layouts' mixdown, stems and tracks, the reverb on and off, and the stereo mixdown
    // with the voice's reverb send, rendered whole (a short range) and a block at a time (a range
    // past the budget): the same files, the window voice read a window at a time on every path,
    // never whole.
    struct SpeakerCase {
        int kind, layout;
        bool reverb, streamed;
        float diffuse;
        bool byHand;  // only with the long walks: the others cover its paths in CI
    };
    const SpeakerCase speakerCases[] = {
        {0, 2, true, false, 0.3f, false}, {0, 1, true, true, 0.3f, false},   {2, 2, false, true, 0.0f, false},
        {0, 0, true, false, 0.0f, false}, {0, 0, true, true, 0.0f, false},   {0, 1, false, false, 0.0f, true},
        {0, 2, false, true, 0.0f, true},  {1, 1, true, true, 0.0f, true},    {1, 2, false, false, 0.3f, true},
        {2, 3, false, false, 0.0f, true}};
    for (const SpeakerCase& sc : speakerCases) {
        if (sc.byHand && !zktest::LongWalksWanted()) continue;
        SCOPED_TRACE(testing::Message() << "kind " << sc.kind << " layout " << sc.layout << " reverb " << sc.reverb
                                        << (sc.streamed ? " streamed" : " whole") << " diffuse " << sc.diffuse);
        for (MixEngine* e : {whole.get(), windowed.get()}) {
            e->reverbSettings.enabled = sc.reverb ? 1 : 0;
            e->reverbSettings.sends[0] = 0.4f;
            e->audioBudget = sc.streamed ? (16u << 20) : (64ull << 30);
        }
        const std::string folder = (zkrender::RenderScratch() /
                                    ("window_speakers" + std::to_string(sc.kind) + std::to_string(sc.layout) +
                                     std::to_string(sc.reverb) + std::to_string(sc.streamed)))
                                       .string();
        const std::string wholeFile = ExportKind(wholeLayers, *whole, folder + "/whole", sc.kind, sc.layout, sc.diffuse);
        const std::string windowFile =
            ExportKind(windowLayers, *windowed, folder + "/windowed", sc.kind, sc.layout, sc.diffuse);
        ASSERT_FALSE(wholeFile.empty());
        ASSERT_FALSE(windowFile.empty());
        EXPECT_GT(GetVoiceFeedStats().windows, 1u);
        EXPECT_LT(GetVoiceFeedStats().peakHeldBytes, static_cast<uint64_t>(VoiceWindowFrames(kRate)) * 2 * sizeof(float) * 2);
        int wholeChannels = 0, windowChannels = 0;
        const std::vector<float> a = ReadFrames(wholeFile, wholeChannels), b = ReadFrames(windowFile, windowChannels);
        const int speakers = sc.kind == 2 ? FormatChannelCount(sc.layout)
                                          : static_cast<int>(GetSpatialFormat(sc.layout).speakers.size());
        ASSERT_EQ(wholeChannels, speakers);
        ASSERT_EQ(windowChannels, speakers);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), static_cast<size_t>(kRate * kFillSeconds) * speakers);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "frame " << i / speakers << " channel " << i % speakers;
    }
    for (MixEngine* e : {whole.get(), windowed.get()}) {
        e->reverbSettings.enabled = 0;
        e->audioBudget = 0;
    }
}

// A long fill with an equaliser is held as a window too: the equaliser runs from the fill's first
// frame and each window starts from its state there. Windows anywhere (at and beside the edges of
// the measuring walk's blocks, at both ends, asked for late first, of a fill never measured) are the
// whole voice's frames; its measures, its play and its mixdown are the whole voice's.
TEST(VoiceWindow, AnEqualisedLongFillIsHeldAsAWindowOfItsWholeVoice)
{
    EmptySourceCache();
    const std::string path = zkrender::WriteFloatWav("window_eq_fill.wav", 2, kRate, kRate / 2, [](int c, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2246822519u ^ (c * 131u + 7u);
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        const float t = static_cast<float>(i) / kRate;
        return 0.25f * ((h & 0xFFFF) / 32768.0f - 1.0f) + 0.3f * std::sin(2.0f * 3.14159f * (90.0f + 40.0f * c) * t);
    });
    Layer layer;
    layer.filepath = path;
    layer.procMode = 1;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.startTime = kStart;
    layer.duration = layer.sourceDuration = kFillSeconds;
    layer.hasEqGains = 1;
    const float gains[5] = {1.6f, 0.6f, 1.3f, 0.4f, 1.2f};
    std::copy(gains, gains + 5, layer.eqGains);
    std::vector<Layer> wholeLayers{layer}, windowLayers{layer};
    auto whole = NewEngine(1.0e6f), windowed = NewEngine(60.0f);
    RenderLayerToVoice(*whole, wholeLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    RenderLayerToVoice(*windowed, windowLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(whole->voices.size(), 1u);
    ASSERT_EQ(windowed->voices.size(), 1u);
    whole->voicesReady = 1;
    windowed->voicesReady = 1;
    const MixVoice& h = whole->voices[0];
    const MixVoice& w = windowed->voices[0];
    ASSERT_EQ(windowLayers[0].fillChunks, wholeLayers[0].fillChunks);
    ASSERT_FALSE(h.windowed);
    ASSERT_TRUE(w.windowed);
    ASSERT_EQ(w.frameCount, h.frameCount);
    EXPECT_TRUE(VoiceOverviewValues(w) == VoiceOverviewValues(h));
    EXPECT_EQ(w.peak, h.peak);
    EXPECT_EQ(w.loudness, h.loudness);
    EXPECT_EQ(w.normGain, h.normGain);
    EXPECT_EQ(w.gain, h.gain);
    ASSERT_EQ(w.samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
    for (size_t i = 0; i < w.samples.size(); ++i) {
        ASSERT_EQ(w.samples[i], h.samples[static_cast<size_t>(w.windowStart) + i]) << i;
        ASSERT_EQ(w.samplesRight[i], h.samplesRight[static_cast<size_t>(w.windowStart) + i]) << i;
    }

    // Windows anywhere, of the measured fill and of one never measured (other gains: the walk
    // starts at the first frame), asked for late first.
    constexpr int64_t kWalkBlock = int64_t(1) << 18;
    const int64_t frames = h.frameCount;
    std::vector<int64_t> firsts = {frames - 1, frames - 3000, 5 * kWalkBlock + 1, 3 * kWalkBlock, 3 * kWalkBlock - 1,
                                   kWalkBlock - 700, 0};
    std::mt19937 rng(69u);
    for (int k = 0; k < 6; ++k) firsts.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1)(rng));
    Layer other = windowLayers[0];
    other.eqGains[1] = 1.5f;
    other.eqGains[4] = 0.5f;
    MixVoice otherWhole;
    ASSERT_TRUE(ReplayFillChunks(other, kRate, otherWhole, nullptr, nullptr, false, -1.0f));
    for (VoiceChannel* channel : {&otherWhole.samples, &otherWhole.samplesRight}) {
        std::vector<float> frames = channel->Frames();
        ApplyFiveBandEq(frames.data(), static_cast<int>(frames.size()), kRate, other.eqGains);
        *channel = std::move(frames);
    }
    ASSERT_EQ(otherWhole.frameCount, frames);
    for (int pass = 0; pass < 2; ++pass) {
        const Layer& l = pass == 0 ? windowLayers[0] : other;
        const MixVoice& reference = pass == 0 ? h : otherWhole;
        for (int64_t first : firsts) {
            SCOPED_TRACE(testing::Message() << (pass == 0 ? "measured" : "never measured") << ", window at " << first);
            ExpectWindowOfWholeVoice(*windowed, l, frames, first, 20000, reference);
            if (HasFatalFailure()) return;
        }
    }

    // Seeks and plays across the windows' edges, each after a residency pass.
    for (double from : {kStart + 3.0, kStart + 100.0, kStart + kFillSeconds - 1.0}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        SeekBoth(*whole, wholeLayers, *windowed, windowLayers, from);
        const int64_t count = static_cast<int64_t>(std::min(45.0, kStart + kFillSeconds + 0.5 - from) * kRate);
        const std::vector<float> heard = Play(*whole, wholeLayers, count, true);
        const std::vector<float> played = Play(*windowed, windowLayers, count, true);
        ASSERT_EQ(played.size(), heard.size());
        for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(played[i], heard[i]) << "sample " << i;
    }
    whole->playing = 0;
    windowed->playing = 0;

    // The mixdown, read a window at a time: the same file.
    const std::string folder = (zkrender::RenderScratch() / "window_eq_export").string();
    const std::string wholeFile = ExportKind(wholeLayers, *whole, folder + "/whole", 0);
    const std::string windowFile = ExportKind(windowLayers, *windowed, folder + "/windowed", 0);
    ASSERT_FALSE(wholeFile.empty());
    ASSERT_FALSE(windowFile.empty());
    EXPECT_GT(GetVoiceFeedStats().windows, 1u);
    int wholeChannels = 0, windowChannels = 0;
    const std::vector<float> a = ReadFrames(wholeFile, wholeChannels), b = ReadFrames(windowFile, windowChannels);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), static_cast<size_t>(kRate * kFillSeconds) * 2);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "frame " << i / 2;

    // The AAF session: the fill cut from its source, and its render as one clip (replayed whole
    // with its equaliser for the clip alone): the same essence as the whole voice's.
    for (bool fromSource : {true, false}) {
        SCOPED_TRACE(fromSource ? "AAF, fill from its source" : "AAF, the fill's render");
        std::vector<std::vector<float>> essence[2];
        for (int k = 0; k < 2; ++k)
            essence[k] = AafEssence(folder + "/aaf" + std::to_string(k) + std::to_string(fromSource),
                                    k == 0 ? wholeLayers : windowLayers, k == 0 ? *whole : *windowed, fromSource,
                                    kStart + kFillSeconds + 0.5f);
        ASSERT_EQ(essence[0].size(), essence[1].size());
        ASSERT_GE(essence[0].size(), 2u);
        for (size_t f = 0; f < essence[0].size(); ++f) {
            ASSERT_GT(essence[0][f].size(), static_cast<size_t>(kRate / 4));
            EXPECT_TRUE(essence[0][f] == essence[1][f]) << "file " << f;
        }
    }
}

// A long pitched fill is held as a window too: each window replays the (equalised) fill around
// its frames' planned positions and resamples it as the whole voice is. Up and down, with and
// without the equaliser, from sources at other rates than the engine's: its measures, windows
// anywhere (beside the measuring walk's block edges, at both ends, of a fill never measured),
// seeks and plays, the mixdown and the AAF session's essence are the whole voice's.
TEST(VoiceWindow, APitchedLongFillIsHeldAsAWindowOfItsWholeVoice)
{
    struct PitchCase {
        const char* name;
        float pitch;
        bool eq;
        int sourceRate;
        bool exports;  // the mixdown and the AAF session too (each path is the same for every case)
    };
    const PitchCase cases[] = {
        {"up 2, 48 kHz", 2.0f, false, 48000, true},
        {"down 3 with eq, 44.1 kHz", -3.0f, true, 44100, true},
        {"up 7 with eq, 96 kHz", 7.0f, true, 96000, false},
        {"down 5.5, 22.05 kHz", -5.5f, false, 22050, false},
    };
    constexpr float kSeconds = 100.0f;
    constexpr int64_t kWalkBlock = int64_t(1) << 18;
    for (const PitchCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        EmptySourceCache();
        const int sourceRate = pc.sourceRate;
        const std::string path = zkrender::WriteFloatWav(
            std::string("window_pitch_") + std::to_string(sourceRate) + ".wav", 2, sourceRate, sourceRate * 3 / 5,
            [sourceRate](int c, long i) {
                uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ (c * 61u + 3u);
                h ^= h >> 14;
                h *= 0x85ebca6bu;
                h ^= h >> 13;
                const float t = static_cast<float>(i) / sourceRate;
                return 0.2f * ((h & 0xFFFF) / 32768.0f - 1.0f) +
                       0.3f * std::sin(2.0f * 3.14159f * (150.0f + 60.0f * c) * t) * (0.6f + 0.4f * std::sin(t * 11.0f));
            });
        Layer layer;
        layer.filepath = path;
        layer.procMode = 1;
        layer.fmt = 1;
        layer.weight = 0.5f;
        layer.startTime = kStart;
        layer.duration = layer.sourceDuration = kSeconds;
        layer.pitchShift = pc.pitch;
        layer.track = 0;  // the AAF session's declared track
        if (pc.eq) {
            layer.hasEqGains = 1;
            const float gains[5] = {1.5f, 0.7f, 1.3f, 0.45f, 1.15f};
            std::copy(gains, gains + 5, layer.eqGains);
        }
        std::vector<Layer> wholeLayers{layer}, windowLayers{layer};
        auto whole = NewEngine(1.0e6f), windowed = NewEngine(60.0f);
        RenderLayerToVoice(*whole, wholeLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        RenderLayerToVoice(*windowed, windowLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(whole->voices.size(), 1u);
        ASSERT_EQ(windowed->voices.size(), 1u);
        whole->voicesReady = 1;
        windowed->voicesReady = 1;
        const MixVoice& h = whole->voices[0];
        const MixVoice& w = windowed->voices[0];
        ASSERT_EQ(windowLayers[0].fillChunks, wholeLayers[0].fillChunks);
        ASSERT_FALSE(h.windowed);
        ASSERT_TRUE(w.windowed) << "held whole";
        EXPECT_FALSE(w.overBudget);
        ASSERT_EQ(w.frameCount, h.frameCount);
        ASSERT_EQ(static_cast<size_t>(h.frameCount), h.samples.size());
        ASSERT_EQ(FillVoiceShapeOf(windowLayers[0], kRate).frames, h.frameCount);
        EXPECT_EQ(w.duration, h.duration);
        EXPECT_TRUE(VoiceOverviewValues(w) == VoiceOverviewValues(h));
        EXPECT_EQ(w.peak, h.peak);
        EXPECT_EQ(w.loudness, h.loudness);
        EXPECT_EQ(w.normGain, h.normGain);
        EXPECT_EQ(w.gain, h.gain);
        ASSERT_EQ(w.samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
        for (size_t i = 0; i < w.samples.size(); ++i) {
            ASSERT_EQ(w.samples[i], h.samples[static_cast<size_t>(w.windowStart) + i]) << i;
            ASSERT_EQ(w.samplesRight[i], h.samplesRight[static_cast<size_t>(w.windowStart) + i]) << i;
        }

        // Seeded windows of the measured fill and of one never measured (other gains or none:
        // its equaliser walks from the first frame), the edges of the fill's walk blocks mapped
        // to the voice's frames among them; the reference is the offline whole render.
        const int64_t frames = h.frameCount;
        const double step = std::pow(2.0, static_cast<double>(pc.pitch) / 12.0);
        std::vector<int64_t> firsts = {0, frames - 1, frames - 2500};
        for (int64_t k : {1, 3, 5})
            for (int64_t d : {-9, -1, 0, 1, 8})
                firsts.push_back(std::clamp<int64_t>(static_cast<int64_t>(k * kWalkBlock / step) + d, 0, frames - 1));
        std::mt19937 rng(6900u + static_cast<uint32_t>(sourceRate));
        for (int k = 0; k < 12; ++k) firsts.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1)(rng));
        Layer other = windowLayers[0];
        other.hasEqGains = 1;
        const float otherGains[5] = {0.6f, 1.4f, 0.9f, 1.6f, 0.5f};
        std::copy(otherGains, otherGains + 5, other.eqGains);
        MixVoice otherWhole;
        RenderLayerOffline(*whole, otherWhole, other, kRate, false);
        ASSERT_EQ(otherWhole.frameCount, frames);
        for (int pass = 0; pass < 2; ++pass) {
            const Layer& l = pass == 0 ? windowLayers[0] : other;
            const MixVoice& reference = pass == 0 ? h : otherWhole;
            for (int64_t first : firsts) {
                const int64_t count = std::uniform_int_distribution<int64_t>(1, 30000)(rng);
                SCOPED_TRACE(testing::Message() << (pass == 0 ? "measured" : "never measured") << ", window at "
                                                << first << " for " << count);
                ExpectWindowOfWholeVoice(*windowed, l, frames, first, count, reference);
                if (HasFatalFailure()) return;
            }
        }

        // Seeks and plays across the windows' edges and the voice's end, each after a pass.
        for (double from : {kStart + 2.0, kStart + 57.0, kStart + kSeconds - 1.5}) {
            SCOPED_TRACE(testing::Message() << "from " << from);
            SeekBoth(*whole, wholeLayers, *windowed, windowLayers, from);
            const int64_t count = static_cast<int64_t>(std::min(40.0, kStart + kSeconds + 0.5 - from) * kRate);
            const std::vector<float> heard = Play(*whole, wholeLayers, count, true);
            const std::vector<float> played = Play(*windowed, windowLayers, count, true);
            ASSERT_EQ(played.size(), heard.size());
            float loudest = 0.0f;
            for (size_t i = 0; i < heard.size(); ++i) {
                ASSERT_EQ(played[i], heard[i]) << "sample " << i;
                loudest = std::max(loudest, std::fabs(heard[i]));
            }
            EXPECT_GT(loudest, 0.01f);
        }
        whole->playing = 0;
        windowed->playing = 0;
        EXPECT_LE(windowed->voices[0].samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
        if (!pc.exports) continue;

        // The mixdown, read a window at a time: the same file.
        const std::string folder =
            (zkrender::RenderScratch() / ("window_pitch_export" + std::to_string(sourceRate))).string();
        const std::string wholeFile = ExportKind(wholeLayers, *whole, folder + "/whole", 0);
        const std::string windowFile = ExportKind(windowLayers, *windowed, folder + "/windowed", 0);
        ASSERT_FALSE(wholeFile.empty());
        ASSERT_FALSE(windowFile.empty());
        EXPECT_GT(GetVoiceFeedStats().windows, 1u);
        int wholeChannels = 0, windowChannels = 0;
        const std::vector<float> a = ReadFrames(wholeFile, wholeChannels), b = ReadFrames(windowFile, windowChannels);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), static_cast<size_t>(kRate * (kSeconds - 1.0f)) * 2);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "frame " << i / 2;

        // The AAF session: the fill cut from its source, its render as one clip (written a window
        // at a time), and spread over a declared 5.1 or 7.1 track's speakers.
        struct AafCase {
            bool fromSource;
            int declared;  // 0 none, 2 5.1, 3 7.1
        };
        const bool firstCase = &pc == &cases[0];  // 5.1 from the source there, 7.1 from the render after
        for (const AafCase ac : {AafCase{true, 0}, AafCase{false, 0}, AafCase{firstCase, firstCase ? 2 : 3}}) {
            const bool fromSource = ac.fromSource;
            SCOPED_TRACE(testing::Message() << (fromSource ? "AAF, fill from its source" : "AAF, the fill's render")
                                            << ", declared format " << ac.declared);
            std::vector<std::vector<float>> essence[2];
            for (int k = 0; k < 2; ++k)
                essence[k] = AafEssence(
                    folder + "/aaf" + std::to_string(k) + std::to_string(fromSource) + std::to_string(ac.declared),
                    k == 0 ? wholeLayers : windowLayers, k == 0 ? *whole : *windowed, fromSource,
                    kStart + kSeconds + 0.5f, ac.declared);
            ASSERT_EQ(essence[0].size(), essence[1].size());
            ASSERT_GE(essence[0].size(), ac.declared == 2 ? 6u : ac.declared == 3 ? 8u : 2u);
            for (size_t f = 0; f < essence[0].size(); ++f) {
                ASSERT_GT(essence[0][f].size(), static_cast<size_t>(kRate / 4));
                EXPECT_TRUE(essence[0][f] == essence[1][f]) << "file " << f;
            }
        }
    }
}

// A clip of minutes (a film's ambience) keeps a window of its whole render around the playhead,
// its equaliser and pitch shift run over the whole voice first: its measures, its windows at and
// beside their edges, its play after seeks across them, and its exports are the whole clip's.
TEST(VoiceWindow, ALongClipPlaysAndExportsAsItsWholeClip)
{
    EmptySourceCache();
    constexpr float kClipSeconds = 140.0f, kOffset = 0.5f;
    const auto noise = [](int rate) {
        return [rate](int c, long i) {
            uint32_t h = static_cast<uint32_t>(i) * 2246822519u ^ (c * 131u + 7u);
            h ^= h >> 15;
            h *= 0x2c1b3c6du;
            h ^= h >> 12;
            const float level = 0.3f + 0.25f * std::sin(i * 2.0f * 3.14159f / (rate * 7.3f));
            return level * ((h & 0xFFFF) / 32768.0f - 1.0f);
        };
    };
    const std::string path = zkrender::WriteFloatWav("window_clip.wav", 2, kRate,
                                                     static_cast<long>((kClipSeconds + 1.0f) * kRate), noise(kRate));
    // A library's usual take: 16-bit at 44.1 kHz, converted to the render rate as it is read.
    const std::string take = (zkrender::RenderScratch() / "window_clip_44k.wav").string();
    {
        constexpr int kTakeRate = 44100;
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kTakeRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(take.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        const auto sample = noise(kTakeRate);
        std::vector<float> frames(static_cast<size_t>((kClipSeconds + 1.0f) * kTakeRate) * 2);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = sample(static_cast<int>(i % 2), static_cast<long>(i / 2));
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
        sf_close(f);
    }
    struct ClipCase {
        const char* name;
        bool equalised;
        float pitch;
        const std::string* source = nullptr;  // the float WAV at the render rate when null
        bool stereo = true;
    };
    const ClipCase cases[] = {{"plain", false, 0.0f},
                              {"equalised and pitched", true, 2.0f},
                              {"a 16-bit 44.1 kHz take as mono, equalised and pitched down", true, -1.5f, &take, false}};
    for (const ClipCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        Layer layer;
        layer.filepath = cc.source ? *cc.source : path;
        layer.procMode = 0;
        layer.fmt = cc.stereo ? 1 : 0;
        layer.weight = 0.5f;
        layer.startTime = kStart;
        layer.sourceOffset = kOffset;
        layer.duration = layer.sourceDuration = kClipSeconds;
        layer.track = 0;
        layer.pitchShift = cc.pitch;
        if (cc.equalised) {
            const float gains[5] = {1.6f, 0.7f, 1.2f, 0.5f, 1.4f};
            layer.hasEqGains = 1;
            std::copy(gains, gains + 5, layer.eqGains);
        }
        std::vector<Layer> wholeLayers{layer}, windowLayers{layer};
        auto whole = NewEngine(1.0e6f), windowed = NewEngine(1.0e6f);
        whole->wholeClipLimit = 1.0e6f;
        RenderLayerToVoice(*whole, wholeLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        RenderLayerToVoice(*windowed, windowLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(whole->voices.size(), 1u);
        ASSERT_EQ(windowed->voices.size(), 1u);
        whole->voicesReady = 1;
        windowed->voicesReady = 1;

        const MixVoice& h = whole->voices[0];
        const MixVoice& w = windowed->voices[0];
        ASSERT_FALSE(h.windowed);
        ASSERT_TRUE(w.windowed);
        ASSERT_EQ(w.frameCount, h.frameCount);
        ASSERT_GT(h.frameCount, static_cast<int32_t>(kRate * 100));
        EXPECT_EQ(w.samples.size(), static_cast<size_t>(VoiceWindowFrames(kRate)));
        EXPECT_EQ(w.duration, h.duration);
        EXPECT_TRUE(VoiceOverviewValues(w) == VoiceOverviewValues(h));
        EXPECT_EQ(w.peak, h.peak);
        EXPECT_EQ(w.loudness, h.loudness);
        EXPECT_EQ(w.normGain, h.normGain);
        EXPECT_EQ(w.gain, h.gain);

        // Windows rendered alone, at both ends and about where a window ends and the next begins.
        const int64_t frames = h.frameCount, span = VoiceWindowFrames(kRate);
        for (int64_t first : {int64_t(0), span - 1, span, span + 1, frames - span / 2, frames - 1})
            ExpectWindowOfWholeVoice(*windowed, windowLayers[0], frames, first, span, h);
        if (cc.equalised) {
            // And of a clip never rendered before (other gains): the first window, near the end,
            // runs the equaliser from the section's start; those after start from where it passed.
            Layer other = windowLayers[0];
            other.eqGains[1] = 1.5f;
            other.eqGains[4] = 0.5f;
            auto reference = NewEngine(1.0e6f);
            reference->wholeClipLimit = 1.0e6f;
            RenderLayerToVoice(*reference, other, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
            ASSERT_EQ(reference->voices.size(), 1u);
            ASSERT_EQ(reference->voices[0].frameCount, frames);
            for (int64_t first : {frames - span / 3, span / 2, frames / 2 + 12345})
                ExpectWindowOfWholeVoice(*windowed, other, frames, first, span / 4, reference->voices[0]);
        }

        // Seeks and plays, each after a pass: across the first window's end, seeded places, loops back.
        std::mt19937 rng(20261216u);
        std::vector<std::pair<double, double>> segments = {
            {kStart + 50.0, 30.0}, {kStart + kVoiceWindowSeconds - kVoiceWindowLead - 0.3, 1.0},
            {kStart + h.duration - 1.0, 2.0}, {kStart + 1.0, 45.0}};
        for (int k = 0; k < 6; ++k)
            segments.push_back({std::uniform_real_distribution<double>(0.0, kStart + h.duration)(rng),
                                std::uniform_real_distribution<double>(0.5, 3.0)(rng)});
        for (const auto& [from, seconds] : segments) {
            SCOPED_TRACE(testing::Message() << "from " << from << " s for " << seconds << " s");
            SeekBoth(*whole, wholeLayers, *windowed, windowLayers, from);
            const int64_t count = static_cast<int64_t>(seconds * kRate);
            const std::vector<float> heard = Play(*whole, wholeLayers, count, true);
            const std::vector<float> played = Play(*windowed, windowLayers, count, true);
            ASSERT_EQ(played.size(), heard.size());
            for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(played[i], heard[i]) << "sample " << i;
            EXPECT_LE(windowed->voices[0].samples.size(), static_cast<size_t>(span));
        }
        EXPECT_GT(windowed->restores.load(), 2u);
        whole->playing = 0;
        windowed->playing = 0;

        // Released far away, a window comes back near the playhead, never the whole clip.
        SetPlayPosition(*windowed, kStart + h.duration + 40.0);
        UpdateVoiceResidency(*windowed, windowLayers, 1);
        EXPECT_TRUE(windowed->voices[0].evicted);
        SetPlayPosition(*windowed, kStart + 70.0);
        UpdateVoiceResidency(*windowed, windowLayers, 1);
        WaitForVoiceWindows(*windowed);
        ASSERT_TRUE(windowed->voices[0].windowed);
        ASSERT_FALSE(windowed->voices[0].evicted);
        EXPECT_EQ(windowed->voices[0].samples.size(),
                  static_cast<size_t>(std::min(span, frames - windowed->voices[0].windowStart)));

        // The mixdown in stereo and 5.1, and the voice's clip: the same files.
        const std::pair<int, int> exports[] = {{0, 0}, {0, 2}, {3, 0}};
        for (const auto& [kind, layout] : exports) {
            SCOPED_TRACE(testing::Message() << "export kind " << kind << " layout " << layout);
            const std::string folder = (zkrender::RenderScratch() / ("clip_export" + std::to_string(&cc - cases) +
                                                                     std::to_string(kind) + std::to_string(layout)))
                                           .string();
            const std::string wholeFile = ExportKind(wholeLayers, *whole, folder + "/whole", kind, layout);
            const std::string windowFile = ExportKind(windowLayers, *windowed, folder + "/windowed", kind, layout);
            ASSERT_FALSE(wholeFile.empty());
            ASSERT_FALSE(windowFile.empty());
            int wholeChannels = 0, windowChannels = 0;
            const std::vector<float> a = ReadFrames(wholeFile, wholeChannels), b = ReadFrames(windowFile, windowChannels);
            ASSERT_EQ(windowChannels, wholeChannels);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_GE(a.size(), static_cast<size_t>(kRate * 100.0f) * wholeChannels);
            for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i]) << "frame " << i / wholeChannels;
        }
        const std::string aaf = (zkrender::RenderScratch() / ("clip_aaf" + std::to_string(&cc - cases))).string();
        const auto wholeEssence = AafEssence(aaf + "/whole", wholeLayers, *whole, false, kStart + kClipSeconds + 1.0f);
        const auto windowEssence = AafEssence(aaf + "/windowed", windowLayers, *windowed, false, kStart + kClipSeconds + 1.0f);
        ASSERT_FALSE(wholeEssence.empty());
        EXPECT_EQ(windowEssence, wholeEssence);
    }
}
