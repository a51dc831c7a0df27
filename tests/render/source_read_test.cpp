#include "render/source_cache.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "audio/mix_engine.h"
#include "library/multi_mono.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "render/source_channels.h"

using zkrender::SetInterpretation;
using zkrender::WriteFloatWav;

namespace {

constexpr float kH = 0.70710677f;

struct Section {
    std::vector<float> left, right;
    int rate = 0;
    bool stereo = false, truncated = false, ok = false;
};

Section Read(const std::string& path, bool wantStereo, float start = 0.0f, float length = 600.0f, int rate = 48000)
{
    Section s;
    s.ok = ReadSourceSection(path, start, length, rate, wantStereo, s.left, s.right, s.rate, s.stereo, &s.truncated);
    return s;
}

// Channel c holds the constant value (c + 1) / 10 so that every fold can be checked by hand.
float ChannelValue(int c, long)
{
    return (c + 1) / 10.0f;
}

}  // namespace

TEST(SourceSection, ChannelRules)
{
    EmptySourceCache();
    const std::string mono = WriteFloatWav("mono.wav", 1, 48000, 4800, ChannelValue);
    const std::string stereo = WriteFloatWav("stereo.wav", 2, 48000, 4800, ChannelValue);
    const std::string midSide = WriteFloatWav("midside.wav", 2, 48000, 4800, ChannelValue);
    SetInterpretation(midSide, kInterpretAmbisonic);
    const std::string surround = WriteFloatWav("surround51.wav", 6, 48000, 4800, ChannelValue);
    const std::string lfeOnly = WriteFloatWav("lfe.wav", 6, 48000, 4800, [](int c, long) { return c == 3 ? 0.9f : 0.0f; });
    const std::string bFormat = WriteFloatWav("bformat.caf", 4, 48000, 4800, ChannelValue,
                                              {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X,
                                               SF_CHANNEL_MAP_AMBISONIC_B_Y, SF_CHANNEL_MAP_AMBISONIC_B_Z});
    const std::string seven = WriteFloatWav("seven.wav", 7, 48000, 4800, ChannelValue);  // no known layout

    // 5.1 in WAV order L R C LFE Ls Rs, values 0.1 .. 0.6; the LFE (0.4) never contributes.
    const float foldL = 0.1f + 0.3f * kH + 0.5f * kH, foldR = 0.2f + 0.3f * kH + 0.6f * kH;
    struct Case {
        const char* name;
        std::string path;
        bool wantStereo;
        bool stereo;
        float left, right;
    };
    const Case cases[] = {
        {"mono asked for stereo", mono, true, false, 0.1f, 0.0f},
        {"stereo", stereo, true, true, 0.1f, 0.2f},
        {"stereo asked for mono", stereo, false, false, 0.15f, 0.0f},
        {"mid/side asked for mono", midSide, false, true, 0.3f * kH, -0.1f * kH},
        {"5.1 asked for stereo", surround, true, true, foldL, foldR},
        {"5.1 asked for mono", surround, false, false, (foldL + foldR) * kH, 0.0f},
        {"B-format decodes its first two channels", bFormat, false, true, 0.3f * kH, -0.1f * kH},
        {"seven unknown channels are averaged", seven, true, false, 0.4f, 0.0f},
    };
    for (const Case& c : cases) {
        const Section s = Read(c.path, c.wantStereo);
        ASSERT_TRUE(s.ok) << c.name;
        EXPECT_EQ(s.stereo, c.stereo) << c.name;
        ASSERT_EQ(s.left.size(), 4800u) << c.name;
        EXPECT_NEAR(s.left[100], c.left, 1e-6f) << c.name;
        if (c.stereo) {
            ASSERT_EQ(s.right.size(), 4800u) << c.name;
            EXPECT_NEAR(s.right[100], c.right, 1e-6f) << c.name;
        } else {
            EXPECT_TRUE(s.right.empty()) << c.name;
        }
    }
    for (bool wantStereo : {false, true}) {
        const Section s = Read(lfeOnly, wantStereo);
        for (float v : s.left) ASSERT_EQ(v, 0.0f);
        for (float v : s.right) ASSERT_EQ(v, 0.0f);
    }
    SetInterpretation(midSide, 0);
}

TEST(SourceSection, StartsLengthsAndFailures)
{
    EmptySourceCache();
    const std::string ramp = WriteFloatWav("ramp.wav", 1, 48000, 48000, [](int, long i) { return i / 48000.0f; });
    Section s = Read(ramp, false, 0.5f, 0.25f);
    ASSERT_EQ(s.left.size(), 12000u);
    EXPECT_NEAR(s.left[0], 0.5f, 1e-6f);
    s = Read(ramp, false, 0.75f, 600.0f);  // the section stops at the end of the file
    EXPECT_EQ(s.left.size(), 12000u);
    s = Read(ramp, false, 5.0f, 0.1f);  // a start beyond the end reads from the first frame
    ASSERT_EQ(s.left.size(), 4800u);
    EXPECT_EQ(s.left[0], 0.0f);

    EXPECT_FALSE(Read((zkrender::RenderScratch() / "missing.wav").string(), false).ok);
    EXPECT_FALSE(Read(ramp, false, 0.0f, 0.0f).ok);
}

TEST(SourceSection, ConvertsTheRateWithTheWindowedSinc)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("sine441.wav", 2, 44100, 44100, [](int c, long i) {
        return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0 + c));
    });
    const Section s = Read(path, true);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.rate, 48000);
    ASSERT_EQ(s.left.size(), 48000u);
    ASSERT_EQ(s.right.size(), 48000u);
    double worst = 0.0;
    for (int i = 100; i < 47900; ++i) {
        worst = std::max(worst, std::fabs(s.left[i] - 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
        worst = std::max(worst, std::fabs(s.right[i] - 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0 + 1.0)));
    }
    EXPECT_LT(worst, 0.01);
}

// A long clip's windows are read from only the part of the file they reach: every frame must be
// the whole read's, across the reader's blocks, at the section's ends and through a conversion.
TEST(SourceSection, AWindowAtATimeGivesTheWholeReadsFrames)
{
    const auto noise = [](int c, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(c * 977 + 1);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return ((h >> 8) & 0xFFFF) / 65536.0f - 0.5f;
    };
    // A file of another format, written from the same values.
    const auto write = [&](const std::string& name, int format, int channels, int rate, long frames) {
        const std::string path = (zkrender::RenderScratch() / name).string();
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) return std::string();
        std::vector<float> x(static_cast<size_t>(frames * channels));
        for (size_t i = 0; i < x.size(); ++i) x[i] = noise(static_cast<int>(i % channels), static_cast<long>(i / channels));
        sf_writef_float(f, x.data(), frames);
        sf_close(f);
        return path;
    };
    const std::string floats = WriteFloatWav("windows_float.wav", 2, 48000, 200000, noise);
    const std::string surround = WriteFloatWav("windows_51.wav", 6, 48000, 150000, noise);
    const std::string pcm16 = write("windows_pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 180000);
    const std::string flac = write("windows_24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 96000, 400000);
    struct Case {
        const char* name;
        std::string path;
        bool wantStereo;
        float start, length;
    };
    const Case cases[] = {
        {"float stereo from an offset", floats, true, 0.3f, 3.0f},
        {"float stereo asked for mono, to the file's end", floats, false, 1.0f, 600.0f},
        {"5.1 folded to stereo", surround, true, 0.0f, 600.0f},
        {"16-bit at 44.1 kHz, converted", pcm16, true, 0.25f, 3.5f},
        {"24-bit FLAC at 96 kHz, converted", flac, true, 0.5f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        EmptySourceCache();
        const Section whole = Read(c.path, c.wantStereo, c.start, c.length);
        ASSERT_TRUE(whole.ok);
        SourceSectionWindows windows;
        ASSERT_TRUE(windows.Open(c.path, c.start, c.length, 48000, c.wantStereo));
        const int64_t n = windows.Frames();
        ASSERT_EQ(n, static_cast<int64_t>(whole.left.size()));
        EXPECT_EQ(windows.Stereo(), whole.stereo);
        // Whole, the first and last frames, across the reader's 65536-frame blocks, the end.
        const std::pair<int64_t, int64_t> spans[] = {{0, n}, {0, 1}, {n - 1, 1}, {65530, 70000}, {n - 4321, 4321}, {777, 0}};
        for (const auto& [first, count] : spans) {
            SCOPED_TRACE(testing::Message() << "frames " << first << " for " << count);
            std::vector<float> left, right;
            ASSERT_TRUE(windows.Read(first, count, left, right));
            ASSERT_EQ(left.size(), static_cast<size_t>(count));
            ASSERT_EQ(right.size(), whole.stereo ? static_cast<size_t>(count) : 0u);
            for (int64_t i = 0; i < count; ++i) {
                ASSERT_EQ(left[static_cast<size_t>(i)], whole.left[static_cast<size_t>(first + i)]) << i;
                if (whole.stereo) ASSERT_EQ(right[static_cast<size_t>(i)], whole.right[static_cast<size_t>(first + i)]) << i;
            }
        }
        std::vector<float> left, right;
        EXPECT_FALSE(windows.Read(n - 10, 11, left, right));  // past the section
    }
}

TEST(SourceCache, KeysCountAndByteBudget)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("cached.wav", 1, 48000, 480, ChannelValue);
    Read(path, false, 0.0f, 600.0f);
    Read(path, false, 0.0f, 1200.0f);
    EXPECT_EQ(GetSourceCacheStats().entries, 2u);
    // A hit is served from the cache even when the file has gone.
    const std::string gone = WriteFloatWav("gone.wav", 1, 48000, 480, ChannelValue);
    ASSERT_TRUE(Read(gone, false).ok);
    std::filesystem::remove(gone);
    Section s = Read(gone, false);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.left.size(), 480u);

    EmptySourceCache();
    for (int i = 0; i < 512; ++i) Read(path, false, i * 0.001f, 600.0f);
    EXPECT_EQ(GetSourceCacheStats().entries, 512u);
    Read(path, false, 0.9f, 600.0f);  // the 513th key empties the cache before it is stored
    EXPECT_EQ(GetSourceCacheStats().entries, 1u);

    // Long sections are bounded by bytes as well: the cache is dropped whole at the budget.
    EmptySourceCache();
    SetSourceCacheByteBudget(480 * sizeof(float) * 3);
    for (int i = 0; i < 3; ++i) Read(path, false, 0.0f, 600.0f + i);
    EXPECT_EQ(GetSourceCacheStats().entries, 3u);
    Read(path, false, 0.0f, 700.0f);
    EXPECT_EQ(GetSourceCacheStats().entries, 1u);
    EXPECT_EQ(GetSourceCacheStats().bytes, 480 * sizeof(float));
    SetSourceCacheByteBudget(100);  // a section larger than the budget is delivered, not kept
    EmptySourceCache();
    EXPECT_TRUE(Read(path, false, 0.0f, 800.0f).ok);
    EXPECT_EQ(GetSourceCacheStats().entries, 0u);
    SetSourceCacheByteBudget(size_t(1) << 30);
}

// A clip's voice holds the section it reads: a long one (an ambience) is not kept a second time
// in the cache, a short one is, and both come out the same as a plain read of the section. A plain
// read (a fill's source, read again for each of its windows) keeps a long one as before.
TEST(SourceCache, ALongSectionReadIntoAVoiceIsNotKeptTwice)
{
    EmptySourceCache();
    // 50 s of stereo at 48 kHz: 19.2 MB, past 1/64 of the cache's budget; its first second is not.
    const std::string path = WriteFloatWav("long_clip.wav", 2, 48000, 50 * 48000, [](int c, long i) {
        return 0.25f * std::sin(0.001f * (float)i * (float)(c + 1));
    });
    MixVoice shortVoice, longVoice;
    ASSERT_TRUE(RenderClipLayer(path, 0.0f, 1.0f, 48000, true, shortVoice));
    ASSERT_TRUE(RenderClipLayer(path, 0.0f, 50.0f, 48000, true, longVoice));
    EXPECT_EQ(GetSourceCacheStats().entries, 1u);
    EXPECT_EQ(GetSourceCacheStats().bytes, size_t(2) * 48000 * sizeof(float));
    const Section plain = Read(path, true, 0.0f, 50.0f);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(longVoice.frameCount, 50 * 48000);
    EXPECT_TRUE(longVoice.samples == plain.left);
    EXPECT_TRUE(longVoice.samplesRight == plain.right);
    EXPECT_TRUE(std::equal(shortVoice.samples.begin(), shortVoice.samples.end(), plain.left.begin()));
    EXPECT_EQ(GetSourceCacheStats().entries, 2u);  // the plain read kept it
    EmptySourceCache();
}

TEST(SourceCache, ThreeHourCap)
{
    EmptySourceCache();
    // At 10 frames per second three hours are only 108000 frames.
    const std::string path = WriteFloatWav("long.wav", 1, 10, 109000, ChannelValue);
    testing::internal::CaptureStderr();
    const Section s = Read(path, false, 0.0f, 20000.0f, 10);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.left.size(), 108000u);
    EXPECT_NE(log.find("[Mixer] WARNING: source read truncated at 180 min: " + path), std::string::npos) << log;

    static MixVoice voice;
    EXPECT_TRUE(RenderClipLayer(path, 0.0f, 20000.0f, 10, false, voice));  // a hit keeps the flag
    EXPECT_EQ(voice.sourceTruncated, 1);
    EXPECT_EQ(voice.frameCount, 108000);
    EXPECT_TRUE(RenderClipLayer(path, 0.0f, 100.0f, 10, true, voice));
    EXPECT_EQ(voice.sourceTruncated, 0);
    EXPECT_EQ(voice.frameCount, 1000);
    EXPECT_EQ(voice.stereo, 0u);
}

TEST(SourceBlock, LoopsWithCrossfadesOrCuts)
{
    std::vector<float> samples(100);
    for (int i = 0; i < 100; ++i) samples[i] = static_cast<float>(i);
    std::vector<float> looped = samples;
    LoopSourceWithCrossfade({48000, 250}, looped);
    ASSERT_EQ(looped.size(), 250u);
    EXPECT_EQ(looped[99], 99.0f);
    EXPECT_EQ(looped[100], 36.0f);  // the 64-frame fade starts from the tail at 100 - 64
    EXPECT_FLOAT_EQ(looped[130], 30.0f / 64 * 30.0f + (1.0f - 30.0f / 64) * 66.0f);
    EXPECT_EQ(looped[170], 70.0f);  // past the fade the head plays as it is
    std::vector<float> cut = samples;
    LoopSourceWithCrossfade({48000, 10}, cut);
    EXPECT_EQ(cut.size(), 10u);

    EmptySourceCache();
    const std::string mono = WriteFloatWav("block.wav", 1, 48000, 4800, ChannelValue);
    std::vector<float> left, right = {1.0f};
    ASSERT_TRUE(ReadSourceBlock({48000, 9600}, mono, 0.0f, 1.0f, left, right, true));
    EXPECT_EQ(left.size(), 9600u);
    EXPECT_TRUE(right.empty());
    EXPECT_FALSE(ReadSourceBlock({48000, 9600}, "", 0.0f, 1.0f, left, right, true));
}

TEST(MultichannelSource, AcceptsSpeakerLayoutsAndBFormatOnlyWhenAsked)
{
    const std::string surround = WriteFloatWav("mc51.wav", 6, 44100, 4410, ChannelValue);
    const std::string bFormat = WriteFloatWav("mcbformat.caf", 4, 48000, 4800, ChannelValue,
                                              {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X,
                                               SF_CHANNEL_MAP_AMBISONIC_B_Y, SF_CHANNEL_MAP_AMBISONIC_B_Z});
    const std::string stereo = WriteFloatWav("mcstereo.wav", 2, 48000, 4800, ChannelValue);
    const std::string mono = WriteFloatWav("mcmono.wav", 1, 48000, 4800, ChannelValue);
    const std::string thirteen = WriteFloatWav("mc13.wav", 13, 48000, 480, ChannelValue);

    std::vector<std::vector<float>> channels;
    std::vector<int32_t> roles;
    bool ambisonic = true;
    ASSERT_TRUE(ReadMultichannelSource(surround, 0.0f, 1.0f, 48000, channels, roles, &ambisonic));
    EXPECT_FALSE(ambisonic);
    ASSERT_EQ(channels.size(), 6u);
    EXPECT_EQ(channels[0].size(), 4800u);
    EXPECT_NEAR(channels[5][2000], 0.6f, 1e-5f);
    EXPECT_EQ(roles, (std::vector<int32_t>{kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLFE, kSpeakerLs, kSpeakerRs}));

    EXPECT_TRUE(ReadMultichannelSource(bFormat, 0.0f, 1.0f, 48000, channels, roles, &ambisonic));
    EXPECT_TRUE(ambisonic);
    EXPECT_TRUE(roles.empty());
    EXPECT_EQ(channels.size(), 4u);
    EXPECT_FALSE(ReadMultichannelSource(bFormat, 0.0f, 1.0f, 48000, channels, roles, nullptr));
    for (const std::string& refused : {stereo, mono, thirteen})
        EXPECT_FALSE(ReadMultichannelSource(refused, 0.0f, 1.0f, 48000, channels, roles, &ambisonic)) << refused;
}

// 16-bit WAV and AIFF are converted by the reader itself: the floats must be the ones
// libsndfile's own float read gives, extremes included, for every channel treatment.
TEST(SourceSection, SixteenBitFilesReadAsLibsndfileConvertsThem)
{
    for (int major : {SF_FORMAT_WAV, SF_FORMAT_AIFF})
        for (int channels : {1, 2, 3}) {
            SCOPED_TRACE(major == SF_FORMAT_WAV ? "wav" : "aiff");
            SCOPED_TRACE(channels);
            const std::string path =
                (zkrender::RenderScratch() / ("pcm16-" + std::to_string(major) + "-" + std::to_string(channels) + ".wav")).string();
            SF_INFO info{};
            info.channels = channels;
            info.samplerate = 48000;
            info.format = major | SF_FORMAT_PCM_16;
            const long frames = 1001;
            std::vector<short> pcm(size_t(frames * channels));
            for (size_t i = 0; i < pcm.size(); i++) pcm[i] = short(int(i * 7919 % 65536) - 32768);
            pcm[0] = -32768;
            pcm[1] = 32767;
            SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(out, nullptr);
            sf_writef_short(out, pcm.data(), frames);
            sf_close(out);
            SF_INFO readInfo{};
            SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
            ASSERT_NE(in, nullptr);
            std::vector<float> reference(pcm.size());
            sf_readf_float(in, reference.data(), frames);
            sf_close(in);

            // The same floats in a float file take the reader's float path.
            const std::string floats = WriteFloatWav("pcm16-reference.wav", channels, 48000, frames,
                                                     [&](int c, long i) { return reference[size_t(i * channels + c)]; });
            EmptySourceCache();
            const Section s = Read(path, true), want = Read(floats, true);
            ASSERT_TRUE(s.ok);
            ASSERT_EQ(s.left.size(), size_t(frames));
            EXPECT_EQ(s.stereo, want.stereo);
            int differing = 0;
            for (size_t i = 0; i < size_t(frames); i++)
                differing += s.left[i] != want.left[i] || (s.stereo && s.right[i] != want.right[i]);
            EXPECT_EQ(differing, 0);
        }
}

TEST(SourceCache, SectionsUnderAMillisecondApartAreEntriesOfTheirOwn)
{
    // A ramp: each sample says its frame. Starts and lengths a fraction of a millisecond apart
    // begin and end on other frames, so none may be served another's entry.
    EmptySourceCache();
    const std::string ramp = WriteFloatWav("ramp_keys.wav", 1, 48000, 48000, [](int, long i) { return i / 48000.0f; });
    const struct {
        float start, length;
    } reads[] = {{0.1f, 0.25f}, {0.1004f, 0.25f}, {0.10001f, 0.25f}, {0.1f, 0.2504f}, {0.1f, 0.25001f}};
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << r.start << " + " << r.length);
        const Section s = Read(ramp, false, r.start, r.length);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.left[0], static_cast<int64_t>(48000.0 * r.start) / 48000.0f);
        EXPECT_EQ(s.left.size(), static_cast<size_t>(static_cast<int64_t>(48000.0 * r.length)));
    }
    EXPECT_EQ(GetSourceCacheStats().entries, 5u);
}
