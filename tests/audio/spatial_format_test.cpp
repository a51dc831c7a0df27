/*
 * Checks how a format index becomes a speaker layout, and how a channel's speaker is spread over
 * the outputs of such a layout. The layouts from the first step are the input of the second, whose
 * gains come one per output channel in layout order. The indexes tried outside the table, 7 and
 * -1, give stereo.
 */
#include "audio/spatial_format.h"

#include <gtest/gtest.h>

#include "audio/channel_map.h"

TEST(SpatialFormat, LayoutsByIndex)
{
    const struct {
        int index;
        const char* name;
        size_t channels;
        uint32_t mask;
        bool ambisonic, extensible;
    } cases[] = {{0, "Stereo", 2, 0x3, false, true}, {1, "5.1", 6, 0x3F, false, true},
                 {2, "7.1.4", 12, 0, false, false},  {3, "AmbiX", 4, 0, true, true},
                 {4, "7.1", 8, 0x63F, false, true},  {7, "Stereo", 2, 0x3, false, true},
                 {-1, "Stereo", 2, 0x3, false, true}};
    for (const auto& c : cases) {
        const SpatialFormat f = GetSpatialFormat(c.index);
        EXPECT_EQ(f.name, c.name) << c.index;
        EXPECT_EQ(f.speakers.size(), c.channels) << c.index;
        EXPECT_EQ(f.channelMask, c.mask) << c.index;
        EXPECT_EQ(f.ambisonic, c.ambisonic) << c.index;
        EXPECT_EQ(f.extensible, c.extensible) << c.index;
    }
    EXPECT_EQ(GetSpatialFormat(2).speakers.back(), kSpeakerRtr);
    EXPECT_EQ(GetSpatialFormat(3).speakers[0], kSpeakerNone);
    // These ids follow another numbering than the layout indexes above: 0 is one channel here but
    // stereo there. The ids 4 and -1 fall back to 2 channels.
    const int counts[][2] = {{0, 1}, {1, 2}, {2, 6}, {3, 8}, {4, 2}, {-1, 2}};
    for (const auto& c : counts) EXPECT_EQ(FormatChannelCount(c[0]), c[1]) << c[0];
}

TEST(SpatialFormat, SpeakerGainsFallBackToNeighbours)
{
    // 1 / sqrt(2), about -3 dB: a centre signal sent to two speakers at this gain keeps its power,
    // as h * h + h * h = 1.
    constexpr float h = 0.70710677f;
    const SpatialFormat stereo = GetSpatialFormat(0), s51 = GetSpatialFormat(1), s71 = GetSpatialFormat(4);
    const struct {
        const char* name;
        int32_t speaker;
        const SpatialFormat* layout;
        std::vector<float> gains;
    } cases[] = {
        {"own speaker", kSpeakerRs, &s51, {0, 0, 0, 0, 0, 1}},
        {"Ltr into 5.1 lands on Ls", kSpeakerLtr, &s51, {0, 0, 0, 0, h, 0}},
        {"Rtr into 7.1 lands on Rrs", kSpeakerRtr, &s71, {0, 0, 0, 0, 0, 0, 0, h}},
        {"LFE into stereo is dropped", kSpeakerLFE, &stereo, {0, 0}},
        {"C into stereo", kSpeakerC, &stereo, {h, h}},
        {"unassigned into stereo", kSpeakerNone, &stereo, {h, h}},
        {"Rrs into stereo", kSpeakerRrs, &stereo, {0, h}},
        {"Ltf into stereo", kSpeakerLtf, &stereo, {h, 0}},
        {"unknown id", 40, &s51, {h, 0, 0, 0, 0, 0}},
    };
    // Starts with a stale value and is reused from case to case, so each call must replace both
    // size and contents.
    std::vector<float> gains = {9.0f};
    for (const auto& c : cases) {
        SpeakerChannelGains(c.speaker, *c.layout, gains);
        EXPECT_EQ(gains, c.gains) << c.name;
    }
}
