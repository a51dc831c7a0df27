// A Bed's layer list in the inspector of the real program, driven with the window's own mouse:
// dragging a row reorders the four parallel lists (dropping it on its own slot changes nothing),
// the row menu loops, removes and replaces a layer, the column's add button appends a file once,
// and hovering a row tells its channels, length and loop, or that its file is missing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/event_files.h"
#include "library/weight_measure.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

// What the next file dialog answers (empty: cancelled), and the titles it was opened with.
std::string dialogAnswer;
std::vector<std::string> dialogTitles;
std::string ScriptedOpen(const char* title, const char* /*extensions*/)
{
    dialogTitles.push_back(title ? title : "");
    return dialogAnswer;
}

struct BedState {
    std::vector<std::string> names;  // file names in layer order
    std::vector<uint8_t> loops;
    std::vector<float> weights;
    size_t undo = 0;
    bool dirty = false;
};

BedState ReadBed()
{
    const Event& e = activeProject.events[0];
    BedState s;
    for (const std::string& f : e.pinnedFiles) s.names.push_back(fs::path(f).filename().string());
    s.loops = e.bedLayerLoop;
    s.weights = e.bedLayerWeight;
    s.undo = UndoStackSize();
    s.dirty = appState.dirty;
    return s;
}

// The labelled items of the last frame whose label ends with id, top to bottom.
std::vector<zktest::DrawnItem> RowItems(zktest::ProgramDriver& program, const std::string& id)
{
    std::vector<zktest::DrawnItem> rows;
    for (const zktest::DrawnItem& it : program.Items())
        if (it.label.size() >= id.size() && it.label.compare(it.label.size() - id.size(), id.size(), id) == 0)
            rows.push_back(it);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.rect.Min.y < b.rect.Min.y; });
    return rows;
}

// A weight being measured, or measured and not yet given to the Beds. The program looks for
// unknown weights every two seconds and measures them on a thread; a weight that arrives marks the
// project changed and refreshes the Beds' layers, which starts a render.
bool WeightToCome()
{
    if (measureWeights.measuring.load()) return true;
    std::lock_guard<std::mutex> lock(measureWeights.resultsMutex);
    return !measureWeights.results.empty();
}

bool NoJob()
{
    return !appState.busyWork.busy.load() && !appState.deferredRebuild.load() && appState.pendingBedLoad < 0 &&
           !WeightToCome();
}

// Until no job runs or waits for three frames in a row (a job asked for starts a frame later).
bool Settle(zktest::ProgramDriver& program)
{
    int quiet = 0;
    return program.WaitUntil([&] { return (quiet = NoJob() ? quiet + 1 : 0) >= 3; }, 100000, 60);
}

// A Bed of the given files shown alone in the inspector (its sound is not rendered: the list needs
// none); missing, when given, is one more layer whose file is gone (as a project opened after the
// file was deleted has it).
bool ShowBed(zktest::ProgramDriver& program, const std::vector<fs::path>& files, const std::vector<uint8_t>& loops = {},
             const fs::path& missing = {})
{
    const bool set = program.OnProgram([&] {
        NewProject();
        Project& p = activeProject;
        p.totalDuration = 20.0f;
        AddEvent(p, 2.0f, ShapeType_Bed, 0.5f);
        std::vector<std::string> paths;
        for (const fs::path& f : files) paths.push_back(f.string());
        SetBedFiles(p, 0, paths, &libraryManager);
        if (!missing.empty()) {
            p.events[0].pinnedFiles.push_back(missing.string());
            p.events[0].pinnedFileIds.push_back("00000000deadbeef");
        }
        p.events[0].bedLayerLoop = loops;
        // The weights known, as a Bed of library sounds has them: no measurement comes later.
        p.events[0].bedLayerWeight.assign(p.events[0].pinnedFiles.size(), 0.5f);
        appState.activeTab = SideTab_Events;
        appState.pannerOpen = false;
        appState.selection = {0};
        appState.selectedEvent = 0;
    });
    return set && Settle(program) &&
           program.OnProgram([] { appState.dirty = false; }) && program.Frames(2);
}

// Opens row's menu and clicks item in it.
void ChooseFromRowMenu(zktest::ProgramDriver& program, size_t row, const std::string& item)
{
    const std::vector<zktest::DrawnItem> menus = RowItems(program, "##lmenu");
    ASSERT_GT(menus.size(), row);
    ASSERT_TRUE(program.ClickAt(menus[row].rect.GetCenter().x, menus[row].rect.GetCenter().y));
    zktest::DrawnItem choice;
    ASSERT_TRUE(program.WaitForItem(item, choice)) << "no " << item << " in the row menu";
    ASSERT_TRUE(program.Frames(1));
    ASSERT_TRUE(program.WaitForItem(item, choice));
    ASSERT_TRUE(program.ClickAt(choice.rect.GetCenter().x, choice.rect.GetCenter().y));
}

class BedLayersCardWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
        scratch = zktest::MakeScratchDir("bed_layers_card_window");
        double hz = 220.0;
        for (const char* name : {"rain.wav", "wind.wav", "birds.wav", "traffic.wav", "crickets.wav"}) {
            zktest::SoundSpec spec;
            spec.channels = 2;
            spec.frames = 48000 * 3 / 2;
            spec.sample = zktest::Sine(hz += 110.0, 48000, 0.2);  // each its own sound, so its own identifier
            zktest::WriteSound((scratch / name).string(), spec);
            files.push_back(scratch / name);
        }
        ASSERT_TRUE(zktest::StartQuietProgram(program));
        ASSERT_TRUE(program.OnProgram([] {
            saved = fileDialogHooks.openFile;
            fileDialogHooks.openFile = ScriptedOpen;
        }));
    }
    void TearDown() override
    {
        if (!program.Running()) return;
        program.OnProgram([] {
            fileDialogHooks.openFile = saved;
            NewProject();
        });
        EXPECT_EQ(program.Quit(), 0);
    }
    static inline std::string (*saved)(const char*, const char*) = nullptr;
    fs::path scratch;
    std::vector<fs::path> files;
    zktest::ProgramDriver program;
};

TEST_F(BedLayersCardWindow, DragsTheRowMenuAndTheAddButtonEditTheLayers)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void()> input;
        Names names;      // layer order after
        size_t undoSteps;  // undo steps it pushed
        std::function<void(const BedState&)> more;
    };
    // Rows by their place in the list (the list shows three of the four rows at this size).
    const auto dragRow = [&](int from, int toRow, float within) {
        const std::vector<zktest::DrawnItem> rows = RowItems(program, "##bedcard");
        ASSERT_GE(rows.size(), 3u);
        const float pitch = rows[1].rect.Min.y - rows[0].rect.Min.y;
        const ImRect& a = rows[size_t(from)].rect;
        const float y = rows[0].rect.Min.y + float(toRow) * pitch + within * rows[0].rect.GetHeight();
        ASSERT_TRUE(program.Drag(a.GetCenter().x, a.GetCenter().y, a.GetCenter().x, y, 10));
    };
    const Case cases[] = {
        {"row 0 dragged below row 2 goes to index 2", [&] { dragRow(0, 2, 0.9f); },
         {"wind.wav", "birds.wav", "rain.wav", "traffic.wav"}, 1,
         [](const BedState& s) {
             ASSERT_EQ(s.loops.size(), 4u);
             EXPECT_EQ(s.loops[2], 1) << "the loop flag did not move with its file";
             EXPECT_TRUE(s.dirty);
         }},
        {"row 2 dragged to the top", [&] { dragRow(2, 0, 0.1f); },
         {"birds.wav", "rain.wav", "wind.wav", "traffic.wav"}, 1, nullptr},
        {"row 1 dropped back on its own slot changes nothing", [&] { dragRow(1, 1, 0.6f); },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 0,
         [](const BedState& s) { EXPECT_FALSE(s.dirty); }},
        {"a plain click on a row changes nothing", [&] {
             const std::vector<zktest::DrawnItem> rows = RowItems(program, "##bedcard");
             ASSERT_GE(rows.size(), 3u);
             ASSERT_TRUE(program.ClickAt(rows[1].rect.GetCenter().x, rows[1].rect.GetCenter().y));
         },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 0, nullptr},
        {"Loop on row 2 sets its flag", [&] { ChooseFromRowMenu(program, 2, "Loop"); },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 1,
         [](const BedState& s) {
             ASSERT_EQ(s.loops.size(), 4u);
             EXPECT_EQ(s.loops, (std::vector<uint8_t>{1, 0, 1, 0}));
             EXPECT_TRUE(s.dirty);
         }},
        {"Loop on a looping row turns it off", [&] { ChooseFromRowMenu(program, 0, "Loop"); },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 1,
         [](const BedState& s) { EXPECT_EQ(s.loops[0], 0); }},
        {"Remove on row 1", [&] { ChooseFromRowMenu(program, 1, "Remove"); }, {"rain.wav", "birds.wav", "traffic.wav"}, 1,
         [](const BedState& s) { EXPECT_EQ(s.loops, (std::vector<uint8_t>{1, 0, 0})) << "the loop flags did not follow"; }},
        {"Replace… on row 2 with a file chosen", [&] {
             ASSERT_TRUE(program.OnProgram([&] { dialogAnswer = files[4].string(); }));
             ChooseFromRowMenu(program, 2, "Replace\xE2\x80\xA6");
         },
         {"rain.wav", "wind.wav", "crickets.wav", "traffic.wav"}, 1,
         [](const BedState& s) {
             ASSERT_EQ(s.weights.size(), 4u);
             EXPECT_TRUE(s.dirty);
             EXPECT_EQ(dialogTitles.back(), "Replace Bed Layer");
         }},
        {"Replace… cancelled keeps the file but is an undo step", [&] {
             ASSERT_TRUE(program.OnProgram([] { dialogAnswer.clear(); }));
             ChooseFromRowMenu(program, 2, "Replace\xE2\x80\xA6");
         },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 1, nullptr},
        {"the add button appends a new file", [&] {
             ASSERT_TRUE(program.OnProgram([&] { dialogAnswer = files[4].string(); }));
             ASSERT_TRUE(zktest::ClickItemById(program, "##bedaddcol"));
         },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav", "crickets.wav"}, 1,
         [](const BedState& s) {
             EXPECT_TRUE(s.dirty);
             EXPECT_EQ(dialogTitles.back(), "Add Bed Layer");
         }},
        {"the add button does not add a file the bed has", [&] {
             ASSERT_TRUE(program.OnProgram([&] { dialogAnswer = files[1].string(); }));
             ASSERT_TRUE(zktest::ClickItemById(program, "##bedaddcol"));
         },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 1, nullptr},
        {"the add button cancelled is no undo step", [&] {
             ASSERT_TRUE(program.OnProgram([&] { dialogAnswer.clear(); }));
             ASSERT_TRUE(zktest::ClickItemById(program, "##bedaddcol"));
         },
         {"rain.wav", "wind.wav", "birds.wav", "traffic.wav"}, 0, nullptr},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 0 loops.
        ASSERT_TRUE(ShowBed(program, {files[0], files[1], files[2], files[3]}, {1}));
        BedState before;
        ASSERT_TRUE(program.OnProgram([&] { before = ReadBed(); }));
        c.input();
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(Settle(program));
        BedState after;
        ASSERT_TRUE(program.OnProgram([&] { after = ReadBed(); }));
        EXPECT_EQ(after.names, c.names);
        EXPECT_EQ(after.undo, before.undo + c.undoSteps);
        if (c.more) c.more(after);
    }
}

TEST_F(BedLayersCardWindow, HoverTellsTheFileOrThatItIsMissingAndAnEmptyBedShowsTheHint)
{
    ASSERT_TRUE(ShowBed(program, {files[1]}, {1, 0}, scratch / "gone.wav"));
    ASSERT_TRUE(program.Frames(2));
    std::vector<zktest::DrawnItem> rows = RowItems(program, "##bedcard");
    ASSERT_EQ(rows.size(), 2u);

    ASSERT_TRUE(program.MoveMouse(rows[0].rect.Min.x + 30, rows[0].rect.GetCenter().y));
    // (the text reader sees a gap after the "1")
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "stereo, 1")) << "no channels in the tooltip";
    EXPECT_TRUE(zktest::ShowsText(program, ".5s, loop")) << "no length and loop in the tooltip";
    ASSERT_TRUE(program.MoveMouse(rows[1].rect.Min.x + 30, rows[1].rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Missing - relink from the Library tab"));

    // A missing file's menu offers no way to show it in the file manager; a present one's does.
    for (size_t row : {0u, 1u}) {
        const std::vector<zktest::DrawnItem> menus = RowItems(program, "##lmenu");
        ASSERT_EQ(menus.size(), 2u);
        ASSERT_TRUE(program.ClickAt(menus[row].rect.GetCenter().x, menus[row].rect.GetCenter().y));
        zktest::DrawnItem item;
        ASSERT_TRUE(program.WaitForItem("Remove", item));
        ASSERT_TRUE(program.Frames(1));
        EXPECT_EQ(program.FindItem("Show in file manager", item), row == 0) << "row " << row;
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(2));
    }

    ASSERT_TRUE(ShowBed(program, {}));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Drop audio files here, or use"));
    EXPECT_TRUE(RowItems(program, "##bedcard").empty());
}

}  // namespace
