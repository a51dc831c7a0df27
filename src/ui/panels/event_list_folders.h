#pragma once

// The folder headers of the event list: selecting, collapsing, linking and renaming a folder,
// dropping dragged events into it, and its menu (save as chain, rename, ungroup, delete).
#include <string>

#include "ui/panels/list_pane.h"

struct AppState;
struct EventListMetrics;
struct Project;

enum class FolderHeaderResult { Open, Collapsed, EventsChanged };

// Drawn at the list's cursor inside the group's ID scope; leaves the cursor 2 px below the
// header. EventsChanged: the event vector changed ("Delete Group") and the list stops drawing.
FolderHeaderResult DrawFolderHeader(const EventListGroup& group, const EventListMetrics& m);

// A click on the header (not on its icons): selects the whole folder, or, when it is all
// selected, collapses or opens it; with Ctrl adds or removes the folder's events.
void ClickFolderHeader(AppState& state, const EventListGroup& group, bool ctrl);

// Gives the group's events the new name (cut on a character boundary to 63 bytes), carries a
// link over and drops the old collapse. An empty or unchanged name changes nothing; false then.
bool RenameFolder(AppState& state, Project& project, const EventListGroup& group, const std::string& newName);

// Takes the group's events out of the folder and unlinks the name. One undo step.
void UngroupFolder(AppState& state, Project& project, const EventListGroup& group);

// Deletes the group's events under the engine lock (one undo step); refused (false) while busy
// work or an export runs.
bool DeleteFolderEvents(AppState& state, Project& project, const EventListGroup& group);
