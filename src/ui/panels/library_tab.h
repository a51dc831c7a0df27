#pragma once

// The library tab: heading, status lines, the scrolling list of missing sources, scan card, scan
// queue and library rows, and the footer with Add Folder. Drawn in the tab panel at the cursor.
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

struct LibraryManager;

// The panel's own state, kept for the life of the program.
struct LibraryPanelState {
    bool addFolderRequested = false;  // footer buttons act at the top of the next frame
    bool savePaletteRequested = false;
    std::string panelNotice;          // shown 4 s from panelNoticeTime
    double panelNoticeTime = 0.0;
    bool paletteSaveMode = false;
};

extern LibraryPanelState libraryPanel;

void DrawLibraryPanel(ImDrawList* drawList, const UILayout& layout);

// Takes the dropped folders: trailing "/" removed; empty ones, the folders of libraries and
// queued folders skipped; the rest start a scan, or join the queue while one runs. Empties the list.
void TakeDroppedFolders(LibraryManager& manager, std::vector<std::string>& dropped);

// From the reasons of the skipped files: "1 file skipped (unsupported format)", "2 files skipped
// (damaged)", "3 files skipped (2 unsupported format, 1 damaged)" (reasons in the order first met).
std::string SkippedFilesLine(const std::vector<std::string>& reasons);
// The skipped files named, one a line: the first 20, then how many more.
std::string SkippedFilesTooltip(const std::vector<std::string>& names);

// The notice while it is younger than 4 s; an expired notice is cleared.
const std::string& CurrentPanelNotice(LibraryPanelState& panel, double now);
