#pragma once
// Edits that add sound files to events or to the banned list, each together with its file id.

#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct LibraryManager;
struct Project;
struct SoundLibrary;

// Appends the path to the event's pinned files and the id (the registry's id of the file when
// none is given) to its ids, unless the path is already pinned; the pinned flag follows the list.
void PinSoundToEvent(Event& event, const std::string& path, const std::string& fileId);

// Adds the files to a Bed event's list, skipping empty paths and files it holds already (by path,
// or by file id for a copy with the same content), each with its library weight or -1, and
// rebuilds the event's layers when any was added. Returns the number added; 0 for an index out of
// range or an event that is not a Bed.
int AddBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                const std::vector<SoundLibrary>* libraries);

// Makes the paths the file list of a Bed event (AddBedFiles on emptied lists) and rebuilds its
// layers, also when nothing was added.
void SetBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                 LibraryManager* manager);

// Bans the sound in the project (once per path, with its id, the registry's when none is given)
// and mutes every layer that plays that path, also when it was banned already.
void BanSound(Project& project, const std::string& path, const std::string& fileId);
