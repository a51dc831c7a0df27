/*
 * Holds the saved bus layouts in global variables and turns them into JSON text and back. Loading
 * empties the store, parses the file, compares the kind of its members with a sample made by the
 * writer itself, and then brings the values into range one by one. Saving writes the whole list
 * again. The two are linked by busTemplateStoreWrongKinds: if loading put anything in it, the next
 * save must first copy the old file aside, or it writes nothing.
 */
#include "presets/bus_template_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/json_fields.h"
#include "model/project_field_kinds.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "presets/preset_json.h"
#include "base/session_log.h"

std::vector<BusTemplate> busTemplates;
std::string defaultLayout;
std::string currentLayoutName;
int32_t busTemplateStoreVersion = -1;
std::vector<std::string> busTemplateStoreWrongKinds;

namespace {

// Opens an array as the value of a key. Depth goes up for the elements' indentation, and needComma
// is cleared so that the first element gets no comma before it. Each call is paired with
// JsonEndArray.
void BeginKeyedArray(JsonWriter& w, const char* key)
{
    JsonWriteKey(w, key);
    w.out.push_back('[');
    w.depth++;
    w.needComma = false;
}

// A slot object opens with "{ " and closes with " }"; its keys stand at the slot's own depth.
void WriteSlot(JsonWriter& w, const BusTrackGroup& g)
{
    // The slot is laid out by hand to stay on one line of its own. At depth 4 it is indented by 8
    // spaces. needComma is cleared after the brace so that "n" follows it directly, and set again
    // at the end so that the next slot is separated from this one.
    if (w.needComma) w.out.push_back(',');
    w.out.push_back('\n');
    w.out.append(size_t(w.depth) * 2, ' ');
    w.out.append("{ ");
    w.needComma = false;
    JsonWriteInt(w, "n", g.n);
    JsonWriteInt(w, "fmt", g.fmt);
    if (g.label[0] != 0) {
        JsonWriteKey(w, "label");
        JsonWriteString(w, FixedText(g.label));
    }
    w.out.append(" }");
    w.needComma = true;
}

void WriteTemplate(JsonWriter& w, const BusTemplate& t)
{
    // The clamped count keeps the loops inside the fixed arrays, while busCount itself is written
    // as it stands. A record with busCount 0 is written with one bus, and ReadTemplate raises the
    // count to 1 to match.
    const int32_t count = std::clamp(t.busCount, 1, kMaxBusses);
    JsonBeginObject(w);
    JsonWriteKey(w, "name");
    JsonWriteString(w, t.name);
    JsonWriteInt(w, "busCount", t.busCount);
    BeginKeyedArray(w, "busOrder");
    for (int32_t k = 0; k < count; k++) JsonWriteFloatElement(w, float(t.busOrder[k]));
    JsonEndArray(w);
    BeginKeyedArray(w, "shapeHome");
    for (int32_t s = 0; s < 7; s++) JsonWriteFloatElement(w, float(t.shapeHome[s]));
    JsonEndArray(w);
    BeginKeyedArray(w, "buses");
    for (int32_t b = 0; b < count; b++) {
        const BusTemplateBus& bus = t.busses[b];
        JsonBeginObject(w);
        JsonWriteKey(w, "name");
        JsonWriteString(w, FixedText(bus.name));
        // JSON has no form for infinity or NaN, so such a target is written as 0, which ReadBus
        // then brings down to -6.
        JsonWriteFloat(w, "targetLUFS", std::isfinite(bus.targetLUFS) ? bus.targetLUFS : 0.0f);
        JsonWriteInt(w, "colorIdx", bus.colorIdx);
        BeginKeyedArray(w, "slots");
        for (int32_t g = 0; g < std::clamp(bus.trackGroupCount, 0, kMaxBusTrackGroups); g++) WriteSlot(w, bus.trackGroups[g]);
        JsonEndArray(w);
        JsonEndObject(w);
    }
    JsonEndArray(w);
    JsonEndObject(w);
}

int32_t IntClamped(const JsonValue& v, int64_t def, int64_t lo, int64_t hi)
{
    // The clamp is done in 64 bits before narrowing, so a number too large for int32_t ends at the
    // bound instead of wrapping round.
    return int32_t(std::clamp<int64_t>(PresetIntPart(v, def), lo, hi));
}

void ReadBus(const JsonValue& o, BusTemplateBus& bus, int32_t position)
{
    JsonCopyText(bus.name, JsonMember(o, "name"));
    const JsonValue& lufs = JsonMember(o, "targetLUFS");
    if (lufs.kind == JsonKind::Number) {
        const double d = lufs.number;
        // Targets are held to -60 to -6: -70 becomes -60, 0 becomes -6 and -23.5 stays. NaN needs
        // its own test because it fails both comparisons and would otherwise be stored as it is. A
        // target that is not a number becomes -24 below.
        bus.targetLUFS = std::isnan(d) || d < -60.0 ? -60.0f : d > -6.0 ? -6.0f : float(d);
    }
    else {
        bus.targetLUFS = -24.0f;
    }
    const JsonValue& color = JsonMember(o, "colorIdx");
    // A bus without a usable colour takes its position in the list, so the third bus gets colour
    // 2.
    bus.colorIdx = color.kind == JsonKind::Number ? IntClamped(color, position, INT32_MIN, INT32_MAX) : position;
    bus.trackGroupCount = 0;
    const JsonValue& slots = JsonMember(o, "slots");
    // Slots with n of 0 or less are dropped and the rest close up, so n values of 2, 0 and 4 give
    // two groups. That is why the write position is trackGroupCount and not i, and why the limit
    // applies to the slots kept.
    for (int32_t i = 0; i < JsonArraySize(slots) && bus.trackGroupCount < kMaxBusTrackGroups; i++) {
        const JsonValue& slot = JsonArrayAt(slots, i);
        BusTrackGroup g;
        g.n = IntClamped(JsonMember(slot, "n"), 0, 0, 32);
        if (g.n == 0) continue;
        g.fmt = IntClamped(JsonMember(slot, "fmt"), 1, 0, 3);
        JsonCopyText(g.label, JsonMember(slot, "label"));
        bus.trackGroups[bus.trackGroupCount++] = g;
    }
}

BusTemplate ReadTemplate(const JsonValue& o)
{
    BusTemplate t;
    t.name = JsonMember(o, "name").text.str();
    const JsonValue& count = JsonMember(o, "busCount");
    t.busCount = count.kind == JsonKind::Number ? IntClamped(count, 3, 1, kMaxBusses) : 3;
    const JsonValue& order = JsonMember(o, "busOrder");
    // An order shorter than the bus count is ignored as a whole, and t keeps the order it was
    // constructed with. In a long enough one, an entry that is not a number falls back to its own
    // position.
    if (order.kind == JsonKind::Array && JsonArraySize(order) >= t.busCount)
        for (int32_t k = 0; k < t.busCount; k++) {
            const JsonValue& v = JsonArrayAt(order, k);
            t.busOrder[k] = v.kind == JsonKind::Number ? IntClamped(v, k, 0, kMaxBusses - 1) : k;
        }
    const JsonValue& homes = JsonMember(o, "shapeHome");
    const int32_t last = t.busCount - 1;
    if (homes.kind == JsonKind::Array && JsonArraySize(homes) >= 7) {
        for (int32_t s = 0; s < 7; s++) {
            const JsonValue& v = JsonArrayAt(homes, s);
            t.shapeHome[s] = v.kind == JsonKind::Number ? IntClamped(v, 0, 0, last) : 0;
        }
    }
    else {
        // Without a full list of homes, the shapes are spread over the first, second and last bus.
        // Three buses give 0, 1, 1, 2, 0, 0, 2; with a single bus, second and last are both 0, so
        // no home points past the end.
        const int32_t second = std::min(1, last);
        const int32_t fallback[7] = {0, second, second, last, 0, 0, last};
        std::copy(std::begin(fallback), std::end(fallback), t.shapeHome);
    }
    const JsonValue& buses = JsonMember(o, "buses");
    for (int32_t b = 0; b < t.busCount && b < JsonArraySize(buses); b++) ReadBus(JsonArrayAt(buses, b), t.busses[b], b);
    return t;
}

}  // namespace

const BusTemplate* FindDefaultBusTemplate()
{
    // An empty name means that no default is chosen. The pointer returned below leads into
    // busTemplates, so it must not be kept across a load or a save that changes the list.
    if (defaultLayout.empty()) return nullptr;
    for (const BusTemplate& t : busTemplates)
        if (t.name == defaultLayout) return &t;
    return nullptr;
}

std::string BusTemplatesPath()
{
    const std::string prefs = PrefsFilePath();
    if (prefs.empty()) return prefs;
    const size_t slash = prefs.find_last_of("/\\");
    // A preferences path without a folder puts the store in the current directory too.
    if (slash == std::string::npos) return "zk_bus_templates.json";
    return prefs.substr(0, slash + 1) + "zk_bus_templates.json";
}

std::string BusTemplatesJson(const std::vector<BusTemplate>& templates, const std::string& defaultName)
{
    JsonWriter w;
    w.out.push_back('\n');
    JsonBeginRootObject(w);
    JsonWriteInt(w, "zk_bus_templates_version", kBusTemplateStoreVersion);
    if (!defaultName.empty()) {
        JsonWriteKey(w, "defaultLayout");
        JsonWriteString(w, defaultName);
    }
    BeginKeyedArray(w, "templates");
    for (const BusTemplate& t : templates) WriteTemplate(w, t);
    JsonEndArray(w);
    JsonEndRootObject(w);
    return w.out;
}

// A store as this program writes it, with every member a template, bus and slot can have.
static const WrittenFieldKinds& WrittenStore()
{
    // Built once, on first use. Members that the writer leaves out when empty, such as
    // defaultLayout and label, are filled in here so that the sample shows their kind. A new
    // optional member in the writer needs a value here as well.
    static const WrittenFieldKinds written([] {
        BusTemplate t;
        t.name = "a";
        t.busCount = kMaxBusses;
        for (BusTemplateBus& bus : t.busses) {
            bus.trackGroupCount = 1;
            bus.trackGroups[0].n = 1;
            bus.trackGroups[0].label[0] = 'a';
        }
        return BusTemplatesJson({t}, "a");
    }());
    return written;
}

void ReadBusTemplatesJson(const std::string& text)
{
    const JsonValue root = ParseJson(text);
    busTemplateStoreWrongKinds = CheckFieldKinds(root, WrittenStore());
    for (const std::string& member : busTemplateStoreWrongKinds)
        LogLine("[Layout] the bus template store holds %s - its default is used\n", member.c_str());
    busTemplateStoreVersion = int32_t(std::clamp<int64_t>(PresetIntPart(JsonMember(root, "zk_bus_templates_version"), 0), INT32_MIN, INT32_MAX));
    defaultLayout = JsonMember(root, "defaultLayout").text.str();
    const JsonValue& templates = JsonMember(root, "templates");
    for (int32_t i = 0; i < JsonArraySize(templates); i++) {
        BusTemplate t = ReadTemplate(JsonArrayAt(templates, i));
        // A template without a name is dropped, since lookup and replacement go by name. The
        // others are added to what the list already holds, so the caller has to empty it first, as
        // LoadBusTemplates does.
        if (!t.name.empty()) busTemplates.push_back(std::move(t));
    }
}

void LoadBusTemplates()
{
    // Everything is reset before the early returns, so a missing path or an unreadable file leaves
    // an empty store with version -1. currentLayoutName is not touched.
    busTemplates.clear();
    defaultLayout.clear();
    busTemplateStoreVersion = -1;
    busTemplateStoreWrongKinds.clear();
    const std::string path = BusTemplatesPath();
    if (path.empty()) return;
    std::string text;
    if (ReadFileBytes(path, text) != FileReadStatus::Ok) return;
    ReadBusTemplatesJson(text);
}

// Copies the store file the program could not read in full beside it, under a name no file has.
static bool KeepUnreadStore(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::error_code ec;
    // With no file there is nothing to keep, and true lets the write go ahead.
    if (!fs::exists(file, ec)) return true;
    for (int n = 1; n < 1000; n++) {
        const fs::path kept = file.parent_path() / (file.stem().string() + (n == 1 ? ".kept" : ".kept" + std::to_string(n)) + file.extension().string());
        if (fs::exists(kept, ec)) continue;
        // With copy_options::none an existing target is an error, so an earlier kept copy is not
        // replaced. The first failed copy ends the search, and ec still holds its reason for the
        // log line below.
        if (!fs::copy_file(file, kept, fs::copy_options::none, ec)) break;
        LogLine("[Layout] kept the bus template store as it was in %s\n", kept.string().c_str());
        return true;
    }
    LogLine("[Layout] could not keep the bus template store aside (%s) - it was not rewritten\n", ec.message().c_str());
    return false;
}

void WriteBusTemplates()
{
    const std::string text = BusTemplatesJson(busTemplates, defaultLayout);
    const std::string path = BusTemplatesPath();
    if (path.empty()) return;
    if (!busTemplateStoreWrongKinds.empty()) {
        if (!KeepUnreadStore(path)) return;
        // Cleared only after the copy succeeded, so later saves do not copy again. After a failed
        // copy the list stays filled, and the next save tries once more before it touches the
        // file.
        busTemplateStoreWrongKinds.clear();
    }
    if (!WriteFileAtomically(path, text)) LogLine("[Layout] bus template store write failed: %s\n", path.c_str());
}
