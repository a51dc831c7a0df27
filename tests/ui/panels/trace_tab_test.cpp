// The trace tab in a headless GUI with a scripted trace worker: the PICTURE card through a read,
// a stop, an empty and a failed result; the source toggles; clearing the markers; the MARKERS
// lines; and the recipe preview.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/busy_work.h"
#include "ui/shell/icons.h"
#include "audio/mix_engine.h"
#include "model/document_fixture.h"
#include "session/trace_driver.h"
#include "picture/video_player.h"
#include "presets/preset_services.h"
#include "render/render_job.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/trace_recipe.h"
#include "ui/panels/trace_tab.h"
#include "ui/panels/window_regions.h"

namespace {

// What the scripted worker does once released: 0 keeps running, 1 ends with two events,
// 2 ends with a result without events, 3 ends without a result.
std::atomic<int> scriptOutcome{0};

// Polls once a millisecond so that a test decides when the read ends. A stop and outcome 3 both
// leave the result as it was handed in. What tells them apart afterwards is cancelRequested, which
// is set only by a stop.
void ScriptedTrace(const TraceJob&, TraceAnalysis& result)
{
    AppState& s = appState;
    while (scriptOutcome.load() == 0 && !s.busyWork.cancelRequested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read once, so the two checks below judge the same value even if a test stores a new outcome
    // meanwhile.
    const int outcome = scriptOutcome.load();
    // The loop can end for either reason, so the stop is asked about again here. A stopped read
    // must not leave a valid result.
    if (!s.busyWork.cancelRequested.load() && outcome != 3) {
        if (outcome == 1) {
            TraceEvent e;
            e.time = 2.0f;
            result.events = {e, e};
            result.events[1].time = 4.0f;
        }
        s.busyWork.progress.store(1.0f);
        // Set last, once the events are in place. Outcome 2 reaches this line with an empty event
        // list, which is a successful read that found nothing and not a failed one.
        result.valid = 1;
    }
}

// Puts the scripted worker behind the real tab. SetUp leaves a loaded video, no result and
// automatic reading allowed, so the first frame a test draws starts a read without any click.
struct TraceTab : zktest::DocumentTest {
    zktest::ImGuiHarness h;
    UILayout layout;

    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        AppState& s = appState;
        s.trace = TraceAnalysis();
        // -1 shows both sources, 0 only the picture and 1 only the markers.
        s.traceSourceFilter = -1;
        s.traceAutoReadBlocked = false;
        s.statusMessage.clear();
        s.busyWork.cancelRequested.store(false);
        s.busyWork.busy.store(false);
        traceReadFailed.store(false);
        scriptOutcome.store(0);
        traceRunBody = ScriptedTrace;
        // Only the player's fields are set and no file is opened, since the scripted worker never
        // looks at a picture. The 30 s come back in the card's "of 00:00:30".
        videoPlayer.loaded = true;
        videoPlayer.durationSec = 30.0f;
        layout.sidePanelWidth = 380;
        layout.panelHeight = 640;
    }
    void TearDown() override
    {
        // Both ways out of the worker's loop are opened, then its end is awaited. The real run
        // body and the shared state are put back only after that, so no worker is still using
        // them.
        scriptOutcome.store(3);
        CancelTraceAnalysis(appState, false);
        while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReleaseTraceWorker();
        traceRunBody = RunTraceAnalysis;
        videoPlayer.loaded = false;
        videoPlayer.durationSec = 0.0f;
        appState.trace = TraceAnalysis();
        appState.traceAutoReadBlocked = false;
        appState.traceSourceFilter = -1;
        zktest::DocumentTest::TearDown();
    }
    std::function<void()> Body()
    {
        // The layout is read through this at each draw, so a test that replaces it after SetUp
        // gets the new one in its next frame.
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 700));
            ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawTraceTab(ImGui::GetWindowDrawList(), layout);
            ImGui::End();
        };
    }
    // Drawing also drives the tab: a frame may start a read or take over one that has ended, so
    // the number of calls matters to a test.
    std::string Frame()
    {
        h.Frame(Body());
        return h.DrawnText();
    }
    // Frames until the worker has ended (at most 2 s).
    void AwaitWorkerEnd()
    {
        // Draws no frames while waiting, so the ended read is still untaken when this returns. The
        // test's next Frame() is what picks it up.
        for (int i = 0; i < 2000 && traceRunning.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(traceRunning.load());
    }
    // Draws a fresh frame on every call, so it sees the effect of a click made just before.
    bool Shows(const std::string& text) { return Frame().find(text) != std::string::npos; }
};

// In the default 1280 x 720 window the panel is wide and low: both cards and their buttons are
// in view without scrolling.
TEST_F(TraceTab, BothCardsAreInViewAtTheDefaultWindowSize)
{
    WindowRegionInputs in;
    in.width = 1280;
    in.height = 720;
    layout = ComputeWindowRegions(in);
    // Without a video no read starts, and the PICTURE card offers its load button instead of
    // progress.
    videoPlayer.loaded = false;
    // The first frame lets ImGui measure the contents; the positions checked below come from the
    // second.
    Frame();
    Frame();
    const float visibleBottom = layout.panelHeight - (ImGui::GetFrameHeight() + 16);
    for (const char* button : {ICON_FILM "  Load a Video##srcActPic", ICON_BOOKMARK "  Import Markers##srcActMk"}) {
        const zktest::DrawnItem* item = h.FindItem(button);
        ASSERT_NE(item, nullptr) << button;
        EXPECT_LE(item->rect.Max.y, visibleBottom) << button;
        EXPECT_LE(item->rect.Max.x, layout.sidePanelWidth) << button;
    }
}

TEST_F(TraceTab, ReadStopAndReadAgain)
{
    const std::string first = Frame();
    EXPECT_NE(first.find("Reading picture"), std::string::npos);
    // The scripted worker stores progress only when it ends with a result, so the card stays at
    // the start for as long as the outcome is 0.
    EXPECT_NE(first.find("0%"), std::string::npos);
    EXPECT_NE(first.find("00:00:00 of 00:00:30"), std::string::npos);
    EXPECT_TRUE(traceRunning.load());

    ASSERT_TRUE(h.ClickItem(ICON_CLOSE "##srcClrPic", Body()));  // stop
    // The outcome is still 0, so only the stop request from the click can end the worker here.
    AwaitWorkerEnd();
    // One frame could be spent on taking over the ended worker. The further ones would show a read
    // that starts again by itself.
    for (int i = 0; i < 3; i++) Frame();
    EXPECT_FALSE(traceRunning.load());  // no new read by itself
    EXPECT_TRUE(Shows("Read the picture."));
    EXPECT_TRUE(appState.statusMessage.empty());  // a stop is no failure
    ASSERT_NE(h.FindItem(ICON_FILM "  Read the Picture##srcActPic"), nullptr);

    ASSERT_TRUE(h.ClickItem(ICON_FILM "  Read the Picture##srcActPic", Body()));
    EXPECT_TRUE(Shows("Reading picture"));
    // Two events can arrive only if starting the second read took back the earlier stop request;
    // otherwise the worker would leave without a result.
    scriptOutcome.store(1);
    AwaitWorkerEnd();
    const std::string done = Frame();
    EXPECT_NE(done.find("2 events"), std::string::npos);
    EXPECT_NE(done.find("Drag the line on the timeline"), std::string::npos);
    EXPECT_FALSE(appState.busyWork.worker.joinable());  // released
}

TEST_F(TraceTab, EmptyAndFailedReads)
{
    Frame();
    scriptOutcome.store(2);
    AwaitWorkerEnd();
    const std::string empty = Frame();
    EXPECT_NE(empty.find("No clear events found."), std::string::npos);
    EXPECT_NE(h.FindItem(ICON_FILM "  Load Another Video##srcActPic"), nullptr);

    // Clearing the picture: the result goes and no read starts by itself.
    ASSERT_TRUE(h.ClickItem(ICON_CLOSE "##srcClrPic", Body()));
    EXPECT_FALSE(appState.trace.valid);
    // The video is still loaded and the result is gone, which is the state that starts a read in a
    // first frame. This flag is what holds it back.
    EXPECT_TRUE(appState.traceAutoReadBlocked);
    EXPECT_FALSE(traceRunning.load());

    // A read that ends without a result and was not stopped waits for the user.
    appState.traceAutoReadBlocked = false;
    // Stored before the frame that starts the read, so the worker finds it at once and ends
    // without ever waiting.
    scriptOutcome.store(3);
    Frame();
    AwaitWorkerEnd();
    for (int i = 0; i < 3; i++) Frame();
    EXPECT_FALSE(traceRunning.load());
    // Without the block a picture that cannot be read would be tried again frame after frame.
    EXPECT_TRUE(appState.traceAutoReadBlocked);
    EXPECT_EQ(appState.statusMessage, "Could not read the picture");
}

// Both sources filled by hand, with no worker involved: one picture event at 1 s and two markers
// at 50 s.
struct TraceTabSources : TraceTab {
    void SetUp() override
    {
        // Must come first, because the base SetUp marks a video as loaded and empties the trace,
        // which would undo the lines below.
        TraceTab::SetUp();
        videoPlayer.loaded = false;  // no automatic read
        TraceEvent e;
        e.time = 1.0f;
        appState.trace.valid = 1;
        appState.trace.events = {e};
        ImportedMarker m;
        m.time = 50.0f;
        appState.importedMarkers.markers = {m, m};
        // The card shows the file name without its folder. The extra dot checks that the name is
        // not cut at the first one.
        appState.importedMarkers.importedMarkersPath = "/sessions/Reel 3.final.txt";
    }
};

// Walks the filter through -1, 1, -1, 0, 0, -1. The repeated 0 is the click that would have hidden
// the only source still shown.
TEST_F(TraceTabSources, TogglesMoveTheFilter)
{
    const std::string text = Frame();
    EXPECT_NE(text.find("1 picture, 2 markers"), std::string::npos);
    EXPECT_NE(text.find("3 events"), std::string::npos);
    EXPECT_NE(text.find("Reel 3.final.txt"), std::string::npos);
    ASSERT_TRUE(h.ClickItem("##srcTogPic", Body()));
    EXPECT_EQ(appState.traceSourceFilter, 1);
    EXPECT_TRUE(Shows("2 events"));
    ASSERT_TRUE(h.ClickItem("##srcTogPic", Body()));
    EXPECT_EQ(appState.traceSourceFilter, -1);
    ASSERT_TRUE(h.ClickItem("##srcTogMk", Body()));
    EXPECT_EQ(appState.traceSourceFilter, 0);
    ASSERT_TRUE(h.ClickItem("##srcTogPic", Body()));  // the markers are hidden: nothing
    EXPECT_EQ(appState.traceSourceFilter, 0);
    ASSERT_TRUE(h.ClickItem("##srcTogMk", Body()));
    EXPECT_EQ(appState.traceSourceFilter, -1);
}

TEST_F(TraceTabSources, ClearingTheMarkersRestoresTheViewWhileAPictureRemains)
{
    activeProject.totalDuration = 10.0f;
    appState.viewStart = 2.0f;
    appState.viewLength = 5.0f;
    const auto markers = appState.importedMarkers.markers;
    const uint8_t valid = appState.trace.valid;
    // SetUp has already filled both sources, so they are taken out for one frame. The tab then
    // sees the untraced timeline, 10 s long with the view at 2 s, before the content arrives and
    // stretches it.
    appState.importedMarkers.markers.clear();
    appState.trace.valid = 0;
    Frame();  // a frame without traced content
    appState.importedMarkers.markers = markers;
    appState.trace.valid = valid;
    Frame();
    // The markers start at 50 s and count as 3 s long here: 50 + 3 + 1 = 54.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 54.0f);  // grown to the last marker's end + 1
    ASSERT_TRUE(h.ClickItem(ICON_CLOSE "##srcClrMk", Body()));
    // The picture event at 1 s fits into the old 10 s, so the length can go back although a trace
    // is still there.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 10.0f);
    EXPECT_FLOAT_EQ(appState.viewStart, 2.0f);
    EXPECT_FLOAT_EQ(appState.viewLength, 5.0f);
    EXPECT_TRUE(appState.importedMarkers.markers.empty());
    EXPECT_TRUE(appState.trace.valid);
}

// A build keeps the window live, so the trace tab can be used while its job holds the shared
// worker: clearing the picture read takes the trace's result at once, neither waits for the build
// nor stops it.
TEST_F(TraceTabSources, ClearingThePictureDuringABuildNeitherWaitsForNorStopsIt)
{
    BusyWorkState& bw = appState.busyWork;
    std::atomic<bool> release{false}, jobEnded{false};
    bw.busy.store(true);
    bw.buildRunning = true;
    bw.worker = std::thread([&] {
        // The deadline keeps a mistake from hanging the test: if the click waited for this thread,
        // the thread would end by itself after 3 s and jobEnded would show it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        jobEnded.store(true);
    });
    Frame();
    ASSERT_TRUE(h.ClickItem(ICON_CLOSE "##srcClrPic", Body()));
    EXPECT_FALSE(jobEnded.load()) << "the frame waited for the build";
    EXPECT_FALSE(bw.cancelRequested.load());
    EXPECT_FALSE(appState.trace.valid);
    EXPECT_TRUE(bw.worker.joinable()) << "the build's worker is the busy-work watch's to join";
    release.store(true);
    // Joined before the flags are cleared and before release and jobEnded, which the thread uses
    // by reference, go out of scope.
    JoinBusyWorker(bw);
    bw.busy.store(false);
    bw.buildRunning = false;
}

TEST(TraceMarkersLine, ScenesAndRecipes)
{
    ImportedMarkers m;
    EXPECT_EQ(ScenesAndRecipesLine(m), "");
    m.markers.resize(3);
    std::snprintf(m.markers[0].recipe, sizeof m.markers[0].recipe, "Door");
    std::snprintf(m.markers[2].recipe, sizeof m.markers[2].recipe, "Rain");
    // Markers 0 and 2 have a recipe name and marker 1 has an empty one, so two of three count. A
    // part whose count is zero is left out of the line.
    EXPECT_EQ(ScenesAndRecipesLine(m), "2 with recipes");
    m.importedScenes.resize(3);
    EXPECT_EQ(ScenesAndRecipesLine(m), "3 scenes, 2 with recipes");
    m.markers.clear();
    EXPECT_EQ(ScenesAndRecipesLine(m), "3 scenes");
}

TEST(RecipePreview, PlaysTheFirstMinuteMixedToOneChannel)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("recipepreview");
    const int rate = 8000;
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open((dir / "Rain_preview.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // One second of interleaved stereo, 8000 frames or 16000 floats. Written 90 times it makes
        // a file longer than the minute that may play.
        std::vector<float> frames(size_t(rate) * 2, 0.0f);
        for (size_t i = 0; i < frames.size(); i += 2) frames[i] = 0.5f, frames[i + 1] = 0.1f;
        for (int second = 0; second < 90; second++) sf_writef_float(f, frames.data(), rate);
        sf_close(f);
    }
    EventPreset recipe;
    std::snprintf(recipe.name, sizeof recipe.name, "Rain");
    // No preview path is set anywhere: it follows from the recipe's own path, Rain.zkrecipe
    // leading to Rain_preview.wav in the same folder.
    recipe.path = (dir / "Rain.zkrecipe").string();
    RecipeList = {recipe};
    ChooseNoTraceRecipe();
    liveMixEngine.auditionLength.store(0);
    ClickRecipePreview();  // nothing chosen: nothing plays
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);

    PickTraceRecipe(0);
    ClickRecipePreview();
    // 480000 samples, though the file holds 720000 frames.
    ASSERT_EQ(liveMixEngine.auditionLength.load(), 60 * rate);
    EXPECT_EQ(liveMixEngine.auditionSampleRate.load(), rate);
    // The lowest bit of auditionFront picks which of the two buffers is the one to play.
    const std::vector<float>& played = liveMixEngine.auditionBuffers[liveMixEngine.auditionFront.load() & 1];
    // The mean of 0.5 on the left and 0.1 on the right. The last sample is checked too, so the mix
    // must hold to the end of the minute.
    EXPECT_NEAR(played[0], 0.3f, 1e-6);
    EXPECT_NEAR(played[size_t(60 * rate) - 1], 0.3f, 1e-6);
    EXPECT_TRUE(RecipePreviewPlaying());
    ClickRecipePreview();  // stops
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);

    // An unreadable preview plays nothing.
    std::ofstream(dir / "Rain_preview.wav", std::ios::trunc) << "not a sound";
    // The recipe is still chosen and nothing is playing, so this click tries to start the preview
    // and does not stop one.
    ClickRecipePreview();
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
    RecipeList.clear();
    ChooseNoTraceRecipe();
}

}  // namespace
