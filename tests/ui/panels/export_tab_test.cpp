// The export tab: the options handed to the job, the button's gates and label, the channel line,
// the LUFS choice saved at once, and an export whose thread cannot start.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "session/prefs.h"
#include "session/export_job.h"
#include "export/export_state.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/panel_test_clicks.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/export_watch.h"

namespace {

// Follows an export from the preferences that shape it to the outcome on the status line. The
// option, button and channel tests call helpers on local values, while the others work on the
// global appState, activeProject and exportState. Where a job runs, the test starts it, polls
// exportDone, then calls WatchExport with two made-up times over 0.8 s apart: the first call sees
// the end, the second clears exporting. A test has to bring its export to that point, since the
// next one shares the same state.
TEST(ExportTab, OptionsComeFromPreferencesProjectAndPath)
{
    AppState a;
    a.handleFullSource = true;
    a.handleDuration = 3.0f;
    a.exportFormatWAV = true;
    a.exportWavStems = true;
    a.workAreaIn = 5.0f;
    a.workAreaOut = 2.0f;  // not a work area
    a.projectSampleRate = 96000;
    Project p;
    p.fps = 25.0f;
    p.startTC = 3600.0f;
    p.dropFrame = 1;
    p.trackLayout.busCount = 2;
    std::strcpy(p.trackLayout.busses[0].name, "FX");
    std::strcpy(p.trackLayout.busses[1].name, "Amb");
    // The path is split at its last separator: the parent becomes the output folder and the last
    // part the session name.
    ExportJobOptions o = MakeExportJobOptions(a, p, "/deliveries/Reel 1");
    EXPECT_EQ(o.outputFolder, "/deliveries");
    EXPECT_EQ(o.sessionName, "Reel 1");
    // -1 stands for the whole source and wins over the 3 s handle length set above; for the range,
    // -1 at both ends means there is none, as 5 to 2 runs backwards.
    EXPECT_FLOAT_EQ(o.handleSeconds, -1.0f);
    EXPECT_FLOAT_EQ(o.rangeStart, -1.0f);
    EXPECT_FLOAT_EQ(o.rangeEnd, -1.0f);
    EXPECT_TRUE(o.withHandles && o.fillVirtual && !o.snapToFrames);
    EXPECT_TRUE(o.formatWAV && o.wavStems && o.formatAAF);
    EXPECT_EQ(o.sampleRate, 96000);
    EXPECT_FLOAT_EQ(o.fps, 25.0f);
    EXPECT_TRUE(o.dropFrame);
    EXPECT_EQ(o.busNames, (std::vector<std::string>{"FX", "Amb"}));

    // With the full source off and the out point moved to 9, the same state now yields the 3 s
    // handles and the range 5 to 9.
    a.handleFullSource = false;
    a.workAreaOut = 9.0f;
    o = MakeExportJobOptions(a, p, "Session.aaf");
    EXPECT_EQ(o.outputFolder, "Session.aaf");  // no parent: the path itself
    EXPECT_EQ(o.sessionName, "Session.aaf");
    EXPECT_FLOAT_EQ(o.handleSeconds, 3.0f);
    EXPECT_FLOAT_EQ(o.rangeStart, 5.0f);
    EXPECT_FLOAT_EQ(o.rangeEnd, 9.0f);
    // A path ending in a separator has no last part to name the session after, so a fixed default
    // is used.
    EXPECT_EQ(MakeExportJobOptions(a, p, "/deliveries/").sessionName, "Zelkora");
}

TEST(ExportTab, ButtonGatesAndLabels)
{
    AppState a;
    a.exportFormatAAF = true;
    a.exportFormatWAV = false;
    // The gates are given by position: the first two must be true, the third matters only when WAV
    // is chosen, and the fourth must be false.
    ExportGates ok{true, true, false, false};
    EXPECT_TRUE(ExportButtonEnabled(a, ok));  // AAF alone does not wait for the voices
    // Each of these three closes a single gate the AAF export needs, so a refusal can be traced to
    // that gate.
    EXPECT_FALSE(ExportButtonEnabled(a, {false, true, true, false}));
    EXPECT_FALSE(ExportButtonEnabled(a, {true, false, true, false}));
    EXPECT_FALSE(ExportButtonEnabled(a, {true, true, true, true}));
    a.exportFormatWAV = true;
    EXPECT_FALSE(ExportButtonEnabled(a, ok));  // WAV waits for the voices
    EXPECT_TRUE(ExportButtonEnabled(a, {true, true, true, false}));
    // AAF is still chosen here, yet a WAV bounce without outputs blocks the whole button and not
    // just its own half.
    a.exportWavMixdown = a.exportWavStems = a.exportWavTracks = a.exportWavClips = false;
    EXPECT_FALSE(ExportButtonEnabled(a, {true, true, true, false}));
    a.exportFormatAAF = a.exportFormatWAV = false;
    EXPECT_FALSE(ExportButtonEnabled(a, {true, true, true, false}));

    const std::string icon = "\xEE\x82\x9A";
    EXPECT_EQ(ExportButtonLabel(a, false), icon + " Export");
    a.exportFormatAAF = true;
    EXPECT_EQ(ExportButtonLabel(a, false), icon + " Export AAF");
    a.exportFormatWAV = true;
    EXPECT_EQ(ExportButtonLabel(a, false), icon + " Export AAF + WAV");
    a.exportFormatAAF = false;
    EXPECT_EQ(ExportButtonLabel(a, false), icon + " Export WAV");
    // WAV is still chosen, but the label of a running export names no format.
    EXPECT_EQ(ExportButtonLabel(a, true), icon + " Exporting\xE2\x80\xA6");
}

TEST(ExportTab, ChannelLines)
{
    // The argument is the index of the layout choice; 0 is stereo, which needs no line.
    EXPECT_EQ(ExportChannelLine(0), "");
    EXPECT_EQ(ExportChannelLine(1), "Channels: L R C LFE Ls Rs");
    EXPECT_EQ(ExportChannelLine(2), "Channels: L R C LFE Ls Rs Lrs Rrs Ltf Rtf Ltr Rtr");
    EXPECT_EQ(ExportChannelLine(3), "Channels: W Y Z X (ACN / SN3D)");
}

TEST(ExportTab, AFinishedJobEndsThroughTheWatchWithItsOutcome)
{
    // Cleared first, so that the text checked at the end can only come from this export.
    appState.statusMessage.clear();
    ExportJobOptions o;
    o.sessionName = "Reel";
    ASSERT_TRUE(StartExportThread(o));
    EXPECT_TRUE(exportState.exporting.load());
    // The wait is bounded, at least 500 x 2 ms, so a job that hangs fails the checks below and
    // does not block the run.
    for (int i = 0; i < 500 && !exportState.exportDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WatchExport(10.0);
    EXPECT_TRUE(exportState.exporting.load());  // 0.8 s after the end is seen
    // 10.9 is 0.9 s after the end was first seen at 10.0, just past the hold; the times are
    // arguments, so nothing really waits for it.
    WatchExport(10.9);
    EXPECT_FALSE(exportState.exporting.load());
    EXPECT_EQ(appState.statusMessage, "Export failed - no files were written");  // nothing was chosen
    EXPECT_FALSE(exportState.thread.started);
}

// A failed export says why on screen, naming the layer, not only in the log: here a layer whose
// voice a stopped load render never made.
TEST(ExportTab, AFailedExportShowsItsReasonWithTheLayersName)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("export_reason");
    NewProject();
    // The layer is given no voice in the mix engine and its file is never written, so the job has
    // no audio to deliver for it.
    Layer layer;
    layer.name = "Door";
    layer.filepath = (dir / "door.wav").string();
    layer.duration = layer.sourceDuration = 1.0f;
    activeProject.layers.push_back(layer);
    appState.statusMessage.clear();
    ExportJobOptions o;
    o.outputFolder = (dir / "out").string();
    o.sessionName = "Reel";
    o.formatAAF = true;
    o.withHandles = false;
    ASSERT_TRUE(StartExportThread(o));
    for (int i = 0; i < 500 && !exportState.exportDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WatchExport(40.0);
    WatchExport(41.0);
    EXPECT_FALSE(exportState.exporting.load());
    // The reason gives both the layer's name and its file name without the folder.
    EXPECT_EQ(appState.statusMessage, "Export failed - no audio for 'Door' (door.wav)");
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 10.0f);
    NewProject();
}

// A sound the registry has found elsewhere (a rescan or a relink taught it): saving and exporting
// write the project's paths as the files are now, not as they were.
TEST(ExportTab, SaveAndExportTakeTheCurrentLocationsOfTheSounds)
{
    namespace fs = std::filesystem;
    const fs::path dir = zktest::MakeScratchDir("current_locations");
    fs::create_directories(dir / "now");
    const std::string now = (dir / "now" / "Hit.wav").string();
    std::ofstream(now) << "a sound";
    // The id is what ties the layer to the file's present place; the layer's own path points into
    // a folder that is never created.
    RegisterFile(GetFileRegistry(), FileRef{"5eff0000000000a1", now, 0, 0});
    const std::string old = (dir / "then" / "Hit.wav").string();

    NewProject();
    Layer layer;
    layer.filepath = old;
    layer.fileId = "5eff0000000000a1";
    activeProject.layers.push_back(layer);
    ASSERT_TRUE(SaveProject((dir / "Reel.zkproj").string()));
    // Saving updates the path in the open project as well, not only in the written file.
    EXPECT_EQ(activeProject.layers[0].filepath, now);

    // The stale path is put back, so that the export has to correct it without help from the save.
    activeProject.layers[0].filepath = old;
    ASSERT_TRUE(StartExportThread(ExportJobOptions{}));
    // Checked before waiting for the job: the project's path is already current when
    // StartExportThread returns.
    EXPECT_EQ(activeProject.layers[0].filepath, now);
    for (int i = 0; i < 500 && !exportState.exportDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WatchExport(30.0);
    WatchExport(31.0);
    EXPECT_FALSE(exportState.exporting.load());
    NewProject();
}

TEST(ExportTab, AThreadThatCannotStartEndsAsFailedThroughTheWatch)
{
    appState.statusMessage.clear();
    ExportJobOptions o;
    ASSERT_FALSE(StartExportThread(o, size_t(1) << 62));  // no such stack: the thread is not created
    // A failed start still counts as exporting, so the watch ends it and reports it in the same
    // way as a job that ran.
    EXPECT_TRUE(exportState.exporting.load());
    EXPECT_FALSE(exportState.thread.started);
    WatchExport(20.0);  // the failure is seen; nothing is joined
    EXPECT_EQ(exportState.exportStatusText.Get(), "Export FAILED - the export thread could not be started");
    EXPECT_TRUE(exportState.exportFailed.load());
    WatchExport(21.0);
    EXPECT_FALSE(exportState.exporting.load());
    // The status line takes its reason from the export's status text but words the beginning its
    // own way: "failed" here, "FAILED" there.
    EXPECT_EQ(appState.statusMessage, "Export failed - the export thread could not be started");
}

TEST(ExportTab, ChoosingANormalizeTargetSavesThePreferences)
{
    // Restored at the end of the test, after LoadPrefs has read the file back into the same
    // appState.
    const bool wasWav = appState.exportFormatWAV;
    appState.exportFormatWAV = true;
    appState.exportWavLUFSIndex = 0;
    UILayout layout;
    layout.sidePanelWidth = 420;
    layout.panelHeight = 700;
    layout.fontSize = 15;
    zktest::ImGuiHarness h;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 720));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawExportTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
    // The harness finds items by what was drawn, so one frame has to run before the first lookup.
    h.Frame(body);
    // Combos keep no label: the bounce's two combos are the unlabelled items below "Clips".
    const zktest::DrawnItem* clips = h.FindItem("Clips");
    ASSERT_TRUE(clips);
    std::vector<ImVec2> combos;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label.empty() && item.rect.Min.y > clips->rect.Max.y && item.rect.GetWidth() < 400)
            combos.push_back(item.rect.GetCenter());
    // Exactly two are required because the next click picks by position: the items come in drawing
    // order, which makes combos[1] the normalize choice.
    ASSERT_EQ(combos.size(), 2u);  // layout, normalize
    h.Click(combos[1], body);
    // The click opens the list; a further frame draws its entries so that one can be found and
    // clicked.
    h.Frame(body);
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "-23 LUFS (EBU R128)", body));
    EXPECT_EQ(appState.exportWavLUFSIndex, 4);

    // Set back to 0 in memory, so that the 4 checked below can only have come from the preferences
    // file.
    appState.exportWavLUFSIndex = 0;
    LoadPrefs();  // what the choice wrote
    EXPECT_EQ(appState.exportWavLUFSIndex, 4);
    appState.exportWavLUFSIndex = 0;
    appState.exportFormatWAV = wasWav;
}

}  // namespace

