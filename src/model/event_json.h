#pragma once

// An event as a JSON object: in the project file's "events", in the manifest and recipe blocks
// embedded in delivered files, and in ledger records. One reader and one writer serve them all;
// the modes differ only in the paths of pinned files (model/path_remap.h).

#include <cstdint>
#include <string>

#include "model/path_remap.h"

struct Event;
struct JsonValue;
struct JsonWriter;

// Callers without a table of user shapes pass this, so that every index stays.
inline constexpr int32_t kAnyUserShapeCount = 1 << 30;

// Fills a default-constructed event from an object (any other value reads as an event of
// defaults). With a project folder the pinned paths are resolved against it (project mode),
// without one they are taken as stored. legacyShapes: files older than version 2, whose shape 2
// was an Alloy Bloom. A user-shape index at or above userShapeCount becomes -1. Never fails.
void ReadEventJson(Event& event, const JsonValue& object, const std::string* projectFolder, bool legacyShapes,
                   int32_t userShapeCount);

// Writes the event's members into the object the caller has just opened, then closes it.
// Bounce sources are written as nested objects in the same mode. The table is used in project
// mode only (may be null).
void WriteEventJson(JsonWriter& w, const Event& event, EventPathMode mode, const PathRemapTable* table);
