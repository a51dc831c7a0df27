/*
 * Writes and reads the JSON parts that recipes and chain events have in common. On writing, stored
 * paths are reduced to file names, and ids with registered fingerprints and sizes go along to
 * identify the files. On reading, those ids are registered first and the paths resolved
 * afterwards, an order both the Clip and the pinned-file reader keep. Numbers are brought into
 * range before they are narrowed. Writer and reader share the file registry as their only global
 * state.
 */
#include "presets/preset_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <functional>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/json_fields.h"
#include "model/layer_json.h"
#include "presets/event_preset.h"

namespace {

// The registered fingerprint and size of an id; zeros when the registry does not know it.
FileRef RegisteredRef(const std::string& id)
{
    FileRef ref;
    // Returns a new FileRef on failure, so nothing a failed lookup may have left in ref gets out.
    if (id.empty() || !FindRegisteredFile(GetFileRegistry(), id, ref)) return FileRef{};
    return ref;
}

// Asks item for each index in order, so callers can format values on the fly without building a
// second vector. The depth raised here is closed by JsonEndArray.
void WriteStringArrayOf(JsonWriter& w, std::string_view key, size_t count,
                        const std::function<std::string(size_t)>& item)
{
    JsonWriteKey(w, key);
    w.out.push_back('[');
    w.depth++;
    w.needComma = false;
    for (size_t i = 0; i < count; i++) JsonWriteStringElement(w, item(i));
    JsonEndArray(w);
}

// Only opens the array: the caller writes the elements and must finish with JsonEndArray.
void BeginInlineArray(JsonWriter& w, std::string_view key)
{
    JsonWriteKey(w, key);
    w.out.push_back('[');
    w.depth++;
    w.needComma = false;
}

// Skips leading blanks and stops at the first character that isn't a digit: " 1234 b" gives 1234,
// while "-5" and empty text give 0. Sizes are stored as text because a double holds whole numbers
// exactly only up to 2^53.
uint64_t ParseDecimalU64(std::string_view text)
{
    uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + uint64_t(text[i] - '0');
        any = true;
    }
    return any ? value : 0;
}

// A missing or wrongly typed entry gives 0, the same value the writer puts down for an id the
// registry doesn't know.
uint64_t HashAt(const JsonValue& array, size_t i)
{
    const JsonValue& v = JsonArrayAt(array, int32_t(i));
    return v.kind == JsonKind::String ? ParseHexU64(v.text.view()) : 0;
}

uint64_t SizeAt(const JsonValue& array, size_t i)
{
    const JsonValue& v = JsonArrayAt(array, int32_t(i));
    return v.kind == JsonKind::String ? ParseDecimalU64(v.text.view()) : 0;
}

float BedWeight(const JsonValue& v)
{
    if (v.kind != JsonKind::Number) return -1.0f;
    const double d = v.number;
    if (std::isnan(d)) return 0.0f;
    // Exactly 0.5 is read as not set, like a negative weight. So 0.3 stays 0.3, 0.5 becomes -1 and
    // 1.7 becomes 1.
    if (d < 0.0 || d == 0.5) return -1.0f;
    return float(std::min(d, 1.0));
}

}  // namespace

void PresetWriteString(JsonWriter& w, std::string_view key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

void PresetWriteStringArray(JsonWriter& w, std::string_view key, const std::vector<std::string>& items)
{
    WriteStringArrayOf(w, key, items.size(), [&](size_t i) { return items[i]; });
}

void PresetWriteClipBlock(JsonWriter& w, const EventPreset& p, bool withClipWeight)
{
    if (p.shape != 5 || p.pinnedFile[0] == 0) return;
    // The folder is left out on purpose of the format: only the file name is stored, and the id
    // written next is what ties it to a file.
    PresetWriteString(w, "pinnedFile", FileNameOf(std::string(FixedText(p.pinnedFile))));
    if (!p.pinnedFileId.empty()) {
        PresetWriteString(w, "pinnedFileId", p.pinnedFileId);
        const FileRef ref = RegisteredRef(p.pinnedFileId);
        // An id unknown to the registry is written without hash and size. PresetReadClipFile then
        // sees no hash key and skips the registration.
        if (ref.fingerprint != 0) {
            PresetWriteString(w, "pinnedFileHash", HexU64(ref.fingerprint));
            PresetWriteString(w, "pinnedFileSize", std::to_string(ref.size));
        }
    }
    JsonWriteFloat(w, "clipSourceOffset", p.clipSourceOffset);
    JsonWriteFloat(w, "clipSourceDuration", p.clipSourceDuration);
    JsonWriteFloat(w, "clipFadeIn", p.clipFadeIn);
    JsonWriteFloat(w, "clipFadeOut", p.clipFadeOut);
    // Values the reader would assume anyway are left out: a rate of 1.0005 isn't written, 1.01 is.
    // The same goes for a reverse flag that is off.
    if (std::fabs(p.clipPitchRate - 1.0f) > 0.001f) JsonWriteFloat(w, "clipPitchRate", p.clipPitchRate);
    if (p.clipReverse) JsonWriteBool(w, "clipReverse", true);
    if (withClipWeight && p.clipWeight >= 0.0f) JsonWriteFloat(w, "clipWeight", p.clipWeight);
}

void PresetWritePinnedBlock(JsonWriter& w, const EventPreset& p, bool idsAlways)
{
    WriteStringArrayOf(w, "pinnedFiles", p.pinnedFiles.size(), [&](size_t i) { return FileNameOf(p.pinnedFiles[i]); });
    if (!p.pinnedFileIds.empty() || idsAlways) {
        std::vector<FileRef> refs;
        // Looked up once per id for both arrays below. Unknown ids are kept as zeros here, unlike
        // in the Clip block, since dropping one would shift the later entries away from their
        // files.
        for (const std::string& id : p.pinnedFileIds) refs.push_back(RegisteredRef(id));
        PresetWriteStringArray(w, "pinnedFileIds", p.pinnedFileIds);
        WriteStringArrayOf(w, "pinnedFileHashes", refs.size(), [&](size_t i) { return HexU64(refs[i].fingerprint); });
        WriteStringArrayOf(w, "pinnedFileSizes", refs.size(), [&](size_t i) { return std::to_string(refs[i].size); });
    }
    // Loop flags and weights don't depend on ids; each array is written whenever it has entries.
    if (!p.bedLayerLoop.empty()) {
        BeginInlineArray(w, "bedLayerLoop");
        for (uint8_t loop : p.bedLayerLoop) JsonWriteIntElement(w, loop ? 1 : 0);
        JsonEndArray(w);
    }
    if (!p.bedLayerWeight.empty()) {
        BeginInlineArray(w, "bedLayerWeight");
        for (float weight : p.bedLayerWeight) JsonWriteFloatElement(w, weight);
        JsonEndArray(w);
    }
}

void PresetWriteCurves(JsonWriter& w, const EventPreset& p)
{
    JsonWriteCurve(w, "weight", std::span<const float, 256>(p.weight));
    JsonWriteCurve(w, "intensity", std::span<const float, 256>(p.intensity));
}

int64_t PresetIntPart(const JsonValue& value, int64_t def)
{
    if (value.kind != JsonKind::Number) return def;
    const double d = value.number;
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d)) return 0;
    // 9.0e15 lies just under 2^53, so the limit is exact as a double and fits easily in 64 bits.
    // Within it the fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9.0e15) return int64_t(9.0e15);
    if (d <= -9.0e15) return -int64_t(9.0e15);
    return int64_t(std::trunc(d));
}

int32_t PresetFileVersion(const JsonValue& root)
{
    const JsonValue& formatVersion = JsonMember(root, "formatVersion");
    // A "formatVersion" of the wrong kind counts as missing, so "version" still gets its turn.
    const JsonValue& version = formatVersion.kind == JsonKind::Number ? formatVersion : JsonMember(root, "version");
    return int32_t(std::clamp<int64_t>(PresetIntPart(version, 0), INT32_MIN, INT32_MAX));
}

int32_t PresetReadShape(const JsonValue& value)
{
    if (value.kind != JsonKind::Number) return 1;
    const int64_t shape = PresetIntPart(value, 1);
    // The check works on the integer part: 5.9 gives 5, while 4.2 and 7 give 0.
    return shape >= 0 && shape <= 6 && shape != 4 ? int32_t(shape) : 0;
}

int8_t PresetReadFmtOverride(const JsonValue& object)
{
    const JsonValue& fmt = JsonMember(object, "fmtOverride");
    // A numeric "fmtOverride" wins even when "stereo" is present as well. Clamping before the cast
    // keeps 300 from wrapping in 8 bits; it becomes 1.
    if (fmt.kind == JsonKind::Number) return int8_t(std::clamp<int64_t>(PresetIntPart(fmt, -1), -1, 1));
    const JsonValue& stereo = JsonMember(object, "stereo");
    return stereo.kind == JsonKind::Bool && stereo.boolean ? 1 : -1;
}

// Each numeric field is assigned whether or not its key is there, so values p held before the call
// don't survive. Name, sync offset, files and curves are left to other code.
void PresetReadCommonFields(const JsonValue& o, EventPreset& p)
{
    auto member = [&](const char* key) -> const JsonValue& { return JsonMember(o, key); };
    JsonCopyText(p.keywords, member("keywords"));
    p.shape = PresetReadShape(member("shape"));
    p.intensityMode = int32_t(std::clamp<int64_t>(PresetIntPart(member("intensityMode"), 0), 0, 2));
    p.duration = JsonFiniteFloat(member("duration"), 2.0f);
    p.spread = JsonFiniteFloat(member("spread"), 0.3f);
    p.weightCenter = JsonFiniteFloat(member("weightCenter"), 0.5f);
    p.intensityScale = JsonFiniteFloat(member("intensityScale"), 1.0f);
    p.weightOffset = JsonFiniteFloat(member("weightOffset"), 0.0f);
    // This fallback differs from the 1.0 a new EventPreset starts with, so a file without the key
    // gives 0.35.
    p.alloyMorph = JsonFiniteFloat(member("alloyMorph"), 0.35f);
    p.pitchVariation = JsonClampedFloat(member("pitchVariation"), 0.0f, 0.0f, 1.0f, 0.0f);
    p.reverbSend = JsonFiniteFloat(member("reverbSend"), -1.0f);
    p.gain = JsonFiniteFloat(member("gain"), 1.0f);
    p.fillLayers = int32_t(std::clamp<int64_t>(PresetIntPart(member("fillLayers"), 0), 0, 24));
    p.groupOverride = int32_t(std::clamp<int64_t>(PresetIntPart(member("groupOverride"), -1), INT32_MIN, INT32_MAX));
    p.fmtOverride = PresetReadFmtOverride(o);
}

bool PresetPathHasRoot(std::string_view path)
{
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    // Setting bit 0x20 folds ASCII capitals to small letters, so 'C' and 'c' pass alike. The
    // length test comes first to protect the indexing. "C:rain.wav" has no slash after the colon
    // and doesn't count as rooted.
    return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
}

void PresetReadClipFile(const JsonValue& object, EventPreset& p, bool deriveIds, bool* folders)
{
    JsonCopyText(p.pinnedFile, JsonMember(object, "pinnedFile"));
    // A copy of the stored path, taken after it was cut to the field. The root test, id lookup and
    // registration below all use this text, not the resolved one.
    const std::string file(FixedText(p.pinnedFile));
    if (folders && PresetPathHasRoot(file)) *folders = true;
    p.pinnedFileId = JsonMember(object, "pinnedFileId").text.str();
    FileRegistry& registry = GetFileRegistry();
    if (p.pinnedFileId.empty() && !file.empty() && deriveIds) p.pinnedFileId = GetSoundAnalysis(registry, file).id;
    const JsonValue& hash = JsonMember(object, "pinnedFileHash");
    // Comparing addresses asks whether the key exists at all, not what kind it has. A hash that
    // isn't a string still registers the id, with fingerprint 0.
    if (!p.pinnedFileId.empty() && &hash != &JsonSharedNull()) {
        FileRef ref;
        ref.id = p.pinnedFileId;
        ref.location = file;
        ref.fingerprint = hash.kind == JsonKind::String ? ParseHexU64(hash.text.view()) : 0;
        const JsonValue& size = JsonMember(object, "pinnedFileSize");
        ref.size = size.kind == JsonKind::String ? ParseDecimalU64(size.text.view()) : 0;
        RegisterFile(registry, ref);
    }
    // Must stay after the registration, so that the id from this file is already known when the
    // path is resolved.
    ResolveFixedFieldReference(p.pinnedFile, sizeof p.pinnedFile, p.pinnedFileId);
}

void PresetReadClipRegion(const JsonValue& object, EventPreset& p, bool withLegacy)
{
    auto number = [&](const char* key, const char* legacy, float def) {
        const JsonValue& v = JsonMember(object, key);
        // The legacy key is asked only when the current one isn't a number, so a file holding both
        // uses the current value. Pitch rate and reverse have no legacy key.
        if (v.kind == JsonKind::Number || !withLegacy) return JsonFiniteFloat(v, def);
        return JsonFiniteFloat(JsonMember(object, legacy), def);
    };
    p.clipSourceOffset = number("clipSourceOffset", "placeSourceOffset", 0.0f);
    p.clipSourceDuration = number("clipSourceDuration", "placeSourceDuration", 0.0f);
    p.clipFadeIn = number("clipFadeIn", "placeFadeIn", -1.0f);
    p.clipFadeOut = number("clipFadeOut", "placeFadeOut", -1.0f);
    p.clipPitchRate = JsonFiniteFloat(JsonMember(object, "clipPitchRate"), 1.0f);
    p.clipReverse = JsonAsBool(JsonMember(object, "clipReverse"), false) ? 1 : 0;
}

void PresetReadPinnedFiles(const JsonValue& object, EventPreset& p, bool deriveIds, bool* folders)
{
    const JsonValue& files = JsonMember(object, "pinnedFiles");
    const JsonValue& ids = JsonMember(object, "pinnedFileIds");
    const JsonValue& hashes = JsonMember(object, "pinnedFileHashes");
    const JsonValue& sizes = JsonMember(object, "pinnedFileSizes");
    const JsonValue& loops = JsonMember(object, "bedLayerLoop");
    const JsonValue& weights = JsonMember(object, "bedLayerWeight");
    const int32_t idCount = JsonArraySize(ids);
    const int32_t loopCount = JsonArraySize(loops);
    const int32_t weightCount = JsonArraySize(weights);

    // With files a, "", b and ids 1, 2, 3 the positions are 0 and 2, so b gets id 3. All companion
    // arrays must be read through positions, not through k.
    std::vector<int32_t> positions;  // each kept file's position in the file's arrays
    for (int32_t i = 0; i < JsonArraySize(files); i++) {
        const JsonValue& f = JsonArrayAt(files, i);
        if (f.kind != JsonKind::String || f.text.empty()) continue;
        p.pinnedFiles.push_back(f.text.str());
        positions.push_back(i);
    }
    const size_t n = p.pinnedFiles.size();
    // Sized to the files even when ids are missing, which keeps the two vectors parallel as
    // EventPreset requires.
    p.pinnedFileIds.assign(n, std::string());
    for (size_t k = 0; k < n; k++)
        if (positions[k] < idCount) p.pinnedFileIds[k] = JsonArrayAt(ids, positions[k]).text.str();

    FileRegistry& registry = GetFileRegistry();
    if (deriveIds)
        for (size_t k = 0; k < n; k++) {
            if (!p.pinnedFileIds[k].empty()) continue;
            uint64_t fingerprint = 0, size = 0;
            // A file whose fingerprint can't be taken keeps its empty id and is passed over by the
            // registration below.
            if (FileFingerprint(p.pinnedFiles[k], &fingerprint, &size))
                p.pinnedFileIds[k] = LookupSoundAnalysis(registry, p.pinnedFiles[k], fingerprint, size).id;
        }
    for (size_t k = 0; k < n; k++) {
        if (p.pinnedFileIds[k].empty()) continue;
        FileRef ref;
        ref.id = p.pinnedFileIds[k];
        ref.location = p.pinnedFiles[k];
        // Hash and size come from the JSON, with 0 for missing ones. Unlike the Clip reader, this
        // registers each non-empty id even when no hash is stored.
        ref.fingerprint = HashAt(hashes, size_t(positions[k]));
        ref.size = SizeAt(sizes, size_t(positions[k]));
        RegisterFile(registry, ref);
    }
    for (size_t k = 0; k < n; k++) {
        // Tested on the stored path, before the next line may replace it with the resolved one.
        if (folders && PresetPathHasRoot(p.pinnedFiles[k])) *folders = true;
        ResolveFileReference(p.pinnedFiles[k], p.pinnedFileIds[k]);
    }
    // Positions rise, so stopping at the first one past the array leaves a prefix that still lines
    // up with pinnedFiles. Two flags with positions 0 and 2 give one flag; the vector may be
    // shorter than the file list.
    for (size_t k = 0; k < n && positions[k] < loopCount; k++)
        p.bedLayerLoop.push_back(JsonNumberFlag(JsonArrayAt(loops, positions[k])) ? 1 : 0);
    for (size_t k = 0; k < n && positions[k] < weightCount; k++)
        p.bedLayerWeight.push_back(BedWeight(JsonArrayAt(weights, positions[k])));
}

// These are the keys PresetWriteCurves uses, so a change to one side needs the same change on the
// other.
void PresetReadCurves(const JsonValue& object, EventPreset& p)
{
    ReadJsonCurve(JsonMember(object, "weight"), p.weight);
    ReadJsonCurve(JsonMember(object, "intensity"), p.intensity);
}
