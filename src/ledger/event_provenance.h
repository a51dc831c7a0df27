#pragma once
// Reading back what a delivered file says about its own making: the manifest and recipe blocks
// in its iXML chunk, with the ledger as the fallback. Readers answer false on anything damaged
// or foreign and never throw.

#include <cstddef>
#include <string>
#include <vector>

struct DeliveredManifest;
struct Event;
struct JsonValue;

// Caps of what one damaged or hostile file can cost.
inline constexpr size_t kManifestInflateCap = 33554432;

// Gives every pinned file of the event that has no content id one (pinnedFileIds is first made
// exactly as long as pinnedFiles), and pinnedFile likewise.
void FillPinnedFileIds(Event& event);

// The manifest block of an iXML text into the record; true when it held at least one layer.
bool ReadManifestBlock(const std::string& ixml, DeliveredManifest& manifest);
// Decodes a manifest payload ("raw", empty or "deflate"); false for an unknown codec, a payload
// that decodes to nothing, or one that inflates past 32 MiB.
bool InflateManifest(const std::string& payload, const std::string& codec, std::string& out);
// Appends the recipe block's events; true when the list is then non-empty.
bool ReadRecipeBlock(const std::string& ixml, std::vector<Event>& events);
// Registers the "fileRefs" of a manifest or print record, then appends its "events" and
// "results" to the record with their sources resolved.
void ReadDeliveredEventsAndLayers(const JsonValue& root, DeliveredManifest& manifest);
// Hands the entries of a "fileRefs" array to the file registry.
void RegisterFileRefs(const JsonValue& fileRefs);
// The print of a file from its manifest block, else from the ledger.
bool ReadDeliveredManifest(const std::string& path, DeliveredManifest& manifest);
// When the event has no bounce sources yet, takes them from the file's embedded recipe block,
// else its manifest block, else its ledger record. True when any were found.
bool ReadFileProvenance(Event& event, const std::string& path);
