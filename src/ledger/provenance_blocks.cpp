/*
 * Builds two text blocks that carry events as Base64 between ZELKORA tags: the manifest, which
 * adds the layers that refer to the events by index, and the recipe, with the events and their
 * file references alone. BuildManifestBlock selects layers, shifts event times, writes the JSON
 * and packs it, while BuildRecipeBlock encodes its JSON directly. Both return empty text when
 * embedProvenanceBlocks is off or the payload exceeds kProvenanceBlockMaxChars, so callers must
 * accept an empty result. RemoveRecipeBlock takes a recipe block out of a surrounding text.
 */
#include "ledger/provenance_blocks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include <zlib.h>

#include "base/text_utils.h"
#include "base/version.h"
#include "ledger/print_record.h"
#include "ledger/provenance_switches.h"
#include "model/collect_audio.h"
#include "model/event_json.h"
#include "base/json_writer.h"
#include "model/layer_json.h"
#include "base/session_log.h"

// With no eventIndices the layers come back unchanged. Otherwise eventIdx becomes the position
// within eventIndices: for {4, 7} a layer of event 7 comes out with eventIdx 1, and a layer of
// event 5 is dropped. The events written beside these layers must therefore stand in the order of
// eventIndices.
std::vector<Layer> SelectLayersForEvents(const std::vector<Layer>& layers, const std::vector<int32_t>& eventIndices)
{
    if (eventIndices.empty()) return layers;
    std::map<int32_t, int32_t> position;
    // An index given twice keeps its later position.
    for (size_t i = 0; i < eventIndices.size(); i++) position[eventIndices[i]] = int32_t(i);
    std::vector<Layer> out;
    for (const Layer& l : layers) {
        auto it = position.find(l.eventIdx);
        if (it == position.end()) continue;
        out.push_back(l);
        out.back().eventIdx = it->second;
    }
    return out;
}

std::vector<Event> RebaseEventTimes(const std::vector<Event>& events, float t0)
{
    // Works on a copy. With t0 at 2.5 an event at 4.0 moves to 1.5; the manifest stores t0 too, so
    // adding it gives the former time back.
    std::vector<Event> out = events;
    for (Event& e : out) e.time = e.time - t0;
    return out;
}

static void WriteText(JsonWriter& w, const char* key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

// Writes what it is given: the caller must already have shifted the events by t0 and renumbered
// the layers to match them.
std::string BuildManifestJson(const std::vector<Event>& rebasedEvents, const std::vector<Layer>& selectedLayers,
                              float t0, const std::string& printId)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteInt(w, "zk_manifest_version", 1);
    WriteText(w, "app", "Zelkora");
    WriteText(w, "app_version", AppVersion);
    if (!printId.empty()) WriteText(w, "printId", printId);
    // JSON has no form for NaN or infinity, so such a t0 is written as 0.
    JsonWriteFloat(w, "t0", std::isfinite(t0) ? t0 : 0.0f);
    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const Event& e : rebasedEvents) {
        JsonBeginObject(w);
        WriteEventJson(w, e, EventPathMode::FileName, nullptr);
    }
    JsonEndArray(w);
    JsonWriteKey(w, "results");
    JsonBeginArray(w);
    for (const Layer& l : selectedLayers) {
        JsonBeginObject(w);
        WriteLayerJson(w, l, EventPathMode::FileName, nullptr, false);
        JsonEndObject(w);
    }
    JsonEndArray(w);
    // One set takes the ids from both calls, so a file found by both is listed once.
    std::set<std::string> ids = CollectFileRefs(selectedLayers, rebasedEvents, {});
    CollectEventPinnedFileIds(rebasedEvents, ids);
    WriteFileRefsJson(w, "fileRefs", ids, EventPathMode::FileName, nullptr);
    JsonEndRootObject(w);
    // A plain return would copy the member; the move hands its buffer over.
    return std::move(w.out);
}

std::string DeflateManifest(const std::string& json, std::string& codec)
{
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // sets size to the packed length, and only that many bytes are encoded.
    uLongf size = compressBound(uLong(json.size()));
    std::vector<Bytef> packed(size);
    if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(json.data()), uLong(json.size()), 9) == Z_OK) {
        codec = "deflate";
        return Base64Encode(packed.data(), size);
    }
    LogLine("[Manifest] deflate failed - falling back to raw\n");
    // The codec ends up in the enc attribute, which tells a reader whether to inflate after
    // decoding the Base64.
    codec = "raw";
    return Base64Encode(json.data(), json.size());
}

std::string BuildManifestBlock(const std::vector<Event>& events, const std::vector<Layer>& layers, float t0,
                               const std::string& printId, const std::vector<int32_t>& eventIndices)
{
    if (layers.empty() || !embedProvenanceBlocks) return std::string();
    const std::vector<Layer> selected = SelectLayersForEvents(layers, eventIndices);
    // The selection can drop every layer, and then no manifest is made.
    if (selected.empty()) return std::string();
    const std::string json = BuildManifestJson(RebaseEventTimes(events, t0), selected, t0, printId);
    std::string codec;
    const std::string payload = DeflateManifest(json, codec);
    if (payload.empty()) return std::string();
    // The limit applies to the Base64 text, where 3 packed bytes take 4 characters.
    if (payload.size() > kProvenanceBlockMaxChars) {
        LogLine("[Manifest] too large to embed (%zu b64 bytes from %zu JSON, enc=%s, %d blocks) - skipping; the "
                    "recipe still travels\n",
                    payload.size(), json.size(), codec.c_str(), int(selected.size()));
        return std::string();
    }
    LogLine("[Manifest] %d block(s), %zu JSON -> %zu b64 (enc=%s)\n", int(selected.size()), json.size(),
                payload.size(), codec.c_str());
    return "<ZELKORA_MANIFEST enc=\"" + codec + "\">" + payload + "</ZELKORA_MANIFEST>";
}

// Unlike the manifest, it keeps the event times as given and stores no t0.
std::string BuildRecipeJson(const std::vector<Event>& events)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteInt(w, "zk_recipe_version", 1);
    WriteText(w, "app", "Zelkora");
    WriteText(w, "app_version", AppVersion);
    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const Event& e : events) {
        JsonBeginObject(w);
        WriteEventJson(w, e, EventPathMode::FileName, nullptr);
    }
    JsonEndArray(w);
    std::set<std::string> ids;
    CollectEventPinnedFileIds(events, ids);
    WriteFileRefsJson(w, "fileRefs", ids, EventPathMode::FileName, nullptr);
    JsonEndRootObject(w);
    return std::move(w.out);
}

std::string BuildRecipeBlock(const std::vector<Event>& events)
{
    if (events.empty() || !embedProvenanceBlocks) return std::string();
    const std::string json = BuildRecipeJson(events);
    const std::string payload = Base64Encode(json.data(), json.size());
    if (payload.size() > kProvenanceBlockMaxChars) {
        LogLine("[Recipe] blob too large to embed (%zu b64 bytes, %d events) - skipping\n", payload.size(),
                    int(events.size()));
        return std::string();
    }
    // The payload is never compressed, so the tag has no enc attribute. RemoveRecipeBlock searches
    // for this exact tag text, so the two must change together.
    return "<ZELKORA_RECIPE>" + payload + "</ZELKORA_RECIPE>";
}

std::string RemoveRecipeBlock(const std::string& ixml)
{
    const size_t open = ixml.find("<ZELKORA_RECIPE>");
    if (open == std::string::npos) return ixml;
    // The search starts at the opening tag, so an earlier closing tag is not taken for its
    // partner. A block without an end leaves the text unchanged.
    const size_t close = ixml.find("</ZELKORA_RECIPE>", open);
    if (close == std::string::npos) return ixml;
    // The cut takes in the line breaks after the block and the indentation before it, so a block
    // on its own line between lines A and B leaves just A and B, with no blank line. Only the
    // first block is removed.
    size_t end = close + std::strlen("</ZELKORA_RECIPE>");
    while (end < ixml.size() && (ixml[end] == '\n' || ixml[end] == '\r')) end++;
    size_t start = open;
    while (start > 0 && (ixml[start - 1] == ' ' || ixml[start - 1] == '\t')) start--;
    std::string out = ixml;
    out.erase(start, end - start);
    return out;
}
