/*
 * Checks how an exported layer's channels are matched to its track: the text describing a format
 * change, the upmix, fold-down and LFE decisions, and the gain matrix. These are calls on
 * in-memory values, with no files involved. Layer and track formats number mono, stereo, 5.1 and
 * 7.1 from 0 to 3, whereas GetSpatialFormat starts with stereo at 0 and 5.1 at 1, so the two must
 * not be mixed.
 */
#include "export/channel_plan.h"

#include <gtest/gtest.h>

#include "audio/mix_engine.h"
#include "audio/channel_map.h"
#include "export/delivered_format.h"
#include "audio/spatial_format.h"
#include "model/layer.h"

TEST(ChannelPlan, DeliveredFormatTexts)
{
    // A source of -1 or one equal to the target gives no text. An unlisted source such as 7 shows
    // as "?", and still gets the upmix note for 7.1 but none for stereo.
    const struct {
        int src, fmt;
        const char* text;
    } cases[] = {{-1, 2, ""},
                 {1, 1, ""},
                 {1, 2, "stereo \xE2\x86\x92 5.1 (upmixed by the spatialiser)"},
                 {2, 0, "5.1 \xE2\x86\x92 mono (folded)"},
                 {7, 1, "? \xE2\x86\x92 stereo"},
                 {7, 3, "? \xE2\x86\x92 7.1 (upmixed by the spatialiser)"}};
    for (const auto& c : cases) {
        Layer layer;
        layer.srcFmt = c.src;
        layer.fmt = c.fmt;
        EXPECT_EQ(DescribeDeliveredFormat(layer), c.text) << c.src << " " << c.fmt;
    }
}

// Only a bass-dominant layer on a 5.1 or 7.1 track sends into the LFE.
TEST(ChannelPlan, LfeSendOnlyForBassOnSurroundTracks)
{
    Layer bass;
    // The first value holds 3 of a total of 5, which makes it the dominant one.
    for (int i = 0; i < 5; i++) bass.auxValues[i] = i == 0 ? 3.0f : (i < 3 ? 1.0f : 0.0f);
    Layer mid;
    mid.weight = 0.25f;
    const struct {
        const Layer* layer;
        int trackFormat;
        bool lfe;
    } cases[] = {{&bass, 0, false}, {&bass, 1, false}, {&bass, 2, true}, {&bass, 3, true}, {&mid, 2, false}};
    for (const auto& c : cases) EXPECT_EQ(ExportChannelPlan(*c.layer, c.trackFormat).lfeSend, c.lfe) << c.trackFormat;
}

// The plan's channel counts: fewer layer channels than the track's upmix, more fold down.
TEST(ChannelPlan, UpmixAndFoldDownByChannelCounts)
{
    // The target follows the track alone: 1, 2, 6 or 8 channels. An 8-channel layer on a 6-channel
    // track folds down, equal counts set neither flag, and nor does the unlisted layer format 9 on
    // stereo.
    const struct {
        int layerFmt, trackFormat, target;
        bool upmix, foldDown;
    } cases[] = {{1, 0, 1, false, true}, {0, 2, 6, true, false}, {1, 1, 2, false, false},
                 {3, 2, 6, false, true}, {2, 3, 8, true, false}, {9, 1, 2, false, false}};
    for (const auto& c : cases) {
        Layer layer;
        layer.fmt = c.layerFmt;
        const ChannelPlan plan = ExportChannelPlan(layer, c.trackFormat);
        SCOPED_TRACE(std::to_string(c.layerFmt) + " on " + std::to_string(c.trackFormat));
        EXPECT_EQ(plan.targetChannels, c.target);
        EXPECT_EQ(plan.upmix, c.upmix);
        EXPECT_EQ(plan.foldDown, c.foldDown);
    }
}

// With no spatial blend the rows are the plain speaker gains; the LFE send is shared by the rows.
TEST(ChannelPlan, GainMatrixRowsAndLfeShare)
{
    MixVoice voice;
    const SpatialFormat s51 = GetSpatialFormat(1);
    std::vector<std::vector<float>> matrix;
    BuildChannelGainMatrix(matrix, voice, true, s51, 0.0f, kLfeSendGain);
    ASSERT_EQ(matrix.size(), 2u);
    ASSERT_EQ(matrix[0].size(), 6u);
    EXPECT_FLOAT_EQ(matrix[0][0], 1.0f);
    EXPECT_FLOAT_EQ(matrix[1][1], 1.0f);
    // Index 3 is the LFE channel of 5.1. Each of the two rows carries half, so together they send
    // kLfeSendGain once.
    EXPECT_FLOAT_EQ(matrix[0][3], kLfeSendGain / 2);
    EXPECT_FLOAT_EQ(matrix[1][3], kLfeSendGain / 2);

    const SpatialFormat stereo = GetSpatialFormat(0);
    BuildChannelGainMatrix(matrix, voice, false, stereo, 0.0f, kLfeSendGain);  // no LFE channel: no send
    // The matrix still held two rows from the call above, so this also checks that the builder
    // drops old rows.
    ASSERT_EQ(matrix.size(), 1u);
    // 0.7071 is 1 / sqrt(2): the squares of both gains add up to 1, so a centred mono source keeps
    // its power.
    EXPECT_FLOAT_EQ(matrix[0][0], 0.70710677f);
    EXPECT_FLOAT_EQ(matrix[0][1], 0.70710677f);
}
