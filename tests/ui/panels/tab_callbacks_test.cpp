// The pan pad's callbacks and the layer actions the events tab runs as busy work.
#include <gtest/gtest.h>

#include <string>

#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/tab_callbacks.h"

namespace {

// Runs the callbacks directly on the global project and appState, with no GUI and no worker
// thread. Each test starts with three events, the middle one selected, so that an edit spilling
// over to a neighbour on either side is noticed. The pad tests read the events' pan fields and the
// dirty flag. The history test calls the jobs in place and reads the layer and the finished flag
// after each.
class TabCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        activeProject.events.assign(3, Event{});
        activeProject.layers.clear();
        appState.selectedEvent = 1;
        appState.selection.clear();
        appState.dirty = false;
        appState.busyWork.finished.store(false);
    }
    void TearDown() override
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.busyWork.finished.store(false);
    }
};

TEST_F(TabCallbacks, PadOfTheSelectedEvent)
{
    // The lambdas capture nothing, so they convert to plain function pointers. The steps start
    // from x and y at 0.5, which shows whether a callback left them alone.
    struct Step {
        const char* name;
        bool manualBefore;
        void (*act)();
        bool manual, remembered;
        float x, y, z;
    };
    const Step steps[] = {
        {"move", false, [] { PadMoveSelectedEvent(0.3f, 0.7f); }, true, false, 0.3f, 0.7f, 0.0f},
        {"automatic from hand-set", true, [] { PadAutomaticSelectedEvent(); }, false, true, 0.5f, 0.5f, 0.0f},
        {"automatic when automatic", false, [] { PadAutomaticSelectedEvent(); }, false, false, 0.5f, 0.5f, 0.0f},
        {"height keeps x and y", false, [] { PadHeightSelectedEvent(0.4f); }, true, false, 0.5f, 0.5f, 0.4f},
    };
    for (const Step& s : steps) {
        // Gives each step fresh events and a clear dirty flag. It has to come before the reference
        // below is taken, since it assigns the events anew.
        SetUp();
        Event& e = activeProject.events[1];
        e.panManual = s.manualBefore;
        e.panX = e.panY = 0.5f;
        s.act();
        EXPECT_EQ(bool(e.panManual), s.manual) << s.name;
        EXPECT_EQ(bool(e.panWasManual), s.remembered) << s.name;
        EXPECT_FLOAT_EQ(e.panX, s.x) << s.name;
        EXPECT_FLOAT_EQ(e.panY, s.y) << s.name;
        EXPECT_FLOAT_EQ(e.panZ, s.z) << s.name;
        EXPECT_FALSE(activeProject.events[0].panManual || activeProject.events[2].panManual) << s.name;
    }
    // The automatic reset of an event already automatic is no edit at all.
    SetUp();
    PadAutomaticSelectedEvent();
    EXPECT_FALSE(appState.dirty);
}

TEST_F(TabCallbacks, PadOfTheSelectionSkipsIndicesOutsideTheEvents)
{
    // With three events, index 7 names none and must be skipped without stopping the others.
    appState.selection = {0, 2, 7};
    PadHeightSelection(0.25f);
    for (int i : {0, 2}) {
        EXPECT_FLOAT_EQ(activeProject.events[size_t(i)].panZ, 0.25f);
        EXPECT_TRUE(activeProject.events[size_t(i)].panManual);
    }
    // Event 1 is still the selected event but is not in the selection, so the selection callbacks
    // must leave it alone.
    EXPECT_FALSE(activeProject.events[1].panManual);
    PadAutomaticSelection();
    EXPECT_FALSE(activeProject.events[0].panManual || activeProject.events[2].panManual);
    EXPECT_TRUE(activeProject.events[0].panWasManual && activeProject.events[2].panWasManual);
    appState.selection.clear();
    appState.dirty = false;
    PadMoveSelection(0.1f, 0.2f);
    EXPECT_TRUE(appState.dirty) << "marked changed also for an empty selection";
}

TEST_F(TabCallbacks, CandidateStepsOverAFullHistory)
{
    Layer layer;
    layer.eventIdx = 1;
    for (int i = 0; i < kMaxLayerCandidates; i++) {
        LayerCandidate c;
        c.filepath = "/s/" + std::to_string(i) + ".wav";
        layer.candidates.push_back(c);
    }
    layer.filepath = "/s/present.wav";
    // An index of -1 means the layer shows its present sound, which is not yet among the
    // candidates.
    layer.candidateIdx = -1;
    activeProject.layers.push_back(layer);
    Layer& l = activeProject.layers[0];

    // Previous from the present sound saves it (dropping the oldest) and shows the one before it.
    PreviousCandidateJob(0)();
    EXPECT_TRUE(appState.busyWork.finished.load());
    ASSERT_EQ(int(l.candidates.size()), kMaxLayerCandidates);
    // The history held 0.wav to 19.wav, 20 entries. Saving the present sound drops 0.wav, which
    // leaves 1.wav to 19.wav and then the present sound at index 19. The step back therefore lands
    // on index 18, which is 19.wav.
    EXPECT_EQ(l.candidates.front().filepath, "/s/1.wav");
    EXPECT_EQ(l.candidates.back().filepath, "/s/present.wav");
    EXPECT_EQ(l.candidateIdx, kMaxLayerCandidates - 2);
    EXPECT_EQ(l.filepath, "/s/19.wav");
    // Next returns to the saved present sound, the last entry; past it nothing changes.
    NextCandidateJob(0)();
    EXPECT_EQ(l.candidateIdx, kMaxLayerCandidates - 1);
    EXPECT_EQ(l.filepath, "/s/present.wav");
    // The flag is cleared before the next job, so that finding it set proves this job set it and
    // not the one before.
    appState.busyWork.finished.store(false);
    NextCandidateJob(0)();
    EXPECT_EQ(l.candidateIdx, kMaxLayerCandidates - 1);
    EXPECT_TRUE(appState.busyWork.finished.load()) << "finished also when nothing changed";

    // Previous on entry 0 changes nothing; so does an index outside the layers.
    l.candidateIdx = 0;
    // Matches the file to entry 0, which is 1.wav since the oldest was dropped, so that any step
    // would show as a change.
    l.filepath = "/s/1.wav";
    appState.busyWork.finished.store(false);
    PreviousCandidateJob(0)();
    EXPECT_EQ(l.candidateIdx, 0);
    EXPECT_EQ(l.filepath, "/s/1.wav");
    EXPECT_TRUE(appState.busyWork.finished.load());
    appState.busyWork.finished.store(false);
    // There is one layer, so index 5 is out of range. The job must still report that it finished,
    // as whoever waits on the flag cannot tell that there was nothing to do.
    NextCandidateJob(5)();
    EXPECT_TRUE(appState.busyWork.finished.load());
}

}  // namespace
