#include "model/project_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/timecode.h"
#include "model/auto_save.h"
#include "model/collect_audio.h"
#include "model/file_registry.h"
#include "model/event_json.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "model/layer_json.h"
#include "model/path_remap.h"
#include "model/project.h"
#include "model/project_field_kinds.h"
#include "model/project_file.h"
#include "model/project_settings.h"
#include "model/selection.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Structure check
//-----------------------------------------------------------------------------

namespace {

// What the structure check looks at outside strings; everything else is skipped in one run.
enum : uint8_t { kPlain = 0, kQuote, kOpen, kClose, kSpace, kComma };

struct ByteKinds {
    uint8_t kind[256] = {};
    ByteKinds()
    {
        kind[uint8_t('"')] = kQuote;
        kind[uint8_t('{')] = kind[uint8_t('[')] = kOpen;
        kind[uint8_t('}')] = kind[uint8_t(']')] = kClose;
    }
};

}  // namespace

// From just past an opening quote to the closing quote (a backslash skips the next byte); end
// when the text ends first.
static const uint8_t* SkipToClosingQuote(const uint8_t* p, const uint8_t* end)
{
    for (;;) {
        // Keys are short: a few bytes one by one before taking sixteen at a time.
        const uint8_t* const near = end - p > 8 ? p + 8 : end;
        while (p < near && *p != '"' && *p != '\\') p++;
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the next quote or backslash: paths and names are long.
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        if (p == near) {
            for (; end - p >= 16; p += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
                if (mask) {
                    p += __builtin_ctz(unsigned(mask));
                    break;
                }
            }
        }
#endif
        while (p < end && *p != '"' && *p != '\\') p++;
        if (p >= end || *p == '"') return p;
        p += end - p >= 2 ? 2 : 1;  // a backslash as the last byte ends the text
    }
}

// The first quote or bracket from p on; end when there is none. Inside the lists of a record
// (curves of hundreds of numbers) nothing else matters, and that text is passed over sixteen
// bytes at a time.
static const uint8_t* NextQuoteOrBracket(const uint8_t* p, const uint8_t* end, const ByteKinds& kinds)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i folded = _mm_or_si128(v, fold);  // '[' and ']' fold onto '{' and '}', and only they
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                         _mm_cmpeq_epi8(v, quote));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
    }
#endif
    while (p < end && (kinds.kind[*p] == kPlain || *p == ',')) p++;
    return p;
}

// The bracket structure alone: says where a file was cut short or its brackets broken.
static bool DiagnoseProjectBrackets(std::string_view text, std::string* reason)
{
    auto fail = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    static const char* const kTruncated = "ends before the project is complete (truncated)";
    static const ByteKinds kinds;
    if (text.empty()) return fail(kTruncated);
    if (std::memchr(text.data(), 0, text.size())) return fail("contains NUL bytes (damaged or partially written)");

    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();
    std::string stack;
    while (p < end) {
        while (p < end && kinds.kind[*p] == kPlain) p++;
        if (p == end) break;
        const uint8_t c = *p++;
        if (c == '"') {
            p = SkipToClosingQuote(p, end);
            if (p >= end) return fail("ends inside a string (truncated)");
            p++;
        }
        else if (c == '{' || c == '[') {
            stack.push_back(char(c));
        }
        else {
            if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return fail("mismatched brackets");
            stack.pop_back();
            if (stack.empty()) {
                // The outermost bracket has closed: only white space may follow.
                for (; p < end; p++)
                    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                        return fail("unexpected data after the end of the project");
                return true;
            }
        }
    }
    return fail(kTruncated);  // no bracket at all, or one still open
}

bool DiagnoseProjectDamage(std::string_view text, std::string* reason)
{
    // The reader reads past a syntax error and would open what came before it as the whole
    // project: any error refuses the file. Cut or unbalanced files keep their own reasons.
    const size_t error = JsonSyntaxErrorAt(text);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (error == std::string_view::npos && first != std::string_view::npos && (text[first] == '{' || text[first] == '[') &&
        !std::memchr(text.data(), 0, text.size()))
        return true;
    if (!DiagnoseProjectBrackets(text, reason)) return false;
    if (reason) {
        const std::string_view before = text.substr(0, std::min(error, text.size()));
        const size_t line = size_t(std::count(before.begin(), before.end(), '\n')) + 1;
        const size_t lineStart = before.find_last_of('\n');
        const size_t column = before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        *reason = "has a syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return false;
}

bool JsonHasMember(const JsonValue& object, std::string_view key)
{
    if (object.kind != JsonKind::Object) return false;
    for (const auto& member : object.members)
        if (member.first.view() == key) return true;
    return false;
}

std::string ResolveProjectRelativePath(const std::string& folder, const std::string& path)
{
    return PathForReading(path, &folder);
}

//-----------------------------------------------------------------------------
// The file
//-----------------------------------------------------------------------------

namespace {

// Event records a JSON event stands for: itself and the bounced events it keeps, at any depth.
size_t CountEventRecords(const JsonValue& item)
{
    size_t count = 1;
    for (const JsonValue& source : JsonMember(item, "bounceSource").items) count += CountEventRecords(source);
    return count;
}

}  // namespace

size_t ProjectRecordBytesInText(std::string_view text)
{
    // The structure check's byte kinds, with the comma that separates elements.
    static const ByteKinds kinds = [] {
        ByteKinds k;
        k.kind[uint8_t(',')] = kComma;
        return k;
    }();
    enum Kind : uint8_t { kOther, kRoot, kOptical, kEvents, kResults, kShapes, kTraceEvents };
    struct Frame {
        bool array;
        Kind kind;
        size_t commas;
        const uint8_t* open;
    };
    // The lists lie at most three levels down (root, optical, its events): deeper containers are
    // only counted, so that nesting costs no memory.
    std::vector<Frame> stack;
    size_t deeper = 0;
    std::string_view lastString;  // in an object: the key of the value that follows
    size_t counts[7] = {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();
    while (p < end) {
        if (deeper > 0) p = NextQuoteOrBracket(p, end, kinds);  // commas no longer count there
        else
            while (p < end && kinds.kind[*p] == kPlain) p++;
        if (p == end) break;
        const uint8_t c = *p++;
        if (c == '"') {
            const uint8_t* start = p;
            p = SkipToClosingQuote(p, end);
            lastString = std::string_view(reinterpret_cast<const char*>(start), size_t(p - start));
            if (p < end) p++;
        }
        else if (c == ',') {
            if (deeper == 0 && !stack.empty()) stack.back().commas++;
        }
        else if ((c == '{' || c == '[') && (deeper > 0 || stack.size() >= 3)) {
            deeper++;
        }
        else if (c == '{' || c == '[') {
            // The lists whose elements become records: members of the root, and the trace events
            // of its optical object.
            Kind kind = kOther;
            if (stack.empty()) kind = c == '{' ? kRoot : kOther;
            else if (!stack.back().array && stack.back().kind == kRoot) {
                if (c == '[' && lastString == "events") kind = kEvents;
                else if (c == '[' && lastString == "results") kind = kResults;
                else if (c == '[' && lastString == "userShapes") kind = kShapes;
                else if (c == '{' && lastString == "optical") kind = kOptical;
            }
            else if (!stack.back().array && stack.back().kind == kOptical && c == '[' && lastString == "events") {
                kind = kTraceEvents;
            }
            stack.push_back({c == '[', kind, 0, p});
        }
        else if (deeper > 0) {
            deeper--;
        }
        else if (!stack.empty()) {
            const Frame frame = stack.back();
            stack.pop_back();
            if (!frame.array || frame.kind == kOther) continue;
            bool content = frame.commas > 0;
            for (const uint8_t* q = frame.open; !content && q < p - 1; q++)
                content = *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n';
            counts[frame.kind] += content ? frame.commas + 1 : 0;
        }
    }
    return counts[kEvents] * sizeof(Event) + counts[kResults] * sizeof(Layer) + counts[kShapes] * sizeof(UserShape) +
           counts[kTraceEvents] * sizeof(TraceEvent);
}

size_t ProjectRecordBytes(const JsonValue& root)
{
    size_t events = 0;
    for (const JsonValue& item : JsonMember(root, "events").items) events += CountEventRecords(item);
    const JsonValue& optical = JsonMember(root, "optical");
    const size_t stride = size_t(std::max(11, JsonAsInt(JsonMember(optical, "frameStride"), 11)));
    return events * sizeof(Event) + JsonMember(root, "results").items.size() * sizeof(Layer) +
           JsonMember(root, "userShapes").items.size() * sizeof(UserShape) +
           JsonMember(optical, "events").items.size() * sizeof(TraceEvent) +
           JsonMember(optical, "frames").items.size() / stride * sizeof(TraceFrame);
}

JsonListWatch ProjectRecordWatch(size_t fileBytes)
{
    static const JsonListWatch::List kLists[] = {
        {"", "events", sizeof(Event)},
        {"", "results", sizeof(Layer)},
        {"", "userShapes", sizeof(UserShape)},
        {"optical", "events", sizeof(TraceEvent)},
    };
    JsonListWatch watch;
    watch.lists = kLists;
    watch.count = std::size(kLists);
    // The most ProjectRecordsFit lets through for this file (it never refuses less).
    const size_t perFile = fileBytes > SIZE_MAX / kProjectRecordBytesPerFileByte - 1
                               ? SIZE_MAX
                               : (fileBytes + 1) * kProjectRecordBytesPerFileByte - 1;
    watch.limit = std::max(kProjectRecordFloorBytes, perFile);
    return watch;
}

bool ProjectRecordsFit(size_t recordBytes, size_t fileBytes)
{
    // Each saved element takes tens to thousands of bytes of text, and its record at most a few
    // kilobytes; a list of near-empty elements ("{}" by the million) is no honest project.
    return recordBytes <= kProjectRecordFloorBytes || recordBytes / kProjectRecordBytesPerFileByte <= fileBytes;
}

//-----------------------------------------------------------------------------
// Sections
//-----------------------------------------------------------------------------

namespace {

void ReadTrackLayout(TrackLayout& layout, const JsonValue& tl, int32_t version)
{
    layout.busCount = JsonClampedInt(JsonMember(tl, "busCount"), 3, 1, kMaxBusses);
    const bool templateMode = JsonAsBool(JsonMember(tl, "templateMode"), false);
    const JsonValue& order = JsonMember(tl, "busOrder");
    if (order.kind == JsonKind::Array && order.items.size() >= size_t(layout.busCount))
        for (int32_t i = 0; i < layout.busCount; i++) layout.busOrder[i] = JsonClampedInt(order.items[i], i, 0, 15);

    for (int32_t i = 0; i < layout.busCount; i++) {
        char key[16];
        std::snprintf(key, sizeof(key), "group%d", int(i));
        const JsonValue& g = JsonMember(tl, key);
        if (g.kind != JsonKind::Object) continue;
        Bus& bus = layout.busses[i];
        const JsonValue& name = JsonMember(g, "name");
        if (!name.text.empty()) JsonCopyText(bus.name, name);
        bus.busId = JsonHasMember(g, "busId") ? JsonAsInt(JsonMember(g, "busId"), i) : i;
        bus.colorIdx = JsonHasMember(g, "colorIdx") ? JsonAsInt(JsonMember(g, "colorIdx"), i) : i;
        if (JsonHasMember(g, "targetLUFS"))
            bus.targetLUFS = JsonClampedFloat(JsonMember(g, "targetLUFS"), -24.0f, -60.0f, -6.0f, -24.0f);
        bus.trackGroupCount = 0;
        auto addGroup = [&](int32_t n, int32_t fmt, const JsonValue* label) {
            if (n <= 0 || bus.trackGroupCount >= kMaxBusTrackGroups) return;
            BusTrackGroup& group = bus.trackGroups[bus.trackGroupCount++];
            group = BusTrackGroup();
            group.n = n;
            group.fmt = fmt;
            if (label) JsonCopyText(group.label, *label);
        };
        const JsonValue& slots = JsonMember(g, "slots");
        if (slots.kind == JsonKind::Array) {
            for (const JsonValue& slot : slots.items) {
                if (bus.trackGroupCount >= kMaxBusTrackGroups) break;
                addGroup(JsonClampedInt(JsonMember(slot, "n"), 0, 0, 32), JsonClampedInt(JsonMember(slot, "fmt"), 1, 0, 3),
                         &JsonMember(slot, "label"));
            }
        }
        else if (templateMode) {
            static const char* const kLegacyCounts[4] = {"monoTracks", "stereoTracks", "tracks51", "tracks71"};
            for (int32_t fmt = 0; fmt < 4; fmt++)
                addGroup(JsonClampedInt(JsonMember(g, kLegacyCounts[fmt]), 0, 0, 32), fmt, nullptr);
        }
        if (version < 9) bus.trackGroupCount = 0;  // declared groups arrived with version 9
    }

    int32_t nextDefault = 0;
    for (int32_t i = 0; i < layout.busCount; i++)
        if (layout.busses[i].busId >= 0 && layout.busses[i].busId + 1 > nextDefault) nextDefault = layout.busses[i].busId + 1;
    layout.nextBusId = std::max(JsonAsInt(JsonMember(tl, "nextBusId"), nextDefault), nextDefault);

    const JsonValue& home = JsonMember(tl, "shapeHome");
    if (version >= 6 && home.kind == JsonKind::Array && home.items.size() >= 7) {
        for (int k = 0; k < 7; k++) layout.shapeHome[k] = JsonAsInt(home.items[k], 0);
    }
    else {
        static const int32_t kLegacyHome[7] = {1, 2, 2, 0, 1, 1, 0};
        for (int k = 0; k < 7; k++) {
            layout.shapeHome[k] = kLegacyHome[k];
            if (FindBusById(layout, kLegacyHome[k]) < 0) layout.shapeHome[k] = layout.busses[0].busId;
        }
    }
}

void ReadFileRefs(const JsonValue& refs, const std::string& folder)
{
    FileRegistry& registry = GetFileRegistry();
    for (const JsonValue& item : refs.items) {
        FileRef ref;
        ref.id = JsonMember(item, "id").text.str();
        ref.fingerprint = ParseHexU64(JsonMember(item, "hash").text.view());
        // A size that is not a decimal number counts as unknown.
        const JsonText& size = JsonMember(item, "size").text;
        if (!size.empty()) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(size.c_str(), &end, 10);
            ref.size = (end != size.c_str() && errno == 0) ? uint64_t(value) : 0;
        }
        ref.location = PathForReading(JsonMember(item, "path").text.view(), &folder);
        if (!ref.id.empty()) RegisterFile(registry, ref);
    }
}

void ReadUserShape(UserShape& s, const JsonValue& v)
{
    JsonCopyText(s.name, JsonMember(v, "name"));
    JsonCopyText(s.keywords, JsonMember(v, "keywords"));
    s.defaultDuration = JsonLengthSeconds(JsonMember(v, "defaultDuration"), 2.0f);
    s.spread = JsonFiniteFloat(JsonMember(v, "spread"), 0.3f);
    s.weightCenter = JsonFiniteFloat(JsonMember(v, "weightCenter"), 0.3f);
    s.intensityScale = JsonFiniteFloat(JsonMember(v, "intensityScale"), 1.0f);
    s.weightOffset = JsonFiniteFloat(JsonMember(v, "weightOffset"), 0.0f);
    s.syncOffset = JsonTimeSeconds(JsonMember(v, "syncOffset"), 0.0f);
    ReadJsonCurve(JsonMember(v, "weight"), s.weight);
    ReadJsonCurve(JsonMember(v, "intensity"), s.intensity);
}

// The height of a trace event's slice from the composite values of the frames around it.
float DerivedSliceHeight(const TraceAnalysis& t, float time)
{
    if (t.frames.empty() || !(t.analysisFps > 0.0f)) return 1.0f;
    if (t.maxComposite < 0.000001f) return 0.0f;
    const int64_t last = int64_t(t.frames.size()) - 1;
    const double product = double(time) * double(t.analysisFps);
    int64_t index = std::isfinite(product) ? int64_t(std::max(-1.0e15, std::min(1.0e15, product))) : 0;
    index = std::clamp<int64_t>(index, 0, last);
    float peak = 0.0f;
    for (int64_t i = std::max<int64_t>(0, index - 2); i <= std::min(last, index + 2); i++)
        peak = std::max(peak, t.frames[size_t(i)].composite);
    const float share = std::clamp(peak / t.maxComposite, 0.0f, 1.0f);
    return std::pow(share, 0.72f);
}

void ReadTraceEvent(TraceEvent& e, const JsonValue& v, const TraceAnalysis& t)
{
    auto m = [&](const char* key) -> const JsonValue& { return JsonMember(v, key); };
    e.time = JsonLengthSeconds(m("time"), 0.0f);
    e.type = JsonClampedInt(m("type"), 0, 0, 2);
    e.confidence = JsonFiniteFloat(m("confidence"), 0.0f);
    e.tier = JsonClampedInt(m("tier"), 0, 0, 2);
    e.suggestedDuration = JsonLengthSeconds(m("suggestedDuration"), 1.0f);
    // A shape outside the known ones reads as Spot, as events do.
    const int32_t shape = JsonAsInt(m("suggestedShape"), 0);
    e.suggestedShape = shape >= 0 && shape < 7 ? shape : 0;
    e.intensity = JsonFiniteFloat(m("intensity"), 1.0f);
    e.suggestedGain = JsonFiniteFloat(m("suggestedGain"), 1.0f);
    e.suggestedSyncOffset = JsonTimeSeconds(m("suggestedSyncOffset"), 0.0f);
    e.suggestedWeightCenter = JsonFiniteFloat(m("suggestedWeightCenter"), 0.3f);
    e.suggestedSpread = JsonFiniteFloat(m("suggestedSpread"), 0.3f);
    const JsonValue& curve = m("intensityCurve");
    if (curve.kind == JsonKind::Array && curve.items.size() >= 256) {
        for (size_t i = 0; i < 256; i++) e.intensityCurve[i] = JsonFiniteFloat(curve.items[i], 0.0f);
        e.hasIntensityCurve = 1;
    }
    if (!m("keywords").text.empty()) JsonCopyText(e.keywords, m("keywords"));
    if (!m("presetName").text.empty()) JsonCopyText(e.presetName, m("presetName"));
    e.accepted = JsonAsBool(m("accepted"), true);
    e.peelLayer = JsonAsInt(m("peelLayer"), 0);
    e.traceLayer = JsonClampedInt(m("traceLayer"), 0, 0, 1);
    e.shotIndex = JsonAsInt(m("shotIndex"), -1);
    e.depthSalience = JsonFiniteFloat(m("depthSalience"), 1.0f);
    e.visForeground = JsonFiniteFloat(m("visForeground"), 0.0f);
    e.visPanX = JsonFiniteFloat(m("visPanX"), 0.0f);
    e.visSpread = JsonFiniteFloat(m("visSpread"), 0.0f);
    e.visCameraMotion = JsonFiniteFloat(m("visCameraMotion"), 0.0f);
    e.visBrightness = JsonFiniteFloat(m("visBrightness"), 0.0f);
    const JsonValue& slice = m("sliceHeight");
    if (slice.kind == JsonKind::Number) e.sliceHeight = JsonFiniteFloat(slice, 0.0f);
    else if (e.type == 2) e.sliceHeight = 0.02f;
    else e.sliceHeight = DerivedSliceHeight(t, e.time);
}

void ReadOptical(ProjectLoadResult& result, const JsonValue& o)
{
    TraceAnalysis& t = result.optical;
    t.durationSec = JsonLengthSeconds(JsonMember(o, "duration"), 0.0f);
    t.analysisFps = JsonFiniteFloat(JsonMember(o, "fps"), 10.0f);
    const int32_t storedFrames = JsonAsInt(JsonMember(o, "numFrames"), 0);
    t.maxComposite = JsonFiniteFloat(JsonMember(o, "maxCompositeEnergy"), 0.0f);
    result.opticalDetail = JsonClampedFloat(JsonMember(o, "opticalDetail"), 0.35f, 0.0f, 1.0f, 0.0f);
    result.traceKeepAbove = JsonAsBool(JsonMember(o, "traceKeepAbove"), true);
    result.spatialAmount = JsonFiniteFloat(JsonMember(o, "spatialAmount"), -1.0f);
    result.spatialDiffuse = JsonFiniteFloat(JsonMember(o, "spatialDiffuse"), -1.0f);
    if (result.spatialDiffuse < 0.0f && JsonAsBool(JsonMember(o, "spatialEnhanced"), false)) result.spatialDiffuse = 1.0f;
    const int32_t stride = std::max(11, JsonAsInt(JsonMember(o, "frameStride"), 11));

    const JsonValue& frames = JsonMember(o, "frames");
    const size_t count = frames.kind == JsonKind::Array ? frames.items.size() / size_t(stride) : 0;
    t.frames.assign(count, TraceFrame());
    for (size_t f = 0; f < count; f++) {
        float v[11];
        for (int i = 0; i < 11; i++) v[i] = JsonFiniteFloat(frames.items[f * size_t(stride) + size_t(i)], 0.0f);
        TraceFrame& frame = t.frames[f];
        frame.time = v[0];
        frame.brightness = v[1];
        frame.brightnessDelta = v[2];
        frame.motion = v[3];
        frame.histogramDiff = v[4];
        frame.colorTemp = v[5];
        frame.saturation = v[6];
        frame.impact = v[7];
        frame.flow = v[8];
        frame.composite = v[9];
        frame.adaptiveThr = v[10];
    }
    // The stored count never promises more frames than were read.
    t.numFrames = std::clamp<int32_t>(storedFrames, 0, int32_t(std::min<size_t>(count, INT32_MAX)));

    const JsonValue& events = JsonMember(o, "events");
    t.events.assign(events.items.size(), TraceEvent());
    for (size_t i = 0; i < events.items.size(); i++) ReadTraceEvent(t.events[i], events.items[i], t);
    t.valid = count > 0 ? 1 : 0;
}

}  // namespace

//-----------------------------------------------------------------------------
// Loader
//-----------------------------------------------------------------------------

namespace {

const char* const kTooManyElements = "holds more elements than a file of its size can";

const char* const kDamagedPrefix = "Project file is damaged - ";
const char* const kOutOfMemoryMessage =
    "Not enough memory to open the project - it was not opened, so nothing is lost. Close other programs or "
    "projects and try again";

std::string DamageMessage(const std::string& reason)
{
    return kDamagedPrefix + reason + ". It was not opened, so nothing is lost";
}

// Where to turn after a refusal for damage: the newest backup of the project that is there, or
// that there is none (a project never auto-saved has no Backups folder).
std::string BackupAdvice(const std::string& path)
{
    for (int n = 1; n <= kProjectBackupCount; ++n) {
        const std::string backup = BackupPath(path, n);
        std::error_code ec;
        if (fs::is_regular_file(backup, ec))
            return "; try its newest backup, Backups/" + fs::path(backup).filename().string();
    }
    return "; no backup of it was found";
}

void LoadProjectDocument(ProjectLoadResult& result, const std::string& path, Project& project,
                         ProjectLoadProgress* progress);

}  // namespace

void TakeLoadedProject(Project& to, Project& from)
{
    to.totalDuration = from.totalDuration;
    to.fps = from.fps;
    to.startTC = from.startTC;
    to.dropFrame = from.dropFrame;
    to.maxEventDuration = from.maxEventDuration;
    to.scaleType = from.scaleType;
    to.scaleRoot = from.scaleRoot;
    to.pitchShiftProb = from.pitchShiftProb;
    to.freqShiftIntensity = from.freqShiftIntensity;
    to.reverseProb = from.reverseProb;
    to.normalizeLUFS = from.normalizeLUFS;
    to.alloyAlgorithm = from.alloyAlgorithm;
    to.alloyTransferDepth = from.alloyTransferDepth;
    to.alloyAttackGraft = from.alloyAttackGraft;
    to.alloyMicroPitch = from.alloyMicroPitch;
    to.alloyFilterBands = from.alloyFilterBands;
    // Swapped, not moved: what to held is left in from, and from's owner frees it where it likes
    // (a film's 50,000 layers take a frame's time to free).
    std::swap(to.trackLayout, from.trackLayout);
    to.bannedFiles.swap(from.bannedFiles);
    to.bannedFileIds.swap(from.bannedFileIds);
    to.userShapes.swap(from.userShapes);
    to.events.swap(from.events);
    {
        std::lock_guard<std::recursive_mutex> lock(to.layersLock);
        to.layers.swap(from.layers);
    }
    to.hasBuiltSound = from.hasBuiltSound.load();
}

void ReadProjectFile(ProjectLoadResult& result, const std::string& path, Project& loaded,
                     ProjectLoadProgress* progress)
{
    // Every allocation of a load is bounded by the file's size, but a machine (or a process) short
    // of memory still refuses the file instead of ending the program.
    try {
        LoadProjectDocument(result, path, loaded, progress);
    }
    catch (const std::bad_alloc&) {
        result = ProjectLoadResult();
        result.error = kOutOfMemoryMessage;
    }
    if (result.error.rfind(kDamagedPrefix, 0) == 0) result.error += BackupAdvice(path);
}

void LoadProjectFile(ProjectLoadResult& result, const std::string& path, Project& project)
{
    // The file is read into a project of its own and handed over only once all of it was read: a
    // load that fails half way leaves the open project as it was.
    Project loaded;
    ReadProjectFile(result, path, loaded, nullptr);
    if (result.ok) TakeLoadedProject(project, loaded);
}

namespace {

void LoadProjectDocument(ProjectLoadResult& result, const std::string& path, Project& project,
                         ProjectLoadProgress* progress)
{
    result = ProjectLoadResult();
    auto stage = [&](ProjectLoadStage at, float fraction) {
        if (!progress) return;
        progress->fraction.store(fraction);
        progress->stage.store(int(at));
    };
    auto stopped = [&] {
        if (!progress || !progress->cancel.load(std::memory_order_relaxed)) return false;
        result = ProjectLoadResult();
        result.error = kProjectLoadCancelled;
        return true;
    };
    stage(ProjectLoadStage::Reading, -1.0f);
    std::string bytes;
    switch (ReadFileBytes(path, bytes, kMaxProjectFileBytes)) {
    case FileReadStatus::Ok: break;
    case FileReadStatus::NotRegular: result.error = DamageMessage("is not a regular file"); return;
    case FileReadStatus::TooLarge: result.error = DamageMessage("is larger than 64 MiB"); return;
    default: result.error = "Could not open file: " + path; return;
    }
    // Temporaries of saves of this project that were killed half way are of no use to anyone.
    RemoveStaleTempFiles(path);
    RemoveStaleCollectionTemporaries(fs::path(path).parent_path().string());
    const std::string_view text = WithoutByteOrderMark(bytes);
    if (text.empty()) {
        result.error = "Empty file";
        return;
    }
    std::string reason;
    // One pass parses, checks the syntax and counts the records the lists will make; only a file
    // it finds wanting is looked at again, for the reason to give.
    JsonSyntax syntax = JsonSyntax::Sound;
    // The tree lives in an arena made before it, so that it ends first and is given back in a
    // few blocks instead of node by node.
    if (stopped()) return;
    stage(ProjectLoadStage::Parsing, -1.0f);
    JsonArena arena;
    JsonListWatch watch = ProjectRecordWatch(bytes.size());
    JsonValue root = ParseJsonChecked(text, syntax, &arena, &watch);  // the bytes end in a NUL
    if (syntax != JsonSyntax::Sound || !ProjectRecordsFit(watch.total, bytes.size())) {
        // Counted on the text, so that a file of empty elements is refused before the whole of it
        // is parsed (a file that is damaged as well is refused for its damage).
        if (!ProjectRecordsFit(ProjectRecordBytesInText(text), bytes.size())) {
            result.error = DamageMessage(DiagnoseProjectDamage(text, &reason) ? kTooManyElements : reason);
            return;
        }
        if (watch.exceeded) {
            root = JsonValue();
            root = ParseJsonChecked(text, syntax, &arena);
        }
    }
    // A sound parse read every byte up to the end, so the text holds no NUL.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (syntax != JsonSyntax::Sound || first == std::string_view::npos || text[first] != '{') {
        if (!DiagnoseProjectDamage(text, &reason)) {
            result.error = DamageMessage(reason);
            return;
        }
        if (syntax == JsonSyntax::Broken) root = ParseJson(text.data());  // the checked parse stopped early
    }
    const size_t fileBytes = bytes.size();
    bytes = std::string();
    if (stopped()) return;
    if (root.kind != JsonKind::Object) {
        result.error = "Invalid JSON";
        return;
    }
    if (!ProjectRecordsFit(ProjectRecordBytes(root), fileBytes)) {
        result.error = DamageMessage(kTooManyElements);
        return;
    }
    const std::string folder = fs::path(path).parent_path().string();
    if (JsonMember(root, "format").text.view() != "Zelkora") {
        result.error = "Not a Zelkora project file";
        return;
    }
    // A member of the wrong kind where the content lives would open as nothing at all.
    const ProjectFieldKinds kinds = CheckProjectFieldKinds(root);
    if (!kinds.damage.empty()) {
        result.error = DamageMessage("holds " + kinds.damage);
        return;
    }
    for (size_t i = 0; i < kinds.fallbacks.size() && i < 20; i++)
        LogLine("[Project] %s holds %s - its default is used\n", path.c_str(), kinds.fallbacks[i].c_str());
    if (kinds.fallbacks.size() > 20)
        LogLine("[Project] %zu more settings of the wrong kind in %s - their defaults are used\n",
                    kinds.fallbacks.size() - 20, path.c_str());
    auto m = [&](const char* key) -> const JsonValue& { return JsonMember(root, key); };

    const int32_t version = JsonAsInt(m("version"), 1);
    const int32_t minReader = JsonAsInt(m("minReaderVersion"), 1);
    if (version > kProjectFormatVersion || minReader > kProjectFormatVersion) {
        result.warning = "Newer version project";
        const JsonValue& savedBy = m("savedBy");
        if (savedBy.kind == JsonKind::String && !savedBy.text.empty())
            result.warning += " (saved by v" + savedBy.text.str() + ")";
        result.warning += " - some data may be lost if you save";
    }
    const bool legacy = version < 2;

    // From here on nothing refuses the file: the document is rebuilt from it.
    project.hasBuiltSound = 0;
    project.bannedFiles.clear();
    project.bannedFileIds.clear();

    // Settings.
    project.totalDuration = JsonLengthSeconds(m("totalDuration"), 30.0f);
    float fps = JsonFiniteFloat(m("fps"), 24.0f);
    if (fps < 1.0f || fps > 240.0f) fps = 24.0f;
    project.fps = fps;
    const int32_t rate = JsonAsInt(m("projectSampleRate"), 48000);
    if (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000) result.projectSampleRate = rate;
    project.dropFrame = JsonAsBool(m("dropFrame"), false);
    const TimecodeBase base = MakeTimecodeBase(project.fps, project.dropFrame != 0);
    int64_t startFrames = JsonHasMember(root, "startTCFrames")
                              ? JsonAsInt(m("startTCFrames"), 0)
                              : TimecodeSecondsToFrames(JsonAsNumber(m("startTC"), 0.0f), project.fps, base);
    if (startFrames < 0 || startFrames >= FramesPerDay(base)) startFrames = 0;
    project.startTC = float(FramesToSeconds(startFrames, base));
    project.maxEventDuration = JsonLengthSeconds(m("maxEventDuration"), 30.0f);
    project.scaleType = JsonClampedInt(m("scaleType"), 0, 0, 16);
    project.scaleRoot = JsonClampedInt(m("scaleRoot"), 0, 0, 11);
    project.pitchShiftProb = JsonClampedInt(m("pitchShiftProb"), 0, 0, 100);
    project.freqShiftIntensity = JsonClampedInt(m("freqShiftIntensity"), 0, 0, 100);
    project.reverseProb = JsonClampedInt(m("reverseProb"), 0, 0, 100);
    project.normalizeLUFS = JsonAsBool(m("normalizeLUFS"), true);
    project.alloyAlgorithm = JsonClampedInt(m("alloyAlgorithm"), 2, 0, 3);
    project.alloyTransferDepth = JsonClampedFloat(m("alloyTransferDepth"), 0.2f, 0.0f, 1.0f, 0.2f);
    project.alloyAttackGraft = JsonClampedFloat(m("alloyAttackGraft"), 0.03f, 0.0f, 0.2f, 0.03f);
    project.alloyMicroPitch = JsonClampedFloat(m("alloyMicroPitch"), 0.03f, 0.0f, 0.15f, 0.03f);
    project.alloyFilterBands = JsonClampedInt(m("alloyFilterBands"), 10, 4, 24);
    result.videoPath = ResolveProjectRelativePath(folder, m("videoPath").text.str());
    result.videoStartTime = JsonTimeSeconds(m("videoStartTime"), 0.0f);
    result.projectDescription = m("projectDescription").text.str();
    for (const JsonValue& item : m("libraryPaths").items)
        if (!item.text.empty()) result.libraryPaths.push_back(item.text.str());

    const JsonValue& layout = m("trackLayout");
    if (layout.kind == JsonKind::Object) ReadTrackLayout(project.trackLayout, layout, version);

    ReadFileRefs(m("fileRefs"), folder);

    for (const JsonValue& item : m("bannedFiles").items)
        if (!item.text.empty()) project.bannedFiles.push_back(ForeignPathToLocal(item.text.str()));
    for (const JsonValue& item : m("bannedFileIds").items) project.bannedFileIds.push_back(item.text.str());
    while (project.bannedFileIds.size() < project.bannedFiles.size()) {
        const std::string& file = project.bannedFiles[project.bannedFileIds.size()];
        uint64_t fingerprint = 0, size = 0;
        project.bannedFileIds.push_back(FileFingerprint(file, &fingerprint, &size)
                                            ? LookupSoundAnalysis(GetFileRegistry(), file, fingerprint, size).id
                                            : std::string());
    }
    project.bannedFileIds.resize(project.bannedFiles.size());

    for (const JsonValue& item : m("linkedGroups").items)
        if (!item.text.empty()) result.linkedGroups.insert(item.text.str());

    const JsonValue& shapeItems = m("userShapes");
    std::vector<UserShape> shapes(shapeItems.items.size());
    for (size_t i = 0; i < shapes.size(); i++) ReadUserShape(shapes[i], shapeItems.items[i]);
    project.userShapes = std::move(shapes);

    const JsonValue& eventItems = m("events");
    std::vector<Event> events(eventItems.items.size());
    const JsonValue& layerItems = m("results");
    // Events and layers are the bulk of a large file: the fraction counts both, and a stop is
    // looked at every few hundred records.
    const size_t records = events.size() + layerItems.items.size();
    size_t recordsRead = 0;
    auto built = [&] {
        if (!progress || ++recordsRead % 256 != 0) return false;
        progress->fraction.store(float(double(recordsRead) / double(records)));
        return stopped();
    };
    stage(ProjectLoadStage::Building, 0.0f);
    for (size_t i = 0; i < events.size(); i++) {
        if (built()) return;
        Event& e = events[i];
        ReadEventJson(e, eventItems.items[i], &folder, legacy, int32_t(project.userShapes.size()));
        if (version < 10) {  // weights were fixed values before version 10: make them automatic
            e.clipWeight = -1.0f;
            for (float& w : e.bedLayerWeight) w = -1.0f;
        }
    }

    // Layers, with the file registry told where their sources are.
    FileRegistry& registry = GetFileRegistry();
    std::vector<Layer> layers;
    std::vector<int32_t> savedUids;
    layers.reserve(layerItems.items.size());
    savedUids.reserve(layerItems.items.size());
    std::unordered_set<std::string> missing;
    std::unordered_map<std::string, std::string> locations;  // id, NUL, stored path -> current location
    std::unordered_map<std::string, std::string> idsByPath;  // source without a stored id -> its id
    auto addMissing = [&](const std::string& p) {
        if (missing.insert(p).second) result.missingFiles.push_back(p);
    };
    for (const JsonValue& item : layerItems.items) {
        if (built()) return;
        Layer& layer = layers.emplace_back();  // read in place: a layer is a few kilobytes
        ReadLayerJson(layer, item, &folder);
        if (layer.eventIdx < 0 || size_t(layer.eventIdx) >= events.size()) {
            if (events.empty()) {
                layers.pop_back();
                continue;
            }
            layer.eventIdx = 0;
        }
        if (layer.fileId.empty()) {
            // Older files name sources by path only: each source is opened and fingerprinted once,
            // however many layers use it.
            if (!layer.filepath.empty()) {
                auto known = idsByPath.find(layer.filepath);
                if (known == idsByPath.end()) {
                    std::string id;
                    uint64_t fingerprint = 0, size = 0;
                    if (!FileReadable(layer.filepath)) addMissing(layer.filepath);
                    else if (FileFingerprint(layer.filepath, &fingerprint, &size))
                        id = LookupSoundAnalysis(registry, layer.filepath, fingerprint, size).id;
                    known = idsByPath.emplace(layer.filepath, std::move(id)).first;
                }
                layer.fileId = known->second;
            }
        }
        else {
            // Many layers share a source: each pair of id and path is registered and looked up once.
            std::string key = layer.fileId;
            key.push_back('\0');
            key += layer.filepath;
            auto known = locations.find(key);
            if (known == locations.end()) {
                RegisterFile(registry, FileRef{layer.fileId, layer.filepath, 0, 0});
                known = locations.emplace(std::move(key), LookupFileLocation(registry, layer.fileId)).first;
            }
            if (known->second.empty()) addMissing(layer.filepath);
            else layer.filepath = known->second;
        }
        if (version < 7 && layer.muted && layer.groupTrack < 0) layer.muted = 0;
        if (version < 10) layer.srcW = -1.0f;
        savedUids.push_back(JsonAsInt(JsonMember(item, "uid"), -1));
    }

    // Saved layer ids are kept unless taken twice; the process-wide counter moves past them.
    std::set<int32_t> accepted;
    for (size_t i = 0; i < layers.size(); i++) {
        if (savedUids[i] < 1 || accepted.count(savedUids[i])) savedUids[i] = -1;
        else {
            accepted.insert(savedUids[i]);
            layers[i].uid = uint32_t(savedUids[i]);
        }
    }
    if (!accepted.empty()) {
        const uint32_t next = uint32_t(*accepted.rbegin()) + 1;
        uint32_t current = NextLayerUid.load();
        while (current < next && !NextLayerUid.compare_exchange_weak(current, next)) {
        }
        for (size_t i = 0; i < layers.size(); i++)
            if (savedUids[i] == -1 && accepted.count(int32_t(layers[i].uid))) layers[i].uid = DrawLayerUid();
    }

    project.events = std::move(events);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        project.layers = std::move(layers);
    }
    project.hasBuiltSound = project.layers.empty() ? 0 : 1;

    if (!result.videoPath.empty() && !FileReadable(result.videoPath)) addMissing(result.videoPath);

    const JsonValue& optical = m("optical");
    if (optical.kind == JsonKind::Object) ReadOptical(result, optical);
    result.exportSettings = ReadProjectExportSettings(root);
    result.ok = 1;
}

}  // namespace
