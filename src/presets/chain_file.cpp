/*
 * Converts a chain, a named list of timed events, to JSON text and back. Each event wraps an
 * EventPreset body, so most of the work goes to the preset helpers shared with recipes, and the
 * code here adds the timing and the flags that belong to the chain event. Reading accepts
 * incomplete files and files of a newer format, and reports version, folder flag and wrong member
 * kinds through optional pointers. To check the kinds it uses a sample built from this writer and
 * the recipe's.
 */
#include "presets/chain_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/text_utils.h"
#include "base/version.h"
#include "model/json_fields.h"
#include "model/project_field_kinds.h"
#include "presets/recipe_file.h"
#include "presets/preset_json.h"
#include "base/session_log.h"

namespace {

void WriteChainEvent(JsonWriter& w, const ChainEvent& c)
{
    const EventPreset& p = c.body;
    JsonBeginObject(w);
    JsonWriteFloat(w, "relTime", c.relTime);
    JsonWriteFloat(w, "syncOffset", c.syncOffset);
    PresetWriteString(w, "keywords", FixedText(p.keywords));
    JsonWriteInt(w, "shape", p.shape);
    JsonWriteInt(w, "intensityMode", p.intensityMode);
    JsonWriteFloat(w, "duration", p.duration);
    JsonWriteFloat(w, "spread", p.spread);
    JsonWriteFloat(w, "weightCenter", p.weightCenter);
    JsonWriteFloat(w, "intensityScale", p.intensityScale);
    JsonWriteFloat(w, "weightOffset", p.weightOffset);
    JsonWriteFloat(w, "alloyMorph", p.alloyMorph);
    // Values up to 0.001 count as no variation and the member is left out, so 0.0005 is not
    // written while 0.01 is.
    if (p.pitchVariation > 0.001f) JsonWriteFloat(w, "pitchVariation", p.pitchVariation);
    JsonWriteFloat(w, "reverbSend", p.reverbSend);
    JsonWriteFloat(w, "gain", p.gain);
    JsonWriteInt(w, "fillLayers", p.fillLayers);
    JsonWriteInt(w, "groupOverride", p.groupOverride);
    JsonWriteInt(w, "fmtOverride", p.fmtOverride);
    // The flags are integers in memory but booleans in the file, so a nonzero value of 5 comes
    // back as 1. weightAny is written only when set, and its absence reads as false.
    JsonWriteBool(w, "hero", c.hero != 0);
    if (c.weightAny) JsonWriteBool(w, "weightAny", true);
    JsonWriteBool(w, "alloy", c.alloy != 0);
    PresetWriteClipBlock(w, p, false);
    if (p.shape == 6 && !p.pinnedFiles.empty()) PresetWritePinnedBlock(w, p, true);
    if (p.libFilter[0] != 0) PresetWriteString(w, "libFilter", FixedText(p.libFilter));
    PresetWriteCurves(w, p);
    JsonEndObject(w);
}

ChainEvent ReadChainEvent(const JsonValue& o, bool* folders)
{
    ChainEvent c;
    EventPreset& p = c.body;
    auto member = [&](const char* key) -> const JsonValue& { return JsonMember(o, key); };
    c.relTime = JsonFiniteFloat(member("relTime"), 0.0f);
    c.syncOffset = JsonFiniteFloat(member("syncOffset"), 0.0f);
    // This has to run before the shape tests below, because nothing else here reads the shape into
    // p.
    PresetReadCommonFields(o, p);
    c.hero = JsonAsBool(member("hero"), false) ? 1 : 0;
    c.weightAny = JsonAsBool(member("weightAny"), false) ? 1 : 0;
    // The flag exists on both the event and its body. The writer looks only at the event's, so the
    // two are set together here.
    p.weightAny = c.weightAny;
    c.alloy = JsonAsBool(member("alloy"), false) ? 1 : 0;
    // The clip members are read only for shape 5 and the pinned files only for shape 6; for other
    // shapes they are passed over even if the file has them.
    if (p.shape == 5) {
        PresetReadClipFile(o, p, true, folders);
        PresetReadClipRegion(o, p, false);
    }
    if (p.shape == 6) PresetReadPinnedFiles(o, p, false, folders);
    JsonCopyText(p.libFilter, member("libFilter"));
    PresetReadCurves(o, p);
    return c;
}

// A chain as this program writes it, with one event carrying every member a chain event can have
// (the Clip block and the pinned block are never written together, so the recipe's stand in).
std::string SampleChainJson()
{
    std::string event = SampleRecipeJson();
    const size_t open = event.find('{');
    // The members a recipe lacks go in right after its opening brace. The inserted text ends with
    // a comma, which is valid only because the recipe's own members follow it.
    if (open != std::string::npos) event.insert(open + 1, "\"relTime\": 0, \"gain\": 1, \"hero\": true, \"alloy\": true, ");
    std::string text = WriteChainJson("a", {});
    const size_t events = text.find("\"events\"");
    const size_t list = events == std::string::npos ? events : text.find('[', events);
    // The chain was written with no events, so putting the event right after the bracket makes it
    // the only element and no comma is needed. The search for the bracket starts at the "events"
    // key so that it finds that array.
    if (list != std::string::npos) text.insert(list + 1, event);
    return text;
}

}  // namespace

std::string WriteChainJson(const std::string& name, const std::vector<ChainEvent>& events)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    PresetWriteString(w, "format", "ZelkoraChain");
    JsonWriteInt(w, "formatVersion", kChainFormatVersion);
    PresetWriteString(w, "createdBy", AppVersion);
    PresetWriteString(w, "name", name);
    JsonWriteKey(w, "events");
    // The array is opened by hand: depth rises for the events' indentation, and the cleared
    // needComma keeps a comma from standing before the first one.
    w.out.push_back('[');
    w.depth++;
    w.needComma = false;
    for (const ChainEvent& c : events) WriteChainEvent(w, c);
    JsonEndArray(w);
    JsonEndRootObject(w);
    return w.out;
}

ChainPreset ReadChainJson(const std::string& text, const std::string& path, bool* folders, int32_t* version,
                          std::vector<std::string>* wrongKinds)
{
    ChainPreset chain;
    chain.path = path;
    // Reset once for the whole chain, then the same pointer goes to each event in turn. It may be
    // null, as may version and wrongKinds.
    if (folders) *folders = false;
    const JsonValue root = ParseJson(text);
    if (wrongKinds) {
        // The sample does not depend on the text being read, so it is built once, on the first
        // call that asks for wrong kinds, and reused after that.
        static const WrittenFieldKinds written(SampleChainJson());
        *wrongKinds = CheckFieldKinds(root, written);
    }
    const int32_t fileVersion = PresetFileVersion(root);
    if (version) *version = fileVersion;
    // A newer format is only logged. With the members known here still read, the caller can use
    // version to decide what to do with the chain.
    if (fileVersion > kChainFormatVersion)
        LogLineTo(stderr, "Chain '%s' was saved by a newer version (format %d, this build supports %d). Loading what we can.\n",
                     path.c_str(), fileVersion, kChainFormatVersion);
    JsonCopyText(chain.name, JsonMember(root, "name"));
    const JsonValue& events = JsonMember(root, "events");
    for (int32_t i = 0; i < JsonArraySize(events); i++) chain.events.push_back(ReadChainEvent(JsonArrayAt(events, i), folders));
    return chain;
}
