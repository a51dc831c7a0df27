// The AAF export's plan: frame grid, channel names and film order, the AAF tracks an output track
// becomes, clip envelopes and the clips of a whole-source fill file.

#include <gtest/gtest.h>

#include "audio/channel_map.h"
#include "interchange/aaf_export_plan.h"

namespace {

TEST(SnapToFrameGrid, RoundsToTheNearestFrameWithHalvesUp)
{
    const double spf = 48000.0 / 25.0;  // 1,920 samples per frame
    const struct {
        int64_t in, out;
    } cases[] = {{1000010, 1000320}, {999359, 998400}, {999360, 1000320}, {0, 0}, {1920, 1920}};
    for (const auto& c : cases) EXPECT_EQ(SnapToFrameGrid(c.in, true, spf), c.out) << c.in;
    EXPECT_EQ(SnapToFrameGrid(1000010, false, spf), 1000010);
    EXPECT_EQ(SnapToFrameGrid(1000010, true, 0.0), 1000010);
    EXPECT_EQ(SnapToFrameGrid(1000010, true, 0.4), 1000010);  // under one sample per frame
}

TEST(PitchRatio, OctaveUpHalvesTheHeadAndTinyShiftsCountAsNone)
{
    EXPECT_DOUBLE_EQ(PitchRatio(12.0f), 2.0);
    EXPECT_EQ(PitchRatio(0.005f), 1.0);
    EXPECT_EQ(PitchRatio(-0.01f), 1.0);
    EXPECT_EQ(ScaleHeadForPitch(48000, PitchRatio(12.0f)), 24000);
    EXPECT_EQ(ScaleHeadForPitch(48000, PitchRatio(-12.0f)), 96000);
    EXPECT_EQ(ScaleHeadForPitch(3, 2.0), 2);  // 1.5 rounds up
}

TEST(ChannelOrder, FilmSlotsSuffixesAndLayouts)
{
    const int slots51[] = {0, 2, 1, 5, 3, 4};
    const int slots71[] = {0, 2, 1, 7, 3, 4, 5, 6};
    for (int s = 0; s < 6; ++s) EXPECT_EQ(FilmChannelIndex(s, 6), slots51[s]) << s;
    for (int s = 0; s < 8; ++s) EXPECT_EQ(FilmChannelIndex(s, 8), slots71[s]) << s;
    EXPECT_EQ(FilmChannelIndex(kSpeakerR, 2), 1);
    EXPECT_EQ(FilmChannelIndex(kSpeakerC, 2), -1);
    EXPECT_EQ(FilmChannelIndex(kSpeakerLrs, 6), -1);
    EXPECT_EQ(FilmChannelIndex(kSpeakerLtf, 8), -1);
    EXPECT_EQ(FilmChannelIndex(kSpeakerL, 4), -1);
    EXPECT_EQ(FilmChannelIndex(kSpeakerNone, 8), -1);

    EXPECT_EQ(TrackChannelIndex(true, 8, kSpeakerLFE, 3), 7);
    EXPECT_EQ(TrackChannelIndex(false, 8, kSpeakerLFE, 3), 3);
    EXPECT_EQ(TrackChannelIndex(true, 6, kSpeakerNone, 4), 4);

    const std::vector<int32_t> five1 = {0, 1, 2, 3, 4, 5};
    const char* suffixes[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ChannelSuffix(five1, i), suffixes[i]);
    EXPECT_EQ(ChannelSuffix({0, 1, kSpeakerNone}, 2), ".3");
    EXPECT_EQ(ChannelSuffix({0, 1}, 5), ".6");
    EXPECT_EQ(ChannelSuffix({kSpeakerC}, 0), "");

    EXPECT_TRUE(IsFilmOrderLayout(five1, false, 6));
    EXPECT_FALSE(IsFilmOrderLayout(five1, true, 6));               // ambisonic
    EXPECT_FALSE(IsFilmOrderLayout({0, 1, 2, 3, 4, 4}, false, 6));  // a slot twice
    EXPECT_FALSE(IsFilmOrderLayout({0, 1, 2, 3}, false, 4));
    EXPECT_FALSE(IsFilmOrderLayout({0, 1}, false, 6));              // too few speakers
}

TEST(PlanAafTracks, SplitsOrCombinesTracksAndNamesTheirChannels)
{
    std::map<int32_t, AafTrackInput> tracks;
    tracks[0] = {6, "FX 1", {}, false};  // declared 5.1
    tracks[2] = {2, "", {}, false};      // unnamed stereo
    tracks[5] = {1, "Track 2", {}, false};

    const AafTrackLayout split = PlanAafTracks(tracks, false, false);
    const std::vector<std::string> splitNames = {"FX 1.L",  "FX 1.R",  "FX 1.C", "FX 1.LFE", "FX 1.Ls",
                                                 "FX 1.Rs", "Track 3.L", "Track 3.R", "Track 2"};
    EXPECT_EQ(split.trackNames, splitNames);
    EXPECT_EQ(split.firstAafTrack.at(2), 6);
    EXPECT_EQ(split.firstAafTrack.at(5), 8);
    EXPECT_TRUE(split.trackChannels.empty());

    const AafTrackLayout combined = PlanAafTracks(tracks, true, false);
    EXPECT_EQ(combined.trackNames, (std::vector<std::string>{"FX 1", "Track 3", "Track 2"}));
    EXPECT_EQ(combined.trackChannels, (std::map<int32_t, int32_t>{{0, 6}, {1, 2}}));
    EXPECT_EQ(combined.firstAafTrack.at(5), 2);

    // Beyond the listed speakers channels take their numbers.
    const AafTrackLayout wide = PlanAafTracks({{0, {10, "Bed", {}, false}}}, false, false);
    ASSERT_EQ(wide.trackNames.size(), 10u);
    EXPECT_EQ(wide.trackNames[7], "Bed.Rrs");
    EXPECT_EQ(wide.trackNames[9], "Bed.10");

    // Source channels: only a film-order layout combines; others keep their own speaker names.
    std::map<int32_t, AafTrackInput> source;
    source[0] = {6, "Amb", {0, 1, 2, 3, 4, 5}, false};
    source[1] = {4, "Quad", {0, 1, 4, 5}, false};
    const AafTrackLayout src = PlanAafTracks(source, true, true);
    EXPECT_EQ(src.trackNames, (std::vector<std::string>{"Amb", "Quad.L", "Quad.R", "Quad.Ls", "Quad.Rs"}));
    EXPECT_EQ(src.trackChannels, (std::map<int32_t, int32_t>{{0, 6}}));
}

TEST(BuildClipEnvelope, SamplesCurvesAndMultipliesThem)
{
    float ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = i / 255.0f * 2.0f;  // 0..2, clamped to 1
    float fill[128];
    for (float& v : fill) v = 0.5f;
    fill[127] = -1.0f;
    float decon[32];
    for (int i = 0; i < 32; ++i) decon[i] = static_cast<float>(i);

    EXPECT_FALSE(BuildClipEnvelope(nullptr, nullptr, nullptr, true).enabled);
    const AafVolumeEnvelope off = BuildClipEnvelope(ramp, fill, nullptr, false);
    EXPECT_FALSE(off.enabled);

    const AafVolumeEnvelope intensity = BuildClipEnvelope(ramp, nullptr, nullptr, true);
    EXPECT_TRUE(intensity.enabled);
    EXPECT_FLOAT_EQ(intensity.points[0], 0.0f);
    EXPECT_FLOAT_EQ(intensity.points[63], 1.0f);
    EXPECT_NEAR(intensity.points[16], 16 / 63.0 * 2.0, 1e-5);

    const AafVolumeEnvelope both = BuildClipEnvelope(ramp, fill, nullptr, true);
    EXPECT_NEAR(both.points[16], 16 / 63.0, 1e-5);
    EXPECT_FLOAT_EQ(both.points[63], 0.0f);  // a negative fill value counts as 0

    // The deconvolution curve applies without volume automation, from unity.
    const AafVolumeEnvelope decOnly = BuildClipEnvelope(ramp, fill, decon, false);
    EXPECT_TRUE(decOnly.enabled);
    EXPECT_FLOAT_EQ(decOnly.points[0], 0.0f);
    EXPECT_FLOAT_EQ(decOnly.points[63], 31.0f);
    EXPECT_NEAR(decOnly.points[1], 31.0 / 63.0, 1e-5);  // between two points
}

TEST(PlanFillChunkClips, FadesOnTheOuterChunksAndTheLastEndsAtTheLayerEnd)
{
    FillChunkPlan plan;
    plan.chunks = {{0, 48000, 0}, {96000, 48000, 4800}, {0, 0, 0}, {20000, 50000, 4800}};
    plan.clipStart = 1000000;
    plan.voiceFrames = 130000;
    plan.essenceLength = 150000;
    plan.fadeIn = 480;
    plan.fadeOut = 960;

    const std::vector<FillChunkClip> clips = PlanFillChunkClips(plan);
    ASSERT_EQ(clips.size(), 3u);  // the empty chunk is skipped
    EXPECT_EQ(clips[0].start, 1000000);
    EXPECT_EQ(clips[0].length, 48000);
    EXPECT_EQ(clips[1].start, 1000000 + 48000 - 4800);  // overlaps by its crossfade
    EXPECT_EQ(clips[1].sourceOffset, 96000);
    EXPECT_EQ(clips[2].start, 1000000 + 48000 - 4800 + 48000 - 4800);
    EXPECT_EQ(clips[2].start + clips[2].length, plan.clipStart + plan.voiceFrames);
    EXPECT_EQ(clips[2].chunk, 3);
    EXPECT_EQ(clips[0].fadeIn, 480);
    EXPECT_EQ(clips[0].fadeOut, 0);
    EXPECT_EQ(clips[1].fadeIn, 0);
    EXPECT_EQ(clips[1].fadeOut, 0);
    EXPECT_EQ(clips[2].fadeIn, 0);
    EXPECT_EQ(clips[2].fadeOut, 960);
    // The source offset stays inside the essence.
    EXPECT_LE(clips[1].sourceOffset + clips[1].length, plan.essenceLength);

    // An octave up: the whole-source file is half as long, so are the chunks.
    plan.pitchRatio = 2.0;
    plan.chunks = {{1000, 4000, 0}, {5000, 4000, 400}};
    const std::vector<FillChunkClip> up = PlanFillChunkClips(plan);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].length, 2000);
    EXPECT_EQ(up[0].sourceOffset, 500);
    EXPECT_EQ(up[1].start, plan.clipStart + 2000 - 200);
}

TEST(PlanFillChunkClips, ResamplesTheEnvelopeOverEachChunk)
{
    FillChunkPlan plan;
    plan.chunks = {{0, 1000, 0}, {0, 1000, 0}};
    plan.voiceFrames = 2000;
    plan.essenceLength = 2000;
    plan.envelope.enabled = true;
    for (int i = 0; i < 64; ++i) plan.envelope.points[i] = i / 63.0f;  // 0..1 over the layer

    const std::vector<FillChunkClip> clips = PlanFillChunkClips(plan);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0].envelope.points[0], 0.0f, 1e-5);
    EXPECT_NEAR(clips[0].envelope.points[63], 0.5f, 1e-5);
    EXPECT_NEAR(clips[1].envelope.points[0], 0.5f, 1e-5);
    EXPECT_NEAR(clips[1].envelope.points[63], 1.0f, 1e-5);
}

}  // namespace

// Clips that only touch on a track end where the next starts, so that each keeps its fades; a real
// overlap, a fill's own chunks, clips on other tracks and a clip that covers the next stay as they are.
TEST(EndTouchingClipsAtTheNext, EndsOnlyTouchingClipsOfOtherOwners)
{
    struct Case {
        const char* what;
        int64_t nextStart, nextLength;
        int32_t nextTrack;
        int64_t nextOwner;
        int64_t expected;  // the first clip's length after the call
    };
    // The first clip: start 1000, length 4800, track 0, owner 1; touching means up to 48 samples.
    const Case cases[] = {
        {"5 samples into its end", 5795, 2000, 0, 2, 4795},
        {"48 samples into its end", 5752, 2000, 0, 2, 4752},
        {"49 samples: a crossfade", 5751, 2000, 0, 2, 4800},
        {"a chunk of the same fill", 5795, 2000, 0, 1, 4800},
        {"on another track", 5795, 2000, 1, 2, 4800},
        {"starting at its end", 5800, 2000, 0, 2, 4800},
        {"ending inside it", 5795, 3, 0, 2, 4800},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> lengths = {4800, c.nextLength};
        const int32_t ended = EndTouchingClipsAtTheNext({1000, c.nextStart}, lengths, {0, c.nextTrack}, {1, c.nextOwner}, 48);
        EXPECT_EQ(lengths[0], c.expected) << c.what;
        EXPECT_EQ(lengths[1], c.nextLength) << c.what;
        EXPECT_EQ(ended, c.expected != 4800 ? 1 : 0) << c.what;
    }
    // Three in a row on one track, listed out of order: each ends where its successor starts.
    std::vector<int64_t> lengths = {1000, 1000, 1000};
    EXPECT_EQ(EndTouchingClipsAtTheNext({2990, 1000, 1995}, lengths, {0, 0, 0}, {3, 1, 2}, 48), 2);
    EXPECT_EQ(lengths, (std::vector<int64_t>{1000, 995, 995}));
}
