/*
 * Saves a trace analysis as JSON text and loads it back. Frames are stored as rows of plain
 * numbers whose meaning depends on position, while events are objects with named members and a
 * snapshot of the frames around them. The writer builds the whole text in memory and hands it over
 * in one piece. The reader checks the syntax, parses, fills a local analysis and moves it to the
 * caller only at the end, so a failed load leaves the caller's data as it was. Values that are not
 * stored are derived again or set to fixed defaults on loading.
 */
#include "picture/trace_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "base/timecode.h"
#include "base/json_reader.h"
#include "base/session_log.h"

namespace {

// The order here must match both the row printed in WriteTraceFile and the v[] indices in
// ReadTraceFile. The reader goes by position and does not look at these names, so a reordering in
// one place would silently swap values.
const char* const kFrameColumns[17] = {"time",        "brightness",  "motion",          "cameraMotion",  "foregroundMass",
                                       "panX",        "panY",        "spatialSpread",   "impact",        "flow",
                                       "composite",   "adaptiveThr", "accentThr",       "localMotionPeak", "histogramDiff",
                                       "colorTemp",   "saturation"};

// The feature snapshot written with an event: maxima over the two frames either side of it and
// the values of the frame where the composite peaks there.
struct EventSnapshot {
    float composite = 0, adaptiveThr = 0, accentThr = 0, foregroundMass = 0, impact = 0, brightnessDelta = 0,
          histDiff = 0, flow = 0, cameraMotion = 0, spatialSpread = 0, brightness = 0, localMotionPeak = 0, panX = 0;
};

EventSnapshot SnapshotAround(const TraceAnalysis& t, float time)
{
    EventSnapshot s;
    const int64_t count = int64_t(t.frames.size());
    // Written as a negated comparison so that a NaN rate also returns the empty snapshot.
    if (count == 0 || !(t.analysisFps > 0.0f)) return s;
    // Adding 0.5 rounds to the nearest frame: at 10 fps, 1.26 s gives 13.1, so frame 13 and a
    // window of frames 11 to 15. The inner clamp keeps the conversion to an integer in range, and
    // a time that is not finite falls to frame 0.
    const double x = double(t.analysisFps) * double(time) + 0.5;
    const int64_t c = std::clamp<int64_t>(std::isfinite(x) ? int64_t(std::clamp(x, -1.0e15, 1.0e15)) : 0, 0, count - 1);
    const int64_t lo = std::max<int64_t>(0, c - 2), hi = std::min<int64_t>(c + 2, count - 1);
    int64_t peak = -1;
    float best = 0.0f;
    for (int64_t i = lo; i <= hi; i++) {
        const TraceFrame& f = t.frames[size_t(i)];
        // The comparison is strict and starts from 0, so the earliest of equal peaks wins. If no
        // composite is above 0, peak stays -1 and the centre frame supplies the values below.
        if (f.composite > best) {
            best = f.composite;
            peak = i;
        }
        // These maxima need not come from the same frame as the peak. With the running value as
        // first argument, std::max keeps it when the frame's value is NaN.
        s.foregroundMass = std::max(s.foregroundMass, f.foregroundMass);
        s.impact = std::max(s.impact, f.impact);
        s.histDiff = std::max(s.histDiff, f.histogramDiff);
        s.brightnessDelta = std::max(s.brightnessDelta, std::fabs(f.brightnessDelta));
    }
    const TraceFrame& p = t.frames[size_t(peak >= 0 ? peak : c)];
    s.composite = best;
    s.adaptiveThr = p.adaptiveThr;
    s.accentThr = p.accentThr;
    s.flow = p.flow;
    s.cameraMotion = p.cameraMotion;
    s.spatialSpread = p.spatialSpread;
    s.brightness = p.brightness;
    s.localMotionPeak = p.localMotionPeak;
    s.panX = p.panX;
    return s;
}

// What the writer prints: JSON has no infinity or NaN, so a value beyond float range is written
// as the largest float of its sign and NaN as 0.
double Finite(float v) { return std::isnan(v) ? 0.0 : double(std::clamp(v, -FLT_MAX, FLT_MAX)); }

// A finite number beyond float range reads as the largest float of its sign, as the writer writes it.
float NumberAt(const JsonValue& v, float fallback)
{
    // Anything that is not a number, or is not finite, gives the caller's fallback. A stored 1e300
    // becomes FLT_MAX, since converting it to float directly would be out of range.
    return v.kind == JsonKind::Number && std::isfinite(v.number) ? float(std::clamp<double>(v.number, -FLT_MAX, FLT_MAX))
                                                                 : fallback;
}

// Finds the size by seeking to the end, and refuses an empty or oversized file before any memory
// is taken for it. On a short read it returns false with out already resized, so the content of
// out counts only on success.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    FILE* f = OpenFileUtf8(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // size >= 1 is tested before the cast, because a failed ftell gives -1, which would turn into
    // a huge unsigned number.
    ok = ok && size >= 1 && uint64_t(size) <= kMaxTraceFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(size_t(size));
        ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace

void AppendTraceJsonString(std::string& out, const std::string& text)
{
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) out += FormatC("\\u%04x", unsigned(c));
            else out.push_back(char(c));
        }
    }
    out.push_back('"');
}

bool WriteTraceFile(const std::string& path, const TraceAnalysis& t, const TraceParams& params,
                    const TraceSourceInfo& source)
{
    std::string out;
    // An estimate that saves regrowing the string; longer output still fits, as the string grows
    // when needed.
    out.reserve(256 + t.frames.size() * 140 + t.events.size() * 520);
    out += "{\n  \"zktrace_version\": 1,\n  \"note\": \"work-in-progress internal format\",\n";
    out += "  \"source\": { \"path\": ";
    AppendTraceJsonString(out, source.path);
    out += ", \"appVersion\": ";
    AppendTraceJsonString(out, source.appVersion);
    // Each float goes through Finite, since printf would print inf or nan, which no JSON parser
    // has to accept.
    out += FormatC(", \"sourceFps\": %.4f, \"tcStartSec\": %.4f, \"width\": %d, \"height\": %d },\n", Finite(source.sourceFps),
                   Finite(source.tcStartSec), source.width, source.height);
    out += FormatC("  \"analysis\": { \"analysisFps\": %.4f, \"durationSec\": %.4f, \"numFrames\": %d, \"maxComposite\": %.6f },\n",
                   Finite(t.analysisFps), Finite(t.durationSec), t.numFrames, Finite(t.maxComposite));
    out += FormatC("  \"params\": { \"sensitivity\": %.4f, \"minEventGap\": %.4f, \"adaptiveWindowSec\": %.4f },\n",
                   Finite(params.sensitivity), Finite(params.minEventGap), Finite(params.adaptiveWindowSec));
    out += "  \"frame_columns\": [";
    for (int i = 0; i < 17; i++) out += FormatC("%s\"%s\"", i ? ", " : "", kFrameColumns[i]);
    out += "],\n  \"frames\": [";
    for (size_t k = 0; k < t.frames.size(); k++) {
        const TraceFrame& f = t.frames[k];
        // One row per frame, in the order of kFrameColumns. The fixed decimals round the values,
        // so a loaded trace is close to the saved one but not identical: a brightness of 0.123456
        // comes back as 0.1235. brightnessDelta has no column here.
        out += FormatC("%s\n    [%.3f,%.4f,%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.4f,%.4f,%.5f,%.5f,%.5f,%.4f,%.4f,%.3f,%.3f]",
                       k ? "," : "", Finite(f.time), Finite(f.brightness), Finite(f.motion), Finite(f.cameraMotion), Finite(f.foregroundMass), Finite(f.panX), Finite(f.panY),
                       Finite(f.spatialSpread), Finite(f.impact), Finite(f.flow), Finite(f.composite), Finite(f.adaptiveThr), Finite(f.accentThr), Finite(f.localMotionPeak),
                       Finite(f.histogramDiff), Finite(f.colorTemp), Finite(f.saturation));
    }
    out += "\n  ],\n  \"events\": [";
    // A source rate below 1 is taken as unknown, and timecodes are then counted at 30 frames per
    // second.
    const double rate = source.sourceFps < 1.0f ? 30.0 : double(source.sourceFps);
    const TimecodeBase base = MakeTimecodeBase(rate, source.dropFrame != 0);
    for (size_t k = 0; k < t.events.size(); k++) {
        const TraceEvent& e = t.events[k];
        const EventSnapshot s = SnapshotAround(t, e.time);
        // The timecode is the event's time plus the source's start, held at 0 or above. An event
        // at 2 s in a source starting at 3600 s is labelled as 3602 s.
        char timecode[16] = {};
        FormatTimecode(SecondsToFrames(std::max(0.0, double(e.time) + double(source.tcStartSec)), base), base,
                       timecode, sizeof(timecode));
        out += k ? ",\n    " : "\n    ";
        // The id is just the event's position in this list, so it changes when events are added or
        // removed before it. The reader does not use it.
        out += FormatC("{ \"id\": %d, \"time\": %.3f, \"timecode\": ", int(k), Finite(e.time));
        AppendTraceJsonString(out, timecode);
        out += FormatC(", \"layer\": \"%s\", \"type\": \"%s\", \"depthSalience\": %.3f, \"intensity\": %.3f, "
                       "\"confidence\": %.3f, \"duration\": %.3f, \"shotIndex\": %d, ",
                       e.traceLayer == 0 ? "FG" : "BG", e.type == 0 ? "Spot" : e.type == 1 ? "Cluster" : "Fill",
                       Finite(e.depthSalience), Finite(e.intensity), Finite(e.confidence), Finite(e.suggestedDuration), e.shotIndex);
        out += FormatC("\"obj\": { \"composite\": %.5f, \"adaptiveThr\": %.5f, \"accentThr\": %.5f, \"foregroundMass\": %.3f, "
                       "\"impact\": %.4f, \"brightnessDelta\": %.4f, \"histDiff\": %.4f, \"flow\": %.4f, "
                       "\"cameraMotion\": %.3f, \"spatialSpread\": %.3f, \"brightness\": %.3f, \"localMotionPeak\": %.4f, "
                       "\"panX\": %.3f }, ",
                       Finite(s.composite), Finite(s.adaptiveThr), Finite(s.accentThr), Finite(s.foregroundMass), Finite(s.impact), Finite(s.brightnessDelta), Finite(s.histDiff),
                       Finite(s.flow), Finite(s.cameraMotion), Finite(s.spatialSpread), Finite(s.brightness), Finite(s.localMotionPeak), Finite(s.panX));
        // Empty fields that can be filled in within the file. ReadTraceFile does not read them, so
        // loading and saving again writes them empty.
        out += "\"annotation\": { \"user_layer\": \"\", \"user_action\": \"\", \"note\": \"\" } }";
    }
    out += "\n  ]\n}\n";
    // Through a temporary with every write and the close checked; "\n" is stored as CR LF.
    return WriteFileAtomically(path, out);
}

bool ReadTraceFile(const std::string& path, TraceAnalysis& trace)
{
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    // The reader stops at a syntax error: such a file would read as a part of itself.
    if (const size_t error = JsonSyntaxErrorAt(text); error != std::string::npos) {
        LogLine("[Trace] %s refused: not valid JSON at byte %zu\n", path.c_str(), error);
        return false;
    }
    const JsonValue root = ParseJson(text);
    // Only the parsed tree is used from here on. clear() alone would normally keep the memory, so
    // shrink_to_fit asks for its release before the frames are built.
    text.clear();
    text.shrink_to_fit();
    if (root.kind != JsonKind::Object) return false;
    const JsonValue& frames = JsonMember(root, "frames");
    const JsonValue& events = JsonMember(root, "events");
    // Both names have to be present at the top level, though either list may be empty. Two empty
    // lists are turned down at the end.
    bool hasFrames = false, hasEvents = false;
    for (const auto& member : root.members) {
        if (member.first == "frames") hasFrames = true;
        if (member.first == "events") hasEvents = true;
    }
    if (!hasFrames || !hasEvents) return false;

    TraceAnalysis t;
    const JsonValue& analysis = JsonMember(root, "analysis");
    t.analysisFps = NumberAt(JsonMember(analysis, "analysisFps"), 0.0f);
    t.durationSec = NumberAt(JsonMember(analysis, "durationSec"), 0.0f);
    t.maxComposite = NumberAt(JsonMember(analysis, "maxComposite"), 0.0f);

    t.frames.reserve(frames.items.size());
    for (const JsonValue& row : frames.items) {
        float v[17];
        // A cell that is not a number reads as 0, so one bad cell does not cost the whole row.
        for (int i = 0; i < 17; i++) v[i] = NumberAt(JsonArrayAt(row, i), 0.0f);
        TraceFrame f;
        f.time = v[0];
        f.brightness = v[1];
        f.motion = v[2];
        f.cameraMotion = v[3];
        f.foregroundMass = v[4];
        f.panX = v[5];
        f.panY = v[6];
        f.spatialSpread = v[7];
        f.impact = v[8];
        f.flow = v[9];
        f.composite = v[10];
        f.adaptiveThr = v[11];
        f.accentThr = v[12];
        f.localMotionPeak = v[13];
        f.histogramDiff = v[14];
        f.colorTemp = v[15];
        f.saturation = v[16];
        // Not stored, so it is derived from the rounded brightness values, with 0 for the first
        // frame.
        f.brightnessDelta = t.frames.empty() ? 0.0f : f.brightness - t.frames.back().brightness;
        t.frames.push_back(f);
    }
    // The count says what was read, whatever the file claims.
    t.numFrames = int32_t(std::min<size_t>(t.frames.size(), INT32_MAX));
    // Without a usable stored rate, the first two frame times supply one. Those times have three
    // decimals, so 0.000 and 0.033 give about 30.3 rather than 30. Equal or falling times leave
    // the rate at 0.
    if (t.analysisFps <= 0.0f && t.frames.size() >= 2) {
        const float step = t.frames[1].time - t.frames[0].time;
        t.analysisFps = step > 1e-6f ? 1.0f / step : 0.0f;
    }

    t.events.reserve(events.items.size());
    for (const JsonValue& v : events.items) {
        // An entry that is not an object is skipped, so later events move up and their positions
        // can differ from the stored ids.
        if (v.kind != JsonKind::Object) continue;
        TraceEvent e;
        e.time = NumberAt(JsonMember(v, "time"), 0.0f);
        const JsonValue& type = JsonMember(v, "type");
        // The suggested shape is not stored and follows from the type: 3 for Fill, 1 for Cluster,
        // 0 for the rest. "Sweep" is accepted as another word for Cluster although the writer does
        // not use it. A missing or unknown type becomes a Spot.
        if (type.kind == JsonKind::String && type.text == "Fill") {
            e.type = TraceEvent_Fill;
            e.suggestedShape = 3;
        } else if (type.kind == JsonKind::String && (type.text == "Cluster" || type.text == "Sweep")) {
            e.type = TraceEvent_Cluster;
            e.suggestedShape = 1;
        } else {
            e.type = TraceEvent_Spot;
            e.suggestedShape = 0;
        }
        const JsonValue& layer = JsonMember(v, "layer");
        e.traceLayer = layer.kind == JsonKind::String && layer.text == "BG" ? 1 : 0;
        e.confidence = NumberAt(JsonMember(v, "confidence"), 0.5f);
        e.intensity = NumberAt(JsonMember(v, "intensity"), 1.0f);
        e.suggestedDuration = NumberAt(JsonMember(v, "duration"), 1.0f);
        e.depthSalience = NumberAt(JsonMember(v, "depthSalience"), 1.0f);
        const float shot = NumberAt(JsonMember(v, "shotIndex"), -1.0f);
        // 2147483520 is the largest float below 2^31. INT32_MAX itself would round up to 2^31 as a
        // float, and converting that to int32_t is undefined.
        e.shotIndex = int32_t(std::clamp(shot, -2147483648.0f, 2147483520.0f));
        const JsonValue& obj = JsonMember(v, "obj");
        e.visForeground = NumberAt(JsonMember(obj, "foregroundMass"), 0.0f);
        e.visPanX = NumberAt(JsonMember(obj, "panX"), 0.0f);
        e.visSpread = NumberAt(JsonMember(obj, "spatialSpread"), 0.0f);
        e.visCameraMotion = NumberAt(JsonMember(obj, "cameraMotion"), 0.0f);
        e.visBrightness = NumberAt(JsonMember(obj, "brightness"), 0.0f);
        // The same stored member as visSpread but with another fallback: if it is absent,
        // visSpread is 0 and the suggestion is 0.3.
        e.suggestedSpread = NumberAt(JsonMember(obj, "spatialSpread"), 0.3f);
        const float composite = NumberAt(JsonMember(obj, "composite"), 0.0f);
        // Height relative to the strongest composite, with a power below 1 that lifts the weaker
        // events: 0.25 of a maximum of 0.5 gives 0.5, raised to about 0.61. The threshold avoids
        // dividing by a maximum near 0.
        e.sliceHeight =
            t.maxComposite >= 1e-6f ? std::pow(std::clamp(composite / t.maxComposite, 0.0f, 1.0f), 0.72f) : 0.0f;
        // The writer stores no accepted state, so every loaded event starts as accepted.
        e.accepted = 1;
        t.events.push_back(e);
    }

    // One of the two lists is enough for a valid trace, so a file with events but no frames still
    // loads.
    if (t.frames.empty() && t.events.empty()) return false;
    t.valid = 1;
    trace = std::move(t);
    return true;
}
