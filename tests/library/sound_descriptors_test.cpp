#include "library/sound_descriptors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/channel_map.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "library/sound_file_reader.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using zktest::SoundSpec;

std::string Fixture(const std::string& name, const SoundSpec& spec)
{
    static const fs::path dir = zktest::MakeScratchDir("descriptors");
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

LibraryFile Analyze(const std::string& name, const SoundSpec& spec, bool expectMeasured = true)
{
    LibraryFile file;
    EXPECT_EQ(AnalyzeLibraryFile(Fixture(name, spec), file, nullptr), expectMeasured) << name;
    return file;
}

SoundSpec Spec(long frames, std::function<float(int, long)> sample, int channels = 1, int rate = 48000)
{
    SoundSpec spec;
    spec.frames = frames;
    spec.sample = std::move(sample);
    spec.channels = channels;
    spec.rate = rate;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    return spec;
}

TEST(SoundDescriptors, PureSineAtOneKilohertz)
{
    LibraryFile f = Analyze("sine1k.wav", Spec(48000, zktest::Sine(1000, 48000)));
    EXPECT_FLOAT_EQ(f.bands[2], 1.0f);
    for (int b : {0, 1, 3, 4}) EXPECT_LT(f.bands[b], 0.05f) << b;
    EXPECT_NEAR(f.weight, 0.5f, 0.03f);
    EXPECT_NEAR(f.pitchHz, 1000.0f, 2.0f);
    EXPECT_EQ(f.midiNote, 83);
    EXPECT_NEAR(f.pitchCents, 21.3f, 1.0f);
    EXPECT_GT(f.pitchConfidence, 0.9f);
    EXPECT_GT(f.harmonicity, 0.9f);
    EXPECT_LT(f.inharmonicity, 0.01f);
    EXPECT_NEAR(f.loudnessDb, 20.0f * std::log10(0.5f / std::sqrt(2.0f)), 0.05f);
    EXPECT_NEAR(f.crestDb, 3.01f, 0.05f);
    EXPECT_EQ(f.crestDb2, f.crestDb);
    EXPECT_NEAR(f.zeroCrossRate, 4.0f * 2000.0f / 48000.0f, 0.005f);
    EXPECT_NEAR(f.temporalCentroid, 0.5f, 0.01f);
    EXPECT_LT(f.spectralFlux, 0.05f);
    EXPECT_LT(f.flatness, 0.1f);
    EXPECT_NEAR(f.highRatio, 0.0f, 0.05f);
}

TEST(SoundDescriptors, EdgeCases)
{
    struct Case {
        const char* name;
        SoundSpec spec;
        bool measured;
        std::function<void(const LibraryFile&)> check;
    } cases[] = {
        {"silence.wav", Spec(48000, nullptr), true,
         [](const LibraryFile& f) {
             EXPECT_FLOAT_EQ(f.loudnessDb, -100.0f);
             EXPECT_FLOAT_EQ(f.crestDb, 0.0f);
             EXPECT_FLOAT_EQ(f.weight, 0.5f);
             EXPECT_FLOAT_EQ(f.brightness, 0.5f);
             EXPECT_FLOAT_EQ(f.pitchHz, 0.0f);
             EXPECT_EQ(f.midiNote, -1);
             EXPECT_FLOAT_EQ(f.harmonicity, 0.0f);
             EXPECT_FLOAT_EQ(f.bands[2], 0.0f);
         }},
        {"short2047.wav", Spec(2047, zktest::Sine(440, 48000)), false,
         [](const LibraryFile& f) {
             EXPECT_FLOAT_EQ(f.loudnessDb, -100.0f);
             EXPECT_FLOAT_EQ(f.weight, 0.5f);
             EXPECT_FLOAT_EQ(f.duration, 2047.0f / 48000.0f);
         }},
        {"hop2048.wav", Spec(2048, zktest::Sine(440, 48000)), true,
         [](const LibraryFile& f) {
             EXPECT_GT(f.loudnessDb, -100.0f);
             EXPECT_FLOAT_EQ(f.spectralFlux, 0.0f);  // needs two frames
             EXPECT_EQ(f.midiNote, -1);              // the pitch frame needs two hops
             EXPECT_FLOAT_EQ(f.pitchConfidence, 0.0f);
             EXPECT_FLOAT_EQ(f.attackPosition, 0.0f);  // needs three hops
             EXPECT_FLOAT_EQ(f.bands[1], 1.0f);        // 440 Hz lies in 150-750
         }},
        {"noise8k.wav", Spec(16000, zktest::Noise(), 1, 8000), true,
         [](const LibraryFile& f) {
             EXPECT_FLOAT_EQ(f.bands[4], 0.0f);  // 6000 and 16000 Hz both clamp to the last bin
             EXPECT_FLOAT_EQ(f.bands[3], 1.0f);  // 2000 Hz up to the last bin is the widest band
             EXPECT_GT(f.flatness, 0.5f);
             EXPECT_GT(f.spectralFlux, 0.0f);
         }},
        {"sine11k.wav", Spec(48000, zktest::Sine(11000, 48000)), true,
         [](const LibraryFile& f) {
             EXPECT_FLOAT_EQ(f.pitchHz, 0.0f);  // above 10 kHz: rejected ...
             EXPECT_EQ(f.midiNote, -1);
             EXPECT_GT(f.pitchConfidence, 0.3f);  // ... but the confidence is kept
             EXPECT_GT(f.brightness, 0.99f);
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(Analyze(c.name, c.spec, c.measured));
    }
}

TEST(SoundDescriptors, OnlyTheFirstThirtySecondsCount)
{
    // Clicks at 20 s and (louder) at 40 s in a 45 s file: only the first is seen.
    SoundSpec spec = Spec(45L * 8000, [](int, long i) {
        if (i == 20L * 8000) return 0.5f;
        if (i == 40L * 8000) return 1.0f;
        return 0.0f;
    }, 1, 8000);
    LibraryFile f = Analyze("long45.wav", spec);
    EXPECT_NEAR(f.peakPosition, 20.0f / 30.0f, 1e-4f);
    EXPECT_NEAR(f.temporalCentroid, 20.0f / 30.0f, 1e-4f);
    EXPECT_FLOAT_EQ(f.duration, 45.0f);
    EXPECT_NEAR(f.loudnessDb, 20.0f * std::log10(0.5f / std::sqrt(30.0f * 8000.0f)), 0.01f);
}

TEST(SoundDescriptors, ChannelSelection)
{
    // Stereo: both channels are mixed.
    LibraryFile stereo = Analyze("stereo.wav", Spec(24000, [](int c, long i) {
        return c == 0 ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 48000.0)) : 0.0f;
    }, 2));
    EXPECT_NEAR(stereo.loudnessDb, 20.0f * std::log10(0.25f / std::sqrt(2.0f)), 0.05f);

    // 5.1 in WAV order without a map: channel 3 is the LFE and is left out.
    auto onlyChannel3 = [](int c, long i) {
        return c == 3 ? static_cast<float>(0.5 * std::sin(2 * M_PI * 60 * i / 48000.0)) : 0.0f;
    };
    EXPECT_FLOAT_EQ(Analyze("lfe51.wav", Spec(24000, onlyChannel3, 6)).loudnessDb, -100.0f);
    // In film order the LFE is the last channel, so channel 3 (Ls) counts.
    channelOrderFallback = 1;
    LibraryFile film = Analyze("lfe51film.wav", Spec(24000, onlyChannel3, 6));
    channelOrderFallback = 0;
    EXPECT_GT(film.loudnessDb, -40.0f);

    // Every channel marked LFE: all are kept.
    const std::string path = Fixture("alllfe.wav", Spec(24000, zktest::Sine(60, 48000), 3));
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    ChannelMap map;
    map.mapped = true;
    map.speakers = {kSpeakerLFE, kSpeakerLFE, kSpeakerLFE};
    LibraryFile allLfe;
    ASSERT_TRUE(MeasureSoundDescriptors(handle, {info.frames, 48000.0f, 3}, map, allLfe, nullptr));
    EXPECT_GT(allLfe.loudnessDb, -10.0f);
    EXPECT_FLOAT_EQ(allLfe.bands[0], 1.0f);
}

// Descriptors stored in existing library indexes: a rich signal (gliding harmonics, onsets, a
// little noise) measured by an earlier build that transformed one channel of one hop at a time.
// The batched transforms and lane sums may move float rounding only.
float Hashed(long i, int c)
{
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(c + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    x *= 3266489917u;
    x ^= x >> 16;
    return static_cast<float>(x) / 4294967296.0f * 2.0f - 1.0f;
}

std::function<float(int, long)> Rich(int rate)
{
    return [rate](int c, long i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 110.0 * (c + 1) * (1.0 + 0.2 * t);
        const double phase = std::fmod(t, 0.29 + 0.05 * c);
        const double env = 0.02 + std::min(1.0, phase / 0.03) * std::exp(-6.0 * phase);
        return static_cast<float>(env * (0.3 * std::sin(2 * M_PI * f0 * t) + 0.12 * std::sin(2 * M_PI * 3.02 * f0 * t + c) +
                                         0.01 * Hashed(i, c)));
    };
}

TEST(SoundDescriptors, StoredValuesStayValid)
{
    struct Case {
        const char* name;
        int measured;
        float expected[23];
    } cases[] = {
        {"mono.wav", 1, {0.136404544f, 1.0f, 0.02668681f, 0.0631455705f, 0.15128319f, 0.785742402f, 0.224099755f, 0.368299991f, 10.1676512f, 0.201820686f, 0.0441103466f, -18.9793453f, 0.497603238f, 0.0352828205f, 112.982277f, 45.0f, 46.3115463f, 0.997474611f, 0.204725072f, 0.764448583f, 0.329251736f, 0.0f, 0.0167497247f}},
        {"stereo.wav", 1, {0.0695336163f, 1.0f, 0.166597605f, 0.0715553761f, 0.173888385f, 0.771111548f, 0.220833302f, 0.402841896f, 11.8186436f, 0.0175357107f, 0.0789333582f, -22.3412228f, 0.476442754f, 0.0564716049f, 113.210007f, 45.0f, 49.797554f, 0.996537387f, 0.23911652f, 0.656891942f, 0.184779391f, 0.0f, 0.00140359649f}},
        {"surround51.wav", 1, {0.119466953f, 1.0f, 0.364031702f, 0.20215413f, 0.207865983f, 0.804461122f, 0.279616684f, 0.434402794f, 14.4286642f, 0.0239433963f, 0.112981133f, -26.90275f, 0.453012913f, 0.0603724569f, 112.932762f, 45.0f, 45.5526657f, 0.986980617f, 0.266744941f, 0.674045682f, 0.121885225f, 0.0f, 0.0058627408f}},
        {"three.wav", 1, {0.0980876163f, 1.0f, 0.255385488f, 0.103987232f, 0.252948731f, 0.711074948f, 0.208778292f, 0.431444407f, 13.94592f, 0.0176250003f, 0.130312502f, -24.3743839f, 0.4652116f, 0.0843377039f, 114.118248f, 46.0f, -36.368824f, 0.993502736f, 0.253650576f, 0.448720694f, 0.111053996f, 0.0f, 0.00982645061f}},
        {"short.wav", 0, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, -100.0f, 0.5f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
        {"onehop.wav", 1, {0.410172045f, 1.0f, 0.0240643192f, 0.0756400228f, 0.178613275f, 0.779417932f, 0.21785894f, 0.335654616f, 9.62986183f, 0.82421875f, 0.095703125f, -20.2154503f, 0.659329832f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.243951559f, 0.768039048f, 0.0f, 0.0f, 0.00230669789f}},
        {"onehopplus.wav", 1, {0.410172045f, 1.0f, 0.0240643192f, 0.0756400228f, 0.178613275f, 0.779417932f, 0.21785894f, 0.335654616f, 9.62980747f, 0.823816478f, 0.0956564173f, -20.2153969f, 0.659178495f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.243951559f, 0.768039048f, 0.0f, 0.0f, 0.00230669789f}},
    };
    const long frames[] = {48000 * 3 + 1000, 44100 * 2 + 77, 48000 + 5000, 32000 * 2, 2047, 2048, 2049};
    const int channels[] = {1, 2, 6, 3, 2, 2, 2};  // 6: 5.1 in WAV order, its LFE left out
    const int rates[] = {48000, 44100, 48000, 32000, 48000, 48000, 48000};
    const char* fields[] = {"band0", "band1", "band2", "band3", "band4", "brightness", "highRatio", "weight", "crestDb",
                            "peakPosition", "zeroCrossRate", "loudnessDb", "temporalCentroid", "spectralFlux", "pitchHz",
                            "midiNote", "pitchCents", "pitchConfidence", "flatness", "harmonicity", "inharmonicity",
                            "attackPosition", "attackTime"};
    FftScratch scratch;  // shared, as a scan worker's is
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        SoundSpec spec = Spec(frames[i], Rich(rates[i]), channels[i], rates[i]);
        LibraryFile d;
        EXPECT_EQ(AnalyzeLibraryFile(Fixture(c.name, spec), d, &scratch), c.measured != 0);
        const float got[] = {d.bands[0], d.bands[1], d.bands[2], d.bands[3], d.bands[4], d.brightness, d.highRatio,
                             d.weight, d.crestDb, d.peakPosition, d.zeroCrossRate, d.loudnessDb, d.temporalCentroid,
                             d.spectralFlux, d.pitchHz, static_cast<float>(d.midiNote), d.pitchCents, d.pitchConfidence,
                             d.flatness, d.harmonicity, d.inharmonicity, d.attackPosition, d.attackTime};
        for (int f = 0; f < 23; ++f)
            EXPECT_NEAR(got[f], c.expected[f], 1e-4f * std::max(std::fabs(c.expected[f]), 1e-2f)) << fields[f];
    }
}

// Every value the measure stores, in one list, for comparing two measures to the bit.
std::vector<float> MeasuredValues(const LibraryFile& d)
{
    return std::vector<float>{d.bands[0], d.bands[1], d.bands[2], d.bands[3], d.bands[4], d.brightness,
                              d.highRatio, d.weight, d.crestDb, d.crestDb2, d.peakPosition, d.zeroCrossRate,
                              d.loudnessDb, d.temporalCentroid, d.spectralFlux, d.pitchHz,
                              static_cast<float>(d.midiNote), d.pitchCents, d.pitchConfidence, d.flatness,
                              d.harmonicity, d.inharmonicity, d.attackPosition, d.attackTime};
}

// The first `channels` of interleaved samples (stride floats a frame) written as a file of format
// and measured through MeasureSoundDescriptors with map and the shared scratch.
std::vector<float> MeasureWritten(const std::string& name, const std::vector<float>& samples, int stride, long frames,
                                  int channels, const ChannelMap& map, int format, FftScratch& scratch)
{
    SoundSpec spec = Spec(frames, [&](int c, long i) { return samples[static_cast<size_t>(i) * stride + c]; }, channels);
    spec.format = SF_FORMAT_WAV | format;
    const std::string path = Fixture(name, spec);
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(handle, nullptr);
    LibraryFile file;
    if (handle) EXPECT_TRUE(MeasureSoundDescriptors(handle, {info.frames, 48000.0f, channels}, map, file, &scratch));
    return MeasuredValues(file);
}

// A layout whose last channel is an LFE, which the measure leaves out.
ChannelMap WithLfe(std::vector<int> speakers)
{
    ChannelMap map;
    map.mapped = true;
    map.speakers = std::move(speakers);
    return map;
}

void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
        << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}

// FNV-1a of a float's four bytes, low byte first: the digests below are of these.
void FoldFloatBits(uint64_t& digest, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    for (int b = 0; b < 4; ++b) digest = (digest ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
}

// Every measured value of seeded files, to the bit: one to six channels, 16-bit, 24-bit and float
// samples, and lengths that leave every count of hops (1 .. 17 and a partial one) for the last
// batch of transforms. The digest is that of the sums taken in the order the source writes them, so
// every build (sanitized, -O1, another compiler) must give it; a faster measure must keep it.
TEST(SoundDescriptors, SeededFilesMeasureTheSameBits)
{
    const int formats[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    FftScratch scratch;
    uint64_t digest = 0xcbf29ce484222325ull;
    auto fold = [&digest](float v) { FoldFloatBits(digest, v); };
    for (int i = 0; i < 18; ++i) {
        const int channels = 1 + i % 6;
        const long frames = 2048L * (1 + i) + (i % 3 == 2 ? 700 : 0);
        SoundSpec spec = Spec(frames, Rich(48000), channels, 48000);
        spec.format = SF_FORMAT_WAV | formats[i % 3];
        LibraryFile d;
        ASSERT_TRUE(AnalyzeLibraryFile(Fixture("seeded" + std::to_string(i) + ".wav", spec), d, &scratch)) << i;
        for (float v : {d.bands[0], d.bands[1], d.bands[2], d.bands[3], d.bands[4], d.brightness, d.highRatio, d.weight,
                        d.crestDb, d.crestDb2, d.peakPosition, d.zeroCrossRate, d.loudnessDb, d.temporalCentroid,
                        d.spectralFlux, d.pitchHz, static_cast<float>(d.midiNote), d.pitchCents, d.pitchConfidence,
                        d.flatness, d.harmonicity, d.inharmonicity, d.attackPosition, d.attackTime})
            fold(v);
    }
    EXPECT_EQ(digest, 0x8a9ffe95ec25ab24ull) << std::hex << digest;
}

// Spectra whose bins straddle the flatness's floor (1e-12): seeded noise so faint that about half
// of each hop's bins are left out of the flatness, the left-out ones scattered, beside louder hops;
// one and two channels, and every count of hops in a last batch of up to 16 after a full one. The
// digest is the one every build gives (the scalar forms' too): a vector form that takes a bin's
// floor test from the wrong lane, or adds a spectrum to the average twice, changes it.
TEST(SoundDescriptors, SpectraAboutTheFlatnessFloorMeasureTheSameBits)
{
    FftScratch scratch;
    uint64_t digest = 0xcbf29ce484222325ull;
    auto fold = [&digest](float v) { FoldFloatBits(digest, v); };
    for (int i = 0; i < 20; ++i) {
        const int channels = 1 + i % 2;
        const long hops = i < 17 ? 1 + i : 16 + (i - 16) * 7;  // 1 .. 17, then 23 and 30
        const auto noise = [i](int c, long t) {
            uint32_t h = static_cast<uint32_t>(t) * 0x9e3779b1u ^ static_cast<uint32_t>(c * 7919 + i * 104729);
            h ^= h >> 15;
            h *= 0x2c1b3c6du;
            h ^= h >> 12;
            const float u = static_cast<float>(h & 0xFFFFFF) / 16777216.0f - 0.5f;
            // Most hops at the floor; every fifth hop of channel 0 clearly above it.
            const bool loud = c == 0 && (t / kAnalysisHop) % 5 == 3;
            return u * (loud ? 1e-3f : 1.4e-13f);
        };
        LibraryFile d;
        ASSERT_TRUE(AnalyzeLibraryFile(Fixture("floor" + std::to_string(i) + ".wav", Spec(kAnalysisHop * hops, noise, channels)),
                                       d, &scratch))
            << i;
        for (float v : {d.bands[0], d.bands[1], d.bands[2], d.bands[3], d.bands[4], d.brightness, d.highRatio, d.weight,
                        d.crestDb, d.loudnessDb, d.spectralFlux, d.flatness, d.harmonicity})
            fold(v);
    }
    EXPECT_EQ(digest, 0x4b0fadc068012ff8ull) << std::hex << digest;
}

// Hops whose spectra the flux leaves out (silent, or so faint that their bins sum to no more than
// 1e-12) among sounding ones, at every place in the groups of hops whose spectra are summed side by
// side, first hops among them: a stereo file (summed four hops at a time) and the same two channels
// beside an LFE (one hop at a time) measure alike to the bit. Each sounding hop is compared with the
// last sounding one before it, however many left-out hops lie between.
TEST(SoundDescriptors, HopsTheFluxLeavesOutMeasureAsOneAtATime)
{
    FftScratch scratch;
    for (int seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<unsigned>(1000 + seed));
        const long hops = 1 + seed % 20;
        // Per hop: 0 sounding, 1 silent, 2 faint (bins summing below 1e-12, though not all zero).
        std::vector<int> kind(static_cast<size_t>(hops));
        for (int& k : kind) k = rng() % 5 < 2 ? 1 + static_cast<int>(rng() % 2) : 0;
        if (seed % 4 == 1) kind[0] = 1;  // the flux has no spectrum to compare the first sounding one with
        const double hz = 50.0 + rng() % 3000;
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> samples(static_cast<size_t>(hops) * kAnalysisHop * 3);
        for (long i = 0; i < hops * kAnalysisHop; ++i) {
            const int k = kind[static_cast<size_t>(i / kAnalysisHop)];
            const float level = k == 1 ? 0.0f : k == 2 ? 1e-19f : 0.3f + 0.1f * static_cast<float>(i / kAnalysisHop % 3);
            for (int c = 0; c < 3; ++c)
                samples[i * 3 + c] = level * static_cast<float>(std::sin(2 * M_PI * hz * (c + 1) * i / 48000.0) + 0.3 * uniform(rng));
        }
        auto measure = [&](int channels, const ChannelMap& map) {
            return MeasureWritten("fluxgap" + std::to_string(channels) + "_" + std::to_string(seed) + ".wav", samples, 3,
                                  hops * kAnalysisHop, channels, map, SF_FORMAT_FLOAT, scratch);
        };
        ExpectSameBits(measure(2, ChannelMap{}), measure(3, WithLfe({kSpeakerL, kSpeakerR, kSpeakerLFE})));
    }
}

// A stereo file and the same two channels beside an LFE channel, which is left out, are measured
// alike to the bit, though a plain stereo file takes its own way through the measure (one pass per
// hop, four or eight hops to a batch of transforms; 16- and 24-bit samples converted in that pass
// from the bytes read). Seeded signals with silence, signed zeros, values whose halved sums
// underflow, huge values, and every count of hops in the last batch (up to two batches of eight
// before it), as float, 16- and 24-bit files, read through one shared scratch.
TEST(SoundDescriptors, StereoMeasuresAsItsChannelsBesideAnLfe)
{
    FftScratch scratch;
    for (int seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<unsigned>(seed));
        const long extra[] = {0, 700, 1, 2047};
        const long frames = 2048L * (1 + seed % 17) + extra[seed % 4];
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> samples(static_cast<size_t>(frames) * 3);
        // Tones under a little noise, at a level that changes every 256 frames (silence among them).
        float level = 0.5f;
        const double hz[3] = {40.0 + rng() % 2000, 40.0 + rng() % 2000, 60.0};
        for (long i = 0; i < frames; ++i) {
            // 1e30: float files may hold any value; the products of its bins overflow.
            if (i % 256 == 0) level = std::vector<float>{0.0f, 1e-3f, 0.5f, 0.9f, 0.7f, 1e30f}[rng() % (seed % 3 ? 5 : 6)];
            for (int c = 0; c < 3; ++c)
                samples[i * 3 + c] = level * static_cast<float>(std::sin(2 * M_PI * hz[c] * i / 48000.0) + 0.05 * uniform(rng));
            switch (rng() % 64) {  // now and then a sample pair the mix must take with care
            case 0: samples[i * 3] = samples[i * 3 + 1] = 0.0f; break;
            case 1: samples[i * 3] = -0.0f, samples[i * 3 + 1] = 0.0f; break;
            case 2: samples[i * 3] = -1e-45f, samples[i * 3 + 1] = 0.0f; break;  // (l + r) / 2 is -0
            case 3: samples[i * 3] = 1e-45f, samples[i * 3 + 1] = -1e-45f; break;
            default: break;
            }
        }
        auto measure = [&](int channels, const ChannelMap& map, int format) {
            return MeasureWritten("pair" + std::to_string(channels) + "_" + std::to_string(seed) + "_" +
                                      std::to_string(format) + ".wav",
                                  samples, 3, frames, channels, map, format, scratch);
        };
        for (int format : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
            SCOPED_TRACE(format);
            ExpectSameBits(measure(2, ChannelMap{}, format), measure(3, WithLfe({kSpeakerL, kSpeakerR, kSpeakerLFE}), format));
        }
    }
}

// A one-channel file of 16- or 24-bit samples, measured from its bytes a hop at a time, and the
// same channel beside an LFE channel, which is left out and whose file takes the float path: alike
// to the bit. Seeded tones and noise at levels that change every 256 frames (silence, single steps
// of the last bit, full scale both ways), every count of hops in the last batch of sixteen (after
// up to two batches) and file ends inside a hop, through one shared scratch.
TEST(SoundDescriptors, OneChannelMeasuresAsItsChannelBesideAnLfe)
{
    FftScratch scratch;
    for (int seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<unsigned>(seed) + 1000u);
        const long extra[] = {0, 700, 1, 2047, 63, 1365};
        const long frames = 2048L * (1 + (seed * 7) % 35) + extra[seed % 6];
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> samples(static_cast<size_t>(frames) * 2);
        float level = 0.5f;
        const double hz = 40.0 + rng() % 4000;
        for (long i = 0; i < frames; ++i) {
            if (i % 256 == 0) level = std::vector<float>{0.0f, 4e-5f, 0.3f, 0.9f, 1.0f}[rng() % 5];
            const float tone = static_cast<float>(std::sin(2 * M_PI * hz * i / 48000.0));
            samples[i * 2] = level * (seed % 2 ? tone + 0.1f * uniform(rng) : uniform(rng));
            switch (rng() % 97) {  // now and then a full-scale sample, either way
            case 0: samples[i * 2] = -1.0f; break;
            case 1: samples[i * 2] = 1.0f; break;
            default: break;
            }
            samples[i * 2 + 1] = uniform(rng);  // the LFE, left out
        }
        auto measure = [&](int channels, const ChannelMap& map, int format) {
            return MeasureWritten("one" + std::to_string(channels) + "_" + std::to_string(seed) + "_" +
                                      std::to_string(format) + ".wav",
                                  samples, 2, frames, channels, map, format, scratch);
        };
        for (int format : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
            SCOPED_TRACE(format);
            ExpectSameBits(measure(1, ChannelMap{}, format), measure(2, WithLfe({kSpeakerC, kSpeakerLFE}), format));
        }
    }
}

// A 3 kHz tone (16 samples per period, so each 64-sample RMS is exact) that rises linearly over
// `rise` seconds from `start`, holds and stops.
std::function<float(int, long)> Swell(double start, double rise, double hold = 0.3)
{
    return [=](int, long i) {
        const double t = i / 48000.0;
        double gain = 0.0;
        if (t >= start && t < start + rise) gain = (t - start) / rise;
        else if (t >= start + rise && t < start + rise + hold) gain = 1.0;
        return static_cast<float>(0.5 * gain * std::sin(2 * M_PI * 3000 * i / 48000.0));
    };
}

TEST(SoundDescriptors, AttackTimeIsTheUpperMedianOfTheRises)
{
    const LibraryFile one = Analyze("swell.wav", Spec(48000, Swell(0.2, 0.1)));
    // The rise is measured from the onset level (15 % of the peak) up: 10 %-90 % of that span.
    EXPECT_GT(one.attackTime, 0.05f);
    EXPECT_LT(one.attackTime, 0.09f);
    EXPECT_NEAR(one.attackPosition, 0.2f, 0.05f);

    auto fast = Swell(0.1, 0.02), medium = Swell(0.7, 0.1), slow = Swell(1.3, 0.3);
    const LibraryFile three = Analyze("swells.wav", Spec(96000, [&](int c, long i) {
        return fast(c, i) + medium(c, i) + slow(c, i);
    }));
    const LibraryFile mediumAlone = Analyze("medium.wav", Spec(96000, medium));
    EXPECT_NEAR(three.attackTime, mediumAlone.attackTime, 64.0f / 48000.0f);
    EXPECT_GT(three.attackTime, Analyze("fast.wav", Spec(96000, fast)).attackTime);
}

}  // namespace
