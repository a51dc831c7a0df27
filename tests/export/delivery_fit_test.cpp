/*
 * Runs the delivery fit on small hand-built sessions and checks which layers land on which track,
 * which get folded together, and what the report says. A fixture holds the session's layers,
 * events and two-bus layout; tests declare tracks, add clips, adjust pins or flags, then run the
 * fit and read its outcome from the separate result object. That result holds its own copy of the
 * layers, with fold comps appended behind the session's. The later tests also hand in a mix
 * engine, so that comps are rendered and their LFE channel can be compared with a direct comp
 * render.
 */
#include "export/delivery_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "audio/channel_map.h"
#include "export/channel_plan.h"
#include "library/band_weights.h"

namespace {

// A session of a few events and one or two busses; bus 0 declares its tracks.
struct FitSession {
    std::vector<Layer> layers;
    std::vector<Event> events;
    TrackLayout layout;
    // Result of the last fit. Tests read placements from here, because the layers above keep the
    // values they were given.
    DeliveryFit fit;

    FitSession()
    {
        layout.busCount = 2;
        std::strcpy(layout.busses[0].name, "FX");
        std::strcpy(layout.busses[1].name, "BG");
        // Three lanes here and one on the second bus make the 4 session tracks that the reports
        // quote.
        layout.busses[0].laneCount = 3;
        layout.busses[1].laneCount = 1;
    }
    // Replaces whatever was declared before, since the count restarts at zero; an empty list
    // therefore leaves the bus undeclared. Formats are 0 mono, 1 stereo, 2 for 5.1 and 3 for 7.1.
    // The lane count stays at 3, so the session width in the reports does not follow the
    // declaration.
    void Declare(std::initializer_list<std::pair<int32_t, int32_t>> groups)  // (n, format)
    {
        Bus& bus = layout.busses[0];
        bus.trackGroupCount = 0;
        for (auto [n, fmt] : groups) {
            bus.trackGroups[bus.trackGroupCount].n = n;
            bus.trackGroups[bus.trackGroupCount].fmt = fmt;
            bus.trackGroupCount++;
        }
    }
    // Grows the event list until the given index exists, so events may be named in any order, and
    // returns the new layer's index. Bands not listed keep the layer's default.
    int32_t Add(const char* name, int32_t event, float start, float duration, std::initializer_list<float> bands,
                int32_t fmt = 1, int32_t bus = 0)
    {
        while ((int32_t)events.size() <= event) events.emplace_back();
        Layer l;
        l.name = name;
        l.filepath = std::string("/snd/") + name + ".wav";
        l.eventIdx = event;
        l.group = bus;
        // Every layer starts on the bus's first track, so a different number after the fit is the
        // fit's own placement.
        l.groupTrack = 0;
        l.startTime = start;
        l.duration = duration;
        l.fmt = fmt;
        int i = 0;
        for (float b : bands) l.auxValues[i++] = b;
        layers.push_back(l);
        return (int32_t)layers.size() - 1;
    }
    // Passes no engine, which is enough for tests about placement, folding and the report. Tests
    // that check rendered comps call FitToDelivery directly with an engine.
    void Fit(bool keepSource = false) { FitToDelivery(fit, layers, events, layout, nullptr, 48000, keepSource, false, false); }
    // Looks into the fitted copy. Session layers keep their indices there, so a value returned by
    // Add is valid in both lists, and the first comp follows the last session layer.
    const Layer& L(int32_t i) const { return fit.layers[i]; }
};

TEST(DeliveryFit, KeepSourceAndUndeclaredSessionsShipAtFullWidth)
{
    FitSession s;
    s.Add("Hit", 0, 0, 1, {1});
    s.Declare({{1, 1}});
    // The bus does declare a track here, so this shows that keeping source channels wins over a
    // declaration.
    s.Fit(true);
    EXPECT_FALSE(s.fit.declarationsApplied);
    EXPECT_EQ(s.fit.report,
              "Delivery: Channels = \"Keep source channels\" - every layer ships with its own channels, at full width (4 "
              "tracks). Nothing folded, nothing converted. Bus declarations apply to \"Conform to layout\" deliveries "
              "and are not used by this export.\n");
    EXPECT_EQ(s.L(0).track, -1);  // untouched

    // Removes the declaration and fits again into the same result object: the exact comparison
    // below also proves that the earlier report is replaced, not appended to.
    s.Declare({});
    s.Fit();
    EXPECT_FALSE(s.fit.declarationsApplied);
    EXPECT_EQ(s.fit.report, "Delivery: no bus declares tracks - the session ships at full width (4 tracks).\n");
}

TEST(DeliveryFit, PoolsByFormatAndConversion)
{
    // Two stereo groups share one pool of three tracks: three overlapping layers fit without folding.
    FitSession shared;
    shared.Declare({{2, 1}, {1, 1}});
    for (int i = 0; i < 3; i++) shared.Add("S", i, 0, 2, {1});
    shared.Fit();
    EXPECT_TRUE(shared.fit.foldComps.empty());
    EXPECT_EQ(shared.fit.unplacedCount, 0);
    // Track numbers run on across groups: the first group covers 0 and 1, so 2 is the track
    // declared by the second group.
    EXPECT_EQ(shared.L(2).groupTrack, 2);

    // Stereo + mono: the mono layer takes the mono track (score 0, not 3); a 5.1 layer is conformed to stereo.
    FitSession mixed;
    mixed.Declare({{2, 1}, {1, 0}});
    const int32_t mono = mixed.Add("Mono", 0, 0, 2, {1}, 0);
    const int32_t wide = mixed.Add("Wide", 1, 0, 2, {1}, 2);
    mixed.Fit();
    // The stereo group takes numbers 0 and 1, which makes the single mono track number 2.
    EXPECT_EQ(mixed.L(mono).groupTrack, 2);
    EXPECT_EQ(mixed.L(mono).fmt, 0);
    EXPECT_EQ(mixed.L(wide).fmt, 1);
    // The format before conversion stays on record next to the delivered one.
    EXPECT_EQ(mixed.L(wide).srcFmt, 2);
    // Three declared tracks on the first bus plus the one lane of the second, which declares
    // nothing and keeps its session width.
    EXPECT_EQ(mixed.fit.deliveryTracks, 3 + 1);
    int32_t fmt = -1;
    EXPECT_TRUE(BusTrackFormat(mixed.layout.busses[0], 2, fmt));
    EXPECT_EQ(fmt, 0);
    // Three tracks are declared, numbered 0 to 2, so 3 is one past the end and the lookup reports
    // failure.
    EXPECT_FALSE(BusTrackFormat(mixed.layout.busses[0], 3, fmt));
}

TEST(DeliveryFit, MutedEventIsNeitherPlacedNorCountedAndUnfoldableOverflowIsWarned)
{
    FitSession s;
    // Two tracks for four overlapping clips that may not fold: two are placed and two are left
    // over.
    s.Declare({{2, 1}});
    for (int i = 0; i < 4; i++) {
        s.Add("Pinned", i, 0, 2, {1});
        s.layers.back().foldPin = 1;  // never fold
    }
    const int32_t quiet = s.Add("Quiet", 4, 0, 2, {1});
    // Lies outside the two declared tracks, so any placement by the fit would have to change it;
    // finding 5 afterwards shows the layer was passed over.
    s.layers[quiet].groupTrack = 5;
    s.events[4].muted = 1;
    s.Fit();
    EXPECT_EQ(s.fit.unplacedCount, 2);
    EXPECT_TRUE(s.fit.foldComps.empty());
    int unplaced = 0;
    // A layer that found no place carries fold role 3 and track -1, while an untouched one keeps
    // role 0.
    for (int i = 0; i < 4; i++) unplaced += s.L(i).foldRole == 3 && s.L(i).track == -1;
    EXPECT_EQ(unplaced, 2);
    EXPECT_EQ(s.L(quiet).foldRole, 0);
    EXPECT_EQ(s.L(quiet).groupTrack, 5);
    // Only the event was muted in the session; the fit carries that down to its copy of the layer.
    EXPECT_TRUE(s.L(quiet).muted);
    EXPECT_NE(s.fit.report.find("\n*** WARNING: 2 layers could not be placed and are NOT in this\ndelivery."),
              std::string::npos);
}

TEST(DeliveryFit, PackingToleratesOneMillisecond)
{
    // The first clip ends at 1.0 s. A start at 0.9995 overlaps it by half a millisecond and still
    // shares the track; a start at 0.998 overlaps by two and does not.
    struct Case {
        float secondStart;
        bool fitsOneTrack;
    } cases[] = {{1.0f, true}, {0.9995f, true}, {0.998f, false}};
    for (const Case& c : cases) {
        FitSession s;
        s.Add("A", 0, 0, 1, {1});
        s.Add("B", 1, c.secondStart, 1, {1});
        std::map<int32_t, int32_t> map;
        // Takes the layer indices to pack and the number of tracks, and fills the map from layer
        // index to track, with -1 for a layer that did not fit.
        EXPECT_EQ(PackIntoTracks(s.layers, s.events, {0, 1}, 1, map), c.fitsOneTrack) << c.secondStart;
        EXPECT_EQ(map[1], c.fitsOneTrack ? 0 : -1);
    }
    FitSession s;
    s.Add("A", 0, 0, 1, {1});
    std::map<int32_t, int32_t> map;
    // With no tracks at all even a single clip fails, and it is still entered in the map as -1.
    EXPECT_FALSE(PackIntoTracks(s.layers, s.events, {0}, 0, map));
    EXPECT_EQ(map[0], -1);
    s.Add("B", 1, 0.5f, 1, {1});
    s.Add("C", 2, 0.7f, 0.2f, {1});
    // The clips span 0 to 1, 0.5 to 1.5 and 0.7 to 0.9 s, so the overlap first reaches three when
    // the last one starts.
    EXPECT_FLOAT_EQ(PeakOverlapTime(s.layers, {0, 1, 2}), 0.7f);
}

// Three overlapping layers on a 2-track pool each time; which pair folds, under which pass.
TEST(DeliveryFit, FoldPassesPickThePair)
{
    // One row per rule. In the fold target row, layers 1 and 2 are the nearest pair, differing by
    // 0.03 in two bands, yet layer 2 folds into layer 0, 0.18 away, because it is pinned there. In
    // the hero row the two layers of the other event fold, although their bands have nothing in
    // common.
    struct Case {
        const char* what;
        std::vector<std::vector<float>> bands;
        std::vector<int32_t> events;
        int32_t pinLayer = -1, pinTarget = -1;  // foldPin 2 into that layer
        int32_t heroEvent = -1;
        std::vector<float> durations = {2, 2, 2};
        std::vector<int32_t> members;
        const char* label;
        const char* name;
    } cases[] = {
        {"close spectra", {{1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0.8f, 0.2f, 0, 0, 0}}, {0, 1, 2}, -1, -1, -1, {2, 2, 2},
         {0, 2}, "spectral merge", "L0 +1"},
        {"same event at distance 0.5", {{0, 1, 0, 0, 0}, {0, 0.65f, 0.35f, 0, 0}, {0, 0, 0, 0, 1}}, {0, 0, 1}, -1, -1,
         -1, {2, 2, 2}, {0, 1}, "event comp", "L0 +1"},
        {"fold target beats a closer pair", {{1, 0, 0, 0, 0}, {0.85f, 0.15f, 0, 0, 0}, {0.82f, 0.18f, 0, 0, 0}},
         {0, 1, 2}, 2, 0, -1, {2, 2, 2}, {0, 2}, "spectral merge", "L0 +1"},
        {"a protected hero is passed over", {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}}, {0, 1, 1}, -1,
         -1, 0, {0.5f, 3, 3}, {1, 2}, "event comp", "L1 +1"},
    };
    for (const Case& c : cases) {
        FitSession s;
        s.Declare({{2, 1}});
        for (int i = 0; i < 3; i++) {
            // Starts of 0, 0.1 and 0.2 s make all three clips sound together from 0.2 s, even the
            // half-second hero, so two tracks cannot hold them without a fold.
            s.Add(("L" + std::to_string(i)).c_str(), c.events[i], 0.1f * i, c.durations[i], {});
            std::copy(c.bands[i].begin(), c.bands[i].end(), s.layers[i].auxValues);
        }
        if (c.pinLayer >= 0) {
            s.layers[c.pinLayer].foldPin = 2;
            // A fold target is named by the layer's uid, not by its index.
            s.layers[c.pinLayer].foldTarget = (int32_t)s.layers[c.pinTarget].uid;
        }
        if (c.heroEvent >= 0) s.events[c.heroEvent].hero = 1;
        s.Fit();
        // One fold brings three clips down to two tracks, so a second would be needless. The
        // assertion stops the test before the list is indexed.
        ASSERT_EQ(s.fit.foldComps.size(), 1u) << c.what;
        const FoldComp& comp = s.fit.foldComps[0];
        EXPECT_EQ(comp.members, c.members) << c.what;
        EXPECT_EQ(comp.label, c.label) << c.what;
        // A comp is named after its first member, followed by the number of further members.
        EXPECT_EQ(s.L(comp.compLayer).name, c.name) << c.what;
        EXPECT_EQ(s.fit.unplacedCount, 0) << c.what;
        for (int32_t m : comp.members) {
            // Members stay in the fitted list with fold role 1, point to their comp's layer and
            // share its track.
            EXPECT_EQ(s.L(m).foldRole, 1);
            EXPECT_EQ(s.L(m).compIndex, comp.compLayer);
            EXPECT_EQ(s.L(m).track, s.L(comp.compLayer).track);
        }
    }
}

TEST(DeliveryFit, ProtectedHeroAgainstABedFoldsOnlyWhenSeparabilityIsGivenUp)
{
    FitSession s;
    s.Declare({{1, 1}});
    s.Add("Hero hit", 0, 0, 0.5f, {1});
    // With one track and only these two overlapping clips there is no other pair to fold, which
    // forces the final pass.
    s.Add("Bed", 1, 0, 5, {1});
    s.events[0].hero = 1;
    s.Fit();
    ASSERT_EQ(s.fit.foldComps.size(), 1u);
    EXPECT_EQ(s.fit.foldComps[0].label, "last resort: separability given up to fit");
    EXPECT_EQ(s.L(2).name, "Hero hit +1");
    // The comp runs from its earliest start to its latest end, here 0 to 5 s, not for the length
    // of the hero it is named after.
    EXPECT_FLOAT_EQ(s.L(2).duration, 5.0f);
}

TEST(DeliveryFit, ReportOfASpectralMerge)
{
    FitSession s;
    s.Declare({{2, 1}});
    s.Add("Door slam", 0, 0, 1, {1, 0, 0, 0, 0});
    s.Add("Door thud", 1, 0.5f, 1, {0.8f, 0.2f, 0, 0, 0});
    // From 0.5 s the slam, the thud and this clip sound together on a two-track bus. The slam and
    // the thud are close in spectrum, so they fold and this one keeps a track to itself.
    s.Add("Glass", 2, 0.2f, 2, {0, 0, 1, 0, 0});
    s.Add("Wind", 3, 0, 10, {0, 1, 0, 0, 0}, 1, 1);
    s.Fit();
    // Compared in full, so a change of wording, column width or line break in the report must be
    // made here too. The 3 delivery tracks are two declared plus one free.
    EXPECT_EQ(s.fit.report,
              "Delivery: 1 bus declares tracks\n"
              "Session 4 tracks -> delivery 3 tracks, 1 fold\n\n"
              "Busses\n"
              "  FX                   declares 2 stereo                  2 used\n"
              "  BG                   free  (1 track, as the session)\n"
              "\nFolds\n"
              "  Door slam +1  (spectral merge, 2 layers)\n"
              "      Door slam                                    0.00s   1.00s\n"
              "      Door thud                                    0.50s   1.00s\n"
              "\nEvery folded clip carries the Revert-to-Source manifest of its\nmembers, so it can be exploded back "
              "into them - in-project, or from\nthe exported BWAV after a round trip through Pro Tools.\n");
    EXPECT_EQ(s.fit.sessionLayerCount, 4);
    ASSERT_EQ(s.fit.layers.size(), 5u);
    // The slam starts at 0 and the thud ends at 0.5 + 1 s.
    EXPECT_FLOAT_EQ(s.L(4).duration, 1.5f);
    EXPECT_EQ(s.L(2).track, 1);
    EXPECT_EQ(s.L(0).track, s.L(4).track);
    EXPECT_EQ(s.L(3).foldRole, 0);  // the free bus is not touched
    // The fitted layout narrows the bus from its three session lanes to the two declared tracks.
    EXPECT_EQ(s.fit.fittedLayout.busses[0].laneCount, 2);
    // The session's own layers are never changed.
    EXPECT_EQ(s.layers[0].foldRole, 0);
    EXPECT_EQ(s.layers.size(), 4u);
}

}  // namespace

namespace {

// Four crowded layers on one track: folds continue into the comps until one comp carries all four.
TEST(DeliveryFit, CompsGrowAndMergeUntilOneTrackHoldsThem)
{
    FitSession s;
    // The four clips all overlap between 0.3 and 2.0 s, so a single track needs them in one comp.
    s.Declare({{1, 1}});
    s.Add("A", 0, 0, 2, {1, 0, 0, 0, 0});
    s.Add("B", 1, 0.1f, 2, {0.9f, 0.1f, 0, 0, 0});
    s.Add("C", 2, 0.2f, 2, {0, 0, 1, 0, 0});
    s.Add("D", 3, 0.3f, 2, {0, 0, 0.9f, 0.1f, 0});
    s.Fit();
    EXPECT_EQ(s.fit.unplacedCount, 0);
    int32_t live = -1, lanes = 0;
    // A comp absorbed by another stays in the list with no members, so the list's size does not
    // tell how many comps are delivered; those with members are counted instead.
    for (size_t c = 0; c < s.fit.foldComps.size(); c++)
        if (!s.fit.foldComps[c].members.empty()) live = (int32_t)c, lanes++;
    ASSERT_EQ(lanes, 1);
    const FoldComp& comp = s.fit.foldComps[live];
    EXPECT_EQ(comp.members.size(), 4u);
    // Which clip comes first depends on the order of the folds, so the name is checked against the
    // comp's own first member.
    EXPECT_EQ(s.L(comp.compLayer).name, s.L(comp.members[0]).name + " +3");
    // From the first start at 0 to the last end at 0.3 + 2 s.
    EXPECT_FLOAT_EQ(s.L(comp.compLayer).duration, 2.3f);
    // After repeated folds each clip must point to the final comp, not to one that was absorbed on
    // the way.
    for (int32_t m = 0; m < 4; m++) EXPECT_EQ(s.L(m).compIndex, comp.compLayer) << m;
}

}  // namespace

namespace {

// Each layer's voice in engine: value on every frame of both sides, over the layer's span.
std::unique_ptr<MixEngine> VoicesOf(const std::vector<Layer>& layers, int rate)
{
    auto engine = std::make_unique<MixEngine>();
    for (size_t i = 0; i < layers.size(); i++) {
        MixVoice& v = engine->voices.emplace_back();
        v.layerIndex = (int32_t)i;
        v.eventIndex = layers[i].eventIdx;
        v.frameCount = (int32_t)(layers[i].duration * rate);
        v.stereo = 1;
        // A constant level that differs per layer (0.2, then 0.3) and differs from the right
        // side's 0.1, so layers and sides remain distinguishable in a render.
        v.samples.assign((size_t)v.frameCount, 0.2f + 0.1f * (float)i);
        v.samplesRight.assign((size_t)v.frameCount, 0.1f);
        v.startTime = v.rawStartTime = layers[i].startTime;
        v.duration = layers[i].duration;
    }
    return engine;
}

// Sums in double precision and gives 0 for an empty channel instead of dividing by zero.
double Rms(const VoiceChannel& x)
{
    double sum = 0.0;
    for (float s : x) sum += (double)s * s;
    return x.empty() ? 0.0 : std::sqrt(sum / (double)x.size());
}

}  // namespace

// The delivery fit renders a 5.1 or 7.1 comp whose first member is low-band dominant with the
// -10 dB LFE feed, and one whose first member is not without it: the comp's LFE channel is the
// one the comp render makes with that feed. Its members, rendered one by one for the WAV tracks,
// take the comp's feed, whatever their own bands.
TEST(DeliveryFit, ASurroundCompFeedsTheLfeAsItsFirstMemberDecides)
{
    const std::vector<float> low = {1, 0, 0, 0, 0}, high = {0, 0, 0.2f, 0.3f, 1};
    struct Case {
        int32_t format;
        std::vector<float> a, b;
        bool fed;  // with equal bands; mixed ones as the first member decides
    };
    const Case cases[] = {{2, low, low, true}, {3, low, low, true}, {2, high, high, false}, {3, low, high, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "format " << k.format << ", low " << (k.a == low) << (k.b == low));
        FitSession s;
        // One surround track for two clips overlapping from 0.1 to 1.0 s, which forces them into a
        // comp.
        s.Declare({{1, k.format}});
        s.Add("Rumble", 0, 0.0f, 1.0f, {});
        s.Add("Crack", 1, 0.1f, 1.0f, {});
        std::copy(k.a.begin(), k.a.end(), s.layers[0].auxValues);
        std::copy(k.b.begin(), k.b.end(), s.layers[1].auxValues);
        // Has to follow both Add calls, because the voices are built from the layer list as it
        // stands and are tied to it by index.
        auto engine = VoicesOf(s.layers, 48000);
        FitToDelivery(s.fit, s.layers, s.events, s.layout, engine.get(), 48000, false, true, false);
        ASSERT_EQ(s.fit.compVoices.size(), 1u);
        const MixVoice& comp = s.fit.compVoices[0];
        const FoldComp* record = nullptr;
        // Voices and fold records are separate lists, matched through the index of the comp's
        // layer.
        for (const FoldComp& c : s.fit.foldComps)
            if (c.compLayer == comp.layerIndex) record = &c;
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->members.size(), 2u);
        // Mixed bands: the first member decides for both.
        const bool fed = k.a == k.b ? k.fed : IsDominantBand(s.L(record->members[0]));
        const float feed = fed ? kLfeSendGain : 0.0f;

        const size_t channels = k.format == 2 ? 6u : 8u;
        ASSERT_EQ(comp.extraChannels.size(), channels);
        // The LFE channel is found by its speaker role, not by an assumed position. If the role is
        // absent the search yields the list's length, which the range check below is there to
        // catch.
        const size_t lfe = (size_t)(std::find(comp.extraChannelRoles.begin(), comp.extraChannelRoles.end(), kSpeakerLFE) -
                                    comp.extraChannelRoles.begin());
        ASSERT_LT(lfe, channels);
        MixVoice expected;
        float fadeIn = 0.0f, fadeOut = 0.0f;
        RenderFoldComp(*record, *engine, 48000, k.format, feed, expected, fadeIn, fadeOut, false, nullptr, nullptr, nullptr);
        ASSERT_EQ(expected.extraChannels.size(), channels);
        // Both renders come from the same record, voices and feed, so the samples must match
        // exactly, without a tolerance.
        EXPECT_EQ(comp.extraChannels[lfe], expected.extraChannels[lfe]);
        // Equality alone would also hold for two silent channels, so the level is checked as well:
        // above 0.01 when fed, at or below it when not.
        EXPECT_EQ(Rms(comp.extraChannels[lfe]) > 0.01, fed) << Rms(comp.extraChannels[lfe]);

        for (int32_t m : record->members) EXPECT_EQ(DeliveryLfeSend(s.fit.layers, m, k.format), feed) << m;
        EXPECT_EQ(DeliveryLfeSend(s.fit.layers, record->compLayer, k.format), feed);
    }
}

// A comp none of whose members has audio ships its members unfolded and says how many.
TEST(DeliveryFit, ACompWithoutAudioRevertsEveryMemberAndCountsThem)
{
    FitSession s;
    s.Declare({{1, 1}});
    s.Add("Rumble", 0, 0.0f, 1.0f, {1, 0, 0, 0, 0});
    s.Add("Crack", 1, 0.1f, 1.0f, {1, 0, 0, 0, 0});
    MixEngine empty;  // no voice holds either member's audio
    // The number of reverted members is announced on standard output, so the log is captured
    // around the fit.
    testing::internal::CaptureStdout();
    FitToDelivery(s.fit, s.layers, s.events, s.layout, &empty, 48000, false, true, false);
    const std::string log = testing::internal::GetCapturedStdout();
    // The fold record remains after the revert; what shows that nothing was folded is the missing
    // comp voice and the members' fold role going back to 0.
    ASSERT_EQ(s.fit.foldComps.size(), 1u);
    EXPECT_TRUE(s.fit.compVoices.empty());
    for (int32_t m : s.fit.foldComps[0].members) EXPECT_EQ(s.L(m).foldRole, 0) << m;
    EXPECT_NE(log.find("had no audio - 2 member(s) reverted to unfolded"), std::string::npos) << log;
}
