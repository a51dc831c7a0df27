#include "render/export_reads.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/mix_engine.h"
#include "library/multi_mono.h"
#include "model/layer.h"
#include "render/fill_render.h"
#include "render/render_fixtures.h"

using zkrender::SetInterpretation;
using zkrender::WriteFloatWav;

namespace {

float Ramp(int c, long i)
{
    return (c + 1) * 1000.0f + static_cast<float>(i);
}

float ChannelValue(int c, long)
{
    return (c + 1) / 10.0f;
}

}  // namespace

TEST(ExportReads, HandleWindows)
{
    const std::string path = WriteFloatWav("handles.wav", 2, 48000, 96000, Ramp);
    std::vector<std::vector<float>> channels;
    int32_t preFrames = -1, count = 0;
    // 0.2 s into the file with a 1 s pre-handle: only 0.2 s of handle exists.
    ASSERT_TRUE(ReadSourceChannelsWithHandles(path, 0.2f, 0.5f, 1.0f, 0.3f, 48000, channels, preFrames, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(preFrames, static_cast<int>(48000 * 0.2f));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].size(), 48000u);
    EXPECT_EQ(channels[1][0], 2000.0f);

    // A post-handle past the end is cut at the end of the file.
    ASSERT_TRUE(ReadSourceChannelsWithHandles(path, 1.5f, 0.25f, 0.5f, 1.0f, 48000, channels, preFrames, count));
    EXPECT_EQ(channels[0].size(), 48000u);
    EXPECT_EQ(channels[0][0], 1000.0f + 48000.0f);
    EXPECT_EQ(preFrames, 24000);

    // At another rate the counts are in the converted rate.
    ASSERT_TRUE(ReadSourceChannelsWithHandles(path, 0.2f, 0.5f, 1.0f, 0.0f, 44100, channels, preFrames, count));
    EXPECT_EQ(preFrames, static_cast<int>(44100 * 0.2f));
    EXPECT_EQ(channels[0].size(), static_cast<size_t>(33600 * (44100.0f / 48000.0f)));

    EXPECT_FALSE(ReadSourceChannelsWithHandles(path, 3.0f, 0.5f, 0.0f, 0.0f, 48000, channels, preFrames, count));
    EXPECT_FALSE(ReadSourceChannelsWithHandles(path + ".missing", 0.0f, 0.5f, 0.0f, 0.0f, 48000, channels, preFrames,
                                               count));
}

TEST(ExportReads, MonoAndStereoReaders)
{
    const std::string midSide = WriteFloatWav("export_ms.wav", 2, 48000, 4800, ChannelValue);
    SetInterpretation(midSide, kInterpretAmbisonic);
    const std::string surround = WriteFloatWav("export51.wav", 6, 48000, 4800, ChannelValue);
    const std::string mono = WriteFloatWav("export_mono.wav", 1, 48000, 4800, ChannelValue);
    constexpr float kH = 0.70710677f;
    const float foldL = 0.1f + 0.3f * kH + 0.5f * kH, foldR = 0.2f + 0.3f * kH + 0.6f * kH;

    std::vector<float> samples, left, right;
    int32_t preFrames = 0;
    uint8_t stereo = 0;
    // Two channels marked mid/side: the mono reader takes their mean (the decode starts at three).
    ASSERT_TRUE(ReadSourceMonoWithHandles(midSide, 0.0f, 0.1f, 0.0f, 0.0f, 48000, samples, preFrames));
    EXPECT_NEAR(samples[10], 0.15f, 1e-6f);
    ASSERT_TRUE(ReadSourceMonoWithHandles(surround, 0.0f, 0.1f, 0.0f, 0.0f, 48000, samples, preFrames));
    EXPECT_NEAR(samples[10], (foldL + foldR) * kH, 1e-6f);

    ASSERT_TRUE(ReadSourceStereoWithHandles(surround, 0.0f, 0.1f, 0.0f, 0.0f, 96000, left, right, preFrames, stereo));
    EXPECT_EQ(stereo, 1);
    EXPECT_EQ(left.size(), 9600u);
    EXPECT_NEAR(left[100], foldL, 1e-5f);
    EXPECT_NEAR(right[100], foldR, 1e-5f);
    ASSERT_TRUE(ReadSourceStereoWithHandles(mono, 0.0f, 0.1f, 0.0f, 0.0f, 48000, left, right, preFrames, stereo));
    EXPECT_EQ(stereo, 0);
    EXPECT_TRUE(right.empty());
    SetInterpretation(midSide, 0);
}

TEST(ExportReads, LayerChannelsAndFillReplay)
{
    const std::string bFormat = WriteFloatWav("export_bformat.caf", 4, 48000, 4800, ChannelValue,
                                              {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X,
                                               SF_CHANNEL_MAP_AMBISONIC_B_Y, SF_CHANNEL_MAP_AMBISONIC_B_Z});
    const std::string surround = WriteFloatWav("export_fill51.wav", 6, 48000, 48000, Ramp);
    static MixVoice voice;
    voice.segments = {{100, 1000, 0}, {5000, 1000, 200}};
    Layer layer;
    layer.sourceOffset = 0.0f;
    layer.sourceDuration = 0.05f;
    layer.duration = 0.05f;
    std::vector<std::vector<float>> channels;
    ChannelMap map;

    // B-format passes the layer reader without roles but is refused by the fill replay.
    layer.filepath = bFormat;
    ASSERT_TRUE(ReadLayerChannelsForExport(layer, 48000, 0, channels, map));
    EXPECT_TRUE(map.ambisonic);
    EXPECT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[0].size(), 2400u);
    EXPECT_FALSE(ReplayFillChannelsForExport(layer, voice, 48000, 0, channels, map));

    layer.filepath = surround;
    ASSERT_TRUE(ReadLayerChannelsForExport(layer, 48000, 1, channels, map));
    EXPECT_TRUE(map.mapped);
    EXPECT_EQ(map.speakers[1], kSpeakerC);  // film order from the channel-order value
    ASSERT_TRUE(ReplayFillChannelsForExport(layer, voice, 48000, 0, channels, map));
    ASSERT_EQ(channels.size(), 6u);
    ASSERT_EQ(channels[3].size(), 2400u);
    EXPECT_EQ(channels[3][0], 4000.0f + 100.0f);
    EXPECT_EQ(channels[3][799], 4000.0f + 899.0f);  // the second chunk's crossfade starts at 800
    EXPECT_EQ(channels[3][1000], 4000.0f + 5200.0f);
    EXPECT_EQ(channels[3][2000], 0.0f);  // past the last chunk: silence

    layer.filepath = surround + ".missing";
    EXPECT_FALSE(ReadLayerChannelsForExport(layer, 48000, 0, channels, map));
}

TEST(ExportReads, FillReplayIsCappedAtThreeHours)
{
    // A layer claiming a day of audio (an edited project file) still gets at most three hours.
    const std::string path = WriteFloatWav("export_long.wav", 3, 10, 110000, ChannelValue);
    static MixVoice voice;
    voice.segments = {{0, 200000, 0}};
    Layer layer;
    layer.filepath = path;
    layer.duration = 86400.0f;
    std::vector<std::vector<float>> channels;
    ChannelMap map;
    ASSERT_TRUE(ReplayFillChannelsForExport(layer, voice, 10, 0, channels, map));
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].size(), 108000u);
    EXPECT_EQ(channels[2][107999], 0.3f);
}

TEST(ExportReads, FillReplayReadsUpToTheLastChunk)
{
    // The export reads the file only as far as the chunks go; with and without rate conversion
    // what it delivers is what the chunks give over the whole file.
    const std::string path = WriteFloatWav("export_fill_agree.wav", 3, 8000, 8000 * 20, Ramp);
    static MixVoice voice;
    voice.segments = {{4000, 6000, 0}, {30000, 5000, 800}, {1000, 3000, 300}};
    Layer layer;
    layer.filepath = path;
    layer.duration = 1.5f;
    for (int rate : {8000, 11025}) {
        std::vector<std::vector<float>> channels, whole;
        ChannelMap map;
        ASSERT_TRUE(ReplayFillChannelsForExport(layer, voice, rate, 0, channels, map));
        int32_t preFrames = 0, count = 0;
        ASSERT_TRUE(ReadSourceChannelsWithHandles(path, 0.0f, 10800.0f, 0.0f, 0.0f, rate, whole, preFrames, count));
        ASSERT_EQ(channels.size(), 3u);
        for (size_t c = 0; c < channels.size(); ++c) {
            std::vector<float> expect(channels[c].size(), 0.0f);
            PlaceFillChunks(voice.segments, whole[c].data(), static_cast<int64_t>(whole[c].size()), expect.data(),
                            static_cast<int64_t>(expect.size()));
            EXPECT_EQ(channels[c], expect) << rate << " channel " << c;
        }
    }
}
