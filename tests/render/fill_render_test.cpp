#include "render/fill_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/mix_engine.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "render/source_cache.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kRate = 48000;

// Noise whose level and colour wander over a few seconds, so the windows differ.
std::function<float(int, long)> WanderingNoise(unsigned seed)
{
    return [seed](int c, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ (seed + c * 97u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const float white = (h & 0xFFFF) / 32768.0f - 1.0f;
        const float level = 0.3f + 0.25f * std::sin(i * 2.0f * 3.14159f / (kRate * 1.7f));
        const float tone = std::sin(i * 2.0f * 3.14159f * (200.0f + 150.0f * std::sin(i / (kRate * 0.9f))) / kRate);
        return level * (0.6f * white + 0.4f * tone);
    };
}

// Noise of one level throughout: its body is the whole source.
std::function<float(int, long)> SteadyNoise()
{
    return [](int, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        return 0.5f * ((h & 0xFFFF) / 32768.0f - 1.0f);
    };
}

std::unique_ptr<MixVoice> NewVoice()
{
    return std::make_unique<MixVoice>();
}

int64_t Advance(const std::vector<FillChunk>& chunks)
{
    int64_t total = 0;
    for (const FillChunk& c : chunks) total += c.l - c.x;
    return total;
}

}  // namespace

TEST(FillRender, LongSourceTakesOneWindow)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_long.wav", 1, kRate, kRate * 30, WanderingNoise(1));
    auto a = NewVoice(), b = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 5.0f, kRate, false, *a, 3, false));
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 5.0f, kRate, false, *b, 3, false));
    ASSERT_EQ(a->segments.size(), 1u);
    EXPECT_EQ(a->segments[0].x, 0);
    EXPECT_EQ(a->segments[0].l, kRate * 5);
    EXPECT_EQ(a->spliceCount, 0);
    EXPECT_EQ(a->segments, b->segments);
    EXPECT_EQ(a->frameCount, kRate * 5);
    EXPECT_EQ(a->samples, b->samples);
    EXPECT_FALSE(RenderFillLayer(path + ".missing", 0.0f, 5.0f, kRate, false, *a, 3, false));
}

TEST(FillRender, ShortBodiesLoop)
{
    EmptySourceCache();
    struct Case {
        const char* name;
        double sourceSeconds;
        bool loop;
        int minCrossfade, maxCrossfade;
    };
    const Case cases[] = {
        {"short body, no loop", 0.2, false, 1, kRate / 50},
        {"loop asked for", 2.0, true, kRate / 4, kRate * 2},
        {"long loop: an eighth of the body", 8.0, true, kRate, kRate},
        {"longer loop: at most 2 s", 24.0, true, kRate * 2, kRate * 2},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFloatWav(std::string("fill_loop_") + std::to_string(c.sourceSeconds) + ".wav", 1,
                                               kRate, static_cast<long>(kRate * c.sourceSeconds), SteadyNoise());
        auto v = NewVoice();
        const float length = static_cast<float>(c.sourceSeconds * 3.3);
        ASSERT_TRUE(RenderFillLayer(path, 0.0f, length, kRate, false, *v, 0, c.loop)) << c.name;
        const int out = static_cast<int>(kRate * static_cast<double>(length));
        ASSERT_GT(v->segments.size(), 2u) << c.name;
        EXPECT_EQ(v->segments[0].x, 0) << c.name;
        for (size_t k = 1; k + 1 < v->segments.size(); ++k) {
            EXPECT_GE(v->segments[k].x, c.minCrossfade) << c.name << " chunk " << k;
            EXPECT_LE(v->segments[k].x, c.maxCrossfade) << c.name << " chunk " << k;
            EXPECT_LE(v->segments[k].x, v->segments[k].l / 3 + 1) << c.name;
        }
        EXPECT_EQ(Advance(v->segments), out) << c.name;
        EXPECT_EQ(v->frameCount, out);
        EXPECT_EQ(v->spliceCount, static_cast<int>(v->segments.size()) - 1) << c.name;
    }
}

TEST(FillRender, SplicedFillReplaysBitForBit)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_medium.wav", 2, kRate, kRate * 4, WanderingNoise(3));
    auto first = NewVoice(), again = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 20.0f, kRate, true, *first, 1, false));
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 20.0f, kRate, true, *again, 1, false));
    const int out = kRate * 20;
    EXPECT_EQ(first->stereo, 1u);
    ASSERT_GT(first->segments.size(), 3u);
    EXPECT_EQ(first->segments[0].x, 0);
    EXPECT_EQ(Advance(first->segments), out);  // filled exactly: the last chunk is cut to what remains
    EXPECT_EQ(first->samples.size(), static_cast<size_t>(out));
    EXPECT_EQ(first->samplesRight.size(), static_cast<size_t>(out));
    EXPECT_EQ(first->segments, again->segments);
    EXPECT_EQ(first->samples, again->samples);
    EXPECT_GT(first->spliceCount, 0);

    Layer layer;
    layer.filepath = path;
    layer.fmt = 1;
    layer.duration = 20.0f;
    layer.fillChunks = first->segments;
    EXPECT_TRUE(FillChunksFitLength(layer.fillChunks, kRate, 20.0f));
    EXPECT_FALSE(FillChunksFitLength(layer.fillChunks, kRate, 20.1f));
    EmptySourceCache();  // the replay reads the file again, from its first frame
    auto replay = NewVoice();
    ASSERT_TRUE(ReplayFillChunks(layer, kRate, *replay, nullptr, nullptr, false, -1.0f));
    EXPECT_EQ(replay->samples, first->samples);
    EXPECT_EQ(replay->samplesRight, first->samplesRight);
    EXPECT_EQ(replay->segments, first->segments);
    EXPECT_EQ(replay->spliceCount, first->spliceCount);

    // A shorter replay is cut, never grown.
    ASSERT_TRUE(ReplayFillChunks(layer, kRate, *replay, nullptr, nullptr, false, 5.0f));
    EXPECT_EQ(replay->samples.size(), static_cast<size_t>(kRate * 5));
    EXPECT_TRUE(std::equal(replay->samples.begin(), replay->samples.end(), first->samples.begin()));
}

TEST(FillRender, LoopedFillReplaysBitForBit)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_loop_replay.wav", 1, kRate, kRate * 2, SteadyNoise());
    // Repetitions advance by 2 s - 0.25 s; the last one is shorter than its crossfade.
    const float length = static_cast<float>((3 * (kRate * 2 - kRate / 4) + 5000) / static_cast<double>(kRate));
    auto first = NewVoice(), replay = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, length, kRate, false, *first, 0, true));
    ASSERT_EQ(first->segments.size(), 4u);
    EXPECT_EQ(first->segments.back().x, first->segments.back().l);
    Layer layer;
    layer.filepath = path;
    layer.duration = length;
    layer.fillChunks = first->segments;
    ASSERT_TRUE(ReplayFillChunks(layer, kRate, *replay, nullptr, nullptr, false, -1.0f));
    EXPECT_EQ(replay->samples, first->samples);
    for (int i = 0; i < first->frameCount; i += 997) ASSERT_NE(first->samples[i], 0.0f) << i;
}

TEST(FillRender, ManySplicesKeepTheFirst256Markers)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_many.wav", 1, kRate, kRate * 6 / 10, WanderingNoise(4));
    auto v = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 300.0f, kRate, false, *v, 2, false));
    EXPECT_GT(v->segments.size(), 300u);
    EXPECT_EQ(v->segmentCount, static_cast<int>(v->segments.size()));
    EXPECT_EQ(v->spliceCount, kMaxSpliceMarkers);
    EXPECT_EQ(Advance(v->segments), kRate * 300);
    for (int i = 1; i < v->spliceCount; ++i) ASSERT_GT(v->spliceTimes[i], v->spliceTimes[i - 1]);
}

TEST(FillRender, MultichannelReplayUsesTheVoiceChunks)
{
    const std::string path = WriteFloatWav("fill_51.wav", 6, kRate, kRate, [](int c, long i) {
        return static_cast<float>(c * 100000 + i);
    });
    auto v = NewVoice();
    v->frameCount = 3000;
    v->segments = {{10, 2000, 0}, {20000, 1500, 500}};
    Layer layer;
    layer.filepath = path;
    std::vector<std::vector<float>> channels;
    std::vector<int32_t> roles;
    ASSERT_TRUE(ReplayFillChunksMultichannel(layer, *v, kRate, channels, roles));
    ASSERT_EQ(channels.size(), 6u);
    EXPECT_EQ(roles.size(), 6u);
    ASSERT_EQ(channels[4].size(), 3000u);
    EXPECT_EQ(channels[4][0], 400010.0f);
    EXPECT_EQ(channels[4][1499], 400000.0f + 1509.0f);  // before the crossfade
    EXPECT_EQ(channels[4][2000], 400000.0f + 20500.0f);  // after it: the second chunk alone
    // A pitch-shifted voice is stretched afterwards, so the replay is sized by the ratio.
    layer.pitchShift = 12.0f;
    ASSERT_TRUE(ReplayFillChunksMultichannel(layer, *v, kRate, channels, roles));
    EXPECT_EQ(channels[0].size(), 6000u);
    v->segments.clear();
    EXPECT_FALSE(ReplayFillChunksMultichannel(layer, *v, kRate, channels, roles));
}

TEST(FillRender, AnotherSectionForOneChunk)
{
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_retry.wav", 1, kRate, kRate * 4, WanderingNoise(5));
    auto v = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 12.0f, kRate, false, *v, 0, false));
    Layer layer;
    layer.filepath = path;
    layer.duration = 12.0f;
    layer.fillChunks = v->segments;
    ASSERT_GT(layer.fillChunks.size(), 2u);

    const int minSep = std::min(std::max(static_cast<int>(0.2 * kRate * 4), static_cast<int>(kRate * 0.3)), kRate * 4 / 3);
    std::vector<uint32_t> tried = {static_cast<uint32_t>(layer.fillChunks[1].s)};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = layer.fillChunks[1].s;
        if (!RetryFillChunkSection(layer, kRate, 1, tried)) break;
        const int now = layer.fillChunks[1].s;
        EXPECT_NE(now, before);
        for (uint32_t t : tried)  // the lag may move it by at most 128 frames
            EXPECT_GE(std::abs(now - static_cast<int>(t)), minSep / 2 - 128) << attempt;
        tried.push_back(static_cast<uint32_t>(now));
    }
    EXPECT_GT(tried.size(), 1u);

    // Every start tried: nothing qualifies.
    std::vector<uint32_t> everywhere;
    for (int f = 0; f < kRate * 4; f += kRate / 10) everywhere.push_back(static_cast<uint32_t>(f));
    EXPECT_FALSE(RetryFillChunkSection(layer, kRate, 1, everywhere));
    EXPECT_FALSE(RetryFillChunkSection(layer, kRate, 99, {}));
    layer.fillLoop = 1;
    EXPECT_FALSE(RetryFillChunkSection(layer, kRate, 1, {}));
}

TEST(FillRender, OutputIsCappedAtThreeHours)
{
    // A layer claiming twelve days (an edited project file) is rendered as three hours at most;
    // at 10 frames per second that is 108000 frames.
    EmptySourceCache();
    const std::string path = WriteFloatWav("fill_lowrate.wav", 1, 10, 3000, SteadyNoise());
    auto v = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 1e6f, 10, false, *v, 0, true));
    EXPECT_EQ(v->frameCount, 108000);
    EXPECT_EQ(v->samples.size(), 108000u);
    Layer layer;
    layer.filepath = path;
    layer.duration = 1e6f;
    layer.fillChunks = v->segments;
    ASSERT_TRUE(ReplayFillChunks(layer, 10, *v, nullptr, nullptr, false, -1.0f));
    EXPECT_EQ(v->frameCount, 108000);
}

TEST(FillRender, ReadLengthsFollowTheFill)
{
    // Twice the fill and ten seconds more, within the next whole ten minutes and three hours.
    const struct {
        double in;
        float out;
    } cases[] = {{-5.0, 10.0f},     {0.0, 10.0f},     {8.0, 26.0f},         {295.0, 600.0f},
                 {601.0, 1200.0f},  {50000.0, 10800.0f}, {std::nan(""), 10.0f}};
    for (const auto& c : cases) EXPECT_EQ(FillReadSeconds(c.in), c.out) << c.in;

    const std::vector<FillChunk> chunks = {{100, 800, 0}, {7000, 1000, 100}, {2000, 500, 50}};
    EXPECT_EQ(FillChunksReadSeconds(chunks, 1000), 9.0f);  // the last used frame is 8000, and one second
    EXPECT_EQ(FillChunksReadSeconds({}, 1000), 1.0f);
    EXPECT_EQ(FillChunksReadSeconds({{2000000000, 2000000000, 0}}, 10), 10800.0f);
}

TEST(FillRender, ReadsOnlyTheSourceItUses)
{
    // A 2 s fill over a long source: the first render and the replay read (and keep in the source
    // cache) only what they can use, not ten minutes of it.
    constexpr int kLowRate = 8000;
    const std::string path = WriteFloatWav("fill_long_source.wav", 1, kLowRate, kLowRate * 120, SteadyNoise());
    EmptySourceCache();
    auto v = NewVoice();
    ASSERT_TRUE(RenderFillLayer(path, 0.0f, 2.0f, kLowRate, false, *v, 0, false));
    ASSERT_EQ(v->segments.size(), 1u);
    EXPECT_EQ(v->frameCount, kLowRate * 2);
    EXPECT_LE(GetSourceCacheStats().bytes, size_t(14) * kLowRate * sizeof(float));

    Layer layer;
    layer.filepath = path;
    layer.duration = 2.0f;
    layer.fillChunks = v->segments;
    EmptySourceCache();
    auto replay = NewVoice();
    ASSERT_TRUE(ReplayFillChunks(layer, kLowRate, *replay, nullptr, nullptr, false, -1.0f));
    EXPECT_EQ(replay->samples, v->samples);
    const int64_t used = static_cast<int64_t>(v->segments[0].s) + v->segments[0].l;
    EXPECT_LE(GetSourceCacheStats().bytes, static_cast<size_t>(used + kLowRate) * sizeof(float));
}

TEST(FillRender, ShortReplayReadsAgreeWithTheWholeSource)
{
    // Replays read only up to the last chunk: on random chunk lists, with and without rate
    // conversion, mono and stereo, they give what the chunks placed over the whole source give.
    constexpr int kFileRate = 11025, kLength = kFileRate * 6;
    const std::string paths[2] = {
        WriteFloatWav("fill_agree_mono.wav", 1, kFileRate, kLength, WanderingNoise(7)),
        WriteFloatWav("fill_agree_stereo.wav", 2, kFileRate, kLength, WanderingNoise(8)),
    };
    uint32_t state = 12345;
    auto draw = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % std::max(n, 1u);
    };
    for (int seed = 0; seed < 24; ++seed) {
        const int rate = seed % 3 == 0 ? kFileRate : (seed % 3 == 1 ? 16000 : 8000);
        const bool stereo = seed % 2 == 1;
        const int sourceFrames = static_cast<int>(static_cast<int64_t>(kLength) * rate / kFileRate);
        Layer layer;
        layer.filepath = paths[stereo ? 1 : 0];
        layer.fmt = stereo ? 1 : 0;
        int64_t total = 0;
        const int count = 1 + static_cast<int>(draw(6));
        for (int k = 0; k < count; ++k) {
            const int length = 200 + static_cast<int>(draw(static_cast<uint32_t>(sourceFrames / 4)));
            const int start = static_cast<int>(draw(static_cast<uint32_t>(sourceFrames - length - rate)));
            const int crossfade = k == 0 ? 0 : static_cast<int>(draw(static_cast<uint32_t>(length / 3)));
            layer.fillChunks.push_back({start, length, crossfade});
            total += length - crossfade;
        }
        layer.duration = static_cast<float>(total) / static_cast<float>(rate);

        std::vector<float> wholeL, wholeR;
        int outRate = 0;
        bool wholeStereo = false;
        ASSERT_TRUE(ReadSourceSection(layer.filepath, 0.0f, 10800.0f, rate, stereo, wholeL, wholeR, outRate,
                                      wholeStereo, nullptr));
        auto voice = NewVoice();
        ASSERT_TRUE(ReplayFillChunks(layer, static_cast<uint32_t>(rate), *voice, nullptr, nullptr, false, -1.0f));
        std::vector<float> expectL(voice->samples.size(), 0.0f), expectR(voice->samples.size(), 0.0f);
        PlaceFillChunks(layer.fillChunks, wholeL.data(), static_cast<int64_t>(wholeL.size()), expectL.data(),
                        static_cast<int64_t>(expectL.size()));
        ASSERT_EQ(voice->samples, expectL) << "seed " << seed;
        if (stereo) {
            PlaceFillChunks(layer.fillChunks, wholeR.data(), static_cast<int64_t>(wholeR.size()), expectR.data(),
                            static_cast<int64_t>(expectR.size()));
            ASSERT_EQ(voice->samplesRight, expectR) << "seed " << seed;
        }
    }
}

TEST(FillRender, AFillAtAnOffsetCountsItsChunksFromTheFileStart)
{
    // The first render works on the source from the offset on; its chunks count from the file's
    // first frame, so the replays (which read from there) place the same samples, also where the
    // rate is converted, and another section for a chunk is chosen from the same part of the file.
    // An offset beyond the source starts at its first frame, as any read does.
    const std::string paths[2] = {WriteFloatWav("fill_offset_48k.wav", 2, kRate, kRate * 6, WanderingNoise(11)),
                                  WriteFloatWav("fill_offset_32k.wav", 2, 32000, 32000 * 6, WanderingNoise(12))};
    const struct {
        int source;
        float offset, length;
        bool loop;
        float firstAllowed;  // no chunk may start before this second of the file
    } cases[] = {
        {0, 2.5f, 1.0f, false, 2.5f},  // one window of what follows the offset
        {0, 1.2f, 3.0f, false, 1.2f},  // spliced
        {1, 1.7f, 5.0f, true, 1.7f},   // looped, converted from 32 kHz
        {1, 0.3f, 2.0f, false, 0.3f},
        {0, 9.0f, 2.0f, false, 0.0f},  // beyond the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", source " << c.source);
        EmptySourceCache();
        auto first = NewVoice();
        ASSERT_TRUE(RenderFillLayer(paths[c.source], c.offset, c.length, kRate, true, *first, 1, c.loop));
        ASSERT_FALSE(first->segments.empty());
        for (const FillChunk& chunk : first->segments)
            EXPECT_GE(chunk.s, static_cast<int>(kRate * c.firstAllowed) - 1);
        Layer layer;
        layer.filepath = paths[c.source];
        layer.fmt = 1;
        layer.sourceOffset = c.offset;
        layer.duration = c.length;
        layer.fillChunks = first->segments;
        EmptySourceCache();
        auto replay = NewVoice();
        ASSERT_TRUE(ReplayFillChunks(layer, kRate, *replay, nullptr, nullptr, false, -1.0f));
        EXPECT_TRUE(replay->samples == first->samples);
        EXPECT_TRUE(replay->samplesRight == first->samplesRight);

        // "Try another section here" offers sections of the same part of the file, chunk by chunk.
        layer.fillLoop = c.loop;
        int offered = 0;
        for (size_t k = 0; k < layer.fillChunks.size(); ++k) {
            std::vector<uint32_t> tried = {static_cast<uint32_t>(layer.fillChunks[k].s)};
            for (int attempt = 0; attempt < 4 && RetryFillChunkSection(layer, kRate, static_cast<int>(k), tried); ++attempt) {
                EXPECT_GE(layer.fillChunks[k].s, static_cast<int>(kRate * c.firstAllowed) - 1) << "chunk " << k;
                tried.push_back(static_cast<uint32_t>(layer.fillChunks[k].s));
                offered++;
            }
        }
        if (!c.loop) EXPECT_GT(offered, 0);
    }
}

// A fill planned without its audio (as an hours-long one is) chooses the chunks and markers of the
// whole render, and any window replayed from them holds the whole render's frames: at chunk edges
// and crossfades, at the start and the end, and past the end (silence). Seeded cases over spliced,
// looped and short sources, long enough that the planning drops the output behind it.
TEST(FillRender, AnyWindowOfAPlannedFillIsTheWholeRender)
{
    EmptySourceCache();
    struct Source {
        std::string path;
        int channels;
    };
    const Source sources[] = {
        {WriteFloatWav("fill_window_varied.wav", 2, kRate, kRate * 3, WanderingNoise(11)), 2},
        {WriteFloatWav("fill_window_steady.wav", 1, kRate, kRate * 2, SteadyNoise()), 1},
        {WriteFloatWav("fill_window_short.wav", 2, kRate, kRate / 5, WanderingNoise(12)), 2},
    };
    uint32_t state = 20261214u;
    auto draw = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % std::max(below, 1u);
    };
    for (int round = 0; round < 9; ++round) {
        const Source& source = sources[round % 3];
        const float seconds = 8.0f + static_cast<float>(draw(50));  // up to 58 s: past the held output
        const bool loop = draw(3) == 0;
        const uint32_t salt = draw(7);
        SCOPED_TRACE(testing::Message() << "round " << round << " seconds " << seconds << " loop " << loop);
        auto whole = NewVoice(), planned = NewVoice();
        ASSERT_TRUE(RenderFillLayer(source.path, 0.0f, seconds, kRate, true, *whole, salt, loop));
        ASSERT_TRUE(PlanFillLayer(source.path, 0.0f, seconds, kRate, true, *planned, salt, loop));
        ASSERT_EQ(planned->segments, whole->segments);
        EXPECT_EQ(planned->frameCount, whole->frameCount);
        EXPECT_EQ(planned->stereo, whole->stereo);
        EXPECT_TRUE(planned->samples.empty());
        ASSERT_EQ(planned->spliceCount, whole->spliceCount);
        EXPECT_TRUE(std::equal(planned->spliceTimes.begin(), planned->spliceTimes.begin() + planned->spliceCount, whole->spliceTimes.begin()));

        std::vector<float> srcL, srcR;
        int outRate = 0;
        bool stereo = false;
        ASSERT_TRUE(ReadSourceSection(source.path, 0.0f, FillChunksReadSeconds(planned->segments, kRate), kRate, true,
                                      srcL, srcR, outRate, stereo, nullptr));
        ASSERT_EQ(stereo, source.channels == 2);
        const int64_t out = whole->frameCount;
        // Windows at chunk edges (a crossfade's first and last frame), at random, at both ends.
        std::vector<int64_t> firsts = {0, out - 1, out - 300, out + 5};
        int64_t p = 0;
        for (const FillChunk& c : planned->segments) {
            firsts.push_back(p - c.x);
            firsts.push_back(p - 1);
            p += static_cast<int64_t>(c.l) - c.x;
        }
        for (int k = 0; k < 12; ++k) firsts.push_back(draw(static_cast<uint32_t>(out)));
        std::vector<float> window;
        for (int64_t first : firsts) {
            if (first < 0) continue;
            const int64_t count = 1 + draw(kRate);
            for (int channel = 0; channel < source.channels; ++channel) {
                const std::vector<float>& src = channel == 0 ? srcL : srcR;
                const VoiceChannel& full = channel == 0 ? whole->samples : whole->samplesRight;
                window.assign(static_cast<size_t>(count), -1.0f);
                PlaceFillChunksWindow(planned->segments, src.data(), static_cast<int64_t>(src.size()), out, first,
                                      window.data(), count);
                for (int64_t i = 0; i < count; ++i) {
                    const float expected = first + i < out ? full[static_cast<size_t>(first + i)] : 0.0f;
                    ASSERT_EQ(window[static_cast<size_t>(i)], expected) << "frame " << first + i << " channel " << channel;
                }
            }
        }
    }
}
