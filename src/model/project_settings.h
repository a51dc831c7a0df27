#pragma once

// What an open reads from a project file beside the document (export options, work area, gains,
// scenes, reverb), and three small queries the open command and the event tools use.

#include <string>

#include "model/project.h"

struct Event;
struct JsonValue;
struct LibraryManager;

// The settings of a project file from its parsed root object (the loader reads them with the
// document, from the same parse); every one it cannot read keeps its default. Never fails.
ProjectExportSettings ReadProjectExportSettings(const JsonValue& root);

// Carries the events' library filters over to libraries that have since been renamed: an entry
// naming a previous name of a library becomes that library's current name. Filters without a
// renamed entry stay byte for byte.
void RenameEventLibraryFilters(const LibraryManager& manager, Project& project);

// The newest backup of the project exists.
bool BackupExists(const std::string& projectPath);

// The event's pinned files hold exactly this path (bytewise).
bool EventPinsFile(const Event& event, const std::string& path);
