// The event list's summary: time order, layer counts and weight swatches.
#include <gtest/gtest.h>

#include "library/library_manager.h"
#include "library/weight_cache.h"
#include "ui/panels/event_list_summary.h"
#include "ui/panels/list_pane_fixture.h"

namespace {

// Checks how layer weights become swatches and ranks on plain vectors, then runs the whole summary
// refresh on a small project. The refresh reads events and layers and writes the order, counts and
// swatches into the global appState, so the last test resets the pane before and after.
TEST(EventListSummary, SwatchesAreTheMinimumQuartilesAndMaximum)
{
    float out[5];
    const std::vector<float> three{0.1f, 0.2f, 0.3f};
    EXPECT_EQ(PickSwatchValues(three, out), 3);
    EXPECT_FLOAT_EQ(out[2], 0.3f);
    std::vector<float> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(float(i));
    ASSERT_EQ(PickSwatchValues(nine, out), 5);
    // Positions round down, so 27/4 takes index 6; the last is size - 1, as 9 would be past the
    // end.
    const float expected[5] = {0, 2, 4, 6, 8};  // positions 0, 9/4, 9/2, 27/4, 8
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(EventListSummary, WeightsBecomeRanksOnlyWithEnoughLibraryWeights)
{
    std::vector<float> few{0.2f, 0.9f};
    EXPECT_FLOAT_EQ(WeightRank(few, 0.4f), 0.4f);
    std::vector<float> many;
    for (int i = 0; i < 41; ++i) many.push_back(float(i) / 40.0f);
    EXPECT_FLOAT_EQ(WeightRank(many, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(WeightRank(many, 0.0f), 0.0f);
    // Above all 41 weights the rank stops at 1, where the raw weight would be 2.
    EXPECT_FLOAT_EQ(WeightRank(many, 2.0f), 1.0f);
}

TEST(EventListSummary, OrderCountsAndSwatchesFollowTheLayers)
{
    zktest::ResetListPane();
    // Without library weights no ranking happens, so the swatches below are raw weights.
    libraryManager.libraries.clear();
    MarkLibrariesChanged(libraryManager);
    zktest::MakeEvents({{2, ""}, {0, ""}, {1, ""}});
    Project& p = activeProject;
    for (auto [event, srcW, weight, muted] : {std::tuple<int, float, float, bool>{0, 0.6f, 0.1f, false},
                                             {0, -1.0f, 0.3f, false}, {0, 0.9f, 0.1f, true}, {2, 0.5f, 0.5f, false},
                                             {7, 0.5f, 0.5f, false}}) {
        Layer l;
        l.eventIdx = event;
        l.srcW = srcW;
        l.weight = weight;
        l.muted = muted;
        p.layers.push_back(l);
    }
    RefreshEventListSummary(appState, p.events, p.layers, libraryManager, 1);
    EXPECT_EQ(appState.eventDisplayOrder, (std::vector<int32_t>{1, 2, 0}));
    // The muted layer still counts but gives no swatch; the layer on event 7, which does not
    // exist, counts nowhere.
    EXPECT_EQ(appState.eventLayerCount, (std::vector<int32_t>{3, 0, 1}));
    EXPECT_EQ(appState.eventSwatchCount, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_FLOAT_EQ(appState.eventWeightSwatches[0], 0.3f);  // own weight without a source weight
    EXPECT_FLOAT_EQ(appState.eventWeightSwatches[1], 0.6f);

    // A moved event re-sorts the order without a change of counts.
    p.events[0].time = -1.0f;
    // The edit count stays 1, so the moved time alone must trigger the new order.
    RefreshEventListSummary(appState, p.events, p.layers, libraryManager, 1);
    EXPECT_EQ(appState.eventDisplayOrder, (std::vector<int32_t>{0, 1, 2}));
    // A mute change refreshes the swatches.
    p.layers[0].muted = 1;
    RefreshEventListSummary(appState, p.events, p.layers, libraryManager, 2);
    EXPECT_EQ(appState.eventSwatchCount[0], 1);
    zktest::ResetListPane();
}

}  // namespace
