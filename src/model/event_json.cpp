/*
 * Turns events into JSON objects and back. Reading collects an object's members in one pass into a
 * table indexed by EventKey, fills the event field by field, and then settles what depends on
 * several fields: the user shape index and the two ways of pinning files. Writing leaves out a
 * number of members at their default, so its conditions and the reader's fallback values must be
 * changed together. Both sides call themselves for the events nested under bounceSource.
 */
#include "model/event_json.h"

#include <cmath>
#include <iterator>
#include <string_view>

#include "base/text_utils.h"
#include "ledger/event_provenance.h"
#include "model/event.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "model/layer_json.h"

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

namespace {

// The members an event is read from, in the order WriteEventJson writes them, then the legacy
// names of some.
enum EventKey {
    // The values index both kEventKeys and EventMembers::found, so they run from 0 without gaps,
    // and kEventKeyCount stays last because it sizes the array.
    kTime, kDuration, kSpread, kWeightCenter, kIntensityScale, kWeightOffset, kSyncOffset, kShape, kIntensityMode,
    kUserShapeIdx, kLocked, kMuted, kHero, kWeightAny, kFmtOverride, kGain, kAlloy, kAlloyMorph, kPitchVariation,
    kScaleTuneOverride, kFillLayers, kReverbSend, kGroupOverride, kPanManual, kPanX, kPanY, kPanZ, kSceneLink,
    kSceneCrossfade, kSceneFill, kKeywords, kPinnedFile, kPinnedFileId, kExactLayers, kPinnedFiles, kPinnedFileIds,
    kBedLayerLoop, kBedLayerWeight, kClipWeight, kClipSourceOffset, kClipSourceDuration, kClipFadeIn, kClipFadeOut,
    kClipPitchRate, kClipReverse, kFolder, kLibFilter, kPresetName, kWeight, kIntensity, kHasTraceGain, kTraceGain,
    kBounceSource, kStereo, kPlaceSourceOffset, kPlaceSourceDuration, kPlaceFadeIn, kPlaceFadeOut, kEventKeyCount
};
// Entry n is the name of EventKey value n. The assertion below catches a differing count, but two
// names in swapped order still compile and would read each other's member.
constexpr std::string_view kEventKeys[] = {
    "time", "duration", "spread", "weightCenter", "intensityScale", "weightOffset", "syncOffset", "shape",
    "intensityMode", "userShapeIdx", "locked", "muted", "hero", "weightAny", "fmtOverride", "gain", "alloy",
    "alloyMorph", "pitchVariation", "scaleTuneOverride", "fillLayers", "reverbSend", "groupOverride", "panManual",
    "panX", "panY", "panZ", "sceneLink", "sceneCrossfade", "sceneFill", "keywords", "pinnedFile", "pinnedFileId",
    "exactLayers", "pinnedFiles", "pinnedFileIds", "bedLayerLoop", "bedLayerWeight", "clipWeight", "clipSourceOffset",
    "clipSourceDuration", "clipFadeIn", "clipFadeOut", "clipPitchRate", "clipReverse", "folder", "libFilter",
    "presetName", "weight", "intensity", "hasTraceGain", "traceGain", "bounceSource", "stereo", "placeSourceOffset",
    "placeSourceDuration", "placeFadeIn", "placeFadeOut"};
static_assert(std::size(kEventKeys) == kEventKeyCount, "one name per key");

// An event's members, each found once in one pass: a project holds thousands of events.
struct EventMembers {
    const JsonValue* found[kEventKeyCount];
    explicit EventMembers(const JsonValue& object) { JsonMembersByKey(object, kEventKeys, kEventKeyCount, found); }
    // Dereferences without a check: JsonMembersByKey has to fill every slot, also for members the
    // object lacks.
    const JsonValue& operator()(EventKey key) const { return *found[key]; }
};

// Playback rates of a Clip event kept when read (a rate near 0 would size its buffers absurdly).
constexpr float kMinClipPitchRate = 0.01f;
constexpr float kMaxClipPitchRate = 100.0f;

// The shape number as the file has it, after the rules for legacy and retired shapes.
void ReadShape(Event& e, const JsonValue& value, bool legacyShapes)
{
    const int32_t shape = JsonAsInt(value, 0);
    if (legacyShapes && shape == 2) {
        e.shape = ShapeType_Bloom;  // the old Alloy Bloom
        // Stays set unless the object has a boolean "alloy", which ReadEventJson reads afterwards.
        e.alloy = 1;
    }
    else if (uint32_t(shape) > 6u || shape == ShapeType_Scatter) {
        // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and 9 stays
        // 9, both above 6, so either reads as Spot. Scatter is turned into Spot as well.
        e.shape = ShapeType_Spot;
    }
    else {
        e.shape = shape;
    }
}

// Reads both forms of pinning: the single file, and the list with its ids, loop flags and weights.
// A path that PathForReading returns empty is dropped. The two forms are brought together only at
// the end of ReadEventJson.
void ReadPinnedFiles(Event& e, const EventMembers& m, const std::string* folder)
{
    const JsonValue& single = m(kPinnedFile);
    if (single.kind == JsonKind::String) {
        const std::string path = PathForReading(single.text.view(), folder);
        if (!path.empty()) {
            e.hasPinnedFile = 1;
            CopyUtf8ToFixed(e.pinnedFile, path);
            e.pinnedFileId = m(kPinnedFileId).text.str();
        }
    }
    e.exactLayers = JsonAsBool(m(kExactLayers), false);

    const JsonValue& files = m(kPinnedFiles);
    for (const JsonValue& item : files.items) {
        if (item.kind != JsonKind::String) continue;
        std::string path = PathForReading(item.text.view(), folder);
        if (!path.empty()) e.pinnedFiles.push_back(std::move(path));
    }
    // The upper bound for the three lists below: none may grow longer than the paths, though each
    // may stay shorter when the file has fewer values.
    const size_t count = e.pinnedFiles.size();

    const JsonValue& ids = m(kPinnedFileIds);
    for (size_t i = 0; i < ids.items.size() && i < count; i++) e.pinnedFileIds.push_back(ids.items[i].text.str());

    const JsonValue& loops = m(kBedLayerLoop);
    for (size_t i = 0; i < loops.items.size() && i < count; i++)
        e.bedLayerLoop.push_back(JsonNumberFlag(loops.items[i]) ? 1 : 0);

    const JsonValue& weights = m(kBedLayerWeight);
    for (size_t i = 0; i < weights.items.size() && i < count; i++) {
        const JsonValue& v = weights.items[i];
        float w = -1.0f;  // automatic
        // 0.3 stays 0.3 and 1.7 becomes 1, while -0.2 and exactly 0.5 become -1. An element that
        // is not a number is automatic too and still takes its place in the list.
        if (v.kind == JsonKind::Number) {
            const double d = v.number;
            // Tested first because the comparisons below are all false for NaN, which would then
            // be stored as it is.
            if (std::isnan(d)) w = 0.0f;
            else if (d < 0.0 || d == 0.5) w = -1.0f;
            else w = d > 1.0 ? 1.0f : float(d);
        }
        e.bedLayerWeight.push_back(w);
    }
}

// A clip member, or its legacy name when the member is not a number.
const JsonValue& ClipMember(const EventMembers& m, EventKey key, EventKey legacyKey)
{
    // With clipFadeIn 0.2 and placeFadeIn 0.5 the result is 0.2; with clipFadeIn null or absent it
    // is 0.5.
    const JsonValue& v = m(key);
    return v.kind == JsonKind::Number ? v : m(legacyKey);
}

}  // namespace

// Most members are read independently, but the shape has to come before intensityMode and alloy,
// and the steps at the end need the user shape index and the pinned files already read.
void ReadEventJson(Event& e, const JsonValue& object, const std::string* folder, bool legacyShapes,
                   int32_t userShapeCount)
{
    const EventMembers m(object);

    e.time = JsonLengthSeconds(m(kTime), 0.0f);
    e.duration = JsonLengthSeconds(m(kDuration), 1.0f);
    e.spread = JsonFiniteFloat(m(kSpread), 0.3f);
    e.weightCenter = JsonFiniteFloat(m(kWeightCenter), 0.3f);
    e.intensityScale = JsonFiniteFloat(m(kIntensityScale), 1.0f);
    e.weightOffset = JsonFiniteFloat(m(kWeightOffset), 0.0f);
    e.syncOffset = JsonTimeSeconds(m(kSyncOffset), 0.0f);
    ReadShape(e, m(kShape), legacyShapes);
    // Needs the final shape, so it follows ReadShape: the stored mode, held to 0 to 2, passes
    // through a rule that depends on the shape.
    e.intensityMode = IntensityModeOfShape(e.shape, JsonClampedInt(m(kIntensityMode), 0, 0, 2));
    e.userShapeIdx = JsonAsInt(m(kUserShapeIdx), -1);
    e.locked = JsonAsBool(m(kLocked), false);
    e.muted = JsonAsBool(m(kMuted), false);
    e.hero = JsonAsBool(m(kHero), false);
    e.weightAny = JsonAsBool(m(kWeightAny), false);
    const JsonValue& fmt = m(kFmtOverride);
    // A number wins and is held to -1 to 1. Without one the "stereo" flag decides: true gives 1,
    // false or absent gives -1.
    if (fmt.kind == JsonKind::Number)
        e.fmtOverride = int8_t(JsonClampedInt(fmt, -1, -1, 1));
    else
        e.fmtOverride = JsonAsBool(m(kStereo), false) ? 1 : -1;
    e.gain = JsonClampedFloat(m(kGain), 1.0f, 0.0f, 1.0f, 0.0f);
    const JsonValue& alloy = m(kAlloy);
    // Assigned only for a real boolean, so a missing member leaves the 1 that ReadShape may have
    // set.
    if (alloy.kind == JsonKind::Bool) e.alloy = alloy.boolean ? 1 : 0;
    e.alloyMorph = JsonFiniteFloat(m(kAlloyMorph), 1.0f);
    e.pitchVariation = JsonClampedFloat(m(kPitchVariation), 0.0f, 0.0f, 1.0f, 0.0f);
    e.scaleTuneOverride = JsonClampedInt(m(kScaleTuneOverride), 0, 0, 2);
    e.fillLayers = JsonClampedInt(m(kFillLayers), 0, 0, 24);
    e.reverbSend = JsonFiniteFloat(m(kReverbSend), -1.0f);
    e.groupOverride = JsonAsInt(m(kGroupOverride), -1);
    e.panManual = JsonAsBool(m(kPanManual), false);
    e.panX = JsonClampedFloat(m(kPanX), 0.0f, -1.0f, 1.0f, -1.0f);
    e.panY = JsonClampedFloat(m(kPanY), 1.0f, -1.0f, 1.0f, -1.0f);
    e.panZ = JsonClampedFloat(m(kPanZ), 0.0f, 0.0f, 1.0f, 0.0f);
    e.sceneLink = JsonAsInt(m(kSceneLink), -1);
    e.sceneCrossfade = JsonClampedInt(m(kSceneCrossfade), 1, 0, 120);
    e.sceneFill = JsonNumberFlag(m(kSceneFill)) ? 1 : 0;
    JsonCopyText(e.keywords, m(kKeywords));
    ReadPinnedFiles(e, m, folder);

    // Read for every shape, so a non-Clip event keeps the defaults unless the file says otherwise.
    e.clipWeight = JsonFiniteFloat(m(kClipWeight), -1.0f);
    e.clipSourceOffset = JsonLengthSeconds(ClipMember(m, kClipSourceOffset, kPlaceSourceOffset), 0.0f);
    e.clipSourceDuration = JsonLengthSeconds(ClipMember(m, kClipSourceDuration, kPlaceSourceDuration), 0.0f);
    e.clipFadeIn = JsonLengthOrAuto(ClipMember(m, kClipFadeIn, kPlaceFadeIn), -1.0f);
    e.clipFadeOut = JsonLengthOrAuto(ClipMember(m, kClipFadeOut, kPlaceFadeOut), -1.0f);
    e.clipPitchRate = JsonClampedFloat(m(kClipPitchRate), 1.0f, kMinClipPitchRate, kMaxClipPitchRate, 1.0f);
    e.clipReverse = JsonAsBool(m(kClipReverse), false);

    JsonCopyText(e.folder, m(kFolder));
    JsonCopyText(e.libFilter, m(kLibFilter));
    JsonCopyText(e.presetName, m(kPresetName));
    ReadJsonCurve(m(kWeight), e.weight);
    ReadJsonCurve(m(kIntensity), e.intensity);
    e.hasTraceGain = JsonAsBool(m(kHasTraceGain), false);
    if (e.hasTraceGain) ReadJsonCurve(m(kTraceGain), e.traceGain);

    const JsonValue& sources = m(kBounceSource);
    if (!sources.items.empty()) {
        // Sized first, so each nested event is default-constructed before the recursive call fills
        // it, as ReadEventJson expects.
        e.bounceSource.resize(sources.items.size());
        for (size_t i = 0; i < sources.items.size(); i++)
            ReadEventJson(e.bounceSource[i], sources.items[i], folder, legacyShapes, userShapeCount);
    }

    // Only the upper bound is tested; negative indexes pass unchanged. With 3 user shapes, 2 is
    // kept and 3 becomes -1.
    if (e.userShapeIdx >= userShapeCount) e.userShapeIdx = -1;

    // The pinned list and the single pinned file describe the same thing in older files.
    if (!e.pinnedFiles.empty()) e.hasPinnedFile = 1;
    else if (e.hasPinnedFile && e.pinnedFile[0] != '\0' && e.shape != ShapeType_Clip)
        e.pinnedFiles.push_back(e.pinnedFile);
    // Comes once the list is settled: a single file copied into pinnedFiles just above has no
    // entry in pinnedFileIds yet. A Clip event gets no such copy and keeps its file in the single
    // field.
    FillPinnedFileIds(e);
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

static void WriteStringMember(JsonWriter& w, const char* key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

// A member left out here comes back as the reader's fallback, so each condition below belongs with
// a default in ReadEventJson. For example, a pitchVariation of 0.0005 is dropped and reads back as
// 0, and any negative reverbSend as -1.
void WriteEventJson(JsonWriter& w, const Event& e, EventPathMode mode, const PathRemapTable* table)
{
    JsonWriteFloat(w, "time", e.time);
    JsonWriteFloat(w, "duration", e.duration);
    JsonWriteFloat(w, "spread", e.spread);
    JsonWriteFloat(w, "weightCenter", e.weightCenter);
    JsonWriteFloat(w, "intensityScale", e.intensityScale);
    JsonWriteFloat(w, "weightOffset", e.weightOffset);
    JsonWriteFloat(w, "syncOffset", e.syncOffset);
    JsonWriteInt(w, "shape", e.shape);
    JsonWriteInt(w, "intensityMode", e.intensityMode);
    JsonWriteInt(w, "userShapeIdx", e.userShapeIdx);
    JsonWriteBool(w, "locked", e.locked != 0);
    if (e.muted) JsonWriteBool(w, "muted", true);
    JsonWriteBool(w, "hero", e.hero != 0);
    if (e.weightAny) JsonWriteBool(w, "weightAny", true);
    JsonWriteInt(w, "fmtOverride", e.fmtOverride);
    JsonWriteFloat(w, "gain", e.gain);
    JsonWriteBool(w, "alloy", e.alloy != 0);
    JsonWriteFloat(w, "alloyMorph", e.alloyMorph);
    if (e.pitchVariation > 0.001f) JsonWriteFloat(w, "pitchVariation", e.pitchVariation);
    if (e.scaleTuneOverride != 0) JsonWriteInt(w, "scaleTuneOverride", e.scaleTuneOverride);
    if (e.fillLayers > 0) JsonWriteInt(w, "fillLayers", e.fillLayers);
    if (e.reverbSend >= 0.0f) JsonWriteFloat(w, "reverbSend", e.reverbSend);
    JsonWriteInt(w, "groupOverride", e.groupOverride);
    // Pan positions are stored only while panning is manual; otherwise they read back as 0, 1 and
    // 0.
    if (e.panManual) {
        JsonWriteBool(w, "panManual", true);
        JsonWriteFloat(w, "panX", e.panX);
        JsonWriteFloat(w, "panY", e.panY);
        if (e.panZ > 0.0001f) JsonWriteFloat(w, "panZ", e.panZ);
    }
    // The crossfade goes with the link: without one, a crossfade of 8 is not stored and reads back
    // as 1.
    if (e.sceneLink >= 0) {
        JsonWriteInt(w, "sceneLink", e.sceneLink);
        JsonWriteInt(w, "sceneCrossfade", e.sceneCrossfade);
    }
    if (e.sceneFill) JsonWriteInt(w, "sceneFill", 1);
    WriteStringMember(w, "keywords", FixedText(e.keywords));

    const std::string pinned(FixedText(e.pinnedFile));
    // The id is written only beside its path, since the reader looks at it only after a usable
    // path.
    if (e.hasPinnedFile && !pinned.empty()) {
        WriteStringMember(w, "pinnedFile", PathForWriting(pinned, mode, table));
        if (!e.pinnedFileId.empty()) WriteStringMember(w, "pinnedFileId", e.pinnedFileId);
    }
    if (e.exactLayers) JsonWriteBool(w, "exactLayers", true);
    // The ids, loop flags and weights sit inside this block because the reader takes no more of
    // them than there are paths.
    if (!e.pinnedFiles.empty()) {
        JsonWriteKey(w, "pinnedFiles");
        JsonBeginArray(w);
        for (const std::string& path : e.pinnedFiles) JsonWriteStringElement(w, PathForWriting(path, mode, table));
        JsonEndArray(w);
        if (!e.pinnedFileIds.empty()) {
            JsonWriteKey(w, "pinnedFileIds");
            JsonBeginArray(w);
            for (const std::string& id : e.pinnedFileIds) JsonWriteStringElement(w, id);
            JsonEndArray(w);
        }
        if (!e.bedLayerLoop.empty()) {
            JsonWriteKey(w, "bedLayerLoop");
            JsonBeginArray(w);
            for (uint8_t loop : e.bedLayerLoop) JsonWriteFloatElement(w, loop ? 1.0f : 0.0f);
            JsonEndArray(w);
        }
        if (!e.bedLayerWeight.empty()) {
            JsonWriteKey(w, "bedLayerWeight");
            JsonBeginArray(w);
            for (float weight : e.bedLayerWeight) JsonWriteFloatElement(w, weight);
            JsonEndArray(w);
        }
    }
    // The reader accepts these for every shape, but only a Clip writes them: an event saved under
    // another shape has the default clip settings when it is read again.
    if (e.shape == ShapeType_Clip) {
        if (e.clipWeight >= 0.0f) JsonWriteFloat(w, "clipWeight", e.clipWeight);
        JsonWriteFloat(w, "clipSourceOffset", e.clipSourceOffset);
        JsonWriteFloat(w, "clipSourceDuration", e.clipSourceDuration);
        JsonWriteFloat(w, "clipFadeIn", e.clipFadeIn);
        JsonWriteFloat(w, "clipFadeOut", e.clipFadeOut);
        // Within 0.001 of 1 counts as 1: a rate of 1.0005 is left out and reads back as exactly 1.
        if (std::fabs(e.clipPitchRate - 1.0f) > 0.001f) JsonWriteFloat(w, "clipPitchRate", e.clipPitchRate);
        if (e.clipReverse) JsonWriteBool(w, "clipReverse", true);
    }
    if (e.folder[0]) WriteStringMember(w, "folder", FixedText(e.folder));
    if (e.libFilter[0])
        WriteStringMember(w, "libFilter", FixedText(e.libFilter));
    if (e.presetName[0])
        WriteStringMember(w, "presetName", FixedText(e.presetName));
    JsonWriteCurve(w, "weight", e.weight);
    JsonWriteCurve(w, "intensity", e.intensity);
    if (e.hasTraceGain) {
        JsonWriteBool(w, "hasTraceGain", true);
        JsonWriteCurve(w, "traceGain", e.traceGain);
    }
    if (!e.bounceSource.empty()) {
        JsonWriteKey(w, "bounceSource");
        JsonBeginArray(w);
        for (const Event& source : e.bounceSource) {
            // Opened here but closed by the nested call, whose last step is JsonEndObject; closing
            // it again would unbalance the output.
            JsonBeginObject(w);
            WriteEventJson(w, source, mode, table);
        }
        JsonEndArray(w);
    }
    JsonEndObject(w);
}
