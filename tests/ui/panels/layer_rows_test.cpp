// The layer rows under the expanded event: which controls a layer shows, mute, ban, unban and
// like with their live voices, the volume field and its gain, the fold items, the channel-layout
// menu, and the sound switching requests served as busy work.
#include <gtest/gtest.h>

#include <string>

#include "model/busy_work.h"
#include "library/event_files.h"
#include "library/library_manager.h"
#include "model/project_settings.h"
#include "ui/panels/layer_rows.h"
#include "ui/panels/layer_switching.h"
#include "ui/panels/list_pane_fixture.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/panel_test_clicks.h"

namespace {

// The name is whatever follows the last slash, so "/s/a.wav" gives "a.wav". A path with no slash
// is kept whole, since npos + 1 wraps to 0. The row lookup "a.wav##nm" depends on this name.
Layer MakeLayer(int32_t eventIdx, const std::string& path)
{
    Layer l;
    l.eventIdx = eventIdx;
    l.filepath = path;
    l.name = path.substr(path.rfind('/') + 1);
    return l;
}

// Every test starts from two events and three layers, with one live voice pushed per layer in
// layer order. The tests look voices up by position, so voice i has to belong to layer i.
class LayerRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetListPane();
        libraryManager.libraries.clear();
        MarkLibrariesChanged(libraryManager);
        zktest::MakeEvents({{0, ""}, {1, ""}});
        Project& p = activeProject;
        // Layers 0 and 2 play the same file in different events, while layer 1 is another sound
        // next to layer 0. This lets a test tell an effect on the file from an effect on the event
        // or on the clicked layer.
        p.layers = {MakeLayer(0, "/s/a.wav"), MakeLayer(0, "/s/b.wav"), MakeLayer(1, "/s/a.wav")};
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (int32_t li = 0; li < 3; ++li) {
            MixVoice v;
            v.layerIndex = li;
            v.eventIndex = p.layers[size_t(li)].eventIdx;
            liveMixEngine.voices.push_back(v);
        }
    }
    void TearDown() override
    {
        zktest::ResetListPane();
        libraryManager.libraries.clear();
        // The library manager is global, so a list left by one test would still be there for the
        // next.
        MarkLibrariesChanged(libraryManager);
    }

    static uint8_t VoiceMuted(int32_t li) { return liveMixEngine.voices[size_t(li)].muted; }
};

TEST_F(LayerRows, ClipBedAndAlloyLayersShowOnlyMuteNameVolumeAndMenu)
{
    struct Case { int32_t shape; int32_t procMode; bool normal; };
    // The last case keeps the Fill shape and changes only procMode, so the mode alone must be
    // enough to remove the four extra buttons.
    const Case cases[] = {{ShapeType_Fill, 0, true}, {ShapeType_Clip, 0, false}, {ShapeType_Bed, 0, false},
                          {ShapeType_Fill, 3, false}};
    const UILayout layout = zktest::PaneLayout();
    const auto body = zktest::PaneBody(layout);
    for (const Case& c : cases) {
        activeProject.events[0].shape = c.shape;
        activeProject.layers[0].procMode = c.procMode;
        appState.expandedEvent = 0;
        zktest::ImGuiHarness h;
        h.Frame(body);
        h.Frame(body);
        // ImGui shows the text before "##" and hides the rest, but the whole string forms the id.
        // The digit is the layer's index in the project.
        EXPECT_TRUE(h.FindItem(LP_ICON_VOLUME "##mu0")) << c.shape;
        EXPECT_TRUE(h.FindItem("##vol0")) << c.shape;
        EXPECT_TRUE(h.FindItem(LP_ICON_MENU "##lm0")) << c.shape;
        EXPECT_TRUE(h.FindItem("a.wav##nm")) << c.shape;
        for (const char* normalOnly : {LP_ICON_PREVIOUS "##bk0", LP_ICON_NEXT "##fw0", LP_ICON_LIKE "##up0", LP_ICON_BAN "##dn0"})
            EXPECT_EQ(h.FindItem(normalOnly) != nullptr, c.normal) << c.shape << " " << normalOnly;
    }
}

TEST_F(LayerRows, BanMutesEveryLayerOfTheFileAtOnceUnbanOnlyTheClicked)
{
    Project& p = activeProject;
    // Pinned first, so that the later check that banning unlikes has a pin to remove.
    PinSoundToEvent(p.events[0], "/s/a.wav", "");
    LayerVoiceEdits edits;
    BanLayerSound(p, 0, edits);
    // The command changes the project and gathers the voice changes in edits. The voices are
    // checked only after those are applied here.
    ApplyLayerVoiceEdits(edits);
    EXPECT_EQ(p.bannedFiles, (std::vector<std::string>{"/s/a.wav"}));
    EXPECT_FALSE(EventPinsFile(p.events[0], "/s/a.wav")) << "banning unlikes";
    EXPECT_TRUE(p.layers[0].muted && p.layers[2].muted) << "both layers of the file, in both events";
    EXPECT_FALSE(p.layers[1].muted);
    EXPECT_TRUE(VoiceMuted(0) && VoiceMuted(2));
    EXPECT_GT(p.muteGeneration, 0u);

    LayerVoiceEdits refused;
    EXPECT_FALSE(ToggleLayerMute(p, 0, refused)) << "a banned layer stays muted";

    LayerVoiceEdits unban;
    UnbanLayerSound(p, 0, unban);
    ApplyLayerVoiceEdits(unban);
    EXPECT_TRUE(p.bannedFiles.empty() && p.bannedFileIds.empty());
    EXPECT_FALSE(p.layers[0].muted);
    EXPECT_TRUE(p.layers[2].muted) << "unbanning unmutes only the clicked layer";
    EXPECT_FALSE(VoiceMuted(0));
    EXPECT_TRUE(VoiceMuted(2));
}

TEST_F(LayerRows, LikeUnbansAndPinsASecondLikeUnpins)
{
    Project& p = activeProject;
    LayerVoiceEdits edits;
    BanLayerSound(p, 1, edits);
    LayerVoiceEdits like;
    ToggleLayerLike(p, 1, like);
    ApplyLayerVoiceEdits(like);
    EXPECT_TRUE(p.bannedFiles.empty());
    EXPECT_FALSE(p.layers[1].muted);
    EXPECT_FALSE(VoiceMuted(1));
    EXPECT_TRUE(EventPinsFile(p.events[0], "/s/b.wav"));
    ToggleLayerLike(p, 1, like);
    EXPECT_FALSE(EventPinsFile(p.events[0], "/s/b.wav"));
}

TEST_F(LayerRows, VolumeShowsMinus60AndSetsTheWeightedGain)
{
    Project& p = activeProject;
    Layer& l = p.layers[0];
    // A linear volume of 0.001 is 20 * log10(0.001) = -60 dB, and 0.5 below is about -6.02 dB.
    l.userVolume = 0.001f;
    EXPECT_FLOAT_EQ(LayerVolumeDb(l), -60.0f);
    l.userVolume = 0.5f;
    EXPECT_NEAR(LayerVolumeDb(l), -6.02f, 0.01f);

    l.weight = 0.8f;
    l.layerGain = 0.9f;
    LayerVoiceEdits edits;
    SetLayerVolumeDb(p, 0, edits, 0.0f);
    ApplyLayerVoiceEdits(edits);
    EXPECT_FLOAT_EQ(l.userVolume, 1.0f);
    // 0 dB gives a user volume of 1.0, and the weight 0.8 is above 0.7 and brings in the factor
    // 0.7. With the layer gain 0.9 the voice ends at 0.63.
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].gain, 0.7f * 0.9f);
    EXPECT_TRUE(appState.dirty);
    l.weight = 0.7f;  // not above 0.7: no attenuation
    EXPECT_FLOAT_EQ(LayerVoiceGain(l), 0.9f);
    // Not-a-number must end as silence, not be stored in the volume, where it would spread into
    // each gain computed from it.
    SetLayerVolumeDb(p, 0, edits, std::nanf(""));
    EXPECT_FLOAT_EQ(l.userVolume, 0.0f);
    // +40 dB would be a factor of 100; the stored volume stops at 2.0, about +6 dB.
    SetLayerVolumeDb(p, 0, edits, 40.0f);
    EXPECT_FLOAT_EQ(l.userVolume, 2.0f);
}

TEST_F(LayerRows, FoldItemsToggleBackToTheDeliveryChoice)
{
    Project& p = activeProject;
    ToggleNeverFold(p, 0);
    EXPECT_EQ(p.layers[0].foldPin, 1);
    ToggleNeverFold(p, 0);
    EXPECT_EQ(p.layers[0].foldPin, 0);
    ToggleFoldInto(p, 0, 1);
    EXPECT_EQ(p.layers[0].foldPin, 2);
    // The target is held as the other layer's uid, not its index, and -1 means no target.
    EXPECT_EQ(p.layers[0].foldTarget, int32_t(p.layers[1].uid));
    ToggleFoldInto(p, 0, 1);
    EXPECT_EQ(p.layers[0].foldPin, 0);
    EXPECT_EQ(p.layers[0].foldTarget, -1);
    EXPECT_EQ(UndoStackSize(), 4u);
}

TEST_F(LayerRows, ChannelLayoutOnlyForIndexedMultichannelFiles)
{
    SoundLibrary lib;
    lib.name = "L";
    for (auto [path, channels] : {std::pair<const char*, int>{"/s/a.wav", 1}, {"/s/b.wav", 2}}) {
        LibraryFile f;
        f.path = path;
        f.channels = channels;
        lib.files.push_back(f);
    }
    libraryManager.libraries = {lib};
    MarkLibrariesChanged(libraryManager);
    // Appended after the three layers of SetUp, so its index is 3. It belongs to event 0, whose
    // rows are the ones expanded, and its path is in no library.
    activeProject.layers.push_back(MakeLayer(0, "/s/unindexed.wav"));
    appState.expandedEvent = 0;
    const auto body = zktest::PaneBody(zktest::PaneLayout());
    struct Case { int32_t layer; bool shown; };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{3, false}}) {
        zktest::ImGuiHarness h;
        h.Frame(body);
        h.Frame(body);
        ASSERT_TRUE(h.ClickItem(LP_ICON_MENU "##lm" + std::to_string(c.layer), body)) << c.layer;
        h.Frame(body);
        EXPECT_EQ(h.FindItem("Channel layout") != nullptr, c.shown) << c.layer;
        // This item shows for all three layers, which proves the menu opened. Without it, a menu
        // that failed to open would pass as one without "Channel layout".
        EXPECT_TRUE(h.FindItem("Delivery")) << c.layer;
    }
}

// History A, B with C playing: back stores C and plays B, back plays A, forward B, then C, then
// forward asks for a new sound. Every step is one undo step handed to the busy-work runner.
TEST_F(LayerRows, SwitchingStepsThroughTheHistoryThenAsksForANewSound)
{
    Project& p = activeProject;
    Layer& l = p.layers[0];
    for (const char* path : {"/s/A.wav", "/s/B.wav"}) {
        LayerCandidate c;
        c.filepath = path;
        l.candidates.push_back(c);
    }
    l.filepath = "/s/C.wav";
    struct Step { bool back; LayerSwitchServed served; const char* plays; int32_t index; };
    // The index is candidateIdx after the step. C starts outside the history: the first step back
    // appends it as entry 2 and plays entry 1, which is B. The loop leaves the last row before
    // comparing its path and index.
    const Step steps[] = {
        {true, LayerSwitchServed::Previous, "/s/B.wav", 1},
        {true, LayerSwitchServed::Previous, "/s/A.wav", 0},
        {false, LayerSwitchServed::Next, "/s/B.wav", 1},
        {false, LayerSwitchServed::Next, "/s/C.wav", 2},
        {false, LayerSwitchServed::NewSound, "/s/C.wav", 2},
    };
    size_t undo = 0;
    for (const Step& step : steps) {
        LayerSwitchRequests requests;
        if (step.back) RequestPreviousSound(requests, p.layers[0], 0);
        else RequestNextSound(requests, p.layers[0], 0);
        ASSERT_EQ(ServeLayerSwitchRequests(requests, int32_t(p.layers.size())), step.served) << step.plays;
        // The undo step is already there when the request is served, before the job has run.
        EXPECT_EQ(UndoStackSize(), ++undo);
        ASSERT_TRUE(appState.busyWork.busy.load()) << "handed to the busy-work runner";
        if (step.served == LayerSwitchServed::NewSound) {
            EXPECT_STREQ(appState.busyWork.label, "Loading next sound\xE2\x80\xA6");
            // A second request while the job waits is dropped.
            EXPECT_EQ(ServeLayerSwitchRequests(requests, 3), LayerSwitchServed::NewSound);
            break;
        }
        EXPECT_STREQ(appState.busyWork.label, "Switching layer\xE2\x80\xA6");
        // No frame loop runs here, so the test starts the worker itself. Joining it makes sure the
        // switch is complete before the layer is read.
        StartBusyWorker(appState.busyWork);
        JoinBusyWorker(appState.busyWork);
        EXPECT_TRUE(appState.busyWork.finished.load());
        // The flag has to be cleared by hand, because a request made while a job is pending is
        // dropped and the next step would not be served.
        appState.busyWork.busy.store(false);
        EXPECT_EQ(p.layers[0].filepath, step.plays);
        EXPECT_EQ(p.layers[0].candidateIdx, step.index);
        ASSERT_EQ(p.layers[0].candidates.size(), 3u);
        // C stays at entry 2 and the size at 3, so moving within the history adds no duplicates.
        EXPECT_EQ(p.layers[0].candidates[2].filepath, "/s/C.wav");
    }
    // The new-sound job was never started. Clearing the flag and the job keeps it from leaking
    // into later tests through the global state.
    appState.busyWork.busy.store(false);
    appState.busyWork.job = nullptr;
}

TEST_F(LayerRows, StepBackWithAFullHistoryDropsTheOldest)
{
    Layer& l = activeProject.layers[0];
    for (int i = 0; i < kMaxLayerCandidates; ++i) {
        LayerCandidate c;
        c.filepath = "/s/" + std::to_string(i) + ".wav";
        l.candidates.push_back(c);
    }
    l.filepath = "/s/now.wav";
    LayerSwitchRequests r;
    RequestPreviousSound(r, l, 0);
    ASSERT_EQ(ServeLayerSwitchRequests(r, 3), LayerSwitchServed::Previous);
    StartBusyWorker(appState.busyWork);
    JoinBusyWorker(appState.busyWork);
    appState.busyWork.busy.store(false);
    ASSERT_EQ(int(l.candidates.size()), kMaxLayerCandidates);
    // Storing the playing sound in a full history pushes out "/s/0.wav", so the list runs from 1
    // up to the sound just left and keeps its size.
    EXPECT_EQ(l.candidates.front().filepath, "/s/1.wav");
    EXPECT_EQ(l.candidates.back().filepath, "/s/now.wav");
    // The newest earlier sound is number kMaxLayerCandidates - 1, so this path holds for a limit
    // of 20 and must change along with it.
    EXPECT_EQ(l.filepath, "/s/19.wav");
}

TEST_F(LayerRows, RequestsNeedAnEarlierSoundAndAValidLayer)
{
    Layer& l = activeProject.layers[0];
    LayerSwitchRequests r;
    RequestPreviousSound(r, l, 0);  // empty history: nothing
    RequestNextSound(r, l, 0);      // the live choice: a new sound
    EXPECT_EQ(r.previous, -1);
    EXPECT_EQ(r.next, -1);
    // The 0 is the index of the asking layer, not a false value; an unset request is -1.
    EXPECT_EQ(r.newSound, 0);
    // With a layer count of 0, index 0 is out of range. The request is refused before an undo step
    // is made.
    EXPECT_EQ(ServeLayerSwitchRequests(r, 0), LayerSwitchServed::None) << "index no longer valid";
    EXPECT_EQ(UndoStackSize(), 0u);
}

}  // namespace
