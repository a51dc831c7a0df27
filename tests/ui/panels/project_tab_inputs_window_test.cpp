// The project tab in the real program, driven with the window's own mouse and keys: the
// "Normalize" switch, a bus row's arrow, rename (Enter and Escape), track groups, row menu,
// "+ Add bus" and the grip drag, the saved-layouts popup, and the timeline and scale settings.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "platform/file_dialog_hooks.h"
#include "presets/bus_template_store.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

constexpr double kWait = 30;

struct Layout {
    int count = 0;
    std::vector<std::string> shown;  // names in display order
    bool normalize = false, engineNormalize = false;
    int groupsOfFirst = 0;
};

Layout ReadLayout(zktest::ProgramDriver& program)
{
    Layout l;
    program.OnProgram([&] {
        const TrackLayout& t = activeProject.trackLayout;
        l.count = t.busCount;
        for (int p = 0; p < t.busCount; p++) l.shown.push_back(t.busses[BusAtOrderPosition(t, p)].name);
        l.normalize = activeProject.normalizeLUFS != 0;
        l.engineNormalize = liveMixEngine.normaliseToTargets.load() != 0;
        l.groupsOfFirst = t.busses[BusAtOrderPosition(t, 0)].trackGroupCount;
    });
    return l;
}

// The n-th item (0 first) of the last frame with this label: the rows repeat their IDs.
bool NthItem(zktest::ProgramDriver& program, const std::string& label, int n, zktest::DrawnItem& out)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        int seen = 0;
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label == label && seen++ == n) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ClickNth(zktest::ProgramDriver& program, const std::string& label, int n, int clicks = 1)
{
    zktest::DrawnItem item;
    return NthItem(program, label, n, item) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y, 1, clicks);
}

bool ClickText(zktest::ProgramDriver& program, const std::string& text, int clicks = 1)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text == text) return program.ClickAt(run.rect.GetCenter().x, run.rect.GetCenter().y, 1, clicks);
        if (!program.Frames(1)) return false;
    }
    return false;
}

// A combo leaves no label among the frame's items: it is found by the label text drawn to its
// right and opened by a click on its arrow, just left of that text.
bool ClickCombo(zktest::ProgramDriver& program, const std::string& label)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text == label) return program.ClickAt(run.rect.Min.x - 16, run.rect.GetCenter().y);
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ScrollProjectTab(zktest::ProgramDriver& program, int notches)
{
    for (const zktest::DrawnItem& item : program.Items())
        if (item.label.find("##projectscroll") != std::string::npos)
            return program.Wheel(item.rect.GetCenter().x, item.rect.GetCenter().y, notches) && program.Frames(2);
    return false;
}

TEST(ProjectTabInputsWindow, TrackLayoutRowsAndPopupsDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        activeProject.normalizeLUFS = 0;
        liveMixEngine.normaliseToTargets.store(0);
        busTemplates.clear();
        appState.dirty = false;
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Project"));
    const Layout start = ReadLayout(program);
    ASSERT_EQ(start.count, 3);

    // "Normalize" switches the project and the engine's copy; the loudness fields show.
    ASSERT_TRUE(program.Click("Normalize##s"));
    ASSERT_TRUE(program.Frames(1));
    Layout l = ReadLayout(program);
    EXPECT_TRUE(l.normalize);
    EXPECT_TRUE(l.engineNormalize);
    zktest::DrawnItem item;
    EXPECT_TRUE(program.WaitForItem("##lufs", item, 5));
    ASSERT_TRUE(program.Click("Normalize##s"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_FALSE(ReadLayout(program).engineNormalize);

    // A double click on a bus name opens its field with the name selected; Enter stores what
    // was typed, Escape puts the old name back.
    ASSERT_TRUE(ClickText(program, start.shown[0], 2));
    ASSERT_TRUE(program.WaitForItem("##rn", item));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.TypeText("Dialog"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ReadLayout(program).shown[0], "Dialog");
    ASSERT_TRUE(program.OnProgram([] { appState.eventLaneExpanded = true; }));
    ASSERT_TRUE(ClickText(program, "Dialog", 2));
    ASSERT_TRUE(program.WaitForItem("##rn", item));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.TypeText("Zzz"));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ReadLayout(program).shown[0], "Dialog");
    EXPECT_FALSE(program.FindItem("##rn", item)) << "Escape closes the field";
    bool laneOpen = false;
    ASSERT_TRUE(program.OnProgram([&] { laneOpen = appState.eventLaneExpanded; }));
    EXPECT_TRUE(laneOpen) << "the Escape was the field's, not a Cancel";

    // The arrow opens the row: "+ Track Group" adds 2 stereo tracks, "×" takes them away.
    ASSERT_TRUE(ClickNth(program, "##ar", 0));
    ASSERT_TRUE(program.Click("+ Track Group"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadLayout(program).groupsOfFirst, 1);
    ASSERT_TRUE(program.Click("\xC3\x97##rmslot"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadLayout(program).groupsOfFirst, 0);
    ASSERT_TRUE(ClickNth(program, "##ar", 0));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_FALSE(program.FindItem("+ Track Group", item)) << "the arrow closes the row again";

    // The row menu duplicates and removes; "+ Add bus" appends "Bus 4".
    ASSERT_TRUE(ClickNth(program, "\xEF\x85\x81##ovf", 0));
    ASSERT_TRUE(program.Click("Duplicate"));
    ASSERT_TRUE(program.Frames(2));
    l = ReadLayout(program);
    ASSERT_EQ(l.count, 4);
    EXPECT_EQ(l.shown[3], "Dialog copy");
    ASSERT_TRUE(ClickNth(program, "\xEF\x85\x81##ovf", 3));
    ASSERT_TRUE(program.Click("Remove"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ReadLayout(program).count, 3);
    ASSERT_TRUE(program.Click("+ Add bus"));
    ASSERT_TRUE(program.Frames(2));
    l = ReadLayout(program);
    ASSERT_EQ(l.count, 4);
    EXPECT_EQ(l.shown[3], "Bus 4");

    // The grip: a click changes nothing; a drag of the last row above the first moves it there.
    const std::vector<std::string> before = ReadLayout(program).shown;
    ASSERT_TRUE(ClickNth(program, "##grip", 3));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ReadLayout(program).shown, before);
    zktest::DrawnItem first, last;
    ASSERT_TRUE(NthItem(program, "##grip", 0, first));
    ASSERT_TRUE(NthItem(program, "##grip", 3, last));
    ASSERT_TRUE(program.Drag(last.rect.GetCenter().x, last.rect.GetCenter().y, first.rect.GetCenter().x,
                             first.rect.Min.y - 4));
    ASSERT_TRUE(program.Frames(2));
    l = ReadLayout(program);
    EXPECT_EQ(l.shown[0], "Bus 4");
    EXPECT_EQ(l.shown[1], "Dialog");

    // Saved layouts: "Save current layout as…" proposes "Layout 1" and Enter keeps it; choosing
    // it later applies it over another order.
    ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
    ASSERT_TRUE(program.Click("Save current layout as\xE2\x80\xA6"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    std::string saved;
    ASSERT_TRUE(program.OnProgram([&] { saved = busTemplates.empty() ? "" : busTemplates[0].name; }));
    EXPECT_EQ(saved, "Layout 1");
    ASSERT_TRUE(program.Click("+ Add bus"));
    ASSERT_TRUE(program.Frames(1));
    ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
    ASSERT_TRUE(program.Click("Layout 1"));
    ASSERT_TRUE(program.Frames(2));
    l = ReadLayout(program);
    EXPECT_EQ(l.count, 4);
    EXPECT_EQ(l.shown[0], "Bus 4");

    // Edit mode: a click on a saved layout deletes it; with none left the list leaves edit mode.
    ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
    ASSERT_TRUE(program.Click("Edit\xE2\x80\xA6##le"));
    ASSERT_TRUE(program.Click("Layout 1"));
    ASSERT_TRUE(program.Frames(2));
    size_t layouts = 1;
    ASSERT_TRUE(program.OnProgram([&] { layouts = busTemplates.size(); }));
    EXPECT_EQ(layouts, 0u);
    EXPECT_TRUE(program.WaitForItem("Edit\xE2\x80\xA6##le", item, 5)) << "edit mode ends with the last layout";
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));

    // A shape's chip, in the opened row of its home bus, moves the home to the bus chosen.
    int homeRow = -1;
    std::string target;
    ASSERT_TRUE(program.OnProgram([&] {
        const TrackLayout& t = activeProject.trackLayout;
        for (int p = 0; p < t.busCount; p++)
            if (t.busses[BusAtOrderPosition(t, p)].busId == t.shapeHome[ShapeType_Bed]) homeRow = p;
        target = t.busses[BusAtOrderPosition(t, homeRow == 0 ? 1 : 0)].name;
    }));
    ASSERT_GE(homeRow, 0);
    ASSERT_TRUE(ClickNth(program, "##ar", homeRow));
    ASSERT_TRUE(zktest::ClickInView(program, "Bed", "##projectscroll"));
    ASSERT_TRUE(program.Click(target));
    ASSERT_TRUE(program.Frames(2));
    std::string home;
    ASSERT_TRUE(program.OnProgram([&] {
        const TrackLayout& t = activeProject.trackLayout;
        for (int b = 0; b < t.busCount; b++)
            if (t.busses[b].busId == t.shapeHome[ShapeType_Bed]) home = t.busses[b].name;
    }));
    EXPECT_EQ(home, target);

    ASSERT_TRUE(program.OnProgram([] {
        busTemplates.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

std::mutex listMutex;
std::string trackListToOpen;

std::string OpenTrackList(const char*, const char*)
{
    std::lock_guard<std::mutex> lock(listMutex);
    return trackListToOpen;
}

void ChooseTrackList(const std::string& path)
{
    std::lock_guard<std::mutex> lock(listMutex);
    trackListToOpen = path;
}

struct FirstBus {
    int groups = 0, n = 0, fmt = -1;
    float lufs = 0, engineLufs = 0;
    size_t undo = 0;
    bool dirty = false, monitoring = false;
};

FirstBus ReadFirstBus(zktest::ProgramDriver& program)
{
    FirstBus f;
    program.OnProgram([&] {
        const TrackLayout& t = activeProject.trackLayout;
        const int32_t b = BusAtOrderPosition(t, 0);
        const Bus& bus = t.busses[b];
        f.groups = bus.trackGroupCount;
        if (f.groups > 0) {
            f.n = bus.trackGroups[0].n;
            f.fmt = bus.trackGroups[0].fmt;
        }
        f.lufs = bus.targetLUFS;
        f.engineLufs = liveMixEngine.busTargetLufs[b];
        f.undo = UndoStackSize();
        f.dirty = appState.dirty;
        f.monitoring = deliveryPreview.monitorDelivery;
    });
    return f;
}

TEST(ProjectTabInputsWindow, TrackCountFormatSummaryLoudnessAndTrackListDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const std::filesystem::path scratch = zktest::MakeScratchDir("project_tab_tracks");
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        activeProject.normalizeLUFS = 1;
        liveMixEngine.normaliseToTargets.store(1);
        busTemplates.clear();
        defaultLayout.clear();
        fileDialogHooks.openFile = OpenTrackList;
        appState.dirty = false;
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Project"));
    ASSERT_TRUE(ClickNth(program, "##ar", 0));
    ASSERT_TRUE(program.Click("+ Track Group"));
    ASSERT_TRUE(program.Frames(1));
    FirstBus before = ReadFirstBus(program);
    ASSERT_EQ(before.groups, 1);
    ASSERT_EQ(before.n, 2);

    // The track count follows a drag a tenth of a track a pixel: one undo step for the drag.
    zktest::DrawnItem count;
    ASSERT_TRUE(zktest::FindItemById(program, "##n", count));
    ASSERT_TRUE(program.Drag(count.rect.GetCenter().x, count.rect.GetCenter().y, count.rect.GetCenter().x + 40,
                             count.rect.GetCenter().y));
    FirstBus now = ReadFirstBus(program);
    EXPECT_GE(now.n, 4);
    EXPECT_LE(now.n, 6) << "40 px at 0.1 a pixel";
    EXPECT_EQ(now.undo, before.undo + 1);

    // The format choice: one undo step.
    before = now;
    ASSERT_TRUE(zktest::ClickItemById(program, "##fmt") || ClickText(program, "stereo"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.Click("5.1"));
    ASSERT_TRUE(program.Frames(2));
    now = ReadFirstBus(program);
    EXPECT_EQ(now.fmt, 2);
    EXPECT_EQ(now.undo, before.undo + 1);

    // A click on the summary of a declaring bus switches hearing the delivery fit, and back.
    const std::string summary = std::to_string(now.n) + " x 5.1";
    ImRect at;
    ASSERT_TRUE(zktest::FindDrawnText(program, summary, at)) << summary;
    for (bool on : {true, false}) {
        ASSERT_TRUE(program.ClickAt(at.Min.x + 6, at.GetCenter().y));
        ASSERT_TRUE(program.Frames(1));
        EXPECT_EQ(ReadFirstBus(program).monitoring, on);
    }

    // The loudness target follows a drag half a unit a pixel; the engine takes it on release.
    before = ReadFirstBus(program);
    zktest::DrawnItem lufs;
    ASSERT_TRUE(zktest::FindItemById(program, "##lufs", lufs));
    ASSERT_TRUE(program.Drag(lufs.rect.GetCenter().x, lufs.rect.GetCenter().y, lufs.rect.GetCenter().x - 24,
                             lufs.rect.GetCenter().y));
    now = ReadFirstBus(program);
    EXPECT_LT(now.lufs, before.lufs - 5.0f);
    EXPECT_GE(now.lufs, before.lufs - 12.5f);
    EXPECT_FLOAT_EQ(now.engineLufs, now.lufs);
    EXPECT_EQ(now.undo, before.undo) << "no undo step";

    // Saved as a layout, the current one can be set as the default and unset again.
    ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
    ASSERT_TRUE(program.Click("Save current layout as\xE2\x80\xA6"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    for (const char* item : {"Set current as default", "Unset as default"}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
        ASSERT_TRUE(program.Click(item));
        ASSERT_TRUE(program.Frames(2));
        std::string chosen = "?";
        program.OnProgram([&] { chosen = defaultLayout; });
        EXPECT_EQ(chosen, std::string(item) == "Unset as default" ? "" : "Layout 1");
    }

    // The track-list import: cancelled, refused (17 busses), then two busses with their tracks.
    const std::string many = (scratch / "Many.txt").string(), two = (scratch / "Two.txt").string();
    {
        std::ofstream out(many);
        for (char c = 'A'; c < 'A' + 17; c++) out << "Bus" << c << " 1\n";
        std::ofstream(two) << "Dialog 1\nDialog 2\nMusic (stereo)\n";
    }
    struct Import {
        std::string file;
        const char* status;  // empty: no message
        std::vector<std::string> busses;
    };
    const std::vector<std::string> unchanged = ReadLayout(program).shown;
    for (const Import& c : {Import{"", "", unchanged},
                            Import{many, "Track list needs 17 busses - the maximum is 16", unchanged},
                            Import{two, "Imported 2 busses from the track list - declarations included", {"Dialog", "Music"}}}) {
        SCOPED_TRACE(c.file);
        ChooseTrackList(c.file);
        ASSERT_TRUE(program.OnProgram([] { appState.statusMessage.clear(); }));
        ASSERT_TRUE(program.Click("Layouts \xEF\x83\x97"));
        ASSERT_TRUE(program.Click("Import Pro Tools track list\xE2\x80\xA6"));
        ASSERT_TRUE(program.Frames(2));
        std::string status;
        program.OnProgram([&] { status = appState.statusMessage; });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ReadLayout(program).shown, c.busses);
    }
    FirstBus dialog = ReadFirstBus(program);
    EXPECT_EQ(dialog.groups, 1);
    EXPECT_EQ(dialog.n, 2) << "Dialog 1 and 2: two mono tracks";
    EXPECT_EQ(dialog.fmt, 0);

    ASSERT_TRUE(program.OnProgram([] {
        fileDialogHooks.openFile = nullptr;
        busTemplates.clear();
        defaultLayout.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(ProjectTabInputsWindow, TimelineAndScaleFieldsTakeWhatIsChosenOrTyped)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        activeProject.fps = 24.0f;
        activeProject.startTC = 0.0f;
        activeProject.dropFrame = 0;
        activeProject.scaleType = 0;
        appState.dirty = false;
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Project"));

    // The lower sections lie below the fold of the default window.
    ASSERT_TRUE(ScrollProjectTab(program, -3));
    // The frame-rate combo: 29.97 brings the "Drop frame" box, 25 takes it away.
    struct Rate {
        const char* label;
        float fps;
        bool dropBox;
    };
    for (const Rate& r : {Rate{"29.97", 29.97f, true}, Rate{"25", 25.0f, false}}) {
        SCOPED_TRACE(r.label);
        ASSERT_TRUE(ClickCombo(program, "Framerate"));
        ASSERT_TRUE(program.Click(r.label));
        ASSERT_TRUE(program.WaitUntil([&] { return activeProject.fps == r.fps; }, 5, kWait));
        zktest::DrawnItem box;
        EXPECT_EQ(program.WaitForItem("Drop frame##tcdf", box, 3), r.dropBox);
    }

    // The start timecode takes typed digits and ignores letters; the project is marked changed.
    ASSERT_TRUE(program.Click("Start timecode##s"));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("1x:2:3"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    float startTC = 0;
    bool dirty = false;
    ASSERT_TRUE(program.OnProgram([&] {
        startTC = activeProject.startTC;
        dirty = appState.dirty;
    }));
    EXPECT_FLOAT_EQ(startTC, 3723.0f) << "1:2:3 at 25 fps";
    EXPECT_TRUE(dirty);

    // The scale combo: a scale brings the root-note combo, whose choice is kept.
    ASSERT_TRUE(ScrollProjectTab(program, -3));
    ASSERT_TRUE(ClickCombo(program, "Scale"));
    ASSERT_TRUE(program.Click("Major"));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.scaleType == 1; }, 5, kWait));
    ASSERT_TRUE(ScrollProjectTab(program, -3));
    ASSERT_TRUE(ClickCombo(program, "Root note"));
    ASSERT_TRUE(program.Click("F#"));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.scaleRoot == 6; }, 5, kWait));

    // The description follows typing.
    ASSERT_TRUE(zktest::ClickInView(program, "##projdesc", "##projectscroll"));
    ASSERT_TRUE(program.TypeText("Chase"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.projectDescription == "Chase"; }, 5, kWait));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
