#include "export/wav_export.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "audio/level_primitives.h"
#include "audio/mix_engine.h"
#include "export/bwf_writer.h"
#include "export/export_rollback.h"
#include "export/export_workers.h"
#include "export/offline_render.h"
#include "model/app_state.h"
#include "model/layer.h"
#include "ledger/print_record.h"
#include "model/track_layout.h"
#include "wav_oracles.h"
#include "support/voice_frames.h"

namespace {

constexpr int kRate = 48000;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session named "con" with a declaring bus (FX: 2 stereo) and a free one (BG: 1 lane).
struct WavExport : ::testing::Test {
    std::unique_ptr<MixEngine> engine = std::make_unique<MixEngine>();
    std::vector<Layer> layers;
    TrackLayout layout;
    std::vector<ExportedFile> files;
    WavExportRequest request;
    std::string folder = std::string(std::getenv("HOME")) + "/" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/delivery";

    void SetUp() override
    {
        appState.spatialAmount = 0.0f;
        engine->sampleRate = kRate;
        engine->voicesReady.store(1);
        layout.busCount = 2;
        std::strcpy(layout.busses[0].name, "FX");
        std::strcpy(layout.busses[1].name, "BG");
        layout.busses[0].laneCount = 2;
        layout.busses[0].trackGroupCount = 1;
        layout.busses[0].trackGroups[0] = {2, 1, ""};
        layout.busses[1].laneCount = 1;
        request.sessionName = "con";
        request.writtenFiles = &files;
        request.declarations = true;
        ExportFailureReason.clear();
    }
    bool (*savedMemory)(uint64_t&) = AvailableMemoryBytes;
    void TearDown() override { AvailableMemoryBytes = savedMemory; }

    void Add(const char* name, int32_t bus, int32_t lane, double start, double seconds, int32_t fmt = 1)
    {
        Layer l;
        l.name = name;
        l.filepath = "/snd/x.wav";
        l.eventIdx = (int32_t)layers.size();
        l.group = bus;
        l.groupTrack = lane;
        l.track = BusTrackOffset(layout, bus) + lane;
        l.fmt = fmt;
        layers.push_back(l);
        engine->voices.emplace_back();
        MixVoice& v = engine->voices.back();
        const int64_t frames = (int64_t)(seconds * kRate);
        v.layerIndex = (int32_t)layers.size() - 1;
        v.eventIndex = l.eventIdx;
        v.bus = bus;
        v.frameCount = (int32_t)frames;
        v.samples.assign((size_t)frames, 0.25f);
        v.startTime = v.rawStartTime = (float)start;
        v.duration = (float)seconds;
    }
    int32_t Export(int kind, double from = -1, double to = -1)
    {
        request.kind = kind;
        return ExportWAV(folder, layers, *engine, kRate, layout, 3.0, request, from, to);
    }
};

TEST_F(WavExport, EveryKindNamesItsFilesAndRecordsEachOnce)
{
    Add("Hit", 0, 0, 0.5, 0.5);
    Add("Hit", 0, 1, 0.7, 0.5);
    Add("Hit_2", 1, 0, 1.0, 0.5);
    request.startTC = 3600.5f;  // snapped to 3600.52 at 25 fps
    request.frameRate = 25.0f;

    EXPECT_EQ(Export(0, 1.0, 2.0), 1);
    EXPECT_EQ(Export(1, 1.0, 2.0), 2);
    EXPECT_EQ(Export(2, 1.0, 2.0), 3);
    EXPECT_EQ(Export(3), 3);
    const std::vector<std::string> expected = {
        "/con_.wav",           "/con_ - FX.wav",          "/con_ - BG.wav",           "/Tracks/con_ - FX 01.wav",
        "/Tracks/con_ - FX 02.wav", "/Tracks/con_ - BG 01.wav", "/Clips/con_ - Hit.wav", "/Clips/con_ - Hit_2.wav",
        "/Clips/con_ - Hit_2_2.wav"};
    ASSERT_EQ(files.size(), expected.size());
    std::set<std::string> paths;
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(files[i].path, folder + expected[i]);
        EXPECT_TRUE(Exists(files[i].path)) << expected[i];
        paths.insert(files[i].path);
    }
    EXPECT_EQ(paths.size(), files.size());
    EXPECT_EQ(files[0].kind, "mixdown");
    EXPECT_EQ(files[8].kind, "clip");
    EXPECT_EQ(files[8].index, 2);

    // The time reference: range start plus the snapped timecode; a clip sits at its own start.
    EXPECT_EQ(exporttest::WalkChunks(folder + expected[0])["timeRef"], std::to_string((int64_t)(3601.52 * kRate + 0.5)));
    EXPECT_NEAR(std::stod(exporttest::WalkChunks(folder + expected[7])["timeRef"]), 3601.22 * kRate, 1.0);
    EXPECT_EQ(exporttest::WalkChunks(folder + expected[6])["description"], "Hit");
}

TEST_F(WavExport, MonoTrackFoldsBothSidesAtEqualPower)
{
    layout.busses[0].trackGroups[0] = {1, 0, "Mono"};
    layout.busses[0].laneCount = 1;
    Add("Hit", 0, 0, 0.0, 0.5, 0);
    engine->voices[0].azimuth = 0.9f;  // panned right
    engine->voices[0].explicitPosition = 1;
    ASSERT_EQ(Export(2, 0.0, 1.0), 1);  // the free bus is silent and not declared: no file
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].channels, 1);

    std::vector<float> left(kRate, 0.0f), right(kRate, 0.0f);
    RenderVoiceStereo(engine->voices[0], 0, *engine, left.data(), right.data(), kRate, kRate, 1.0f, 0.0);
    SF_INFO info = {};
    SNDFILE* file = sf_open(files[0].path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> mono(kRate);
    ASSERT_EQ(sf_readf_float(file, mono.data(), kRate), kRate);
    sf_close(file);
    double energy = 0;
    for (int i = 0; i < kRate; i += 97) {
        EXPECT_NEAR(mono[i], (left[i] + right[i]) * 0.70710677f, 1e-5f) << i;
        energy += std::fabs(mono[i]);
    }
    EXPECT_GT(energy, 1.0);
}

TEST_F(WavExport, RefusesBeforeRenderingWhenMemoryIsShort)
{
    Add("Hit", 0, 0, 0.5, 0.5);
    request.layout = 1;  // a 5.1 mixdown is rendered whole
    AvailableMemoryBytes = [](uint64_t& bytes) {
        bytes = 1024;
        return true;
    };
    EXPECT_EQ(Export(0), 0);
    EXPECT_NE(ExportFailureReason.find("not enough memory"), std::string::npos) << ExportFailureReason;
    EXPECT_FALSE(Exists(folder + "/con_.wav"));
    EXPECT_FALSE(Exists(folder));  // the folder this call made is gone again
}

// The stereo mixdown, stereo stems and tracks are rendered a block at a time: a memory that
// cannot hold the range whole still takes them; the mixdown's reverb send and a mono track,
// rendered whole, are refused.
TEST_F(WavExport, MemoryRefusalCountsOnlyWhatIsRenderedWhole)
{
    Add("Hit", 0, 0, 0.5, 0.5);
    Add("Pad", 1, 0, 1.0, 0.5, 0);
    AvailableMemoryBytes = [](uint64_t& bytes) {
        bytes = 1 << 20;  // below two range-long float buffers (3 s at 48 kHz)
        return true;
    };
    EXPECT_EQ(Export(1), 2) << ExportFailureReason;
    request.normalise = true;
    EXPECT_EQ(Export(0), 1) << ExportFailureReason;
    engine->reverbSettings.enabled = 1;
    request.reverb = &engine->reverbSettings;
    EXPECT_EQ(Export(0), 0);
    EXPECT_NE(ExportFailureReason.find("not enough memory"), std::string::npos) << ExportFailureReason;
    request.reverb = nullptr;
    ExportFailureReason.clear();
    EXPECT_EQ(Export(2), 0) << "the BG track is mono, rendered whole";
    EXPECT_NE(ExportFailureReason.find("not enough memory"), std::string::npos) << ExportFailureReason;
    ExportFailureReason.clear();
    layers[1].fmt = 1;
    EXPECT_EQ(Export(2), 3) << ExportFailureReason;
}

// A delivery whose range is long against the rendered-audio budget is rendered a block at a time
// as it is written: a memory that cannot hold it whole still takes a speaker layout's normalised
// mixdown with the reverb, spatial stems with the reverb stem, the stereo mixdown's reverb and mono
// and multichannel tracks (each was refused "not enough memory" while they were rendered whole).
TEST_F(WavExport, LongDeliveriesAreRenderedAsTheyAreWrittenWhenMemoryIsShort)
{
    Add("Hit", 0, 0, 0.5, 0.5);
    Add("Pad", 1, 0, 1.0, 0.5, 0);
    layout.busses[0].trackGroups[0] = {2, 2, ""};  // 5.1 tracks
    engine->audioBudget = 1 << 20;                  // a sixteenth holds less than one range-long channel
    engine->reverbSettings.enabled = 1;
    request.reverb = &engine->reverbSettings;
    AvailableMemoryBytes = [](uint64_t& bytes) {
        bytes = 1 << 20;  // below two range-long float buffers (3 s at 48 kHz)
        return true;
    };
    request.normalise = true;
    EXPECT_EQ(Export(0), 1) << ExportFailureReason;  // stereo, with the reverb
    for (int layoutIndex : {1, 2}) {
        request.layout = layoutIndex;
        request.normalise = true;
        EXPECT_EQ(Export(0), 1) << layoutIndex << ": " << ExportFailureReason;
        request.normalise = false;
        request.reverbStem = true;
        EXPECT_EQ(Export(1), 3) << layoutIndex << ": " << ExportFailureReason;  // two stems and the reverb stem
        request.reverbStem = false;
    }
    request.layout = 0;
    files.clear();
    EXPECT_EQ(Export(2), 3) << ExportFailureReason;  // two 5.1 tracks and the mono BG track
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].channels, 6);
    EXPECT_EQ(files[2].channels, 1);
}

// A clip keeps the voice's own level curve; only the event's intensity curve is left out.
TEST_F(WavExport, ClipCarriesTheVoiceLevelCurveButNotTheIntensityCurve)
{
    Add("Wash", 0, 0, 0.0, 1.0);
    MixVoice& v = engine->voices[0];
    v.envelope.resize(256);
    for (int k = 0; k < 256; k++) v.envelope[k] = 1.0f - k / 255.0f;  // falls from full to silence
    v.hasEnvelope = 1;
    static const float kSilentIntensity[2] = {0.0f, 0.0f};
    v.intensityCurve = kSilentIntensity;
    v.intensityPointCount = 2;
    v.intensityFullRange = 1;
    ASSERT_EQ(Export(3), 1) << ExportFailureReason;
    SF_INFO info{};
    SNDFILE* f = sf_open(files[0].path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> pcm((size_t)(info.frames * info.channels));
    sf_readf_float(f, pcm.data(), info.frames);
    sf_close(f);
    ASSERT_EQ(info.frames, kRate);
    for (double t : {0.25, 0.5, 0.75}) {
        const size_t i = (size_t)(t * kRate);
        EXPECT_NEAR(pcm[2 * i], 0.25 * (1.0 - t), 1e-3) << t;
        EXPECT_NEAR(pcm[2 * i + 1], 0.25 * (1.0 - t), 1e-3) << t;
    }
}

// A disk that fills up at the third clip: the clips of this call go, the file they replaced comes
// back, and the kinds written before stay.
TEST_F(WavExport, AFailedClipRollsBackItsKindOnly)
{
    Add("Hit", 0, 0, 0.0, 0.1);
    Add("Door", 0, 1, 0.2, 0.1);
    Add("Long", 1, 0, 0.4, 0.6);
    ASSERT_EQ(Export(0), 1);
    ::mkdir((folder + "/Clips").c_str(), 0755);
    std::ofstream(folder + "/Clips/con_ - Hit.wav") << "earlier delivery";

    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int32_t written = Export(3);
        const bool named = !ExportFailureReason.empty();
        _exit(written == 0 && named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Slurp(folder + "/Clips/con_ - Hit.wav"), "earlier delivery");
    EXPECT_FALSE(Exists(folder + "/Clips/con_ - Door.wav"));
    EXPECT_FALSE(Exists(folder + "/Clips/con_ - Long.wav"));
    EXPECT_TRUE(Exists(folder + "/con_.wav"));
    EXPECT_EQ(exporttest::RunCommand("ls " + exporttest::Quote(folder + "/Clips")), "con_ - Hit.wav\n");
}

// The PCM of a WAV file as libsndfile reads it.
std::vector<int> ReadPcm(const std::string& path, int& channels)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    channels = 0;
    if (!f) return {};
    std::vector<int> samples((size_t)(info.frames * info.channels));
    sf_readf_int(f, samples.data(), info.frames);
    sf_close(f);
    channels = info.channels;
    return samples;
}

// Several workers write the same files as one thread, listed and recorded in the same order,
// each with the PCM hash of what it wrote; a stem rendered as it is written is the whole render.
using WavExportRace = WavExport;

TEST_F(WavExportRace, WorkersWriteWhatOneThreadWritesInTheSameOrder)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
    for (int i = 0; i < 14; i++) {
        Add(i % 3 ? "Hit" : "Door", i % 2, (i / 2) % 2, 0.05 + 0.17 * i, 0.2 + 0.05 * (i % 5), i % 2);
        MixVoice& v = engine->voices.back();
        v.samples = DrawnChannel(v.samples.size(), [&] { return sample(rng); });
        if (i % 2) {
            v.stereo = 1;
            v.samplesRight = ChangedChannel(v.samples, [](float x) { return x * 0.5f; });
        }
        v.azimuth = -1.0f + 0.15f * i;
        v.gain = 0.5f + 0.05f * i;
    }
    const int saved = ExportWriterThreads;
    auto exportAll = [&](int threads, const std::string& into) {
        ExportWriterThreads = threads;
        folder = std::string(std::getenv("HOME")) + "/workers/" + into;
        files.clear();
        for (int kind = 1; kind <= 3; kind++) EXPECT_GT(Export(kind), 0) << kind << " " << ExportFailureReason;
        ExportWriterThreads = saved;
        return files;
    };
    const std::vector<ExportedFile> one = exportAll(1, "one");
    const std::string oneFolder = folder;
    const std::vector<ExportedFile> many = exportAll(4, "many");
    ASSERT_EQ(one.size(), 2u + 3u + 14u);
    ASSERT_EQ(many.size(), one.size());
    for (size_t i = 0; i < one.size(); i++) {
        EXPECT_EQ(one[i].path.substr(oneFolder.size()), many[i].path.substr(folder.size())) << i;
        EXPECT_EQ(one[i].kind, many[i].kind);
        EXPECT_EQ(one[i].index, many[i].index);
        int c1 = 0, c2 = 0;
        const std::vector<int> a = ReadPcm(one[i].path, c1), b = ReadPcm(many[i].path, c2);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == b && c1 == c2) << many[i].path;
        EXPECT_TRUE(many[i].pcmHashKnown);
        EXPECT_EQ(many[i].pcmHash, HashAudioPcm(many[i].path)) << i;
        EXPECT_EQ(many[i].pcmHash, one[i].pcmHash) << i;
    }

    // The FX stem, rendered whole and written at once.
    std::vector<float> left((size_t)(3.0 * kRate), 0.0f), right(left.size(), 0.0f);
    for (size_t i = 0; i < engine->voices.size(); i++)
        if (layers[engine->voices[i].layerIndex].group == 0)
            RenderVoiceStereo(engine->voices[i], (int)i, *engine, left.data(), right.data(), (int64_t)left.size(), kRate,
                              engine->masterGain.load() * engine->busGain[0].load(), 0.0);
    const std::string whole = folder + "/whole.wav";
    ASSERT_TRUE(WriteBWFStereo(whole, left.data(), right.data(), (int64_t)left.size(), kRate, 0.0, "FX", nullptr));
    int c1 = 0, c2 = 0;
    EXPECT_TRUE(ReadPcm(whole, c1) == ReadPcm(many[0].path, c2));
    EXPECT_EQ(many[0].path, folder + "/con_ - FX.wav");
}

// The stereo mixdown is rendered, measured and limited a block at a time: on seeded sessions
// (stereo and mono voices over block and gating-hop edges, bus and master gains, the reverb,
// loudness targets loud enough to drive the limiter, ranges shorter than a gating block) the file
// holds the same samples, and reports the same gain, as the whole mix rendered at once.
TEST_F(WavExport, StreamedMixdownIsTheWholeMixdown)
{
    const std::string whole = folder + "/../whole.wav";
    PrepareLiveLimiter(*engine);  // the limiter's envelope follows the mix, across blocks
    for (uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto uniform = [&rng](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
        layers.clear();
        engine->voices.clear();
        const int voices = 1 + (int)(rng() % 9);
        for (int k = 0; k < voices; k++) {
            Add("V", (int32_t)(rng() % 2), 0, uniform(0.0f, 2.8f), uniform(0.01f, 1.2f));
            MixVoice& v = engine->voices.back();
            const float level = uniform(0.05f, 0.9f);
            v.samples = DrawnChannel(v.samples.size(), [&] { return uniform(-level, level); });
            if (rng() % 2) {
                v.stereo = 1;
                v.samplesRight = DrawnChannel(v.samples.size(), [&] { return uniform(-level, level); });
            }
            v.gain = uniform(0.3f, 1.5f);
        }
        engine->busGain[0].store(uniform(0.5f, 1.2f));
        engine->busGain[1].store(uniform(0.5f, 1.2f));
        engine->masterGain.store(uniform(0.6f, 1.1f));
        engine->reverbSettings.enabled = seed % 3 == 0 ? 1 : 0;
        request.reverb = seed % 3 == 0 ? &engine->reverbSettings : nullptr;
        request.normalise = seed % 4 != 1;
        static const float kTargets[4] = {-40.0f, -16.0f, 0.0f, 6.0f};
        request.lufsTarget = kTargets[rng() % 4];
        float gain = -1.0f;
        request.loudnessGainOut = &gain;
        double from = -1.0, to = -1.0;
        if (seed % 2 == 0) {
            from = uniform(0.0f, 2.5f);
            to = from + (seed % 8 == 0 ? 0.3 : uniform(0.2f, 3.0f - (float)from));
        }
        files.clear();
        ASSERT_EQ(Export(0, from, to), 1) << ExportFailureReason;

        // The whole mix at once: every voice, the reverb return, the loudness gain, the limiter.
        const double start = from >= 0.0 ? from : 0.0, duration = from >= 0.0 ? to - from : 3.0;
        const int64_t frames = (int64_t)(kRate * duration);
        std::vector<float> left((size_t)frames, 0.0f), right((size_t)frames, 0.0f);
        for (size_t i = 0; i < engine->voices.size(); i++) {
            const MixVoice& v = engine->voices[i];
            RenderVoiceStereo(v, (int)i, *engine, left.data(), right.data(), frames, kRate,
                              engine->masterGain.load() * engine->busGain[v.bus].load(), start);
        }
        std::vector<float> wl, wr;
        if (request.reverb && MixBusesOffline(*engine, *request.reverb, kRate, duration, start, wl, wr, nullptr))
            for (size_t i = 0; i < std::min(wl.size(), (size_t)frames); i++) left[i] += wl[i], right[i] += wr[i];
        float expectedGain = 1.0f;
        if (request.normalise) {
            expectedGain = LUFSNormaliseGain(left.data(), right.data(), frames, kRate, request.lufsTarget);
            if (std::fabs(expectedGain - 1.0f) < 0.0001f) expectedGain = 1.0f;
            for (int64_t i = 0; i < frames; i++) left[i] *= expectedGain, right[i] *= expectedGain;
        }
        SoftLimitStereo(*engine, left.data(), right.data(), (int)frames);
        ASSERT_TRUE(WriteBWFStereo(whole, left.data(), right.data(), frames, kRate, 0.0, "whole", nullptr));
        EXPECT_EQ(gain, expectedGain);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(HashAudioPcm(files[0].path), HashAudioPcm(whole));
        int c1 = 0, c2 = 0;
        EXPECT_TRUE(ReadPcm(files[0].path, c1) == ReadPcm(whole, c2));
    }
}

}  // namespace
