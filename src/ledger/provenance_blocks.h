#pragma once
// The two provenance blocks a delivered WAV file carries in its iXML chunk:
//   <ZELKORA_RECIPE>base64 of the recipe JSON</ZELKORA_RECIPE>
//     the events the file was made from, so that it can be built again;
//   <ZELKORA_MANIFEST enc="deflate|raw">base64 payload</ZELKORA_MANIFEST>
//     the events with the exact layers that made it, so that it can be restored as built.
// Nothing is embedded while delivery is confidential; a block whose payload would exceed
// 900,000 base64 characters is skipped with a log line.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/event.h"
#include "model/layer.h"

inline constexpr size_t kProvenanceBlockMaxChars = 900000;

// One bus of a print's layout as its ledger record gives it.
struct DeliveredBusRecord {
    int32_t busId = -1;
    std::string name;
    float targetLUFS = -24.0f;
    std::vector<std::pair<int32_t, int32_t>> trackGroups;  // (format, track count)
};

// The print of one delivered file as read back from its manifest block or its ledger record.
struct DeliveredManifest {
    int32_t version = 0;
    std::string appVersion;
    std::string printId;
    std::string operation;  // ledger records only
    float t0 = 0.0f;
    std::vector<Event> events;  // times relative to t0
    std::vector<Layer> layers;  // eventIdx indexes events; startTime absolute
    bool hasLayers = false;
    std::string outputPath;                                  // ledger records only
    std::map<std::string, std::vector<int32_t>> deliveredClips;  // ledger records only
    std::vector<DeliveredBusRecord> busRecords;              // ledger records only
    std::vector<int32_t> shapeHomeBusIds;                    // ledger records only
};

// The manifest block of a delivered file: the events (aligned with their project indices), the
// candidate layers, the origin t0 and the printId. Empty when nothing is to be embedded.
std::string BuildManifestBlock(const std::vector<Event>& events, const std::vector<Layer>& layers, float t0,
                               const std::string& printId, const std::vector<int32_t>& eventIndices);
std::string BuildManifestJson(const std::vector<Event>& rebasedEvents, const std::vector<Layer>& selectedLayers,
                              float t0, const std::string& printId);
// The base64 payload of the JSON: deflated ("deflate"), or the JSON itself ("raw") when zlib fails.
std::string DeflateManifest(const std::string& json, std::string& codec);
std::string BuildRecipeBlock(const std::vector<Event>& events);
std::string BuildRecipeJson(const std::vector<Event>& events);
// The text without its recipe element (with its indentation and line break).
std::string RemoveRecipeBlock(const std::string& ixml);
// The layers of the given project events, their eventIdx renumbered to the events' positions;
// all layers unchanged for empty indices.
std::vector<Layer> SelectLayersForEvents(const std::vector<Layer>& layers, const std::vector<int32_t>& eventIndices);
std::vector<Event> RebaseEventTimes(const std::vector<Event>& events, float t0);
