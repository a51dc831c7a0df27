// Adding, duplicating, removing and reordering busses, with the per-bus state that follows them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "layout_fixture.h"
#include "ui/panels/bus_list_ops.h"

namespace {

// Checks the bus list operations by calling them on the global project and comparing the outcome
// with the layout, the live mixer, the app state and the undo history. These globals outlive a
// test, so each one starts from the default busses with known per-bus values and ends by clearing
// events, layers and undo steps. A bus can be named by its index in busses, by its busId or by its
// place in busOrder, and the tests check that the three stay in step.
class BusListOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetToDefaultBusses();
        // Covers all sixteen slots, not just the three in use, so values left by an earlier test
        // cannot pass for this one's.
        for (int i = 0; i < 16; ++i) {
            liveMixEngine.busGain[i] = 1.0f;
            liveMixEngine.busMute[i] = 0;
            liveMixEngine.busSolo[i] = 0;
            liveMixEngine.reverbSettings.sends[i] = 0.2f;
            appState.busLanesShown[i] = true;
        }
        // Cleared last, so that a test finding it true knows its own operations set it.
        appState.dirty = false;
    }
    void TearDown() override
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        ClearUndoHistory();
    }
    TrackLayout& L() { return activeProject.trackLayout; }
};

TEST_F(BusListOps, PickFreeColourSmallestFreeElseIdPlusOne)
{
    // Defaults use colours 1, 2, 0.
    EXPECT_EQ(PickFreeBusColour(), 3);
    for (int i = 0; i < 10; ++i) AddBus();
    ASSERT_EQ(L().busCount, 13);
    int32_t id = L().nextBusId;  // the id the next bus takes
    int n = AddBus();
    EXPECT_EQ(L().busses[n].busId, id);
    // Thirteen busses use up colours 0 to 12, so the id decides: id 13 gives (13 + 1) % 13 = 1.
    EXPECT_EQ(L().busses[n].colorIdx, (id + 1) % 13);
}

TEST_F(BusListOps, AddAndDuplicateUpToSixteen)
{
    std::strcpy(L().busses[2].name, "Bus 4");
    liveMixEngine.busGain[1] = 0.5f;
    liveMixEngine.busMute[1] = 1;
    liveMixEngine.reverbSettings.sends[1] = 0.7f;
    int n = AddBus();
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(L().busses[3].name, "Bus 4");  // numbered by count, even when the name exists
    EXPECT_EQ(L().busOrder[3], 3);
    EXPECT_TRUE(appState.dirty);

    std::strcpy(L().busses[1].name, "abcdefghijklmnopqrstuvwxyz01234");  // 31 characters
    int d = DuplicateBus(1);
    ASSERT_EQ(d, 4);
    // 24 bytes of the old name, a to x, plus 5 for the suffix.
    EXPECT_STREQ(L().busses[d].name, "abcdefghijklmnopqrstuvwx copy");
    EXPECT_EQ(liveMixEngine.busGain[d].load(), 0.5f);
    // Gain and send are copied but mute is not: the source is muted, its copy starts unmuted.
    EXPECT_EQ(liveMixEngine.busMute[d].load(), 0);
    EXPECT_EQ(liveMixEngine.reverbSettings.sends[d].load(), 0.7f);
    EXPECT_NE(L().busses[d].busId, L().busses[1].busId);

    // 15 x "Ü" (30 bytes): the cut keeps whole characters and the suffix.
    std::string u;
    for (int i = 0; i < 15; ++i) u += "\xC3\x9C";
    std::strcpy(L().busses[0].name, u.c_str());
    d = DuplicateBus(0);
    std::string got = L().busses[d].name;
    EXPECT_EQ(got.substr(got.size() - 5), " copy");
    EXPECT_EQ(got.size() - 5, 24u);

    while (L().busCount < 16) AddBus();
    EXPECT_EQ(AddBus(), -1);
    EXPECT_EQ(DuplicateBus(0), -1);
    EXPECT_EQ(L().busCount, 16);
}

TEST_F(BusListOps, RemoveRehomesUnpinsReroutesAndShiftsState)
{
    // Defaults: ids 0,1,2; Fill (3) and Bed (6) homes: ids 2 and 2; Spot (0): id 0.
    AddBus();  // id 3 at index 3
    // shapeHome holds bus ids while RemoveBus takes an index; for the bus removed here both are 1.
    L().shapeHome[ShapeType_Spot] = 1;
    L().shapeHome[ShapeType_Fill] = 1;
    liveMixEngine.busGain[2] = 0.3f;
    liveMixEngine.reverbSettings.sends[2] = 0.9f;
    appState.busLanesShown[2] = false;

    Event pinned;
    pinned.shape = ShapeType_Spot;
    pinned.groupOverride = 1;
    activeProject.events.push_back(pinned);
    Layer onEvent;
    onEvent.eventIdx = 0;
    onEvent.group = 1;
    Layer orphanAbove;
    orphanAbove.eventIdx = -1;
    orphanAbove.group = 3;
    Layer orphanOn;
    // Past the only event, so this layer is treated as having none, just like -1.
    orphanOn.eventIdx = 99;
    orphanOn.group = 1;
    activeProject.layers = {onEvent, orphanAbove, orphanOn};

    RemoveBus(1);
    ASSERT_EQ(L().busCount, 3);
    EXPECT_EQ(L().shapeHome[ShapeType_Spot], 0);  // first in display order
    // Ids 0, 2, 3 remain in that order, so the two shapes land at opposite ends.
    EXPECT_EQ(L().shapeHome[ShapeType_Fill], 3);  // last in display order
    EXPECT_EQ(activeProject.events[0].groupOverride, -1);
    EXPECT_EQ(activeProject.layers[0].group, FindBusById(L(), 0));  // Spot's new home
    EXPECT_EQ(activeProject.layers[1].group, 2);  // moved down with its bus
    EXPECT_EQ(activeProject.layers[2].group, BusAtOrderPosition(L(), 0));
    // The bus at index 2 slid down to 1, and its gain, send and lane flag must follow it.
    EXPECT_EQ(liveMixEngine.busGain[1].load(), 0.3f);
    EXPECT_EQ(liveMixEngine.reverbSettings.sends[1].load(), 0.9f);
    EXPECT_FALSE(appState.busLanesShown[1]);
    EXPECT_EQ(L().busses[3].busId, -1);
    EXPECT_TRUE(appState.dirty);

    RemoveBus(7);
    RemoveBus(-1);
    EXPECT_EQ(L().busCount, 3);
    RemoveBus(0);
    // The list closes up after a removal, so index 0 names a different bus this time.
    RemoveBus(0);
    EXPECT_EQ(L().busCount, 1);
    const size_t undo = UndoStackSize();
    RemoveBus(0);  // the last bus stays
    EXPECT_EQ(L().busCount, 1);
    // A refused removal must not leave an undo step that would undo nothing.
    EXPECT_EQ(UndoStackSize(), undo);
}

TEST_F(BusListOps, DragOntoOwnPlaceOrGapBelowDoesNothing)
{
    const size_t undo = UndoStackSize();
    // The second argument is a gap between rows, counted before the row is lifted out: gaps 1 and
    // 2 are the two edges of row 1.
    EXPECT_FALSE(MoveBusInDisplayOrder(1, 1));
    EXPECT_FALSE(MoveBusInDisplayOrder(1, 2));
    EXPECT_EQ(UndoStackSize(), undo);
    EXPECT_FALSE(appState.dirty);

    // The last row above the first becomes position 0.
    EXPECT_TRUE(MoveBusInDisplayOrder(2, 0));
    EXPECT_EQ(L().busOrder[0], 2);
    EXPECT_EQ(L().busOrder[1], 0);
    EXPECT_EQ(L().busOrder[2], 1);
    // The first row to the end.
    EXPECT_TRUE(MoveBusInDisplayOrder(0, 3));
    // Order 2, 0, 1 is back to 0, 1, 2.
    EXPECT_EQ(L().busOrder[2], 2);
    EXPECT_EQ(UndoStackSize(), undo + 2);
}

}  // namespace
