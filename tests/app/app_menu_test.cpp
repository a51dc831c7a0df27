// The application menu and the accelerators: the tables, the data-driven submenus, what a chosen
// command does, and the menu drawn from the title bar's button.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/app_menu.h"
#include "platform/main_window.h"
#include "support/imgui_harness.h"
#include "window_test_util.h"
#include "model/app_state.h"
#include "ui/panels/key_map.h"

namespace {

// Checks the menu from plain lookups up to the drawn popup: first the functions that match chords
// and split item texts, then the generated submenu lists, then commands sent through
// PostMenuCommand or by clicks. ParseShortcut turns the shortcut text shown in the menu back into
// keys, so that text can be tested against what the keys run. Commands are compared as literal
// numbers, so renumbering one means editing the expectations here. The MenuCommands tests share
// the globals appState, pendingCommand and appMenuSources, which their fixture resets around each
// test.
TEST(Accelerators, MatchOnlyTheirExactChord)
{
    // Accepted chords stand beside near misses: Ctrl+N gives 38, but with Shift or Alt added, or
    // Ctrl left out, it gives 0, which means no match.
    struct {
        AccelKey key;
        bool ctrl, shift, alt;
        int expected;
    } cases[] = {
        {AccelKey::N, true, false, false, 38},      {AccelKey::N, true, true, false, 0},
        {AccelKey::N, false, false, false, 0},      {AccelKey::N, true, false, true, 0},
        {AccelKey::O, true, false, false, 39},      {AccelKey::S, true, true, false, 40},
        {AccelKey::S, true, false, false, 0},  // Ctrl+S is the keyboard map's, not an accelerator
        {AccelKey::E, true, true, false, 41},       {AccelKey::E, true, false, false, 0},
        {AccelKey::W, true, false, false, 42},      {AccelKey::Digit1, true, true, false, 46},
        {AccelKey::Digit1, true, false, false, 0},  {AccelKey::Comma, true, false, false, 43},
        {AccelKey::Equals, true, false, false, 15}, {AccelKey::Minus, true, false, false, 16},
        {AccelKey::Digit0, true, false, false, 47}, {AccelKey::F1, false, false, false, 45},
        {AccelKey::F1, true, false, false, 0},      {AccelKey::None, true, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchAccelerator(c.key, c.ctrl, c.shift, c.alt), c.expected)
            << int(c.key) << " ctrl=" << c.ctrl << " shift=" << c.shift << " alt=" << c.alt;
    // The eleven rows with a non-zero result cover the whole table, so this count fails when an
    // accelerator is added without a row above.
    EXPECT_EQ(AcceleratorTable().size(), 11u);
}

// "Ctrl+Shift+S" -> the chord it names, as the accelerators and as the GUI's keys see it.
struct Chord {
    // None here together with a real GUI key is normal: it marks a key that the accelerator table
    // does not know, such as Z or Delete.
    AccelKey accel = AccelKey::None;
    ImGuiKey key = ImGuiKey_None;
    bool ctrl = false, shift = false, alt = false;
    // Modifiers are bits apart from the key value, so OR combines them: Ctrl+Shift+S becomes
    // ImGuiKey_S | ImGuiMod_Ctrl | ImGuiMod_Shift.
    ImGuiKeyChord Gui() const { return key | (ctrl ? ImGuiMod_Ctrl : 0) | (shift ? ImGuiMod_Shift : 0) | (alt ? ImGuiMod_Alt : 0); }
};

// Strips modifier prefixes in whatever order they come, then looks up the remainder as a whole:
// "Ctrl+Shift+S" loses five characters, then six, and "S" is found in the table. An unknown key
// leaves both key fields at None, which the caller must check.
Chord ParseShortcut(const std::string& text)
{
    Chord c;
    std::string rest = text;
    for (;;) {
        if (rest.rfind("Ctrl+", 0) == 0) c.ctrl = true, rest = rest.substr(5);
        else if (rest.rfind("Shift+", 0) == 0) c.shift = true, rest = rest.substr(6);
        else if (rest.rfind("Alt+", 0) == 0) c.alt = true, rest = rest.substr(4);
        else break;
    }
    const struct {
        const char* name;
        AccelKey accel;
        ImGuiKey key;
    } keys[] = {{"N", AccelKey::N, ImGuiKey_N},          {"O", AccelKey::O, ImGuiKey_O},
                {"S", AccelKey::S, ImGuiKey_S},          {"E", AccelKey::E, ImGuiKey_E},
                {"W", AccelKey::W, ImGuiKey_W},          {"1", AccelKey::Digit1, ImGuiKey_1},
                {"0", AccelKey::Digit0, ImGuiKey_0},     {",", AccelKey::Comma, ImGuiKey_Comma},
                {"=", AccelKey::Equals, ImGuiKey_Equal}, {"-", AccelKey::Minus, ImGuiKey_Minus},
                {"F1", AccelKey::F1, ImGuiKey_F1},       {"F4", AccelKey::None, ImGuiKey_F4},
                {"Z", AccelKey::None, ImGuiKey_Z},       {"X", AccelKey::None, ImGuiKey_X},
                {"C", AccelKey::None, ImGuiKey_C},       {"V", AccelKey::None, ImGuiKey_V},
                {"A", AccelKey::None, ImGuiKey_A},       {"G", AccelKey::None, ImGuiKey_G},
                {"L", AccelKey::None, ImGuiKey_L},       {"B", AccelKey::None, ImGuiKey_B},
                {"Del", AccelKey::None, ImGuiKey_Delete}};
    // The whole remainder has to be equal, so "F1" is never taken for "1".
    for (const auto& k : keys)
        if (rest == k.name) c.accel = k.accel, c.key = k.key;
    return c;
}

// A shortcut shown in the menu runs that item's command, through the accelerator table or the
// keyboard map; every accelerator is shown. (Alt+F4 is the window manager's close.)
TEST(AppMenu, ShortcutTextsSayWhatTheKeysDo)
{
    zktest::ImGuiHarness gui;
    appState.activeTab = SideTab_Events;
    std::set<int> acceleratedIds;
    for (const MenuSection& section : AppMenuSections()) {
        for (int i = 0; i < section.count; i++) {
            const MenuEntry& e = section.entries[i];
            const std::string shortcut = MenuShortcut(e.text);
            // Separators, submenus and items without a shortcut have no keys to try.
            if (e.kind != MenuEntryKind::Item || shortcut.empty() || e.id == CommandValue(CommandId::Exit)) continue;
            const Chord c = ParseShortcut(shortcut);
            // Stops the test here, since an unknown key would press nothing and show up below as a
            // wrong command. A new key in the menu needs a row in ParseShortcut.
            ASSERT_NE(c.key, ImGuiKey_None) << "\"" << e.text << "\": the test does not know this key";
            // The accelerators are asked first, and the keyboard map only when they return 0, so a
            // chord known to both counts as an accelerator.
            int id = MatchAccelerator(c.accel, c.ctrl, c.shift, c.alt);
            if (id != 0) {
                acceleratedIds.insert(id);
            } else {
                gui.PressKey(c.Gui(), [&] {
                    // Only a non-zero result is stored, so a frame that reads no key cannot wipe
                    // out the command already found.
                    if (const int k = ReadKeyCommand(false)) id = k;
                });
            }
            EXPECT_EQ(id, e.id) << "\"" << e.text << "\" shows keys that run command " << id;
        }
    }
    // The reverse direction: the loop above shows that displayed shortcuts work, this one that no
    // accelerator is missing from the menu.
    for (const Accelerator& a : AcceleratorTable())
        EXPECT_TRUE(acceleratedIds.count(a.id)) << "accelerator " << a.id << " is not shown in the menu";
}

TEST(AppMenu, SectionsItemsAndIds)
{
    const std::vector<MenuSection>& sections = AppMenuSections();
    ASSERT_EQ(sections.size(), 5u);
    const char* titles[] = {"File", "Edit", "Composition", "View", "Help"};
    // A multiset keeps repeated ids, which the last check counts; a plain set would hide an item
    // listed twice.
    std::multiset<int> ids;
    int submenus = 0;
    for (size_t s = 0; s < sections.size(); s++) {
        EXPECT_EQ(MenuLabel(sections[s].title), titles[s]);
        for (int i = 0; i < sections[s].count; i++) {
            const MenuEntry& e = sections[s].entries[i];
            if (e.kind == MenuEntryKind::Item) ids.insert(e.id);
            if (e.kind != MenuEntryKind::Item && e.kind != MenuEntryKind::Separator) submenus++;
            // 900 lies outside the ordinary range because it is Exit, which PostMenuCommand acts
            // on at once instead of queueing.
            if (e.kind == MenuEntryKind::Item) EXPECT_TRUE((e.id >= 1 && e.id <= 66) || e.id == 900) << e.text;
        }
    }
    EXPECT_EQ(submenus, 3);
    // The reconform and the material search are reached only from the menu.
    auto indexOf = [&](size_t section, int id) {
        // Gives the position within the section, or -1 when the item is absent. The ASSERT_GE
        // checks below must therefore come before the result is used as an index.
        for (int i = 0; i < sections[section].count; i++)
            if (sections[section].entries[i].kind == MenuEntryKind::Item && sections[section].entries[i].id == id) return i;
        return -1;
    };
    ASSERT_GE(indexOf(0, 51), 0);
    EXPECT_EQ(indexOf(0, 51), indexOf(0, 50) + 1);
    EXPECT_STREQ(sections[0].entries[indexOf(0, 51)].text, "Import &AAF…");
    ASSERT_GE(indexOf(3, 48), 0);
    EXPECT_STREQ(sections[3].entries[indexOf(3, 48)].text, "Material &Search");
    // Export and Settings are in File and again in View; every other command appears once.
    for (int id : ids) EXPECT_EQ(ids.count(id), (id == 41 || id == 43) ? 2u : 1u) << id;
}

TEST(AppMenu, LabelsAndShortcutsFromTheItemTexts)
{
    // A single & marks the mnemonic and is dropped, && stands for one literal &, and a tab
    // separates label from shortcut. Without a tab the shortcut is empty.
    struct {
        const char* text;
        const char* label;
        const char* shortcut;
    } cases[] = {
        {"Save &As…\tCtrl+Shift+S", "Save As…", "Ctrl+Shift+S"},
        {"E&xport", "Export", ""},
        {"Fish && Chips", "Fish & Chips", ""},
        {"&Lock / Unlock\tCtrl+L", "Lock / Unlock", "Ctrl+L"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MenuLabel(c.text), c.label);
        EXPECT_EQ(MenuShortcut(c.text), c.shortcut);
    }
}

TEST(AppMenu, RecentProjectStems)
{
    // The stem runs from the last slash or backslash to the last dot, so "Reel 2.final.zkproj"
    // keeps its inner dot. A dot at the start begins no extension, a colon ends the name, and a
    // path ending in a slash has an empty stem.
    struct {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/home/ana/Reel 2.final.zkproj", "Reel 2.final"},
        {"/home/ana/.zkproj", ".zkproj"},
        {"C:\\Projects\\Spot.zkproj", "Spot"},
        {"/x/name:stream.zkproj", "name"},
        {"/x/..", ".."},
        {"/x/noext", "noext"},
        {"/x/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RecentProjectStem(c.path), c.stem) << c.path;
}

TEST(AppMenu, OpenRecentListsTenWithClearMenu)
{
    EXPECT_TRUE(RecentMenuItems({}).empty()) << "no Clear Menu without recent projects";

    std::vector<std::string> paths;
    for (int i = 0; i < 12; i++) paths.push_back("/p/Project " + std::to_string(i) + ".zkproj");
    paths[3] = "/p/";  // an empty stem adds nothing but uses up its id
    const std::vector<DynamicMenuItem> items = RecentMenuItems(paths);
    // Of twelve paths the first ten are considered; slot 3 has no stem, which leaves nine
    // projects, plus the separator and Clear Menu.
    ASSERT_EQ(items.size(), 9u + 2u);
    EXPECT_EQ(items[0].text, "Project 0");
    EXPECT_EQ(items[0].id, 1000);
    // Ids follow the position in the path list, not in the menu: Project 4 is the fourth item
    // shown, yet keeps 1000 + 4. Closing the gap would make a click open the wrong project.
    EXPECT_EQ(items[3].text, "Project 4");
    EXPECT_EQ(items[3].id, 1004);
    EXPECT_EQ(items[8].id, 1009);
    EXPECT_EQ(items[9].id, 0);  // separator
    EXPECT_EQ(items[10].text, "Clear Menu");
    EXPECT_EQ(items[10].id, 901);
}

TEST(AppMenu, PlaceSubmenus)
{
    const std::vector<DynamicMenuItem> none = PlaceMenuItems({}, 2000, "No Recipes Saved");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].text, "No Recipes Saved");
    EXPECT_EQ(none[0].id, 0) << "the placeholder sends no command";

    // Equal names are not merged, and the list stops at 30, so the ids run from 3000 to 3029.
    std::vector<std::string> names(35, "Chain");
    const std::vector<DynamicMenuItem> items = PlaceMenuItems(names, 3000, "No Chains Saved");
    ASSERT_EQ(items.size(), 30u);
    EXPECT_EQ(items.front().id, 3000);
    EXPECT_EQ(items.back().id, 3029);
}

// Resets the window globals before each test, against state left by earlier tests, and again
// afterwards, so that a posted command or close request does not leak into later ones.
class MenuCommands : public ::testing::Test {
protected:
    void SetUp() override { zktest::ResetWindowGlobals(); }
    void TearDown() override
    {
        // The sources hold lambdas set by a test; dropping them keeps later tests from calling
        // them.
        appMenuSources = AppMenuSources{};
        zktest::ResetWindowGlobals();
    }
};

// At namespace scope so that a lambda without captures can count in it. It outlives the test,
// which therefore sets it to 0 first.
int clearedRecents = 0;

TEST_F(MenuCommands, ExitAndClearMenuAreHandledByTheWindow)
{
    appMenuSources.clearRecentProjects = [] { clearedRecents++; };
    clearedRecents = 0;
    // 900 and 901 take effect inside the call and leave the pending slot at 0, while ordinary ids
    // such as 39 are stored there to be taken later.
    PostMenuCommand(900);
    EXPECT_TRUE(appState.closeRequested);
    EXPECT_EQ(pendingCommand.load(), 0);
    PostMenuCommand(901);
    EXPECT_EQ(clearedRecents, 1);
    EXPECT_EQ(pendingCommand.load(), 0);
    // 0 is the id that separators and placeholders carry, so posting it must queue nothing.
    PostMenuCommand(0);
    EXPECT_EQ(pendingCommand.load(), 0);
    PostMenuCommand(39);
    PostMenuCommand(40);
    EXPECT_EQ(pendingCommand.load(), 40) << "a later command replaces one not yet taken";
}

TEST_F(MenuCommands, ChoosingFromTheDrawnMenu)
{
    appMenuSources.recentProjects = [] { return std::vector<std::string>{"/p/Trailer.zkproj", "/p/Reel 2.final.zkproj"}; };
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    auto frame = [] { DrawAppMenu(); };
    // Runs two frames because a Dear ImGui popup is measured on its first; by the second the items
    // have settled positions to click.
    auto open = [&] {
        menuPopupRequested = true;
        menuPopupPosX = 40;
        menuPopupPosY = 40;
        ui.Frame(frame);
        ui.Frame(frame);
    };

    open();
    // Drawing has to use up the request, or the next frame would see it again.
    EXPECT_FALSE(menuPopupRequested);
    ASSERT_TRUE(ui.ClickItem("File", frame));
    ASSERT_TRUE(ui.ClickItem("Save As…", frame)) << ui.DrawnText();
    // The exchange reads the command and empties the slot, so a leftover 40 cannot be mistaken for
    // the result of the next choice.
    EXPECT_EQ(pendingCommand.exchange(0), 40);

    open();
    ASSERT_TRUE(ui.ClickItem("File", frame));
    ASSERT_TRUE(ui.ClickItem("Open Recent", frame));
    ASSERT_TRUE(ui.ClickItem("Reel 2.final", frame)) << ui.DrawnText();
    // The second recent project has index 1, hence 1000 + 1.
    EXPECT_EQ(pendingCommand.exchange(0), 1001);

    open();
    ASSERT_TRUE(ui.ClickItem("Help", frame));
    ASSERT_TRUE(ui.ClickItem("About Zelkora", frame));
    EXPECT_EQ(pendingCommand.exchange(0), 44);

    open();
    ASSERT_TRUE(ui.ClickItem("File", frame));
    ASSERT_TRUE(ui.ClickItem("Exit", frame));
    EXPECT_TRUE(appState.closeRequested);
    EXPECT_EQ(pendingCommand.load(), 0);
}

}  // namespace
