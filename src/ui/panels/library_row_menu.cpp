/*
 * Changes a sound library from its row's popup and keeps what refers to it in step: the index
 * file, the row state that stores library positions, and the project's layer paths. Most menu
 * items act at once through the functions above the menu. Removal shifts the positions of later
 * libraries, so DrawLibraryRowMenu just stores the index in removeAfterList. FinishLibraryRowMenus
 * must then run once after the rows to carry it out and to reset the per-frame menu flag.
 */
#include "ui/panels/library_row_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "model/busy_work.h"
#include "platform/file_dialog_hooks.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "base/text_utils.h"
#include "imgui.h"
#include "library/file_locations.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "model/layer.h"
#include "model/project.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/style_scopes.h"

namespace {

// These are macros because the menu joins them to label text by literal concatenation, which works
// on string literals but not on constants.
#define LIB_ICON_TOGGLE_ON "\xEF\x88\x85"   // U+F205
#define LIB_ICON_TOGGLE_OFF "\xEF\x88\x84"  // U+F204
#define LIB_ICON_PEN "\xEF\x8C\x83"         // U+F303
#define LIB_ICON_RESCAN "\xEF\x80\xA1"      // U+F021
#define LIB_ICON_FOLDER "\xEF\x81\xBB"      // U+F07B
#define LIB_ICON_LAYOUT "\xEF\x9A\x82"      // U+F682
#define LIB_ICON_UNLINK "\xEF\x84\xA7"      // U+F127
#define LIB_ICON_TRASH "\xEF\x87\xB8"       // U+F1F8

// Expects a valid index; its callers check it first. A failed write is reported but does not undo
// the change in memory.
void WriteIndexOf(LibraryManager& manager, int index)
{
    const SoundLibrary& library = manager.libraries[size_t(index)];
    const std::string path = LibraryIndexPath(manager, library.name);
    if (path.empty()) return;  // no index folder, or a name that cannot be a file name
    if (!WriteLibraryIndex(library, path)) ReportIndexWriteFailure(library.name, "the change is kept until the program ends");
}

bool ValidIndex(const LibraryManager& manager, int index)
{
    return index >= 0 && index < int(manager.libraries.size());
}

}  // namespace

// The parameter is a copy that gets trimmed and returned: "/lib/Foley//" becomes "/lib/Foley".
// RebasePathIfExists needs this form, since it expects the "/" right after the folder text.
std::string WithoutTrailingSlashes(std::string folder)
{
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

void BeginLibraryRename(const LibraryManager& manager, LibraryRowsState& state, int index)
{
    if (!ValidIndex(manager, index)) return;
    const std::string& name = manager.libraries[size_t(index)].name;
    // One byte is kept back for the terminator, which memcpy does not add.
    const size_t n = Utf8CutLength(name, sizeof state.libraryRenameBuffer - 1);
    std::memcpy(state.libraryRenameBuffer, name.data(), n);
    state.libraryRenameBuffer[n] = '\0';
    state.renamingLibrary = index;
    state.libraryRenaming = true;
}

// The row state stores positions, so each one above the removed index moves down and each one
// equal to it is dropped. Removing 2 turns the selection {1, 2, 4} into {1, 3} and a rename open
// on 3 into one on 2.
void RemoveLibraryFromRows(LibraryManager& manager, LibraryRowsState& state, int index)
{
    if (!ValidIndex(manager, index)) return;
    if (state.renamingLibrary == index) {
        state.renamingLibrary = -1;
        state.libraryRenaming = false;
    } else if (state.renamingLibrary > index) {
        state.renamingLibrary--;
    }
    std::vector<int32_t> kept;
    for (int32_t i : state.selectedLibraries)
        if (i != index) kept.push_back(i > index ? i - 1 : i);
    state.selectedLibraries = kept;
    if (state.libraryAnchor == index)
        state.libraryAnchor = -1;
    else if (state.libraryAnchor > index)
        state.libraryAnchor--;
    // A waiting confirmation has to move too, or the menu would show "Confirm remove?" on a
    // different library.
    if (state.pendingRemoveLibrary == index)
        state.pendingRemoveLibrary = -1;
    else if (state.pendingRemoveLibrary > index)
        state.pendingRemoveLibrary--;
    RemoveLibrary(manager, index, false);
}

bool SetLibraryChannelLayout(LibraryManager& manager, AppState& app, int index, int interpretation)
{
    if (!ValidIndex(manager, index)) return false;
    SoundLibrary& library = manager.libraries[size_t(index)];
    // Choosing the current value again stops here, which spares an index write and a cache
    // rebuild.
    if (library.paletteInterpret == interpretation) return false;
    library.paletteInterpret = interpretation;
    WriteIndexOf(manager, index);
    // Comes after the new value is stored, so the rebuild works from it.
    RebuildInterpretationMap(manager);
    // The cache follows on an idle frame; a rebuild here would ignore a running export.
    app.deferredRebuild.store(1);
    return true;
}

void SetLibraryGroupingDisabled(LibraryManager& manager, int index, bool disabled)
{
    if (!ValidIndex(manager, index)) return;
    SoundLibrary& library = manager.libraries[size_t(index)];
    library.mmDisableGrouping = disabled;
    // Order matters: the flag is set before regrouping, and the index is written last so that it
    // records the result.
    ApplyLibraryGrouping(library);
    WriteIndexOf(manager, index);
    MarkLibrariesChanged(manager);
}

// Swaps the folder prefix and keeps the rest: with "/old/Foley" and "/new/F",
// "/old/Foley/a/hit.wav" becomes "/new/F/a/hit.wav". Both folders should come without a trailing
// slash. path is assigned at the very end, so a false result leaves it as it was.
bool RebasePathIfExists(const std::string& oldFolder, const std::string& newFolder, std::string& path)
{
    if (oldFolder.empty() || path.compare(0, oldFolder.size(), oldFolder) != 0) return false;
    // Only whole folder names: "/lib/Foley" does not hold "/lib/Foley Extra/x.wav".
    if (path.size() > oldFolder.size() && path[oldFolder.size()] != '/') return false;
    const std::string moved = newFolder + path.substr(oldFolder.size());
    if (moved.empty()) return false;
    // Opening the file is the existence test; a file that is absent or unreadable keeps its old
    // path.
    FILE* f = std::fopen(moved.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    path = moved;
    return true;
}

bool RelinkLibraryAndLayers(LibraryManager& manager, AppState& app, Project& project, int index,
                            const std::string& newFolder, bool busy)
{
    if (!ValidIndex(manager, index)) return false;
    // Copied before RelinkLibrary runs, because the old folder is needed afterwards to recognise
    // the layer paths.
    const std::string oldFolder = WithoutTrailingSlashes(manager.libraries[size_t(index)].folder);
    const RelinkResult result = RelinkLibrary(manager, index, newFolder, busy);
    // The message is shown for success and failure alike; the project's layers are touched only
    // after success.
    if (!result.message.empty()) {
        app.statusMessage = result.message;
        app.statusMessageTime = 8.0f;
    }
    if (!result.ok) return false;
    const std::string target = WithoutTrailingSlashes(newFolder);
    bool moved = false;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (Layer& layer : project.layers) {
            // "|=" calls the function each time. With "||" the first path that moved would keep
            // the later ones from being rebased.
            moved |= RebasePathIfExists(oldFolder, target, layer.filepath);
            moved |= RebasePathIfExists(oldFolder, target, layer.alloyMid.filepath);
            moved |= RebasePathIfExists(oldFolder, target, layer.alloyHigh.filepath);
        }
    }
    if (moved) app.dirty = true;  // the saved project still names the old folder
    return true;
}

void DrawLibraryRowMenu(LibraryManager& manager, LibraryRowsState& state, int index)
{
    // Leaves before any style is pushed, so rows with a closed menu cost little and need no
    // matching pop.
    if (!ImGui::IsPopupOpen("##libctx")) return;
    const bool fontPushed = PushPopupStyle();
    if (ImGui::BeginPopup("##libctx")) {
        // Tells FinishLibraryRowMenus that a menu is still open, which keeps a pending
        // confirmation alive.
        state.menuOpenThisFrame = true;
        SoundLibrary& library = manager.libraries[size_t(index)];
        const bool offline = library.folderMissing;

        if (ImGui::MenuItem(library.enabled ? LIB_ICON_TOGGLE_ON "  In this project" : LIB_ICON_TOGGLE_OFF "  In this project")) {
            library.enabled = !library.enabled;
            MarkLibrariesChanged(manager);
        }
        ImGui::Separator();
        if (ImGui::MenuItem(LIB_ICON_PEN "  Rename")) BeginLibraryRename(manager, state, index);
        // Rescans are hidden for saved palettes, for a missing folder and while another scan is
        // running.
        if (!library.savedPalette && !offline && !manager.scanning.load()) {
            // The arguments are copied first, so the scan call does not read them through a
            // reference into the library list.
            const std::string folder = library.folder;
            const bool enabled = library.enabled;
            const int32_t tag = library.prefsTag;
            if (ImGui::MenuItem(LIB_ICON_RESCAN "  Rescan")) StartLibraryScan(manager, folder, enabled, tag, false);
            if (ImGui::MenuItem(LIB_ICON_RESCAN "  Deep Rescan")) StartLibraryScan(manager, folder, enabled, tag, true);
        }
        if ((offline || library.savedPalette) && ImGui::MenuItem(LIB_ICON_FOLDER "  Relink\xE2\x80\xA6")) {
            const std::string start = WithoutTrailingSlashes(library.folder);
            std::string chosen;
            // Prefers the picker that can start in the old folder; with neither hook chosen stays
            // empty and nothing happens.
            if (fileDialogHooks.pickFolderFrom)
                chosen = fileDialogHooks.pickFolderFrom(start);
            else if (fileDialogHooks.pickFolder)
                chosen = fileDialogHooks.pickFolder();
            if (!chosen.empty()) RelinkLibraryAndLayers(manager, appState, activeProject, index, chosen, IsBusy());
        }
        // The index is checked and the reference taken afresh after the actions above, so the rest
        // does not lean on the earlier one.
        if (index < int(manager.libraries.size())) {
            SoundLibrary& lib = manager.libraries[size_t(index)];
            if (!lib.savedPalette && !lib.folder.empty() && shellHooks.revealInExplorer &&
                ImGui::MenuItem(LIB_ICON_FOLDER "  Show in file manager"))
                shellHooks.revealInExplorer(lib.folder);
            ImGui::Separator();
            if (ImGui::BeginMenu(LIB_ICON_LAYOUT "  Channel layout")) {
                // Steps through the interpretation values by number, so they have to stay
                // consecutive from kInterpretAuto to kInterpretAmbisonic.
                for (int value = kInterpretAuto; value <= kInterpretAmbisonic; value++)
                    if (ImGui::MenuItem(ChannelInterpretationLabel(value), nullptr, lib.paletteInterpret == value))
                        SetLibraryChannelLayout(manager, appState, index, value);
                ImGui::EndMenu();
            }
            if (ImGui::MenuItem(LIB_ICON_UNLINK "  Treat as separate files", nullptr, lib.mmDisableGrouping))
                SetLibraryGroupingDisabled(manager, index, !lib.mmDisableGrouping);
            ImGui::Separator();
            if (state.pendingRemoveLibrary != index) {
                // The flag keeps the popup open after the first click, so that the confirmation
                // can take this item's place.
                if (ImGui::Selectable(LIB_ICON_TRASH "  Remove", false, ImGuiSelectableFlags_NoAutoClosePopups))
                    state.pendingRemoveLibrary = index;
            } else {
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.4f, 1.0f));
                // Just notes the index: removing the library here would shift the list while its
                // rows are still being drawn.
                if (ImGui::Selectable(LIB_ICON_TRASH "  Confirm remove?")) state.removeAfterList = index;
                ImGui::PopStyleColor();
            }
        }
        ImGui::EndPopup();
    }
    // Outside the BeginPopup block, because the style was pushed whether or not the popup opened.
    PopPopupStyle(fontPushed);
}

void FinishLibraryRowMenus(LibraryManager& manager, LibraryRowsState& state, AppState& app, bool busy)
{
    // Must run after the rows: the flag is set while they draw, and clearing it here readies it
    // for the next frame.
    if (!state.menuOpenThisFrame) state.pendingRemoveLibrary = -1;
    state.menuOpenThisFrame = false;
    const int index = state.removeAfterList;
    // Cleared before the busy test, so a refused removal is dropped instead of happening by itself
    // later; the user has to ask again.
    state.removeAfterList = -1;
    if (index < 0) return;
    if (busy) {
        app.statusMessage = "Wait for the current export or build to finish, then remove the library";
        app.statusMessageTime = 4.0f;
        return;
    }
    RemoveLibraryFromRows(manager, state, index);
    // Saved after the removal, so the preferences are written from the shortened list.
    SavePrefs();
}
