#pragma once

// The library list's "MISSING SOURCES" section: each source file the project cannot find, with
// buttons to locate the file or a folder holding it, and the prompt for a located file whose
// content differs from the one recorded.
#include <string>

struct AppState;
struct ProjectSoundEntry;

// A located file with other content, waiting for "Use anyway" or "Cancel".
struct RelinkConflict {
    std::string relinkConflictPath;    // the file id of the entry
    std::string relinkConflictChoice;  // the file the user chose
};

// What this frame's actions relinked.
struct RelinkOutcome {
    int relinked = 0;
    bool acted = false;
};

extern RelinkConflict relinkConflict;

// "used by 1 event, 2 palettes", "used by 3 events".
std::string MissingSourceUsage(int events, int palettes);
// The open-file filter for a file name: its extension without the dot; "wav" without one.
std::string LocateFilterFor(const std::string& fileName);

// The located file for an entry: relinked, a conflict to confirm, or the message of a file that
// could not be read.
void ApplyLocatedFile(const ProjectSoundEntry& entry, const std::string& chosen, RelinkConflict& conflict,
                      RelinkOutcome& outcome, AppState& app);
// "Use anyway": takes the chosen file whatever its content; the prompt closes in every case.
void UseConflictingFile(RelinkConflict& conflict, RelinkOutcome& outcome);
// A folder searched for the missing files.
void RelinkFromFolder(const std::string& folder, RelinkOutcome& outcome);

// After an action: records the new locations, refreshes the list, asks for the render cache to
// follow and reports "Relinked %d file%s" or "No matching files found".
void FinishRelinkActions(const RelinkOutcome& outcome, AppState& app);

// Draws the section (nothing when no source is missing).
void DrawMissingSources();
