/*
 * Turns layers, their further Alloy sources and lists of file references into JSON and back.
 * Reading gathers a layer's member values in one pass and then bounds each by its own default and
 * range, with procMode deciding whether fill chunks or Alloy members are looked at. Writing
 * mirrors this and leaves out many members that hold their default, so the defaults on both sides
 * have to agree. Paths pass through PathForReading and PathForWriting.
 */
#include "model/layer_json.h"

#include <cmath>
#include <iterator>
#include <string_view>

#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "model/layer.h"

//-----------------------------------------------------------------------------
// Curves and gain arrays
//-----------------------------------------------------------------------------

void ReadJsonCurve(const JsonValue& value, float (&out)[256])
{
    if (value.kind != JsonKind::Array) {
        for (float& v : out) v = 0.5f;
        return;
    }
    const size_t n = value.items.size() < 256 ? value.items.size() : 256;
    // Starting at 0.5 makes an empty array give the same flat curve as a value that is no array.
    float last = 0.5f;
    for (size_t i = 0; i < n; i++) {
        last = JsonFiniteFloat(value.items[i], 0.5f);
        out[i] = last;
    }
    for (size_t i = n; i < 256; i++) out[i] = last;
}

static float Clamp01OrZero(float v)
{
    // NaN needs its own test: both comparisons are false for it, so it would otherwise be returned
    // unchanged.
    if (std::isnan(v) || v < 0.0f) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// "intGain": a full array is taken point by point, a shorter one is stretched over 256 points.
static void ReadIntGain(const JsonValue& value, Layer& layer)
{
    const size_t n = value.items.size();
    if (value.kind != JsonKind::Array || n == 0) return;
    // Set only for a non-empty array; otherwise the layer keeps the flag and curve it came with.
    layer.hasIntGain = 1;
    auto element = [&](size_t i) -> float {
        if (i >= n || value.items[i].kind != JsonKind::Number) return 1.0f;
        return float(value.items[i].number);
    };
    if (n >= 256) {
        for (size_t i = 0; i < 256; i++) layer.intGain[i] = Clamp01OrZero(element(i));
        return;
    }
    // The last pair of neighbours starts at n - 2. With three elements, i = 255 gives p = 2 and k
    // = 2, which is pulled back to 1, so the fraction becomes 1 and the result is exactly element
    // 2. With a single element p stays 0, so the 1.0 that element(1) returns has no weight and the
    // curve is flat.
    const size_t lastPair = n >= 2 ? n - 2 : 0;
    for (int i = 0; i < 256; i++) {
        // Maps 0..255 onto 0..n-1: for the array [0, 1], i = 51 gives p = 0.2 and a gain of 0.2.
        const float p = float(i) / 255.0f * float(n - 1);
        size_t k = size_t(p);
        if (k > lastPair) k = lastPair;
        const float a = element(k);
        const float b = element(k + 1);
        layer.intGain[i] = Clamp01OrZero(a + (p - float(k)) * (b - a));
    }
}

// A gain array that counts only when it is at least `count` long.
static void ReadGainArray(const JsonValue& value, float* out, size_t count, float lo, float hi, float nanValue,
                          uint8_t& flag)
{
    // A shorter array is ignored as a whole, leaving values and flag untouched; elements past
    // count are not looked at.
    if (value.kind != JsonKind::Array || value.items.size() < count) return;
    flag = 1;
    for (size_t i = 0; i < count; i++) {
        const JsonValue& v = value.items[i];
        // An element that is no number becomes 1.0, which lies within the range of each caller.
        out[i] = v.kind == JsonKind::Number ? JsonClampedFloat(v, 1.0f, lo, hi, nanValue) : 1.0f;
    }
}

// A frame count of a fill chunk: truncated, 0..2^28.
static int32_t ChunkFrames(const JsonValue& value)
{
    if (value.kind != JsonKind::Number || std::isnan(value.number) || value.number <= 0) return 0;
    // The limit is tested on the double, because converting a value beyond the range of int32_t is
    // undefined. 12.9 gives 12 and 1e12 gives 268435456.
    const double t = std::trunc(value.number);
    return t >= 268435456.0 ? 268435456 : int32_t(t);
}

static void ReadFillChunks(const JsonValue& value, Layer& layer)
{
    if (value.kind != JsonKind::Array) return;
    layer.fillChunks.reserve(value.items.size());
    for (const JsonValue& item : value.items) {
        FillChunk chunk;
        chunk.s = ChunkFrames(JsonMember(item, "s"));
        chunk.l = ChunkFrames(JsonMember(item, "l"));
        const int32_t x = ChunkFrames(JsonMember(item, "x"));
        // Keeps the crossfade within the chunk: l = 100 with x = 150 is stored as x = 100. No
        // element is skipped, so there are as many new chunks as array elements.
        chunk.x = x > chunk.l ? chunk.l : x;
        layer.fillChunks.push_back(chunk);
    }
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

void ReadLayerSourceJson(const JsonValue& value, LayerSourceRef& source, const std::string* folder)
{
    if (value.kind != JsonKind::Object) return;
    source.filepath = PathForReading(JsonMember(value, "filepath").text.view(), folder);
    source.fileId = JsonMember(value, "fileId").text.str();
    source.offset = JsonLengthSeconds(JsonMember(value, "offset"), 0.0f);
    source.duration = JsonLengthSeconds(JsonMember(value, "duration"), 0.0f);
    source.name = JsonMember(value, "name").text.str();
    // Has to come after filepath is set, since the registry is asked with the resolved path. A
    // stored id is taken as it is, without a lookup.
    if (source.fileId.empty() && !source.filepath.empty())
        source.fileId = GetSoundAnalysis(GetFileRegistry(), source.filepath).id;
}

namespace {

// The members a layer is read from, in the order WriteLayerJson writes them ("uid", the project
// loader's, only so that it is passed over at once).
enum LayerKey {
    kUid, kName, kFilepath, kFileId, kSourceOffset, kSourceDuration, kStartTime, kDuration, kWeight, kEventIdx, kTrack,
    kGroup, kGroupTrack, kProcMode, kFadeIn, kFadeOut, kAudioSyncOffset, kXfadeOut, kPackRow, kFmt, kSrcFmt,
    kStereo, kMuted, kFoldPin, kFoldTarget, kFillLoop, kLayerGain, kUserVolume, kNormGain, kPitchShift,
    kPitchVarShift, kDeconOffset, kSrcW, kSupport, kIntGain, kFillGain, kDeconGain, kEqGains, kFillChunks,
    kAlloyMorph, kAlloyAlgo, kAlloyMid, kAlloyHigh, kAlloyEnv, kLayerKeyCount
};
// Runs parallel to LayerKey: the name at position i belongs to the key with value i, as kName is 1
// and finds "name". A new member has to be inserted at the same place in both.
constexpr std::string_view kLayerKeys[] = {
    "uid", "name", "filepath", "fileId", "sourceOffset", "sourceDuration", "startTime", "duration", "weight", "eventIdx",
    "track", "group", "groupTrack", "procMode", "fadeIn", "fadeOut", "audioSyncOffset", "xfadeOut", "packRow",
    "fmt", "srcFmt", "stereo", "muted", "foldPin", "foldTarget", "fillLoop", "layerGain", "userVolume", "normGain",
    "pitchShift", "pitchVarShift", "deconOffset", "srcW", "support", "intGain", "fillGain", "deconGain", "eqGains",
    "fillChunks", "alloyMorph", "alloyAlgo", "alloyMid", "alloyHigh", "alloyEnv"};
// Compares only the number of entries. Two swapped names would still compile and send values to
// the wrong fields.
static_assert(std::size(kLayerKeys) == kLayerKeyCount, "one name per key");

}  // namespace

void ReadLayerJson(Layer& l, const JsonValue& object, const std::string* folder)
{
    // Each member found once, in one pass: a project holds tens of thousands of layers.
    const JsonValue* found[kLayerKeyCount];
    // The lambda below dereferences the entries without a null test, so this call has to leave a
    // valid pointer for absent members too.
    JsonMembersByKey(object, kLayerKeys, kLayerKeyCount, found);
    auto m = [&found](LayerKey key) -> const JsonValue& { return *found[key]; };

    l.name = m(kName).text.str();
    l.filepath = PathForReading(m(kFilepath).text.view(), folder);
    l.fileId = m(kFileId).text.str();
    l.sourceOffset = JsonLengthSeconds(m(kSourceOffset), 0.0f);
    l.sourceDuration = JsonLengthSeconds(m(kSourceDuration), 0.0f);
    l.startTime = JsonTimeSeconds(m(kStartTime), 0.0f);
    l.duration = JsonLengthSeconds(m(kDuration), 0.0f);
    l.weight = JsonFiniteFloat(m(kWeight), 0.0f);
    l.eventIdx = JsonAsInt(m(kEventIdx), 0);
    l.track = JsonAsInt(m(kTrack), 0);
    l.group = JsonAsInt(m(kGroup), 0);
    l.groupTrack = JsonAsInt(m(kGroupTrack), 0);
    // Must be set before the end of this function, where it selects between fill chunks and Alloy
    // members.
    l.procMode = JsonClampedInt(m(kProcMode), 0, 0, 3);
    l.fadeIn = JsonLengthSeconds(m(kFadeIn), 0.01f);
    l.fadeOut = JsonLengthSeconds(m(kFadeOut), 0.05f);
    l.audioSyncOffset = JsonTimeSeconds(m(kAudioSyncOffset), 0.0f);
    l.xfadeOut = JsonAsBool(m(kXfadeOut), false);
    // Bounded before the cast, because a larger number could change its value when narrowed to 16
    // bits: 5000 becomes 1023, and anything below -1 becomes -1.
    l.packRow = int16_t(JsonClampedInt(m(kPackRow), -1, -1, 1023));
    const JsonValue& fmt = m(kFmt);
    const int32_t fmtValue = JsonAsInt(fmt, -1);
    // A usable fmt wins, with values above 3 taken as 3. If it is absent, negative or no number,
    // the "stereo" flag decides between 1 and 0.
    if (fmt.kind == JsonKind::Number && fmtValue >= 0)
        l.fmt = fmtValue > 3 ? 3 : fmtValue;
    else
        l.fmt = JsonAsBool(m(kStereo), false) ? 1 : 0;
    const int32_t srcFmt = JsonAsInt(m(kSrcFmt), -1);
    // Unlike fmt, a value out of range is dropped rather than clamped: 5 becomes -1, not 3.
    l.srcFmt = srcFmt >= 0 && srcFmt <= 3 ? srcFmt : -1;
    l.muted = JsonAsBool(m(kMuted), false);
    l.foldPin = uint8_t(JsonClampedInt(m(kFoldPin), 0, 0, 2));
    l.foldTarget = JsonAsInt(m(kFoldTarget), -1);
    l.fillLoop = JsonAsBool(m(kFillLoop), false);
    l.layerGain = JsonFiniteFloat(m(kLayerGain), 1.0f);
    // In the clamped float reads the last argument, the value for NaN, equals the lower bound: 0
    // for userVolume, 0.001 for normGain and -24 for both pitch shifts.
    l.userVolume = JsonClampedFloat(m(kUserVolume), 1.0f, 0.0f, 2.0f, 0.0f);
    l.normGain = JsonClampedFloat(m(kNormGain), 1.0f, 0.001f, 8.0f, 0.001f);
    l.pitchShift = JsonClampedFloat(m(kPitchShift), 0.0f, -24.0f, 24.0f, -24.0f);
    l.pitchVarShift = JsonClampedFloat(m(kPitchVarShift), 0.0f, -24.0f, 24.0f, -24.0f);
    l.deconOffset = JsonTimeSeconds(m(kDeconOffset), 0.0f);
    l.srcW = JsonFiniteFloat(m(kSrcW), -1.0f);
    l.support = JsonAsBool(m(kSupport), false);
    // The array readers set their flags but do not clear them, and ReadFillChunks appends. On a
    // layer that was already in use, old curves would remain and old chunks would stay in front of
    // the new ones.
    ReadIntGain(m(kIntGain), l);
    ReadGainArray(m(kFillGain), l.fillGain, 128, 0.0f, 2.8f, 0.0f, l.hasFillGain);
    ReadGainArray(m(kDeconGain), l.deconGain, 32, 0.0f, 1.0f, 0.0f, l.hasDeconGain);
    ReadGainArray(m(kEqGains), l.eqGains, 5, 0.1f, 1.0f, 0.1f, l.hasEqGains);
    if (l.procMode == 1) ReadFillChunks(m(kFillChunks), l);
    // For other modes the Alloy fields keep what the constructor gave them, even if the object has
    // such members.
    if (l.procMode == 3) {
        l.alloyMorph = JsonFiniteFloat(m(kAlloyMorph), 1.0f);
        // The default here is 3, whereas a newly constructed layer starts with 2.
        l.alloyAlgo = JsonClampedInt(m(kAlloyAlgo), 3, 0, 3);
        ReadLayerSourceJson(m(kAlloyMid), l.alloyMid, folder);
        ReadLayerSourceJson(m(kAlloyHigh), l.alloyHigh, folder);
        ReadLayerSourceJson(m(kAlloyEnv), l.alloyEnv, folder);
    }
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

static void WriteStringMember(JsonWriter& w, const char* key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

static void WriteFloatArray(JsonWriter& w, const char* key, const float* values, size_t count)
{
    // ReadGainArray rejects arrays shorter than its own count, so the counts passed for fillGain,
    // deconGain and eqGains must not fall below 128, 32 and 5.
    JsonWriteKey(w, key);
    JsonBeginArray(w);
    for (size_t i = 0; i < count; i++) JsonWriteFloatElement(w, values[i]);
    JsonEndArray(w);
}

void WriteLayerSourceJson(JsonWriter& w, const char* key, const LayerSourceRef& source, EventPathMode mode,
                          const PathRemapTable* table)
{
    // The object is written even for an absent source; its empty filepath is what marks the source
    // as absent after reading.
    JsonWriteKey(w, key);
    JsonBeginObject(w);
    WriteStringMember(w, "filepath", PathForWriting(source.filepath, mode, table));
    if (!source.fileId.empty()) WriteStringMember(w, "fileId", source.fileId);
    JsonWriteFloat(w, "offset", source.offset);
    JsonWriteFloat(w, "duration", source.duration);
    WriteStringMember(w, "name", source.name);
    JsonEndObject(w);
}

// Members missing from this list, among them candidates, densityGain and clearanceGain, come out
// of ReadLayerJson with their constructor values. A new member needs a line here as well as a key
// and a line in the reader.
void WriteLayerJson(JsonWriter& w, const Layer& l, EventPathMode mode, const PathRemapTable* table, bool withUid)
{
    if (withUid) JsonWriteInt(w, "uid", l.uid);
    WriteStringMember(w, "name", l.name);
    WriteStringMember(w, "filepath", PathForWriting(l.filepath, mode, table));
    if (!l.fileId.empty()) WriteStringMember(w, "fileId", l.fileId);
    JsonWriteFloat(w, "sourceOffset", l.sourceOffset);
    JsonWriteFloat(w, "sourceDuration", l.sourceDuration);
    JsonWriteFloat(w, "startTime", l.startTime);
    JsonWriteFloat(w, "duration", l.duration);
    JsonWriteFloat(w, "weight", l.weight);
    JsonWriteInt(w, "eventIdx", l.eventIdx);
    JsonWriteInt(w, "track", l.track);
    JsonWriteInt(w, "group", l.group);
    JsonWriteInt(w, "groupTrack", l.groupTrack);
    JsonWriteInt(w, "procMode", l.procMode);
    JsonWriteFloat(w, "fadeIn", l.fadeIn);
    JsonWriteFloat(w, "fadeOut", l.fadeOut);
    JsonWriteFloat(w, "audioSyncOffset", l.audioSyncOffset);
    // From here on, members that are left out rely on the reader's default to restore them.
    if (l.xfadeOut) JsonWriteBool(w, "xfadeOut", true);
    // Row 0 is a real pinned row, hence the test for >= 0 rather than for non-zero.
    if (l.packRow >= 0) JsonWriteInt(w, "packRow", l.packRow);
    JsonWriteInt(w, "fmt", l.fmt);
    // A srcFmt equal to fmt is left out and therefore reads back as -1.
    if (l.srcFmt >= 0 && l.srcFmt != l.fmt) JsonWriteInt(w, "srcFmt", l.srcFmt);
    // True for 5.1 and 7.1 too. ReadLayerJson uses it only without a usable fmt, and then such a
    // layer would become stereo.
    JsonWriteBool(w, "stereo", l.fmt != 0);
    JsonWriteBool(w, "muted", l.muted != 0);
    if (l.foldPin != 0) JsonWriteInt(w, "foldPin", l.foldPin);
    if (l.foldTarget >= 0) JsonWriteInt(w, "foldTarget", l.foldTarget);
    if (l.fillLoop) JsonWriteBool(w, "fillLoop", true);
    JsonWriteFloat(w, "layerGain", l.layerGain);
    // Small deviations are lost on purpose of the thresholds: a userVolume of 1.0005 is left out
    // and reads back as 1. The threshold of deconOffset is ten times finer, so 0.0005 is kept
    // there.
    if (std::fabs(l.userVolume - 1.0f) > 0.001f) JsonWriteFloat(w, "userVolume", l.userVolume);
    if (std::fabs(l.normGain - 1.0f) > 0.001f) JsonWriteFloat(w, "normGain", l.normGain);
    if (std::fabs(l.pitchShift) > 0.001f) JsonWriteFloat(w, "pitchShift", l.pitchShift);
    if (std::fabs(l.pitchVarShift) > 0.001f) JsonWriteFloat(w, "pitchVarShift", l.pitchVarShift);
    if (std::fabs(l.deconOffset) > 0.0001f) JsonWriteFloat(w, "deconOffset", l.deconOffset);
    if (l.srcW >= 0.0f) JsonWriteFloat(w, "srcW", l.srcW);
    if (l.support) JsonWriteBool(w, "support", true);
    // All 256 points are written, so ReadIntGain takes them one by one without stretching.
    if (l.hasIntGain) WriteFloatArray(w, "intGain", l.intGain, 256);
    if (l.hasFillGain) WriteFloatArray(w, "fillGain", l.fillGain, 128);
    if (l.hasDeconGain) WriteFloatArray(w, "deconGain", l.deconGain, 32);
    if (l.hasEqGains) WriteFloatArray(w, "eqGains", l.eqGains, 5);
    // Same condition on procMode as in the reader; chunks still held by a layer in another mode
    // are not written.
    if (l.procMode == 1 && !l.fillChunks.empty()) {
        JsonWriteKey(w, "fillChunks");
        JsonBeginArray(w);
        for (const FillChunk& c : l.fillChunks) {
            JsonBeginObject(w);
            JsonWriteInt(w, "s", c.s);
            JsonWriteInt(w, "l", c.l);
            JsonWriteInt(w, "x", c.x);
            JsonEndObject(w);
        }
        JsonEndArray(w);
    }
    if (l.procMode == 3) {
        JsonWriteFloat(w, "alloyMorph", l.alloyMorph);
        JsonWriteInt(w, "alloyAlgo", l.alloyAlgo);
        WriteLayerSourceJson(w, "alloyMid", l.alloyMid, mode, table);
        WriteLayerSourceJson(w, "alloyHigh", l.alloyHigh, mode, table);
        WriteLayerSourceJson(w, "alloyEnv", l.alloyEnv, mode, table);
    }
}

void WriteFileRefsJson(JsonWriter& w, const char* key, const std::set<std::string>& ids, EventPathMode mode,
                       const PathRemapTable* table)
{
    if (ids.empty()) return;
    FileRegistry& registry = GetFileRegistry();
    JsonWriteKey(w, key);
    JsonBeginArray(w);
    // The set iterates in ascending order, so equal sets give their references in the same order.
    for (const std::string& id : ids) {
        FileRef ref;
        const bool known = FindRegisteredFile(registry, id, ref);
        JsonBeginObject(w);
        WriteStringMember(w, "id", id);
        // A fingerprint or size of 0 counts as not known and is left out. Both go out as text,
        // since many JSON readers hold numbers as doubles, which are exact only up to 53 bits.
        if (known && ref.fingerprint != 0) WriteStringMember(w, "hash", HexU64(ref.fingerprint));
        if (known && ref.size != 0) WriteStringMember(w, "size", std::to_string(ref.size));
        // An id the registry does not know keeps its entry, with an empty path, so it is not lost
        // from the list.
        WriteStringMember(w, "path", known ? PathForWriting(ref.location, mode, table) : std::string());
        JsonEndObject(w);
    }
    JsonEndArray(w);
}
