#pragma once

// A layer as a JSON object (the project file's "results", manifests of delivered files, ledger
// records), the object of one further Alloy source, the "fileRefs" list of the files that layers,
// events and banned files name, and the one reader of 256-point curves.

#include <set>
#include <string>

#include "model/path_remap.h"

struct JsonValue;
struct JsonWriter;
struct Layer;
struct LayerSourceRef;

// Writes the layer's members into the object the caller opened with JsonBeginObject; the caller
// closes it. withUid puts "uid" first (the project file does). The table is used in project mode
// only (may be null).
void WriteLayerJson(JsonWriter& w, const Layer& layer, EventPathMode mode, const PathRemapTable* table, bool withUid);

// The key, then the source as an object of its own.
void WriteLayerSourceJson(JsonWriter& w, const char* key, const LayerSourceRef& source, EventPathMode mode,
                          const PathRemapTable* table);

// Fills a freshly constructed layer from an object; with a project folder the paths are resolved
// against it. The uid keeps the value the constructor drew ("uid" is the project loader's).
void ReadLayerJson(Layer& layer, const JsonValue& object, const std::string* projectFolder);

// Fills a source from an object (nothing happens for any other value). A source without an id
// whose file can be read gets the file registry's id for it.
void ReadLayerSourceJson(const JsonValue& value, LayerSourceRef& source, const std::string* projectFolder);

// Writes the key and one reference per id in ascending order ("id", "hash", "size", "path" from
// the file registry); nothing at all for an empty set.
void WriteFileRefsJson(JsonWriter& w, const char* key, const std::set<std::string>& ids, EventPathMode mode,
                       const PathRemapTable* table);

// Every 256-point curve of the program's files: a non-array gives 0.5 throughout; otherwise the
// first 256 elements (0.5 for one that is not a finite number) and the last value repeated.
void ReadJsonCurve(const JsonValue& value, float (&out)[256]);
