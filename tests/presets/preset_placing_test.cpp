// Placing recipes and chains at the playhead, and the default names proposed for groups, recipes,
// bounces and variations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "model/undo.h"
#include "presets/preset_lists.h"
#include "presets/preset_names.h"
#include "presets/preset_placing.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "session/pending_work.h"

namespace {

// Placing works on program-wide lists and state, so both ends of a test empty the preset lists,
// the linked groups and the pending Bed load; a recipe or group left over would shift list indices
// and the numbers in proposed names. The base fixture is set up first and torn down last, so these
// resets run inside its lifetime.
struct PresetPlacing : zktest::DocumentTest {
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        RecipeList.clear();
        ChainList.clear();
        appState.linkedGroups.clear();
        // -1 means that no Bed waits for loading; any other value is the index of the placed
        // event, so 0 is a real request.
        appState.pendingBedLoad = -1;
    }
    void TearDown() override
    {
        RecipeList.clear();
        ChainList.clear();
        appState.linkedGroups.clear();
        appState.pendingBedLoad = -1;
        zktest::DocumentTest::TearDown();
    }
};

// Builds three Spot events at offsets of 0, 0.25 and 1.5 s from the chain's start. Only the middle
// one is a hero, which lets a test see that the flag lands on the right event and not on its
// neighbours.
ChainPreset ThreeEventChain()
{
    ChainPreset chain;
    std::strcpy(chain.name, "Rain");
    for (float rel : {0.0f, 0.25f, 1.5f}) {
        ChainEvent c;
        c.relTime = rel;
        c.body.shape = ShapeType_Spot;
        c.body.gain = 0.5f;
        chain.events.push_back(c);
    }
    chain.events[1].hero = 1;
    return chain;
}

}  // namespace

TEST_F(PresetPlacing, ChainLaysOutOneGroupPerPlacement)
{
    ChainList = {ThreeEventChain()};
    appState.playhead = 10.0f;
    // With this on, the placed events share a folder named after the chain, and that name joins
    // the linked groups.
    appState.chainsImportAsGroup = true;
    PlaceChainAtPlayhead(0);
    // Three events arrive but count as one undo step, so a single undo can take back the whole
    // placement.
    EXPECT_EQ(UndoStackSize(), 1u);
    const auto& events = activeProject.events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FLOAT_EQ(events[0].time, 10.0f);
    EXPECT_FLOAT_EQ(events[1].time, 10.25f);
    EXPECT_FLOAT_EQ(events[2].time, 11.5f);
    for (const Event& e : events) {
        EXPECT_STREQ(e.folder, "Rain");
        EXPECT_EQ(e.gain, 0.5f);
        EXPECT_FALSE(e.locked);
    }
    EXPECT_EQ(events[1].hero, 1);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_TRUE(appState.linkedGroups.count("Rain"));

    // "Rain" is now taken, so numbering starts at 2. Each placement appends three events, which
    // puts the first event of the second one at index 3 and of the third one at index 6.
    PlaceChainAtPlayhead(0);
    PlaceChainAtPlayhead(0);
    EXPECT_STREQ(activeProject.events[3].folder, "Rain 2");
    EXPECT_STREQ(activeProject.events[6].folder, "Rain 3");
    EXPECT_EQ(UndoStackSize(), 3u);

    // Emptying these folders frees the plain name again. The loop leaves linkedGroups alone, so
    // the reuse of "Rain" below rests on the folders the events carry, not on the linked names.
    for (Event& e : activeProject.events)
        if (std::strcmp(e.folder, "Rain") == 0) e.folder[0] = 0;
    PlaceChainAtPlayhead(0);
    EXPECT_STREQ(activeProject.events[9].folder, "Rain");

    PlaceChainAtPlayhead(5);  // out of range: nothing, no undo step
    EXPECT_EQ(UndoStackSize(), 4u);
}

TEST_F(PresetPlacing, EmptyChainAndLongNames)
{
    ChainPreset empty;
    std::strcpy(empty.name, "Nothing");
    // The project holds no event 7, so the number is a marker: placing an empty chain clears the
    // selection set but leaves selectedEvent as it was, and still links the group's name.
    appState.selectedEvent = 7;
    appState.selection = {7};
    appState.chainsImportAsGroup = true;
    PlaceChain(activeProject, appState, empty, 3.0f);
    EXPECT_TRUE(activeProject.events.empty());
    EXPECT_TRUE(appState.selection.empty());
    EXPECT_EQ(appState.selectedEvent, 7);
    EXPECT_TRUE(appState.linkedGroups.count("Nothing"));

    // A name filling the 63-byte group field: numbered names still fit and placing always ends.
    ChainPreset longChain = ThreeEventChain();
    // One event per placement, so that events[i] belongs to placement i.
    longChain.events.resize(1);
    std::string name(60, 'a');
    name += "\xc3\xa9\xc3\xa9";  // 64 bytes, ends in two-byte characters
    CopyUtf8ToFixed(longChain.name, name);
    for (int i = 0; i < 3; i++) PlaceChain(activeProject, appState, longChain, 0.0f);
    const std::string first(FixedText(activeProject.events[0].folder));
    const std::string third(FixedText(activeProject.events[2].folder));
    // The 64 bytes do not fit in 63, and a plain cut would split the last two-byte character. It
    // is dropped whole, which leaves 60 + 2 = 62 bytes.
    EXPECT_EQ(first, std::string(60, 'a') + "\xc3\xa9");
    // Adding " 3" to the 62 bytes would make 64, so the base gives up another whole character: 60
    // + 2 = 62 bytes.
    EXPECT_EQ(third, std::string(60, 'a') + " 3");
    EXPECT_NE(first, std::string(FixedText(activeProject.events[1].folder)));
}

TEST_F(PresetPlacing, RecipeBecomesOneSelectedEvent)
{
    EventPreset recipe;
    std::strcpy(recipe.name, "Whoosh");
    recipe.shape = ShapeType_Contour;
    recipe.gain = 0.2f;
    recipe.duration = 3.0f;
    RecipeList = {recipe};
    appState.playhead = 4.0f;
    // Starting on another tab makes the switch to the Events tab visible.
    appState.activeTab = SideTab_Mixer;
    PlaceRecipeAtPlayhead(0);
    ASSERT_EQ(activeProject.events.size(), 1u);
    const Event& e = activeProject.events[0];
    EXPECT_EQ(e.time, 4.0f);
    // The recipe's gain of 0.2 is not carried over: the event starts at 1.0, unlike chain events,
    // which keep their own gain.
    EXPECT_EQ(e.gain, 1.0f);
    EXPECT_EQ(e.duration, 3.0f);
    EXPECT_STREQ(e.presetName, "Whoosh");
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    EXPECT_TRUE(appState.scrollEventListToSelection);
    EXPECT_EQ(UndoStackSize(), 1u);
    // With one recipe in the list, -1 and 1 lie just outside its two ends; neither call may add an
    // undo step.
    PlaceRecipeAtPlayhead(-1);
    PlaceRecipeAtPlayhead(1);
    EXPECT_EQ(UndoStackSize(), 1u);
}

TEST_F(PresetPlacing, BedRecipeKeepsOrMeasuresWeights)
{
    EventPreset bed;
    bed.shape = ShapeType_Bed;
    bed.pinnedFiles = {"/nowhere/a.wav", "/nowhere/b.wav"};
    bed.pinnedFileIds = {"", ""};
    RecipeList = {bed};
    PlaceRecipeAtPlayhead(0);
    EXPECT_EQ(activeProject.events[0].bedLayerWeight, (std::vector<float>{-1.0f, -1.0f}));  // no library knows them
    EXPECT_TRUE(activeProject.events[0].locked);
    EXPECT_EQ(appState.pendingBedLoad, 0);

    // Weights stored in the recipe are copied as they are, where the first placement had to fall
    // back to -1 for each file.
    RecipeList[0].bedLayerWeight = {0.25f, 0.75f};
    PlaceRecipeAtPlayhead(0);
    EXPECT_EQ(activeProject.events[1].bedLayerWeight, (std::vector<float>{0.25f, 0.75f}));
}

TEST_F(PresetPlacing, PlacedBedGetsItsLoadingWork)
{
    EventPreset bed;
    bed.shape = ShapeType_Bed;
    bed.pinnedFiles = {"/nowhere/a.wav"};
    RecipeList = {bed};
    PlaceRecipeAtPlayhead(0);

    // The UI root's pending-work launcher, as the next frame runs it.
    LaunchPendingWork();
    BusyWorkState& bw = appState.busyWork;
    ASSERT_TRUE(bw.busy.load()) << "the placed Bed never got its load";
    EXPECT_STREQ(bw.label, "Loading bed\xE2\x80\xA6");
    bw.backdropRequested = false;  // the frame loop would have captured the backdrop
    // At most 2000 passes with a pause of 1 ms, so a load that never ends fails the check below
    // instead of hanging the run. The time handed over rises by one with each pass.
    for (int i = 0; i < 2000 && bw.busy.load(); i++) {
        UpdateBusyWork(bw, 1000.0 + i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(bw.busy.load());
    EXPECT_EQ(appState.pendingBedLoad, -1);
}

TEST_F(PresetPlacing, ClipIsBuiltAtOnce)
{
    const std::string path = (zktest::MakeScratchDir("clip") / "hit.wav").string();
    // 24000 frames at 48000 Hz last 0.5 s, the duration the placed event has to take from the
    // file.
    zktest::WriteSound(path, {.frames = 24000, .sample = zktest::Sine(440, 48000)});
    EventPreset clip;
    clip.shape = ShapeType_Clip;
    CopyUtf8ToFixed(clip.pinnedFile, path);
    RecipeList = {clip};
    PlaceRecipeAtPlayhead(0);
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_TRUE(activeProject.events[0].locked);
    // The layer is there without LaunchPendingWork, where a Bed leaves a load waiting.
    ASSERT_FALSE(activeProject.layers.empty());
    EXPECT_EQ(activeProject.layers[0].eventIdx, 0);
    EXPECT_NEAR(activeProject.events[0].duration, 0.5f, 0.01f);
}

TEST_F(PresetPlacing, NameSuggestions)
{
    auto& events = activeProject.events;
    events.push_back(zktest::MakeEvent(0.0f, 1.0f, ShapeType_Bloom));
    events.push_back(zktest::MakeEvent(2.0f, 1.0f, ShapeType_Bed));
    EXPECT_EQ(SuggestGroupPresetName({0}, {}), "Group");
    // The second argument lists names already taken: "Group" and "Group 2" are gone, so 3 is the
    // first free number.
    EXPECT_EQ(SuggestGroupPresetName({0}, {"Group", "Group 2"}), "Group 3");

    char buf[64];
    SuggestRecipeName(events[0], buf, 64, 0);
    EXPECT_STREQ(buf, "Bloom");
    EventPreset a, b;
    std::strcpy(a.name, "Bloom");
    std::strcpy(b.name, "Bloom 2");
    RecipeList = {a, b};
    SuggestRecipeName(events[0], buf, 64, 0);
    EXPECT_STREQ(buf, "Bloom 3");

    SuggestVariationName({1}, buf, 64);
    EXPECT_STREQ(buf, "bed");
    // The buffer still holds "bed" from the call before, so an empty result proves that the
    // function writes the buffer even with no events.
    SuggestVariationName({}, buf, 64);
    EXPECT_STREQ(buf, "");
    SuggestBounceName({}, buf, 64);
    EXPECT_STREQ(buf, "");

    std::set<std::string> all;
    all.insert("X");
    // Fills the numbers 2 to 999, the full range the search tries. Past it the result is no longer
    // unique, which a caller has to allow for.
    for (int n = 2; n <= 999; n++) all.insert("X " + std::to_string(n));
    EXPECT_EQ(UniqueNumberedName("X", all), "X");  // every number taken: the base comes back

    // Once the event has keywords, the proposed name draws on them.
    std::strcpy(events[0].keywords, "door creak");
    SuggestVariationName({0}, buf, 64);
    EXPECT_NE(std::string(buf).find("door"), std::string::npos);
}
