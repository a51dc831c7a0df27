/*
 * Checks how scenes are added and removed while the events' links to them stay right. A link is an
 * index into the scene list, so each insert or erase has to renumber the links behind it. The
 * first tests work on a local Project; the SceneAdd tests go through the shared activeProject and
 * appState, where selection, name editor, dirty flag and undo have to follow the same change.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "model/app_state.h"
#include "model/document_fixture.h"
#include "model/project.h"
#include "session/scene_edits.h"
#include "model/undo.h"

namespace {

// The names used here are short, so strncpy fills the rest of the array with zeros and the text is
// terminated.
Scene MakeScene(const char* name, float in, float out)
{
    Scene s;
    std::strncpy(s.name, name, sizeof(s.name) - 1);
    s.inTime = in;
    s.outTime = out;
    return s;
}

// Gives one event without a scene, one each for A and B, and two for C. The scenes are replaced
// but the events are appended, so the project must hold no events if the indexes used in the tests
// are to fit.
void ThreeScenesWithLinks(Project& p)
{
    p.scenes = {MakeScene("A", 0, 10), MakeScene("B", 10, 20), MakeScene("C", 20, 30)};
    for (int32_t link : {-1, 0, 1, 2, 2}) {
        Event e;
        e.sceneLink = link;
        p.events.push_back(e);
    }
}

std::vector<int32_t> Links(const Project& p)
{
    std::vector<int32_t> out;
    for (const Event& e : p.events)
        out.push_back(e.sceneLink);
    return out;
}

// A link at or past the insert position goes up by one, and -1 stays. For a start of 5 the new
// scene takes index 1, so links 1 and 2 become 2 and 3 while 0 still means A.
TEST(SceneEdits, InsertKeepsTimeOrderAndRepointsLaterLinks)
{
    struct Case { float in; int32_t at; std::vector<int32_t> links; };
    const Case cases[] = {
        {5, 1, {-1, 0, 2, 3, 3}},   // between A and B
        {-1, 0, {-1, 1, 2, 3, 3}},  // before everything
        {40, 3, {-1, 0, 1, 2, 2}},  // after everything: nothing moves
        {10, 2, {-1, 0, 1, 3, 3}},  // equal in time: the older scene keeps its index
    };
    for (const Case& c : cases) {
        Project p;
        ThreeScenesWithLinks(p);
        const int32_t at = InsertScene(p, MakeScene("N", c.in, c.in + 1));
        EXPECT_EQ(at, c.at) << c.in;
        EXPECT_STREQ(p.scenes[at].name, "N");
        EXPECT_EQ(Links(p), c.links) << c.in;
        for (size_t i = 1; i < p.scenes.size(); ++i)
            EXPECT_LE(p.scenes[i - 1].inTime, p.scenes[i].inTime);
    }
}

// Without A, link 0 turns into -1, and links 1 and 2 drop to 0 and 1, so they still mean B and C.
TEST(SceneEdits, EraseUnlinksItsEventsAndShiftsLaterOnes)
{
    Project p;
    ThreeScenesWithLinks(p);
    EraseScene(p, 0);
    EXPECT_EQ(Links(p), (std::vector<int32_t>{-1, -1, 0, 1, 1}));
    ASSERT_EQ(p.scenes.size(), 2u);
    EXPECT_STREQ(p.scenes[0].name, "B");

    EraseScene(p, 7); // out of range: nothing
    EXPECT_EQ(p.scenes.size(), 2u);
}


// Starts each test with no scene chosen and no work area, as either a chosen scene or a missing
// area makes the add refuse. The document is reset before the scenes go in because the helper
// appends its events.
class SceneAdd : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetDocument();
        appState.selectedScene = -1;
        appState.renamingScene = false;
        appState.sceneNameEdit = AppState::SceneNameEdit{};
        appState.activeSceneKeywords[0] = 0;
        appState.workAreaIn = appState.workAreaOut = -1.0f;
        ThreeScenesWithLinks(activeProject);
    }
};

// A start of 2 falls between A at 0 and B at 10, which gives index 1. The name counts the scenes,
// so the fourth is "Scene 4" wherever it lands.
TEST_F(SceneAdd, WorkAreaBeforeOlderScenesRemapsLinksAndOpensTheNameEditor)
{
    appState.workAreaIn = 2.0f;
    appState.workAreaOut = 4.0f;
    std::strcpy(appState.activeSceneKeywords, "rain");
    const int32_t at = AddSceneFromWorkArea(activeProject, appState);
    ASSERT_EQ(at, 1);
    const Scene& s = activeProject.scenes[1];
    EXPECT_STREQ(s.name, "Scene 4");
    EXPECT_FLOAT_EQ(s.inTime, 2.0f);
    EXPECT_FLOAT_EQ(s.outTime, 4.0f);
    EXPECT_STREQ(s.keywords, "rain");
    EXPECT_EQ(Links(activeProject), (std::vector<int32_t>{-1, 0, 2, 3, 3}));
    EXPECT_EQ(appState.selectedScene, 1);
    EXPECT_EQ(appState.sceneNameEdit.scene, 1);
    EXPECT_STREQ(appState.sceneNameEdit.text, "Scene 4");
    EXPECT_TRUE(appState.sceneNameEdit.open && appState.sceneNameEdit.offerBackground);
    EXPECT_TRUE(appState.dirty);
}

TEST_F(SceneAdd, EqualInTimeChoosesTheNewSceneNotTheOlderOne)
{
    appState.workAreaIn = 10.0f;  // scene B starts here too
    appState.workAreaOut = 12.0f;
    // B keeps index 1 and the new scene goes behind it, so finding the new scene by its start time
    // alone would select B.
    EXPECT_EQ(AddSceneFromWorkArea(activeProject, appState), 2);
    EXPECT_STREQ(activeProject.scenes[size_t(appState.selectedScene)].name, "Scene 4");
    EXPECT_STREQ(activeProject.scenes[1].name, "B");
}

TEST_F(SceneAdd, KeywordsAreCutOnACharacterBoundary)
{
    appState.workAreaIn = 1.0f;
    appState.workAreaOut = 2.0f;
    // 126 letters and a two-byte character make 128 bytes. Only the first half of the character
    // would fit in 127, so it is dropped whole.
    std::string k(126, 'a');
    k += "\xC3\xA9";  // two bytes that would straddle the 127-byte limit
    std::strcpy(appState.activeSceneKeywords, k.c_str());
    const int32_t at = AddSceneFromWorkArea(activeProject, appState);
    ASSERT_GE(at, 0);
    EXPECT_EQ(std::string(activeProject.scenes[size_t(at)].keywords), std::string(126, 'a'));
}

TEST_F(SceneAdd, RefusedWithoutAWorkAreaOrWithASceneChosen)
{
    struct Case { float in, out; int32_t chosen; };
    // A negative start, an empty area, a reversed one, and a good area while scene 0 is chosen.
    for (const Case& c : {Case{-1, 5, -1}, Case{5, 5, -1}, Case{6, 5, -1}, Case{1, 5, 0}}) {
        appState.workAreaIn = c.in;
        appState.workAreaOut = c.out;
        appState.selectedScene = c.chosen;
        appState.dirty = false;
        EXPECT_EQ(AddSceneFromWorkArea(activeProject, appState), -1);
        EXPECT_EQ(activeProject.scenes.size(), 3u);
        EXPECT_FALSE(appState.dirty);
        EXPECT_EQ(appState.selectedScene, c.chosen);
    }
}

TEST_F(SceneAdd, RefusedWhileBusyWorkRuns)
{
    appState.workAreaIn = 1.0f;
    appState.workAreaOut = 2.0f;
    appState.busyWork.busy = true;
    EXPECT_EQ(AddSceneFromWorkArea(activeProject, appState), -1);
    EXPECT_FALSE(DeleteSceneWithBackground(activeProject, appState, 0));
    // Put back by hand because appState outlives the test; the checks above do not stop the test
    // on failure, so this line is reached.
    appState.busyWork.busy = false;
    EXPECT_EQ(activeProject.scenes.size(), 3u);
}

TEST_F(SceneAdd, DeleteRemovesFillsAndBedsUnlinksOthersAndUndoRestores)
{
    Project& p = activeProject;
    // Events: 0 free, 1 linked to A, 2 B's fill, 3 linked to C, 4 C's fill, 5 B's bed, 6 linked to B.
    p.events[2].sceneFill = 1;
    p.events[2].sceneLink = 1;
    p.events[4].sceneFill = 1;
    for (int32_t link : {1, 1}) {
        Event e;
        e.sceneLink = link;
        p.events.push_back(e);
    }
    p.events[5].sceneFill = 1;
    // Five seconds lies within A's 0 to 10, so only the link ties this event to B.
    p.events[5].time = 5.0f;
    Layer l;
    l.eventIdx = 5;
    p.layers = {l};
    appState.selection = {2, 3};
    appState.selectedEvent = 3;
    appState.selectedScene = 1;
    appState.renamingScene = true;
    const std::vector<Event> before = p.events;
    const std::vector<Scene> scenesBefore = p.scenes;

    // The state is pushed before the delete, since this is what Undo has to bring back.
    PushUndo();
    ASSERT_TRUE(DeleteSceneWithBackground(p, appState, 1));
    EXPECT_EQ(p.events.size(), 5u);
    // Events 2 and 5 go as B's own background. Of the rest, 0 and 1 keep their links, 3 and 4
    // follow C from 2 to 1, and 6 loses its link but stays.
    EXPECT_EQ(Links(p), (std::vector<int32_t>{-1, 0, 1, 1, -1}));
    EXPECT_TRUE(p.layers.empty());
    ASSERT_EQ(p.scenes.size(), 2u);
    EXPECT_STREQ(p.scenes[1].name, "C");
    EXPECT_EQ(appState.selectedScene, -1);
    EXPECT_FALSE(appState.renamingScene);
    // Event 2 is gone and event 3 has moved down to index 2, so this 2 is the old 3.
    EXPECT_EQ(appState.selection, (std::set<int32_t>{2}));
    EXPECT_EQ(appState.selectedEvent, 2);
    EXPECT_TRUE(appState.dirty);

    Undo();
    EXPECT_TRUE(p.events == before);
    EXPECT_TRUE(p.scenes == scenesBefore);
    EXPECT_EQ(p.layers.size(), 1u);
}

} // namespace
