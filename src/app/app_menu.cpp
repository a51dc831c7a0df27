/*
 * Turns constant tables into the application menu and decides what a chosen entry or a key press
 * leads to. DrawAppMenu walks the sections while the popup is open, splits each entry's text into
 * label and shortcut, and fills the submenus for recent projects, recipes and chains from lists it
 * asks appMenuSources for. A click ends in PostMenuCommand, which handles closing and clearing
 * itself and leaves other ids in pendingCommand. MatchAccelerator only looks an id up, so its
 * caller has to post it. The menu tables and the accelerator table use the same command ids and
 * must agree.
 */
#include "app/app_menu.h"

#include "platform/main_window.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"

// The slots start out null and are tested before each call here, so the menu can be drawn before
// anything is connected.
AppMenuSources appMenuSources;

namespace {

using K = MenuEntryKind;

// The text after a tab is only drawn. Ctrl+Shift+S gives id 40 through its own row in
// AcceleratorTable, so changing a key means editing both places.
const MenuEntry kFile[] = {
    {K::Item, 38, "&New\tCtrl+N"},
    {K::Item, 39, "&Open…\tCtrl+O"},
    {K::RecentSubmenu, 0, "Open &Recent"},
    {K::Item, 46, "Project &Launcher…\tCtrl+Shift+1"},
    {K::Separator},
    {K::Item, 49, "Import &Video…"},
    {K::Item, 50, "Import &Markers…"},
    {K::Item, 51, "Import &AAF…"},
    {K::Separator},
    {K::Item, 10, "&Save\tCtrl+S"},
    {K::Item, 40, "Save &As…\tCtrl+Shift+S"},
    {K::Separator},
    {K::Item, 41, "&Export…\tCtrl+Shift+E"},
    {K::Separator},
    {K::Item, 42, "&Close\tCtrl+W"},
    {K::Separator},
    {K::Item, 43, "Se&ttings…\tCtrl+,"},
    {K::Separator},
    {K::Item, 900, "E&xit\tAlt+F4"},
};

// None of these ids has a row in AcceleratorTable: for Ctrl+Z MatchAccelerator returns 0, and the
// key press is not taken there.
const MenuEntry kEdit[] = {
    {K::Item, 3, "&Undo\tCtrl+Z"},
    {K::Item, 4, "&Redo\tCtrl+Shift+Z"},
    {K::Separator},
    {K::Item, 5, "Cu&t\tCtrl+X"},
    {K::Item, 6, "&Copy\tCtrl+C"},
    {K::Item, 7, "&Paste\tCtrl+V"},
    {K::Item, 8, "&Delete\tDel"},
    {K::Separator},
    {K::Item, 9, "Select &All\tCtrl+A"},
    {K::Separator},
    {K::Item, 22, "&Group\tCtrl+G"},
    {K::Item, 23, "U&ngroup\tCtrl+Shift+G"},
    {K::Item, 29, "&Lock / Unlock\tCtrl+L"},
};

// The two Place submenus keep id 0 because the entry itself is never posted; the items drawn
// inside carry the ids.
const MenuEntry kComposition[] = {
    {K::Item, 24, "&Render"},
    {K::Separator},
    {K::Item, 30, "Create &Spot"},
    {K::Item, 31, "Create &Bloom"},
    {K::Item, 32, "Create &Contour"},
    {K::Item, 33, "Create &Fill"},
    {K::Separator},
    {K::Item, 63, "Place C&lip…"},
    {K::Item, 64, "Place B&ed"},
    {K::PlaceRecipeSubmenu, 0, "Place Recipe"},
    {K::PlaceChainSubmenu, 0, "Place Chain"},
    {K::Separator},
    {K::Item, 25, "Set &In Point"},
    {K::Item, 26, "Set &Out Point"},
    {K::Item, 27, "Clear &Work Area"},
    {K::Item, 28, "Save Scene\tS"},
    {K::Separator},
    {K::Item, 11, "&Draw Mode"},
    {K::Item, 21, "&Mute / Unmute"},
    {K::Item, 65, "Bou&nce Selection to Clip"},
};

// Ids 41 and 43 stand in the File menu too: either place posts the same command.
const MenuEntry kView[] = {
    {K::Item, 15, "Zoom &In\tCtrl+="},
    {K::Item, 16, "Zoom &Out\tCtrl+-"},
    {K::Item, 47, "Zoom to &Fit\tCtrl+0"},
    {K::Item, 66, "&Picture on External Display\tV"},
    {K::Separator},
    {K::Item, 52, "&Events"},
    {K::Item, 58, "&Project"},
    {K::Item, 53, "&Trace"},
    {K::Item, 55, "&Mixer"},
    {K::Item, 54, "&Library"},
    {K::Item, 41, "E&xport"},
    {K::Item, 43, "&Settings"},
    {K::Separator},
    {K::Item, 48, "Material &Search"},
};

const MenuEntry kHelp[] = {
    {K::Item, 45, "&User Guide\tF1"},
    {K::Separator},
    {K::Item, 44, "&About Zelkora"},
};

// Deduces the length from the array type, so a new row is counted by itself and a plain pointer
// does not compile.
template <size_t N>
constexpr int Count(const MenuEntry (&)[N]) { return int(N); }

}  // namespace

const std::vector<MenuSection>& AppMenuSections()
{
    // The sections point into the tables above rather than copying them; those have static
    // storage, so the pointers stay valid.
    static const std::vector<MenuSection> sections = {
        {"&File", kFile, Count(kFile)},
        {"&Edit", kEdit, Count(kEdit)},
        {"&Composition", kComposition, Count(kComposition)},
        {"&View", kView, Count(kView)},
        {"&Help", kHelp, Count(kHelp)},
    };
    return sections;
}

std::string MenuLabel(const char* text)
{
    std::string out;
    // "R&&D\tF2" gives "R&D": the first "&" sees the second, adds one and steps over the other. A
    // lone "&" at the very end sees the terminator and is dropped.
    for (const char* p = text; *p && *p != '\t'; p++) {
        if (*p == '&') {
            if (p[1] == '&') out += '&', p++;
            continue;
        }
        out += *p;
    }
    return out;
}

std::string MenuShortcut(const char* text)
{
    const char* tab = text;
    while (*tab && *tab != '\t') tab++;
    return *tab ? std::string(tab + 1) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Data-driven submenus
// ---------------------------------------------------------------------------------------------

std::string RecentProjectStem(const std::string& path)
{
    std::string name = FileNameOf(path);
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    // The dot names return before PathStem, which would otherwise look for an extension in them.
    // The colon is cut first, so "mix.a:b.c" becomes "mix.a" and then "mix".
    if (name == "." || name == "..") return name;
    return PathStem(name);
}

std::vector<DynamicMenuItem> RecentMenuItems(const std::vector<std::string>& recentPaths)
{
    std::vector<DynamicMenuItem> items;
    const int n = std::min<int>(int(recentPaths.size()), kMaxRecentItems);
    for (int i = 0; i < n; i++) {
        std::string stem = RecentProjectStem(recentPaths[i]);
        // The id follows the position in recentPaths, not the number of items added. If the second
        // of three paths has an empty stem, the offsets are 0 and 2, so an offset still finds its
        // path.
        if (!stem.empty()) items.push_back({std::move(stem), CommandValue(CommandId::OpenRecent) + i});
    }
    // Tests the paths and not the items, so the list can be cleared even when no path gave a
    // usable stem.
    if (!recentPaths.empty()) {
        items.push_back({"", 0});
        items.push_back({"Clear Menu", CommandValue(CommandId::ClearRecent)});
    }
    return items;
}

std::vector<DynamicMenuItem> PlaceMenuItems(const std::vector<std::string>& names, int baseId, const char* emptyText)
{
    std::vector<DynamicMenuItem> items;
    const int n = std::min<int>(int(names.size()), kMaxPlaceItems);
    if (n == 0) items.push_back({emptyText, 0});
    // With 30 names the ids run from baseId to baseId + 29, so the bases passed for recipes and
    // chains must lie at least that far apart.
    for (int i = 0; i < n; i++) items.push_back({names[i], baseId + i});
    return items;
}

// ---------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------

void PostMenuCommand(int id)
{
    if (id == 0) return;
    if (id == CommandValue(CommandId::Exit)) {
        appState.closeRequested = true;  // the same path as the close button: the UI root decides
        return;
    }
    // Clearing runs at once inside the call and leaves a command already waiting in pendingCommand
    // untouched.
    if (id == CommandValue(CommandId::ClearRecent)) {
        if (appMenuSources.clearRecentProjects) appMenuSources.clearRecentProjects();
        return;
    }
    pendingCommand.store(id);
}

const std::vector<Accelerator>& AcceleratorTable()
{
    // Columns are key, Ctrl, Shift, Alt and command id. The S row needs Shift, so Ctrl+Shift+S
    // gives 40 while plain Ctrl+S finds no row.
    static const std::vector<Accelerator> table = {
        {AccelKey::N, true, false, false, 38},      {AccelKey::O, true, false, false, 39},
        {AccelKey::S, true, true, false, 40},       {AccelKey::E, true, true, false, 41},
        {AccelKey::W, true, false, false, 42},      {AccelKey::Digit1, true, true, false, 46},
        {AccelKey::Comma, true, false, false, 43},  {AccelKey::Equals, true, false, false, 15},
        {AccelKey::Minus, true, false, false, 16},  {AccelKey::Digit0, true, false, false, 47},
        {AccelKey::F1, false, false, false, 45},
    };
    return table;
}

int MatchAccelerator(AccelKey key, bool ctrl, bool shift, bool alt)
{
    // A key without an AccelKey of its own can never match, whatever modifiers are held.
    if (key == AccelKey::None) return 0;
    for (const Accelerator& a : AcceleratorTable())
        if (a.key == key && a.ctrl == ctrl && a.shift == shift && a.alt == alt) return a.id;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

namespace {

void DrawDynamicItems(const std::vector<DynamicMenuItem>& items)
{
    int n = 0;
    for (const DynamicMenuItem& item : items) {
        // Both parts must be empty for a separator: a placeholder such as "No Recipes Saved" also
        // has id 0 but is drawn as a disabled item.
        if (item.text.empty() && item.id == 0) {
            ImGui::Separator();
            continue;
        }
        // ImGui derives an item's identity from its label, and two recent projects in different
        // folders can share a stem. The running number keeps them apart.
        ImGui::PushID(n++);
        if (ImGui::MenuItem(item.text.c_str(), nullptr, false, item.id != 0)) PostMenuCommand(item.id);
        ImGui::PopID();
    }
}

// An unset source counts as an empty list. The source is asked again on each frame its submenu is
// open, so it should be cheap.
std::vector<std::string> Names(std::vector<std::string> (*source)())
{
    return source ? source() : std::vector<std::string>();
}

}  // namespace

void DrawAppMenu()
{
    const char* kPopup = "##appmenu";
    // The request is used up here, so the popup is opened once per press. The position applies to
    // the next window begun, which is why it is set before BeginPopup.
    if (menuPopupRequested) {
        menuPopupRequested = false;
        ImGui::SetNextWindowPos(ImVec2(menuPopupPosX, menuPopupPosY));
        ImGui::OpenPopup(kPopup);
    }
    // Pushed before BeginPopup because a window takes its padding and rounding as it begins; the
    // submenus inherit them.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    // Cleared first, so the flag also drops when ImGui closed the popup by itself, for example
    // after a click outside.
    appMenuOpen = false;
    if (ImGui::BeginPopup(kPopup)) {
        // Escape closes the whole menu at once: a submenu under the pointer would open again on hover.
        appMenuOpen = !ImGui::IsKeyPressed(ImGuiKey_Escape, false);
        if (!appMenuOpen) ImGui::CloseCurrentPopup();
        for (const MenuSection& section : AppMenuSections()) {
            // A closed section returns false and must not reach EndMenu, which ImGui allows only
            // after a BeginMenu that returned true.
            if (!ImGui::BeginMenu(MenuLabel(section.title).c_str())) continue;
            for (int i = 0; i < section.count; i++) {
                const MenuEntry& e = section.entries[i];
                const std::string label = MenuLabel(e.text);
                switch (e.kind) {
                case MenuEntryKind::Separator:
                    ImGui::Separator();
                    break;
                case MenuEntryKind::Item: {
                    const std::string shortcut = MenuShortcut(e.text);
                    // The id is compared first, so pictureExternal is asked for this one entry
                    // only.
                    const bool checked = e.id == CommandValue(CommandId::PictureOut) && appMenuSources.pictureExternal &&
                                         appMenuSources.pictureExternal();
                    if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), checked))
                        PostMenuCommand(e.id);
                    break;
                }
                case MenuEntryKind::RecentSubmenu:
                    if (ImGui::BeginMenu(label.c_str())) {
                        DrawDynamicItems(RecentMenuItems(Names(appMenuSources.recentProjects)));
                        ImGui::EndMenu();
                    }
                    break;
                case MenuEntryKind::PlaceRecipeSubmenu:
                    if (ImGui::BeginMenu(label.c_str())) {
                        DrawDynamicItems(PlaceMenuItems(Names(appMenuSources.recipeNames),
                                                        CommandValue(CommandId::PlaceRecipe), "No Recipes Saved"));
                        ImGui::EndMenu();
                    }
                    break;
                case MenuEntryKind::PlaceChainSubmenu:
                    if (ImGui::BeginMenu(label.c_str())) {
                        DrawDynamicItems(PlaceMenuItems(Names(appMenuSources.chainNames),
                                                        CommandValue(CommandId::PlaceChain), "No Chains Saved"));
                        ImGui::EndMenu();
                    }
                    break;
                }
            }
            ImGui::EndMenu();
        }
        ImGui::EndPopup();
    }
    // Runs whether or not the popup was open and must match the three pushes above.
    ImGui::PopStyleVar(3);
}
