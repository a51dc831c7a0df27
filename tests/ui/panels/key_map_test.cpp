// The keyboard maps and the command gates: every row of both maps through the GUI's own key
// state, the rows' precedence, key repeat, text fields, and which commands pass an export or busy
// work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell/command_ids.h"
#include "platform/main_window.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/command_gates.h"
#include "ui/panels/key_map.h"

namespace {

using C = CommandId;

// Gives each key test a clean session and a fresh GUI. ReadKeyCommand and TakeFrameCommand read
// ImGui's key state, so they have to run inside a frame; the helpers press a chord through the
// harness and gather what the map returned in those frames. The rest of the input is global:
// appState, exportState and pendingCommand are shared with every other test in the program, which
// is why they are put back both before and after a test.
class KeyMaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The events tab with no reading and no markers keeps TraceKeyMapApplies false, so
        // TakeFrameCommand uses the main map unless a test changes this.
        appState.activeTab = SideTab_Events;
        appState.trace.valid = 0;
        appState.importedMarkers = ImportedMarkers();
        appState.busyWork.busy.store(false);
        appState.statusMessage.clear();
        appState.statusMessageTime = 0;
        exportState.exporting.store(false);
        pendingCommand.store(0);
    }
    void TearDown() override
    {
        // A flag left on would hold back keys in later tests, and a command left pending would
        // turn up in the next frame that takes one.
        appState.busyWork.busy.store(false);
        exportState.exporting.store(false);
        pendingCommand.store(0);
    }

    // Presses the chord over two frames; the commands the map gave, in order.
    std::vector<int> Press(ImGuiKeyChord chord, bool traceMap)
    {
        // Frames without a command add nothing, so the size is the number of times the chord
        // fired.
        std::vector<int> seen;
        gui.PressKey(chord, [&] {
            if (const int c = ReadKeyCommand(traceMap)) seen.push_back(c);
        });
        return seen;
    }
    int PressOnce(ImGuiKeyChord chord, bool traceMap)
    {
        const std::vector<int> seen = Press(chord, traceMap);
        // A chord may fire once at most, in the frame it goes down. EXPECT is used because a gtest
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_LE(seen.size(), 1u) << chord;
        return seen.empty() ? 0 : seen.front();
    }

    // gtest builds the fixture anew for each test, so a key held down in one test is not held in
    // the next.
    zktest::ImGuiHarness gui;
};

// C::None as the command means the chord must give nothing, which PressOnce reports as 0.
struct Row {
    ImGuiKeyChord chord;
    C command;
};

TEST_F(KeyMaps, EveryRowOfTheMainMap)
{
    const ImGuiKeyChord Ctrl = ImGuiMod_Ctrl, Shift = ImGuiMod_Shift;
    // Several keys appear both with and without Ctrl and must stay apart: Ctrl+X is Cut and X is
    // ClearWorkArea, Ctrl+1 is ShowEvents and 1 is CreateSpot. Ctrl+Shift+Z must give Redo
    // although Ctrl+Z is a row too, so Shift has to be considered before Undo is settled on.
    const Row rows[] = {
        {Ctrl | Shift | ImGuiKey_Z, C::Redo}, {Ctrl | ImGuiKey_Z, C::Undo},       {Ctrl | ImGuiKey_X, C::Cut},
        {Ctrl | ImGuiKey_C, C::Copy},         {Ctrl | ImGuiKey_V, C::Paste},      {Ctrl | ImGuiKey_O, C::Open},
        {Ctrl | ImGuiKey_N, C::New},          {Ctrl | ImGuiKey_W, C::Close},      {Ctrl | ImGuiKey_S, C::Save},
        {Ctrl | ImGuiKey_A, C::SelectAll},    {Ctrl | Shift | ImGuiKey_G, C::Ungroup}, {Ctrl | ImGuiKey_G, C::Group},
        {Ctrl | ImGuiKey_L, C::Lock},         {Ctrl | ImGuiKey_1, C::ShowEvents}, {Ctrl | ImGuiKey_2, C::ShowProject},
        {Ctrl | ImGuiKey_3, C::ShowTrace},    {Ctrl | ImGuiKey_4, C::ShowMixer},  {Ctrl | ImGuiKey_5, C::ShowLibrary},
        {Ctrl | ImGuiKey_6, C::ShowExport},   {Ctrl | ImGuiKey_7, C::ShowSettings},
        {ImGuiKey_Space, C::PlayStop},        {ImGuiKey_Escape, C::Cancel},       {ImGuiKey_D, C::DrawMode},
        {ImGuiKey_P, C::Panner},              {ImGuiKey_T, C::ZoomIn},            {ImGuiKey_R, C::ZoomOut},
        {ImGuiKey_A, C::AudioFocus},          {ImGuiKey_S, C::SaveScene},         {ImGuiKey_E, C::EventLane},
        {ImGuiKey_UpArrow, C::SelectPrevious}, {ImGuiKey_DownArrow, C::SelectNext}, {ImGuiKey_M, C::Mute},
        {ImGuiKey_B, C::Render},              {ImGuiKey_V, C::PictureOut},        {ImGuiKey_I, C::SetIn},
        {ImGuiKey_O, C::SetOut},              {ImGuiKey_X, C::ClearWorkArea},     {ImGuiKey_1, C::CreateSpot},
        {ImGuiKey_2, C::CreateBloom},         {ImGuiKey_3, C::CreateContour},     {ImGuiKey_4, C::CreateFill},
        {ImGuiKey_Backspace, C::Delete},      {ImGuiKey_Delete, C::Delete},       {ImGuiKey_Comma, C::StepBack},
        {ImGuiKey_Period, C::StepForward},
        // Shift does not change a row that does not ask for it.
        {Shift | ImGuiKey_Z, C::None},        {Shift | ImGuiKey_M, C::Mute},
    };
    // The chord is printed in hex because ImGui keeps the modifiers in bits above the key, which
    // makes them readable in a failure.
    for (const Row& r : rows) EXPECT_EQ(PressOnce(r.chord, false), CommandValue(r.command)) << std::hex << r.chord;
    // X with Shift gives nothing; an unmapped key gives nothing.
    EXPECT_EQ(PressOnce(ImGuiMod_Shift | ImGuiKey_X, false), 0);
    EXPECT_EQ(PressOnce(ImGuiKey_Q, false), 0);
    // Ctrl+7 is the last of the tab digits, so 8 is the first one past the end.
    EXPECT_EQ(PressOnce(ImGuiMod_Ctrl | ImGuiKey_8, false), 0);
}

TEST_F(KeyMaps, EveryRowOfTheTraceMapAndTheEditingKeysItLeavesOut)
{
    const ImGuiKeyChord Ctrl = ImGuiMod_Ctrl, Shift = ImGuiMod_Shift;
    // The None rows matter as much as the others: they show that a chord missing from the trace
    // map is not looked up in the main map, where D would give DrawMode. Ctrl+A is in both maps
    // with different commands, TraceSelectAll here and SelectAll there.
    const Row rows[] = {
        {Ctrl | Shift | ImGuiKey_Z, C::Redo}, {Ctrl | ImGuiKey_Z, C::Undo},      {Ctrl | ImGuiKey_S, C::Save},
        {Ctrl | ImGuiKey_A, C::TraceSelectAll}, {Ctrl | ImGuiKey_O, C::Open},    {Ctrl | ImGuiKey_N, C::New},
        {Ctrl | ImGuiKey_W, C::Close},        {Ctrl | ImGuiKey_1, C::ShowEvents}, {Ctrl | ImGuiKey_2, C::ShowProject},
        {Ctrl | ImGuiKey_3, C::ShowTrace},    {Ctrl | ImGuiKey_4, C::ShowMixer}, {Ctrl | ImGuiKey_5, C::ShowLibrary},
        {Ctrl | ImGuiKey_6, C::ShowExport},   {Ctrl | ImGuiKey_7, C::ShowSettings},
        {ImGuiKey_Space, C::PlayStop},        {ImGuiKey_Escape, C::Cancel},      {ImGuiKey_T, C::ZoomIn},
        {ImGuiKey_R, C::ZoomOut},             {ImGuiKey_B, C::Render},           {ImGuiKey_V, C::PictureOut},
        {ImGuiKey_Minus, C::TraceExclude},    {ImGuiKey_Equal, C::TraceInclude}, {ImGuiKey_Semicolon, C::TraceImport},
        {ImGuiKey_Comma, C::StepBack},        {ImGuiKey_Period, C::StepForward},
        // The main map's editing keys do nothing here.
        {Ctrl | ImGuiKey_X, C::None},         {Ctrl | ImGuiKey_C, C::None},      {Ctrl | ImGuiKey_V, C::None},
        {Ctrl | ImGuiKey_G, C::None},         {Ctrl | ImGuiKey_L, C::None},      {ImGuiKey_D, C::None},
        {ImGuiKey_P, C::None},                {ImGuiKey_A, C::None},             {ImGuiKey_S, C::None},
        {ImGuiKey_E, C::None},                {ImGuiKey_UpArrow, C::None},       {ImGuiKey_DownArrow, C::None},
        {ImGuiKey_M, C::None},                {ImGuiKey_I, C::None},             {ImGuiKey_O, C::None},
        {ImGuiKey_X, C::None},                {ImGuiKey_1, C::None},             {ImGuiKey_4, C::None},
        {ImGuiKey_Delete, C::None},
    };
    for (const Row& r : rows) EXPECT_EQ(PressOnce(r.chord, true), CommandValue(r.command)) << std::hex << r.chord;
}

TEST_F(KeyMaps, StepsAreTriedLastAndWin)
{
    // Holds both keys in one frame and reads the map once, so the result shows which row wins.
    auto together = [&](ImGuiKey a, ImGuiKey b) {
        int got = 0;
        gui.Key(a, true);
        gui.Key(b, true);
        gui.Frame([&] { got = ReadKeyCommand(false); });
        gui.Key(a, false);
        gui.Key(b, false);
        // ImGui has to see the release in a frame. Comma is used by two pairs in a row, and a key
        // still held would not count as newly pressed in the second.
        gui.Frame([] {});
        return got;
    };
    // Comma beats an ordinary key, and Period beats both Comma and an ordinary key.
    EXPECT_EQ(together(ImGuiKey_Space, ImGuiKey_Comma), CommandValue(C::StepBack));
    EXPECT_EQ(together(ImGuiKey_Comma, ImGuiKey_Period), CommandValue(C::StepForward));
    EXPECT_EQ(together(ImGuiKey_Delete, ImGuiKey_Period), CommandValue(C::StepForward));
}

TEST_F(KeyMaps, HeldCommaPeriodAndArrowsRepeatOtherKeysFireOnce)
{
    const struct {
        ImGuiKey key;
        bool repeats;
    } cases[] = {{ImGuiKey_Comma, true},  {ImGuiKey_Period, true}, {ImGuiKey_UpArrow, true},
                 {ImGuiKey_DownArrow, true}, {ImGuiKey_Space, false}, {ImGuiKey_Delete, false}, {ImGuiKey_M, false}};
    for (const auto& c : cases) {
        int fired = 0;
        gui.Key(c.key, true);
        // ImGui waits before the first repeat and then repeats many times a second, so more than
        // five in a second separates repeating from a single press without relying on the exact
        // delay.
        for (int f = 0; f < 60; f++)  // one second at 60 frames a second
            gui.Frame([&] { fired += ReadKeyCommand(false) != 0; });
        gui.Key(c.key, false);
        // Lets the release arrive before the next key goes down, so the counts do not mix.
        gui.Frame([] {});
        if (c.repeats) EXPECT_GT(fired, 5) << c.key;
        else EXPECT_EQ(fired, 1) << c.key;
    }
}

TEST_F(KeyMaps, ATextFieldTakesSpaceAndMenuCommandsStillRun)
{
    char text[32] = {};
    // Starts at -1 so that a 0 later proves TakeFrameCommand ran and found nothing.
    int command = -1;
    auto body = [&] {
        ImGui::Begin("w");
        // A focus request takes effect in a later frame, so it is made in the first frames and
        // then stopped once the field can hold the keyboard by itself.
        if (ImGui::GetFrameCount() < 3) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof(text));
        ImGui::End();
        command = TakeFrameCommand();
    };
    for (int i = 0; i < 3; i++) gui.Frame(body);
    gui.Key(ImGuiKey_Space, true);
    // The key event and the character are separate inputs in ImGui. The key alone is what the map
    // could take as PlayStop, the character is what the field inserts; both are needed to show
    // that the field got the space and the map did not.
    gui.Chars(" ");
    gui.Frame(body);
    EXPECT_EQ(command, 0);
    EXPECT_STREQ(text, " ");
    gui.Key(ImGuiKey_Space, false);
    // Stored while the field still has the keyboard: only key reading gives way to typing, not
    // commands from the menu.
    pendingCommand.store(CommandValue(C::ZoomToFit));
    gui.Frame(body);
    EXPECT_EQ(command, CommandValue(C::ZoomToFit));
}

TEST_F(KeyMaps, TheTraceMapNeedsAReadingOrMarkers)
{
    // The trace map needs the trace tab together with either a valid reading or at least one
    // imported marker. The steps below switch one condition at a time.
    appState.activeTab = SideTab_Trace;
    EXPECT_FALSE(TraceKeyMapApplies(appState));
    appState.trace.valid = 1;
    EXPECT_TRUE(TraceKeyMapApplies(appState));
    appState.trace.valid = 0;
    appState.importedMarkers.markers.push_back(ImportedMarker{});
    EXPECT_TRUE(TraceKeyMapApplies(appState));
    appState.activeTab = SideTab_Events;
    EXPECT_FALSE(TraceKeyMapApplies(appState));

    // Through the frame's command: Delete deletes on the trace tab without a reading.
    appState.activeTab = SideTab_Trace;
    appState.importedMarkers.markers.clear();
    int command = 0;
    // The body runs in more than one frame and the later ones return 0, so the maximum keeps the
    // command that an assignment would overwrite.
    gui.PressKey(ImGuiKey_Delete, [&] { command = std::max(command, TakeFrameCommand()); });
    EXPECT_EQ(command, CommandValue(C::Delete));
    // With a marker the trace map applies, and it has no row for Delete.
    appState.importedMarkers.markers.push_back(ImportedMarker{});
    command = 0;
    gui.PressKey(ImGuiKey_Delete, [&] { command = std::max(command, TakeFrameCommand()); });
    EXPECT_EQ(command, 0);
}

TEST_F(KeyMaps, AKeyBeatsTheMenuAndTheMenuCommandIsGone)
{
    std::vector<int> seen;
    // Pending before the key goes down, so the first frame finds both.
    pendingCommand.store(CommandValue(C::ZoomToFit));
    gui.PressKey(ImGuiKey_M, [&] {
        if (const int c = TakeFrameCommand()) seen.push_back(c);
    });
    // One entry over all the frames: the menu command is taken out in the same frame the key wins.
    // If it stayed pending, ZoomToFit would follow Mute in the next frame.
    EXPECT_EQ(seen, std::vector<int>{CommandValue(C::Mute)});
    EXPECT_EQ(pendingCommand.load(), 0);
}

TEST_F(KeyMaps, BusyWorkTurnsTheKeysOff)
{
    appState.busyWork.busy.store(true);
    int command = 0;
    gui.PressKey(ImGuiKey_Space, [&] { command = std::max(command, TakeFrameCommand()); });
    EXPECT_EQ(command, 0) << "Space is in the busy set, but no key is read during busy work";
    pendingCommand.store(CommandValue(C::PlayStop));
    // No key is down here, so the command can only come from the pending slot, and PlayStop is one
    // that passes the busy gate.
    gui.Frame([&] { command = TakeFrameCommand(); });
    EXPECT_EQ(command, CommandValue(C::PlayStop)) << "the menu's does pass";
}

TEST(CommandGates, ExportAndBusySets)
{
    std::vector<int> exportSet, busySet;
    // 0 is left out because it means no command. The upper bound takes in the ids from 1000 and
    // 2000 that the next test uses, so an id let through by accident in those ranges shows up as
    // an extra entry.
    for (int id = 1; id < 4000; id++) {
        if (PassesExportGate(id)) exportSet.push_back(id);
        if (PassesBusyGate(id)) busySet.push_back(id);
    }
    // Neither set contains the other: 6 passes only the export gate and 11 only the busy gate. A
    // command that should run during an export or busy work has to be added to the matching list
    // here.
    EXPECT_EQ(exportSet, (std::vector<int>{1, 2, 6, 9, 10, 15, 16, 17, 18, 19, 20, 40, 43, 44, 45, 46, 47, 52, 53, 54,
                                           55, 56, 57, 58, 66}));
    EXPECT_EQ(busySet,
              (std::vector<int>{1, 2, 11, 15, 16, 17, 18, 43, 44, 45, 46, 47, 52, 53, 54, 55, 56, 57, 58, 66}));
}

TEST(CommandGates, RefusalsAndDrops)
{
    // One call of GateCommand: the key's and the menu's command, the two states, the command that
    // comes out and whether the user is told of the refusal. Both states are passed in, so no
    // global flag has to be set.
    struct Case {
        int key, menu;
        bool exporting, busy;
        int result;
        bool refusalShown;
    };
    const int SaveAs = CommandValue(C::SaveAs), Delete = CommandValue(C::Delete), Save = CommandValue(C::Save);
    const int Draw = CommandValue(C::DrawMode), Mute = CommandValue(C::Mute), Zoom = CommandValue(C::ZoomIn);
    // The export gate refuses with a message, the busy gate drops without one. With both on, a
    // command must pass both: SaveAs passes the first and is dropped by the second, so the result
    // is 0 and no text appears.
    const Case cases[] = {
        {0, 0, true, true, 0, false},              // nothing to gate
        {Mute, Zoom, false, false, Mute, false},   // the key wins
        {0, Delete, true, false, 0, true},         // editing during an export
        {Save, 0, true, false, Save, false},       // saving during an export
        {0, SaveAs, true, true, 0, false},         // passes the export set, dropped by the busy set
        {0, Delete, false, true, 0, false},        // dropped quietly during busy work
        {Draw, 0, false, true, Draw, false},
        {0, Draw, true, false, 0, true},
        {0, 1000 + 3, true, false, 0, true},       // the ranges are held back too
        {0, 2000, false, true, 0, false},
    };
    for (const Case& c : cases) {
        // Cleared for each row, or the text from an earlier refusal would still be there when a
        // quiet row is checked.
        appState.statusMessage.clear();
        appState.statusMessageTime = 0;
        EXPECT_EQ(GateCommand(c.key, c.menu, c.exporting, c.busy), c.result) << c.key << " " << c.menu;
        EXPECT_EQ(appState.statusMessage == kEditingResumesText, c.refusalShown) << c.key << " " << c.menu;
        if (c.refusalShown) EXPECT_FLOAT_EQ(appState.statusMessageTime, 3.0f);
    }
}

TEST_F(KeyMaps, MaterialPanelFocusFollowsClicks)
{
    AppState& s = appState;
    s.materialFace = true;
    s.materialPanelFocused = false;
    s.materialPanelRectMin = ImVec2(100, 100);
    s.materialPanelRectMax = ImVec2(300, 200);
    // (300, 200) is the rectangle's far corner. A half-open test such as x < 300 would miss it, so
    // the comparison has to include the maximum.
    gui.Click(ImVec2(300, 200), [] { TrackMaterialPanelClick(); });  // the edge counts
    EXPECT_TRUE(s.materialPanelFocused);
    gui.MoveMouse(ImVec2(500, 500));
    gui.Frame([] { TrackMaterialPanelClick(); });
    EXPECT_TRUE(s.materialPanelFocused) << "moving without a click keeps it";
    gui.Click(ImVec2(500, 500), [] { TrackMaterialPanelClick(); });
    EXPECT_FALSE(s.materialPanelFocused);
    s.materialFace = false;
    // This point is well inside the rectangle, so only materialFace being off can keep the focus
    // away.
    gui.Click(ImVec2(150, 150), [] { TrackMaterialPanelClick(); });
    EXPECT_FALSE(s.materialPanelFocused) << "not without the face";
}

}  // namespace
