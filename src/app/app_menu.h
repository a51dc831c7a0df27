#pragma once

// The application menu (File, Edit, Composition, View, Help), drawn as a GUI popup below the
// menu button of the title bar, and the accelerator table that the event loop applies to every
// key press before the GUI sees it. Both post command ids into pendingCommand.
#include <string>
#include <vector>

#include "platform/sdl_events.h"
#include "ui/shell/command_ids.h"

// ---------------------------------------------------------------------------------------------
// Menu table
// ---------------------------------------------------------------------------------------------

enum class MenuEntryKind { Item, Separator, RecentSubmenu, PlaceRecipeSubmenu, PlaceChainSubmenu };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Item;
    int id = 0;
    const char* text = "";  // "&" marks the access key; "\t" comes before the shortcut text
};

struct MenuSection {
    const char* title;  // "&File", ...
    const MenuEntry* entries;
    int count;
};

// The five submenus in order.
const std::vector<MenuSection>& AppMenuSections();

// "Save &As…\tCtrl+Shift+S" -> "Save As…" (a doubled "&&" stays one "&").
std::string MenuLabel(const char* text);
// "Save &As…\tCtrl+Shift+S" -> "Ctrl+Shift+S"; empty without a tab.
std::string MenuShortcut(const char* text);

// ---------------------------------------------------------------------------------------------
// Data-driven submenus
// ---------------------------------------------------------------------------------------------

struct DynamicMenuItem {
    std::string text;
    int id = 0;       // 0 = disabled, sends nothing
};

inline constexpr int kMaxRecentItems = 10;
inline constexpr int kMaxPlaceItems = 30;

// Open Recent: the stems of the first 10 recent projects with ids 1000 + i; an empty stem adds
// no item but uses up its id. When the list is not empty, a separator (empty text, id 0) and
// "Clear Menu" (901) follow.
std::vector<DynamicMenuItem> RecentMenuItems(const std::vector<std::string>& recentPaths);

// The stem shown for a recent project: the file name (after the last "/" or "\", cut before its
// first ":") without its extension; a leading dot never starts an extension, "." and ".." stay.
std::string RecentProjectStem(const std::string& path);

// Place Recipe / Place Chain: the first 30 names with ids base + i, or the one disabled item
// emptyText when there are none.
std::vector<DynamicMenuItem> PlaceMenuItems(const std::vector<std::string>& names, int baseId, const char* emptyText);

// Where the data-driven submenus and the check mark come from. Every slot may be empty.
struct AppMenuSources {
    std::vector<std::string> (*recentProjects)() = nullptr;
    void (*clearRecentProjects)() = nullptr;  // empties the list, marks it changed, saves prefs
    std::vector<std::string> (*recipeNames)() = nullptr;
    std::vector<std::string> (*chainNames)() = nullptr;
    bool (*pictureExternal)() = nullptr;      // checks "Picture on External Display"
};
extern AppMenuSources appMenuSources;

// ---------------------------------------------------------------------------------------------
// Commands from the menu and the accelerators
// ---------------------------------------------------------------------------------------------

// What the window does with a chosen menu command: Exit asks for the close like the close button,
// Clear Menu empties the recent list, 0 does nothing, anything else becomes pendingCommand (a
// later one replaces an earlier one not yet taken).
void PostMenuCommand(int id);

struct Accelerator {
    AccelKey key;
    bool ctrl, shift, alt;
    int id;
};

// The 11 accelerators.
const std::vector<Accelerator>& AcceleratorTable();

// The command of a key press, or 0. Ctrl, Shift and Alt must match exactly.
int MatchAccelerator(AccelKey key, bool ctrl, bool shift, bool alt);

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

// Called once per frame after the UI root: opens the popup when the menu button asked for it
// (rebuilding Open Recent from the current list) and draws it while it is open.
void DrawAppMenu();
