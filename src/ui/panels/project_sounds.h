#pragma once

// The project's source files that cannot be found on disk, listed under the library tab's
// "MISSING SOURCES" section and counted on its tab. UI thread.
#include <string>
#include <vector>

struct ProjectSoundEntry {
    std::string fileId;  // the id under which the project refers to the file
    std::string path;    // the last path the project recorded for it; may be empty
    std::string name;    // the file-name part of path, or "(unknown file)"
    int eventCount = 0;    // distinct events that use it
    int libraryCount = 0;  // libraries holding a file with this content id
};

// Sorted by name.
extern std::vector<ProjectSoundEntry> projectSounds;

// Rebuilds projectSounds from the layers (Alloy sources included) and the events' pinned files,
// keeping the ids the file registry cannot resolve. Unless forced, does nothing within 2 s of GUI
// time of the last rebuild. The source-section caches are emptied when forced (after a relink)
// or when the set of missing ids changed.
void RefreshProjectSounds(bool force);
