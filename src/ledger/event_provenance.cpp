/*
 * Recovers the events and layers stored with a delivered sound file, and fills in content ids for
 * an event's pinned files. The iXML text is searched for a tagged block, whose payload goes
 * through base64, inflation where the manifest's tag asks for it, and the JSON parser. File
 * references are registered before events and layers are resolved, since the resolving looks them
 * up. If the embedded blocks give no usable result, the two readers that take a path turn to the
 * ledger.
 */
#include "ledger/event_provenance.h"

#include <cstdint>
#include <cstdio>

#include <sndfile.h>
#include <zlib.h>

#include "base/text_utils.h"
#include "library/ixml_chunk.h"
#include "ledger/print_lookup.h"
#include "ledger/provenance_blocks.h"
#include "model/file_registry.h"
#include "library/sound_file_handle.h"
#include "model/event.h"
#include "model/event_json.h"
#include "base/json_reader.h"
#include "model/layer_json.h"
#include "model/project.h"
#include "base/session_log.h"

void FillPinnedFileIds(Event& event)
{
    // One id per pinned file; a missing id is the content id of the file as it is now, or stays
    // empty when the file cannot be read. Ids already present stay.
    event.pinnedFileIds.resize(event.pinnedFiles.size());
    FileRegistry& registry = GetFileRegistry();
    // Ids and files are paired by index, and an empty path leaves its id empty.
    for (size_t i = 0; i < event.pinnedFiles.size(); i++)
        if (event.pinnedFileIds[i].empty() && !event.pinnedFiles[i].empty())
            event.pinnedFileIds[i] = GetSoundAnalysis(registry, event.pinnedFiles[i]).id;
    if (event.pinnedFile[0] != '\0' && event.pinnedFileId.empty())
        event.pinnedFileId = GetSoundAnalysis(registry, event.pinnedFile).id;
}

//-----------------------------------------------------------------------------
// Blocks
//-----------------------------------------------------------------------------

static std::string TrimPayload(std::string_view text) { return TrimWhitespace(text); }

// The output is written only on success, so after a false result it still holds what the caller
// had in it.
bool InflateManifest(const std::string& payload, const std::string& codec, std::string& out)
{
    const std::vector<uint8_t> bytes = Base64Decode(payload);
    if (bytes.empty()) return false;
    if (codec.empty() || codec == "raw") {
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (codec != "deflate") {
        LogLine("[Manifest] unknown payload codec \"%s\" - cannot read\n", codec.c_str());
        return false;
    }
    // The unpacked size is not known beforehand, so the first guess is 16 times the packed size,
    // kept between 64 KiB and the cap. A payload of 1,000 bytes starts at 65,536 and may grow
    // through 256 KiB, 1, 4 and 16 MiB to 32 MiB.
    size_t size = std::min(std::max(bytes.size() * 16, size_t(65536)), kManifestInflateCap);
    for (;;) {
        std::string buffer(size, '\0');
        // zlib reads this as the room in the buffer and overwrites it with the length produced, so
        // it has to be set anew on each round.
        uLongf got = uLongf(size);
        const int rc = uncompress(reinterpret_cast<Bytef*>(buffer.data()), &got, bytes.data(), uLong(bytes.size()));
        if (rc == Z_OK) {
            buffer.resize(got);
            out = std::move(buffer);
            return true;
        }
        // Only a buffer that is too small is worth another try; damaged data would fail again at
        // any size.
        if (rc != Z_BUF_ERROR) {
            LogLine("[Manifest] inflate failed - payload unreadable\n");
            return false;
        }
        // This is tested after an attempt at the full cap, so a payload that unpacks to exactly
        // the cap is still accepted. It also ends the loop, because the size grows on each round
        // until it gets here.
        if (size >= kManifestInflateCap) {
            LogLine("[Manifest] payload inflates past %zu MB - refused (audit S6)\n", kManifestInflateCap >> 20);
            return false;
        }
        size = std::min(size * 4, kManifestInflateCap);
    }
}

void RegisterFileRefs(const JsonValue& fileRefs)
{
    if (fileRefs.kind != JsonKind::Array) return;
    FileRegistry& registry = GetFileRegistry();
    for (const JsonValue& item : fileRefs.items) {
        FileRef ref;
        ref.id = JsonMember(item, "id").text.str();
        // An entry without an id is skipped, and the rest of the array is still registered.
        if (ref.id.empty()) continue;
        ref.location = JsonMember(item, "path").text.str();
        ref.fingerprint = ParseHexU64(JsonMember(item, "hash").text);
        const std::string size = JsonMember(item, "size").text.str();
        // The size is read from the member's text as an unsigned decimal number, and a missing one
        // becomes 0.
        ref.size = size.empty() ? 0 : std::strtoull(size.c_str(), nullptr, 10);
        RegisterFile(registry, ref);
    }
}

// Events from delivered files keep their user-shape index as written: the project that reads
// them back is usually the one that made them, and whoever shows the shape checks the index.
static constexpr int32_t kKeepUserShapeIdx = INT32_MAX;

void ReadDeliveredEventsAndLayers(const JsonValue& root, DeliveredManifest& manifest)
{
    // File references first, so that the events' and layers' sources resolve through them.
    RegisterFileRefs(JsonMember(root, "fileRefs"));
    for (const JsonValue& item : JsonMember(root, "events").items) {
        Event e;
        ReadEventJson(e, item, nullptr, false, kKeepUserShapeIdx);
        manifest.events.push_back(std::move(e));
    }
    for (const JsonValue& item : JsonMember(root, "results").items) {
        Layer l;
        ReadLayerJson(l, item, nullptr);
        manifest.layers.push_back(std::move(l));
    }
    // This waits until both lists are filled, so one call covers events and layers together.
    ResolveProjectFileReferences(manifest.events, &manifest.layers);
}

bool ReadManifestBlock(const std::string& ixml, DeliveredManifest& manifest)
{
    // The tag is searched without its closing bracket because it may carry attributes, such as
    // enc="deflate".
    const size_t open = ixml.find("<ZELKORA_MANIFEST");
    if (open == std::string::npos) return false;
    const size_t gt = ixml.find('>', open);
    if (gt == std::string::npos) return false;
    std::string codec = "raw";
    // The view stops before the bracket, so an "enc" further on in the text cannot be mistaken for
    // this tag's attribute. If the attribute is absent or its quote is not closed, the codec stays
    // "raw".
    const std::string_view tag(ixml.data() + open, gt - open);
    const size_t enc = tag.find("enc=\"");
    if (enc != std::string_view::npos) {
        const size_t end = tag.find('"', enc + 5);
        if (end != std::string_view::npos) codec = std::string(tag.substr(enc + 5, end - enc - 5));
    }
    const size_t close = ixml.find("</ZELKORA_MANIFEST>", gt);
    if (close == std::string::npos) return false;
    const std::string payload = TrimPayload(std::string_view(ixml).substr(gt + 1, close - gt - 1));
    if (payload.empty()) return false;
    std::string json;
    if (!InflateManifest(payload, codec, json)) return false;
    const JsonValue root = ParseJson(json);
    if (root.kind != JsonKind::Object) return false;
    const JsonValue& version = JsonMember(root, "zk_manifest_version");
    // A version that is missing or not a number becomes 0 and does not reject the manifest.
    manifest.version = version.kind == JsonKind::Number ? JsonAsInt(version, 0) : 0;
    manifest.appVersion = JsonMember(root, "app_version").text.str();
    manifest.printId = JsonMember(root, "printId").text.str();
    manifest.t0 = JsonAsNumber(JsonMember(root, "t0"), 0.0f);
    ReadDeliveredEventsAndLayers(root, manifest);
    manifest.hasLayers = !manifest.layers.empty();
    // A manifest with events but no layers gives false although the record has been filled by now,
    // so callers must not use the record as it stands after a false result.
    return manifest.hasLayers;
}

bool ReadRecipeBlock(const std::string& ixml, std::vector<Event>& events)
{
    static const std::string openTag = "<ZELKORA_RECIPE>";
    const size_t open = ixml.find(openTag);
    if (open == std::string::npos) return false;
    const size_t start = open + openTag.size();
    const size_t close = ixml.find("</ZELKORA_RECIPE>", start);
    if (close == std::string::npos) return false;
    const std::string payload = TrimPayload(std::string_view(ixml).substr(start, close - start));
    if (payload.empty()) return false;
    const std::vector<uint8_t> bytes = Base64Decode(payload);
    if (bytes.empty()) return false;
    // Unlike the manifest, a recipe has no codec: the decoded bytes are the JSON text itself.
    const JsonValue root = ParseJson(std::string(bytes.begin(), bytes.end()));
    if (root.kind != JsonKind::Object) return false;
    RegisterFileRefs(JsonMember(root, "fileRefs"));
    const JsonValue& list = JsonMember(root, "events");
    if (list.kind != JsonKind::Array) return false;
    // The caller's list may already hold events, so the position of the first new one is kept and
    // only the new ones are resolved.
    const size_t first = events.size();
    for (const JsonValue& item : list.items) {
        Event e;
        ReadEventJson(e, item, nullptr, false, kKeepUserShapeIdx);
        events.push_back(std::move(e));
    }
    for (size_t i = first; i < events.size(); i++) ResolveEventFileReferences(events[i]);
    return !events.empty();
}

//-----------------------------------------------------------------------------
// Questions asked of a delivered file
//-----------------------------------------------------------------------------

// The file's iXML text; false when libsndfile cannot open it.
static bool ReadFileIxml(const std::string& path, std::string& ixml)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return false;
    ixml = ReadIxmlChunk(file);
    sf_close(file);
    return true;
}

bool ReadDeliveredManifest(const std::string& path, DeliveredManifest& manifest)
{
    if (path.empty()) return false;
    std::string ixml;
    if (ReadFileIxml(path, ixml) && ixml.find("<ZELKORA_MANIFEST") != std::string::npos &&
        ReadManifestBlock(ixml, manifest))
        return true;
    // A failed block read may have left a version, ids or events behind, so the record is emptied
    // before the ledger fills it.
    manifest = DeliveredManifest();
    return RecoverPrintFromLedger(path, manifest, std::string());
}

bool ReadFileProvenance(Event& event, const std::string& path)
{
    // Sources that the event already has are never replaced.
    if (!event.bounceSource.empty() || path.empty()) return false;
    std::string ixml;
    if (ReadFileIxml(path, ixml)) {
        // The recipe is read into a local list, so one that fails halfway leaves the event
        // untouched.
        std::vector<Event> list;
        if (ixml.find("<ZELKORA_RECIPE>") != std::string::npos && ReadRecipeBlock(ixml, list)) {
            event.bounceSource = std::move(list);
            return true;
        }
        DeliveredManifest manifest;
        if (ixml.find("<ZELKORA_MANIFEST") != std::string::npos && ReadManifestBlock(ixml, manifest) &&
            !manifest.events.empty()) {
            event.bounceSource = manifest.events;
            return true;
        }
    }
    // This is reached also when the file could not be opened, since the ledger is asked by path.
    // The fresh record keeps out anything from a manifest block that was only partly read.
    DeliveredManifest manifest;
    if (RecoverPrintFromLedger(path, manifest, std::string()) && !manifest.events.empty()) {
        event.bounceSource = manifest.events;
        return true;
    }
    return false;
}
