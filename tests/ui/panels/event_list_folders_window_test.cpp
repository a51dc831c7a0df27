// A folder's header in the event list of the real program, driven with the window's own mouse
// and keys: a click selects the folder, a click on a fully selected folder collapses it and the
// next opens it, Ctrl takes it out of the selection, the link icon links it (a row's click then
// selects the whole folder), the menu icon opens the group menu and Escape closes it without
// reaching the selection, a double click renames (Enter keeps the name, Escape leaves the old
// one), a row dragged onto the header moves the selection into the folder in one undo step, and
// the menu's Ungroup and Delete Group do what they say.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "audio/voice_edit.h"
#include "imgui.h"
#include "model/app_state.h"
#include "presets/event_preset.h"
#include "presets/preset_lists.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/window_steps.h"
#include "support/test_env.h"

namespace {

constexpr double kWait = 30;

std::set<int32_t> Selected(zktest::ProgramDriver& program)
{
    std::set<int32_t> out;
    program.OnProgram([&] { out = std::set<int32_t>(appState.selection.begin(), appState.selection.end()); });
    return out;
}

std::string Folder(zktest::ProgramDriver& program, size_t e)
{
    std::string out;
    program.OnProgram([&] { out = e < activeProject.events.size() ? activeProject.events[e].folder : "?"; });
    return out;
}

TEST(EventListFoldersWindow, HeaderClicksIconsRenameDropAndMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Knock and Slam in the folder "Doors", Wind outside it.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        const char* names[] = {"knock", "slam", "wind"};
        for (int i = 0; i < 3; i++) {
            int32_t k;
            {
                ScopedEventEdit edit;
                k = AddEvent(activeProject, 2.0f + 4.0f * float(i), ShapeType_Spot, 0.3f);
            }
            Event& e = activeProject.events[size_t(k)];
            std::snprintf(e.keywords, sizeof e.keywords, "%s", names[i]);
            if (i < 2) std::snprintf(e.folder, sizeof e.folder, "%s", "Doors");
        }
        appState.activeTab = SideTab_Events;
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    // The header's run of text: caret, name, count and link icon.
    ImRect name;
    ASSERT_TRUE(zktest::FindDrawnText(program, "Doors (2)", name)) << "no folder header";
    zktest::DrawnItem header;
    ASSERT_TRUE(program.WaitForItem("##fhdr", header));
    const float hy = header.rect.GetCenter().y, hx = name.GetCenter().x;
    auto shows = [&](const std::string& text) {
        ImRect r;
        return zktest::FindDrawnText(program, text, r, true);
    };
    // Clicks further apart than a double click's time: two quick ones rename (below).
    auto clickHeader = [&](int mod = 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (mod) ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, mod, true));
        ASSERT_TRUE(program.ClickAt(hx, hy));
        if (mod) ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, 0, false));
        ASSERT_TRUE(program.Frames(3));
    };
    auto collapsed = [&] {
        bool out = false;
        program.OnProgram([&] { out = appState.collapsedFolders.count("Doors") != 0; });
        return out;
    };

    // Plain clicks: select the folder, then collapse and open it; Ctrl-click takes it out.
    clickHeader();
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1}));
    clickHeader();
    EXPECT_TRUE(collapsed()) << "a click on a fully selected folder collapses it";
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(shows("Knock")) << "a collapsed folder's rows still show";
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1}));
    clickHeader();
    EXPECT_FALSE(collapsed());
    EXPECT_TRUE(shows("Knock"));
    clickHeader(KMOD_LCTRL);
    EXPECT_TRUE(Selected(program).empty()) << "Ctrl takes the folder out of the selection";

    // The link icon (the end of the header's text) links the folder: a click on one of its rows
    // then selects both.
    ASSERT_TRUE(program.ClickAt(name.Max.x - 5, hy));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_EQ(appState.linkedGroups.count("Doors"), 1u); }));
    EXPECT_TRUE(Selected(program).empty()) << "the link icon also selected";
    ImRect slam;
    ASSERT_TRUE(zktest::FindDrawnText(program, "Slam", slam, true));
    ASSERT_TRUE(program.ClickAt(slam.GetCenter().x, slam.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1})) << "a linked folder's events are selected together";

    // The menu icon at the header's right end opens the group menu; Escape closes it and only it.
    ASSERT_TRUE(program.ClickAt(header.rect.Max.x - 8, hy));
    ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait))
        << "no group menu";
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.WaitUntil([] { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1})) << "the Escape that closed the menu reached the selection";

    // A double click renames: Escape leaves the old name (and the selection), Enter keeps the new
    // one, which carries the link.
    struct Rename {
        const char* typed;
        int key;
        const char* folder;
    };
    for (const Rename& r : {Rename{"Bangs", SDLK_ESCAPE, "Doors"}, Rename{"Hits", SDLK_RETURN, "Hits"}}) {
        SCOPED_TRACE(r.typed);
        ASSERT_TRUE(program.ClickAt(hx, hy, 1, 2));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.folderInEdit.empty(); }, 10, kWait)) << "no rename field";
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.TypeText(r.typed));
        ASSERT_TRUE(program.PressKey(r.key));
        ASSERT_TRUE(program.WaitUntil([] { return appState.folderInEdit.empty(); }, 10, kWait)) << "the rename field stays";
        ASSERT_TRUE(program.Frames(2));
        EXPECT_EQ(Folder(program, 0), r.folder);
        EXPECT_EQ(Folder(program, 1), r.folder);
        EXPECT_EQ(Selected(program), (std::set<int32_t>{0, 1}));
    }
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.linkedGroups.count("Hits"), 1u);
        EXPECT_EQ(appState.linkedGroups.count("Doors"), 0u);
    }));

    // Wind's row, selected and dragged onto the header, joins the folder in one undo step.
    ImRect wind;
    ASSERT_TRUE(zktest::FindDrawnText(program, "Wind", wind, true));
    ASSERT_TRUE(program.ClickAt(wind.GetCenter().x, wind.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Selected(program), (std::set<int32_t>{2}));
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(program.Drag(wind.GetCenter().x, wind.GetCenter().y, hx, hy, 12));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_EQ(Folder(program, 2), "Hits") << "the drop on the header";
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(UndoStackSize(), undo + 1); }));

    // The menu's Ungroup empties the folder and unlinks its name; undone, Delete Group removes its events.
    auto menuItem = [&](const std::string& item) {
        ASSERT_TRUE(program.ClickAt(header.rect.Max.x - 8, hy));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
        ASSERT_TRUE(program.Click(item));
        ASSERT_TRUE(program.Frames(3));
    };
    // "Save as Chain" offers the folder's name; Enter saves its events as a chain under it; an
    // emptied name closes the popup and saves nothing.
    auto chainCount = [&](const std::string& name) {
        int n = 0;
        program.OnProgram([&] {
            for (const ChainPreset& c : ChainList) n += name == c.name;
        });
        return n;
    };
    ASSERT_TRUE(program.OnProgram([] { ReloadChains(); }));
    const int hitsBefore = chainCount("Hits");
    menuItem("Save as Chain");
    zktest::DrawnItem field;
    ASSERT_TRUE(zktest::FindItemById(program, "##gpname", field)) << "the chain's name field";
    EXPECT_TRUE(zktest::ShowsText(program, "Hits")) << "the folder's name is offered";
    ASSERT_TRUE(program.ClickAt(field.rect.GetCenter().x, field.rect.GetCenter().y));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_EQ(chainCount("Hits"), hitsBefore + 1) << "the folder is saved as a chain";
    EXPECT_FALSE(program.FindItem("Save##gps", field)) << "the popup closes";
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FALSE(ChainList.empty());
        for (const ChainPreset& c : ChainList)
            if (std::string(c.name) == "Hits") EXPECT_EQ(c.events.size(), 3u) << "the folder's three events";
    }));
    size_t chains = 0;
    ASSERT_TRUE(program.OnProgram([&] { chains = ChainList.size(); }));
    menuItem("Save as Chain");
    ASSERT_TRUE(zktest::FindItemById(program, "##gpname", field));
    ASSERT_TRUE(program.ClickAt(field.rect.GetCenter().x, field.rect.GetCenter().y));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.PressKey(SDLK_BACKSPACE));
    ASSERT_TRUE(program.Click("Save##gps"));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_FALSE(program.FindItem("Save##gps", field)) << "the popup closes";
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(ChainList.size(), chains) << "no chain of no name"; }));

    menuItem("Ungroup");
    for (size_t e = 0; e < 3; e++) EXPECT_EQ(Folder(program, e), "");
    ASSERT_TRUE(program.OnProgram([] { EXPECT_TRUE(appState.linkedGroups.empty()); }));
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return std::string(activeProject.events[0].folder) == "Hits"; }, 10, kWait));
    menuItem("Delete Group");
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_TRUE(activeProject.events.empty());
        EXPECT_EQ(appState.selectedEvent, -1);
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
