// The inspector's recipe popup with a temporary Recipes folder: listing, applying, saving and
// deleting in the headless harness, and the apply rules for each shape.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "base/text_utils.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/preset_names.h"
#include "presets/preset_services.h"
#include "selected_event_fixture.h"
#include "support/imgui_harness.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/recipe_panel.h"

namespace fs = std::filesystem;

namespace {

using zktest::InspectorEvent;

// Builds a recipe in memory only: it has no file or path until SaveRecipe writes it and the list
// is loaded again.
EventPreset MakeRecipe(const char* name, int32_t shape, float duration = 2.0f)
{
    EventPreset r;
    CopyUtf8ToFixed(r.name, name);
    r.shape = shape;
    r.duration = duration;
    return r;
}

using zktest::WriteInspectorTone;

// Starts each test with no recipe files and an empty list. Both are shared between tests, so they
// are cleared before and after each one.
class RecipePanel : public zktest::InspectorFixture {
protected:
    void SetUp() override
    {
        InspectorFixture::SetUp();
        fs::remove_all(RecipesFolder());
        RecipeList.clear();
        recipeNameBuffer[0] = '\0';
        appState.playing = false;
        appState.playhead = 0.0f;
    }
    void TearDown() override
    {
        // The preview thread is joined first, so it has ended before the folder, the list and the
        // base fixture's state are taken down.
        if (recipePreviewThread.joinable()) recipePreviewThread.join();
        fs::remove_all(RecipesFolder());
        RecipeList.clear();
        InspectorFixture::TearDown();
    }
    // Saves the recipes as files and loads the list from the folder.
    void Store(std::initializer_list<EventPreset> recipes)
    {
        // Going through files gives the list entries the path and the order that loading produces.
        // An ASSERT in a helper like this one leaves only the helper, not the test that called it.
        for (const EventPreset& r : recipes) ASSERT_TRUE(SaveRecipe(r));
        ReloadRecipes();
    }
    void OpenPopup()
    {
        // One draw puts the button on record, and another after the click lets the popup appear
        // before it is checked.
        Show();
        const zktest::DrawnItem* button = ItemEndingWith("##presetdrop");
        ASSERT_NE(button, nullptr);
        h.Click(button->rect.GetCenter(), Body());
        Show();
        ASSERT_TRUE(PopupOpen());
    }
    // The name field exists only in the popup, so its presence in the last drawn frame tells
    // whether the popup is open.
    bool PopupOpen() const { return Item("##pname") != nullptr; }
    // Matches the end of a label because its beginning can vary. The frame drawn afterwards lets
    // the caller's next check see the result of the click.
    void ClickEndingWith(const std::string& tail)
    {
        const zktest::DrawnItem* item = ItemEndingWith(tail);
        ASSERT_NE(item, nullptr) << tail;
        h.Click(item->rect.GetCenter(), Body());
        Show();
    }
    bool DrawnTextHas(const std::string& text) const { return h.DrawnText().find(text) != std::string::npos; }
};

TEST_F(RecipePanel, EmptyFolderShowsTheHintAndSavingStoresTheEvent)
{
    activeProject.events = {InspectorEvent(ShapeType_Bloom, 4.0f, 3.0f)};
    Select({0}, 0);
    OpenPopup();
    EXPECT_TRUE(DrawnTextHas("No recipes saved yet"));
    EXPECT_STREQ(recipeNameBuffer, "Bloom");
    ClickEndingWith("Edit##pe");  // disabled while nothing is saved
    EXPECT_FALSE(RecipePanelEditMode());

    ClickEndingWith("Save##ps");
    EXPECT_FALSE(PopupOpen());
    EXPECT_TRUE(fs::exists(fs::path(RecipesFolder()) / "Bloom.zkrecipe"));
    ASSERT_EQ(RecipeList.size(), 1u);
    EXPECT_FLOAT_EQ(RecipeList[0].duration, 3.0f);
    EXPECT_STREQ(activeProject.events[0].presetName, "Bloom");
    EXPECT_TRUE(appState.dirty);
    // Saving writes the recipe's name into the event and marks the project as changed, yet it adds
    // no undo step.
    EXPECT_EQ(UndoStackSize(), 0u);

    // The next opening suggests a free name; an empty name closes without saving.
    OpenPopup();
    // "Bloom" is taken by the recipe just saved, so the suggestion adds the first free number, 2.
    EXPECT_STREQ(recipeNameBuffer, "Bloom 2");
    recipeNameBuffer[0] = '\0';
    ClickEndingWith("Save##ps");
    EXPECT_FALSE(PopupOpen());
    EXPECT_EQ(RecipeList.size(), 1u);

    // Enter in the name field saves too.
    OpenPopup();
    h.Click(Item("##pname")->rect.GetCenter(), Body());
    h.PressKey(ImGuiKey_Enter, Body());
    Show();
    EXPECT_FALSE(PopupOpen());
    EXPECT_EQ(RecipeList.size(), 2u);
    EXPECT_STREQ(activeProject.events[0].presetName, "Bloom 2");
}

TEST_F(RecipePanel, ChoosingARecipeTurnsAClipIntoABloomAtTheSameTime)
{
    Store({MakeRecipe("Swell", ShapeType_Bloom, 4.0f), MakeRecipe("Tick", ShapeType_Spot, 0.5f)});
    Event clip = InspectorEvent(ShapeType_Clip, 3.0f, 9.0f);
    std::snprintf(clip.pinnedFile, sizeof clip.pinnedFile, "%s", "/nowhere/clip.wav");
    clip.locked = 1;
    // The event already carries another recipe's name, so the check below proves that applying
    // replaces it.
    CopyUtf8ToFixed(clip.presetName, "Tick");
    activeProject.events = {clip};
    Select({0}, 0);
    OpenPopup();
    EXPECT_TRUE(DrawnTextHas("Swell"));
    EXPECT_TRUE(DrawnTextHas("Tick"));

    // The ending holds the row number: r0 is the first entry of the list, where Swell comes before
    // Tick.
    ClickEndingWith("  Swell##r0");
    const Event& e = activeProject.events[0];
    EXPECT_FALSE(PopupOpen());
    EXPECT_EQ(e.shape, ShapeType_Bloom);
    // The start time stays with the event at 3 s, while the length comes from the recipe: 4 s
    // instead of the clip's 9 s.
    EXPECT_FLOAT_EQ(e.time, 3.0f);
    EXPECT_FLOAT_EQ(e.duration, 4.0f);
    EXPECT_EQ(e.locked, 0);  // built at its next build
    EXPECT_STREQ(e.presetName, "Swell");
    EXPECT_EQ(UndoStackSize(), 1u);
    EXPECT_TRUE(appState.dirty);
    Undo();
    // The event is read from the project again, because Undo may replace the events and leave the
    // reference e pointing at old storage.
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Clip);
}

TEST_F(RecipePanel, EditModeDeletesUntilTheListIsEmpty)
{
    Store({MakeRecipe("Alpha", ShapeType_Spot), MakeRecipe("Beta", ShapeType_Fill)});
    const fs::path folder = RecipesFolder();
    activeProject.events = {InspectorEvent(ShapeType_Spot)};
    Select({0}, 0);
    OpenPopup();
    ClickEndingWith("Edit##pe");
    EXPECT_TRUE(RecipePanelEditMode());
    EXPECT_NE(ItemEndingWith("Done##pe"), nullptr);

    // In edit mode a click on a row deletes that recipe and its file instead of applying it.
    ClickEndingWith("  Alpha");
    EXPECT_TRUE(PopupOpen());  // deleting keeps the popup open
    EXPECT_TRUE(RecipePanelEditMode());
    EXPECT_FALSE(fs::exists(folder / "Alpha.zkrecipe"));
    ASSERT_EQ(RecipeList.size(), 1u);
    EXPECT_STREQ(RecipeList[0].name, "Beta");

    ClickEndingWith("  Beta");
    EXPECT_FALSE(RecipePanelEditMode());  // the last one went
    EXPECT_TRUE(RecipeList.empty());
    EXPECT_TRUE(DrawnTextHas("No recipes saved yet"));
    EXPECT_EQ(UndoStackSize(), 0u);

    // Closing the popup leaves edit mode.
    Store({MakeRecipe("Gamma", ShapeType_Spot)});
    Show();
    ClickEndingWith("Edit##pe");
    EXPECT_TRUE(RecipePanelEditMode());
    h.Click(ImVec2(1000, 600), Body());  // outside every window
    Show();
    EXPECT_FALSE(PopupOpen());
    EXPECT_FALSE(RecipePanelEditMode());
}

TEST_F(RecipePanel, DeletingARecipeWhoseFileIsGoneStillReloads)
{
    Store({MakeRecipe("Gone", ShapeType_Spot)});
    ASSERT_EQ(RecipeList.size(), 1u);
    // A copy, because deleting reloads RecipeList and a reference into it would no longer be
    // valid.
    const EventPreset gone = RecipeList[0];
    fs::remove(gone.path);
    // Returns true although the file is already gone: the recipe no longer exists on disk, and the
    // reload takes the stale entry out of the list.
    EXPECT_TRUE(DeleteSavedRecipe(gone));
    EXPECT_TRUE(RecipeList.empty());
}

// Each shape of recipe on its event: what is rebuilt at once and what waits for a build.
TEST_F(RecipePanel, ApplyRebuildsClipsAndBedsAtOnceAndKeepsTheTime)
{
    const std::string longTone = WriteInspectorTone("long.wav", 1.5), shortTone = WriteInspectorTone("short.wav", 0.5);
    Event clip = InspectorEvent(ShapeType_Clip, 5.0f, 1.5f);
    std::snprintf(clip.pinnedFile, sizeof clip.pinnedFile, "%s", longTone.c_str());
    activeProject.events = {clip, InspectorEvent(ShapeType_Spot, 7.0f), InspectorEvent(ShapeType_Spot, 9.0f)};
    // A layer of another event after the clip's: it moves when the clip is built again, and its
    // live voice must follow it.
    Layer clipLayer, spotLayer;
    clipLayer.eventIdx = 0;
    spotLayer.eventIdx = 1;
    activeProject.layers = {clipLayer, spotLayer};
    // The voice names its layer both by uid and by position. The uid stays the same when the
    // layers are rebuilt but the position can change, so layerIndex has to be corrected.
    MixVoice voice;
    voice.eventIndex = 1;
    voice.layerUid = spotLayer.uid;
    voice.layerIndex = 1;
    liveMixEngine.voices = {voice};

    EventPreset clipRecipe = MakeRecipe("Short", ShapeType_Clip, 9.0f);
    std::snprintf(clipRecipe.pinnedFile, sizeof clipRecipe.pinnedFile, "%s", shortTone.c_str());
    ASSERT_TRUE(ApplyRecipeToEvent(0, clipRecipe));
    const Event& e0 = activeProject.events[0];
    EXPECT_FLOAT_EQ(e0.time, 5.0f);
    // The recipe asks for 9 s, but a clip lasts as long as its file, so the short tone gives 0.5
    // s.
    EXPECT_NEAR(e0.duration, 0.5f, 0.01f);  // the clip's length, not the recipe's
    EXPECT_STREQ(e0.pinnedFile, shortTone.c_str());
    int clipLayers = 0;
    for (const Layer& l : activeProject.layers) clipLayers += l.eventIdx == 0;
    // Exactly one layer shows that the rebuild replaced the old clip layer and did not add a
    // second one.
    EXPECT_EQ(clipLayers, 1);
    int32_t spotAt = -1;
    // The layer is searched for by uid, since its index after the rebuild is not assumed.
    for (size_t k = 0; k < activeProject.layers.size(); k++)
        if (activeProject.layers[k].uid == spotLayer.uid) spotAt = int32_t(k);
    ASSERT_GE(spotAt, 0);
    bool found = false;
    for (const MixVoice& v : liveMixEngine.voices)
        if (v.layerUid == spotLayer.uid) {
            found = true;
            EXPECT_EQ(v.layerIndex, spotAt);
        }
    EXPECT_TRUE(found);

    // A Bed recipe locks the event and builds its layers now; the cache follows later.
    EventPreset bedRecipe = MakeRecipe("Room", ShapeType_Bed, 6.0f);
    // The four lists run in parallel, one entry for each pinned file, so they must have the same
    // length.
    bedRecipe.pinnedFiles = {longTone};
    bedRecipe.pinnedFileIds = {""};
    bedRecipe.bedLayerLoop = {1};
    bedRecipe.bedLayerWeight = {-1.0f};
    ASSERT_TRUE(ApplyRecipeToEvent(1, bedRecipe));
    const Event& e1 = activeProject.events[1];
    EXPECT_EQ(e1.shape, ShapeType_Bed);
    EXPECT_EQ(e1.locked, 1);
    EXPECT_FLOAT_EQ(e1.time, 7.0f);
    int bedLayers = 0;
    for (const Layer& l : activeProject.layers) bedLayers += l.eventIdx == 1;
    EXPECT_GE(bedLayers, 1);
    // The layers exist at once, but the flag is raised for the work that has to follow.
    EXPECT_EQ(appState.deferredRebuild.load(), 1);

    // Another shape only takes the settings.
    appState.deferredRebuild.store(0);
    // The flag has been cleared and the layer count taken, so the last case can show that a
    // Contour recipe touches neither.
    const size_t layerCount = activeProject.layers.size();
    ASSERT_TRUE(ApplyRecipeToEvent(2, MakeRecipe("Hit", ShapeType_Contour, 1.25f)));
    EXPECT_EQ(activeProject.events[2].shape, ShapeType_Contour);
    EXPECT_FLOAT_EQ(activeProject.events[2].time, 9.0f);
    EXPECT_FLOAT_EQ(activeProject.events[2].duration, 1.25f);
    EXPECT_EQ(activeProject.layers.size(), layerCount);
    EXPECT_EQ(appState.deferredRebuild.load(), 0);
    // Each of the three applications adds one undo step of its own.
    EXPECT_EQ(UndoStackSize(), 3u);
}

TEST_F(RecipePanel, ApplyIsRefusedWhileWorkRuns)
{
    Store({MakeRecipe("Swell", ShapeType_Bloom, 4.0f)});
    activeProject.events = {InspectorEvent(ShapeType_Spot, 2.0f)};
    Select({0}, 0);
    appState.busyWork.busy.store(true);
    // The popup still opens during work; the refusal comes when a recipe is chosen. It leaves the
    // event, the undo stack and the dirty flag unchanged and explains itself in the status line.
    OpenPopup();
    ClickEndingWith("  Swell##r0");
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Spot);
    EXPECT_STREQ(activeProject.events[0].presetName, "");
    EXPECT_EQ(UndoStackSize(), 0u);
    EXPECT_FALSE(appState.dirty);
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
}

// Names are cut on character boundaries, and a suggested name keeps its number when cut.
TEST_F(RecipePanel, NamesAreCutWholeAndSuggestionsStayUnique)
{
    activeProject.events = {InspectorEvent(ShapeType_Spot)};
    std::string longName;
    for (int i = 0; i < 40; i++) longName += "\xC3\xA9";  // 80 bytes
    ASSERT_TRUE(SaveEventAsRecipe(0, longName.c_str()));
    ASSERT_EQ(RecipeList.size(), 1u);
    // A name holds at most 63 bytes. Cutting there would split the 32nd two-byte letter, so 62
    // bytes, or 31 whole letters, are kept.
    EXPECT_EQ(std::string(RecipeList[0].name), longName.substr(0, 62));
    EXPECT_EQ(std::string(activeProject.events[0].presetName), longName.substr(0, 62));
    EXPECT_FALSE(SaveEventAsRecipe(0, ""));

    // A user shape named with 63 bytes, and a recipe of that name saved already.
    const std::string shapeName = "x" + longName.substr(0, 62);
    UserShape shape;
    CopyUtf8ToFixed(shape.name, shapeName);
    activeProject.userShapes = {shape};
    activeProject.events[0].userShapeIdx = 0;
    RecipeList = {MakeRecipe(shapeName.c_str(), ShapeType_Spot)};
    char suggested[64];
    SuggestRecipeName(activeProject.events[0], suggested, int32_t(sizeof suggested), 0);
    const std::string s = suggested;
    EXPECT_NE(s, shapeName);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.substr(s.size() - 2), " 2");
    // Utf8CutLength returns the length it is given only when that falls between characters. Room
    // for " 2" leaves 61 bytes, the x and thirty whole letters, so the suggestion can still fill
    // all 63.
    EXPECT_EQ(Utf8CutLength(s, s.size() - 2), s.size() - 2);  // the stem ends on a whole character
    // The event's userShapeIdx refers to this list, which belongs to the shared project, so the
    // shape is not left for later tests.
    activeProject.userShapes.clear();
}

}  // namespace
