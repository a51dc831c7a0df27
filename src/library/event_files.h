#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct LibraryManager;
struct Project;

// Appends the path to the event's pinned files and the id (the registry's id of the file when
// none is given) to its ids, unless the path is already pinned; the pinned flag follows the list.
void PinSoundToEvent(Event& event, const std::string& path, const std::string& fileId);
// Makes the paths the file list of a Bed event (with default per-file settings) and rebuilds
// its layers.
void SetBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                 LibraryManager* manager);
