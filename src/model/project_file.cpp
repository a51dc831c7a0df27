/*
 * Turns a project and its save options into JSON text and puts that text on disk. BuildProjectText
 * writes all sections into one JsonWriter while it holds the layers' lock; the helpers share that
 * writer and have to leave its needComma and depth right for the next one. WriteProjectFile runs
 * the save in a fixed order: audio is collected first, because the resulting table decides which
 * paths the text names, then the text goes to a temporary that replaces the target. A failure in
 * either file step goes through one handler, which removes the audio this save had copied.
 */
#include "model/project_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/timecode.h"
#include "base/version.h"
#include "audio/reverb_settings.h"
#include "model/collect_audio.h"
#include "model/event_json.h"
#include "base/json_writer.h"
#include "model/layer_json.h"
#include "model/project.h"
#include "picture/trace_analysis.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

namespace {

//-----------------------------------------------------------------------------
// Layout helpers beyond the JSON writer's own
//-----------------------------------------------------------------------------

void WriteStringMember(JsonWriter& w, const char* key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

// A number member with "%.6g" of a double (the start timecode is computed in double).
void WriteDoubleMember(JsonWriter& w, const char* key, double value)
{
    JsonWriteKey(w, key);
    AppendJsonNumber(w.out, value, 6);
    // AppendJsonNumber gets only the buffer and not the writer, so the comma before the next
    // member has to be asked for here.
    w.needComma = true;
}

// The file's lists of texts: "[" behind the key, each element on a line indented by two spaces
// whatever the depth, and "]" at the start of a line of its own.
template <typename List>
void WriteStringList(JsonWriter& w, const char* key, const List& items)
{
    JsonWriteKey(w, key);
    w.out.push_back('[');
    // The separators are placed by hand from this flag: an element after the first puts a comma
    // behind the one before it.
    bool first = true;
    for (const std::string& item : items) {
        if (!first) w.out.push_back(',');
        first = false;
        w.out.append("\n  ");
        JsonWriteString(w, item);
    }
    // An empty list therefore still takes two lines, "[" and "]".
    w.out.append("\n]");
    w.needComma = true;
}

// Breaks the line and indents by two spaces for each level, so depth 3 gives six spaces. It writes
// no comma; a caller that needs one puts it first.
void NewLine(JsonWriter& w)
{
    w.out.push_back('\n');
    w.out.append(size_t(w.depth) * 2, ' ');
}

void WriteFloatList(JsonWriter& w, const char* key, const float* values, size_t count)
{
    JsonWriteKey(w, key);
    JsonBeginArray(w);
    for (size_t i = 0; i < count; i++) JsonWriteFloatElement(w, values[i]);
    JsonEndArray(w);
}

//-----------------------------------------------------------------------------
// Sections
//-----------------------------------------------------------------------------

void WriteTrackLayout(JsonWriter& w, const TrackLayout& layout)
{
    JsonWriteKey(w, "trackLayout");
    JsonBeginObject(w);
    JsonWriteInt(w, "busCount", layout.busCount);
    JsonWriteInt(w, "nextBusId", layout.nextBusId);
    // WriteFloatList takes floats, so the order is converted first; a float holds whole numbers
    // exactly up to 16777216.
    float order[kMaxBusses];
    // Clamped to 0..kMaxBusses, because the count bounds the reads of busOrder and busses and the
    // writes to order: -1 becomes 0, and a count above the limit becomes the limit.
    const int32_t busCount = layout.busCount < 0 ? 0 : layout.busCount > kMaxBusses ? kMaxBusses : layout.busCount;
    for (int32_t i = 0; i < busCount; i++) order[i] = float(layout.busOrder[i]);
    WriteFloatList(w, "busOrder", order, size_t(busCount));
    float home[7];
    for (int k = 0; k < 7; k++) home[k] = float(layout.shapeHome[k]);
    WriteFloatList(w, "shapeHome", home, 7);
    // The key is numbered by the bus's place in busses, not by its busId, which is a member of its
    // own.
    for (int32_t i = 0; i < busCount; i++) {
        const Bus& bus = layout.busses[i];
        // Sixteen bytes hold the longest case: "group" takes 5, a non-negative 32-bit number at
        // most 10, and the end mark 1.
        char key[16];
        std::snprintf(key, sizeof(key), "group%d", int(i));
        JsonWriteKey(w, key);
        JsonBeginObject(w);
        WriteStringMember(w, "name", FixedText(bus.name));
        JsonWriteInt(w, "busId", bus.busId);
        JsonWriteInt(w, "colorIdx", bus.colorIdx);
        JsonWriteFloat(w, "targetLUFS", bus.targetLUFS);
        JsonWriteKey(w, "slots");
        JsonBeginArray(w);
        // Clamped like the bus count, since it bounds the reads of trackGroups.
        const int32_t groups = bus.trackGroupCount < 0 ? 0 : bus.trackGroupCount > kMaxBusTrackGroups ? kMaxBusTrackGroups
                                                                                                      : bus.trackGroupCount;
        for (int32_t g = 0; g < groups; g++) {
            const BusTrackGroup& group = bus.trackGroups[g];
            // The slot's braces are written by hand, so the comma, line break and depth that go
            // with them are handled here as well.
            if (w.needComma) w.out.push_back(',');
            NewLine(w);
            w.out.append("{ ");
            w.depth++;
            // Cleared so that no comma comes before "n"; it is set again behind the closing brace,
            // so that the next slot gets one.
            w.needComma = false;
            JsonWriteInt(w, "n", group.n);
            JsonWriteInt(w, "fmt", group.fmt);
            // An empty label is left out, so a slot without this member has no label.
            if (group.label[0]) WriteStringMember(w, "label", FixedText(group.label));
            w.depth--;
            w.out.append(" }");
            w.needComma = true;
        }
        JsonEndArray(w);
        JsonEndObject(w);
    }
    JsonEndObject(w);
}

void WriteUserShapes(JsonWriter& w, const std::vector<UserShape>& shapes)
{
    JsonWriteKey(w, "userShapes");
    JsonBeginArray(w);
    for (const UserShape& s : shapes) {
        JsonBeginObject(w);
        WriteStringMember(w, "name", FixedText(s.name));
        WriteStringMember(w, "keywords", FixedText(s.keywords));
        JsonWriteFloat(w, "defaultDuration", s.defaultDuration);
        JsonWriteFloat(w, "spread", s.spread);
        JsonWriteFloat(w, "weightCenter", s.weightCenter);
        JsonWriteFloat(w, "intensityScale", s.intensityScale);
        JsonWriteFloat(w, "weightOffset", s.weightOffset);
        JsonWriteFloat(w, "syncOffset", s.syncOffset);
        JsonWriteCurve(w, "weight", s.weight);
        JsonWriteCurve(w, "intensity", s.intensity);
        JsonEndObject(w);
    }
    JsonEndArray(w);
}

// Null gives an empty list, so "scenes" is in the file either way. BuildProjectText passes the
// scenes from the save arguments, not the project's own.
void WriteScenes(JsonWriter& w, const std::vector<Scene>* scenes)
{
    JsonWriteKey(w, "scenes");
    JsonBeginArray(w);
    if (scenes) {
        for (const Scene& s : *scenes) {
            JsonBeginObject(w);
            WriteStringMember(w, "name", FixedText(s.name));
            JsonWriteFloat(w, "inTime", s.inTime);
            JsonWriteFloat(w, "outTime", s.outTime);
            WriteStringMember(w, "keywords", FixedText(s.keywords));
            JsonEndObject(w);
        }
    }
    JsonEndArray(w);
}

void WriteReverb(JsonWriter& w, const ReverbSettings& r)
{
    JsonWriteKey(w, "reverb");
    JsonBeginObject(w);
    // This setting is an atomic, hence the load; the file gets true for any non-zero value.
    JsonWriteBool(w, "enabled", r.enabled.load() != 0);
    JsonWriteFloat(w, "size", r.size);
    JsonWriteFloat(w, "decay", r.decay);
    JsonWriteFloat(w, "damping", r.damping);
    JsonWriteFloat(w, "preDelay", r.preDelay);
    JsonWriteFloat(w, "diffusion", r.diffusion);
    JsonWriteFloat(w, "modulation", r.modulation);
    const float sends[3] = {r.sends[0], r.sends[1], r.sends[2]};
    WriteFloatList(w, "groupSends", sends, 3);
    JsonEndObject(w);
}

void WriteTraceEvent(JsonWriter& w, const TraceEvent& e)
{
    JsonBeginObject(w);
    JsonWriteFloat(w, "time", e.time);
    JsonWriteInt(w, "type", e.type);
    JsonWriteFloat(w, "confidence", e.confidence);
    JsonWriteInt(w, "tier", e.tier);
    JsonWriteFloat(w, "suggestedDuration", e.suggestedDuration);
    JsonWriteInt(w, "suggestedShape", e.suggestedShape);
    JsonWriteFloat(w, "intensity", e.intensity);
    JsonWriteFloat(w, "suggestedGain", e.suggestedGain);
    JsonWriteFloat(w, "suggestedSyncOffset", e.suggestedSyncOffset);
    JsonWriteFloat(w, "suggestedWeightCenter", e.suggestedWeightCenter);
    JsonWriteFloat(w, "suggestedSpread", e.suggestedSpread);
    // The curve is written only when its flag is set, and then always with 256 values. Keywords
    // and preset name are likewise left out when empty, while the other members are written for
    // each event.
    if (e.hasIntensityCurve) WriteFloatList(w, "intensityCurve", e.intensityCurve, 256);
    if (e.keywords[0]) WriteStringMember(w, "keywords", FixedText(e.keywords));
    if (e.presetName[0]) WriteStringMember(w, "presetName", FixedText(e.presetName));
    JsonWriteBool(w, "accepted", e.accepted != 0);
    JsonWriteInt(w, "peelLayer", e.peelLayer);
    JsonWriteInt(w, "traceLayer", e.traceLayer);
    JsonWriteInt(w, "shotIndex", e.shotIndex);
    JsonWriteFloat(w, "depthSalience", e.depthSalience);
    JsonWriteFloat(w, "sliceHeight", e.sliceHeight);
    JsonWriteFloat(w, "visForeground", e.visForeground);
    JsonWriteFloat(w, "visPanX", e.visPanX);
    JsonWriteFloat(w, "visSpread", e.visSpread);
    JsonWriteFloat(w, "visCameraMotion", e.visCameraMotion);
    JsonWriteFloat(w, "visBrightness", e.visBrightness);
    JsonEndObject(w);
}

void WriteOptical(JsonWriter& w, const ProjectSaveArgs& args)
{
    // Read without a null check: BuildProjectText calls this only with a valid analysis that has
    // at least one frame.
    const TraceAnalysis& t = *args.traceAnalysis;
    JsonWriteKey(w, "optical");
    JsonBeginObject(w);
    JsonWriteFloat(w, "duration", t.durationSec);
    JsonWriteFloat(w, "fps", t.analysisFps);
    JsonWriteInt(w, "numFrames", t.numFrames);
    JsonWriteFloat(w, "maxCompositeEnergy", t.maxComposite);
    // This value and the three below come from the save arguments, not from the analysis. They
    // stand in this section, so they reach the file only together with an analysis.
    JsonWriteFloat(w, "opticalDetail", args.opticalDetail);
    JsonWriteBool(w, "traceKeepAbove", args.traceKeepAbove != 0);
    JsonWriteFloat(w, "spatialAmount", args.spatialAmount);
    JsonWriteFloat(w, "spatialDiffuse", args.spatialDiffuse);
    // The number of values for each frame in the flat list below. It must equal the length of the
    // values array and the bound of the loop over it, or a reader that steps by it would mix up
    // the frames.
    JsonWriteInt(w, "frameStride", 11);
    JsonWriteKey(w, "frames");
    JsonBeginArray(w);
    for (const TraceFrame& f : t.frames) {
        // Position alone tells these values apart in the file, so their order is part of the
        // format. Frame 2 begins at index 22, and its brightness is at 23.
        const float values[11] = {f.time,      f.brightness, f.brightnessDelta, f.motion,    f.histogramDiff, f.colorTemp,
                                  f.saturation, f.impact,     f.flow,   f.composite, f.adaptiveThr};
        // Each frame takes one line: this comma closes the line before, and the commas inside the
        // frame are written by hand in the loop.
        if (w.needComma) w.out.push_back(',');
        NewLine(w);
        for (int i = 0; i < 11; i++) {
            if (i) w.out.push_back(',');
            AppendJsonFloat(w.out, values[i], 4);
        }
        w.needComma = true;
    }
    JsonEndArray(w);
    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const TraceEvent& e : t.events) WriteTraceEvent(w, e);
    JsonEndArray(w);
    JsonEndObject(w);
}

}  // namespace

//-----------------------------------------------------------------------------
// The file
//-----------------------------------------------------------------------------

std::string BuildProjectText(const ProjectSaveArgs& args, const std::string& projectFolder, const PathRemapTable& table)
{
    // args.project must not be null here. WriteProjectFile checks it beforehand; other callers,
    // such as the field kinds sample, have to supply one.
    const Project& p = *args.project;
    // A Save may come while a build's worker rewrites the layers under their lock.
    std::lock_guard<std::recursive_mutex> layersLock(const_cast<Project&>(p).layersLock);
    // These two take the place of null pointers in args, so "videoPath" and "libraryPaths" are
    // written with empty values instead of being left out.
    static const std::string kEmpty;
    static const std::vector<std::string> kNoPaths;

    // A collected project keeps a video that lies inside its folder by a relative path.
    std::string videoPath = args.videoPath ? *args.videoPath : kEmpty;
    if (args.collectAudio && !videoPath.empty()) {
        std::error_code ec;
        // Both paths are made absolute and free of links and dots where they exist, so that they
        // can be compared part by part.
        const fs::path video = fs::weakly_canonical(videoPath, ec);
        // An empty folder comes from a target given as a bare file name and means the current
        // directory.
        const fs::path folder = fs::weakly_canonical(projectFolder.empty() ? "." : projectFolder, ec);
        // A video at /work/film/cut/a.mov with the folder /work/film is written as cut/a.mov, with
        // forward slashes on each platform. A video outside the folder keeps the path it was
        // given.
        if (!ec && IsPathInsideFolder(video, folder)) videoPath = video.lexically_relative(folder).generic_string();
    }

    JsonWriter w;
    w.exactFloats = true;
    // An estimate that spares the buffer repeated growth: 10 events and 20 layers reserve 4096 +
    // 45000 + 14000 = 63096 bytes. A longer text still fits, as the string grows.
    w.out.reserve(4096 + p.events.size() * 4500 + p.layers.size() * 700);
    JsonBeginRootObject(w);
    WriteStringMember(w, "format", "Zelkora");
    JsonWriteInt(w, "version", kProjectFormatVersion);
    JsonWriteInt(w, "minReaderVersion", kProjectMinReaderVersion);
    WriteStringMember(w, "savedBy", AppVersion);
    WriteStringMember(w, "videoPath", videoPath);
    JsonWriteFloat(w, "videoStartTime", args.videoStartTime);
    JsonWriteFloat(w, "totalDuration", p.totalDuration);
    JsonWriteFloat(w, "fps", p.fps);
    JsonWriteInt(w, "projectSampleRate", args.projectSampleRate);
    const TimecodeBase base = MakeTimecodeBase(p.fps, p.dropFrame != 0);
    const int64_t startFrames = SecondsToFrames(p.startTC, base);
    // The seconds are computed back from the whole frame count and not taken from p.startTC, so
    // "startTC" and "startTCFrames" name the same frame.
    WriteDoubleMember(w, "startTC", FramesToTimecodeSeconds(startFrames, base, p.fps));
    JsonWriteInt(w, "startTCFrames", startFrames);
    JsonWriteBool(w, "dropFrame", p.dropFrame != 0);
    JsonWriteFloat(w, "masterGain", args.masterGain);
    JsonWriteFloat(w, "refGain", args.refGain);
    // Limited to 16, the size of args.groupGains: a count of 20 writes groupGain0 to groupGain15,
    // and a negative count writes none.
    const int32_t busCount = p.trackLayout.busCount < 0 ? 0 : p.trackLayout.busCount > 16 ? 16 : p.trackLayout.busCount;
    for (int32_t i = 0; i < busCount; i++) {
        char key[24];
        std::snprintf(key, sizeof(key), "groupGain%d", int(i));
        JsonWriteFloat(w, key, args.groupGains[i]);
    }
    if (args.projectDescription && !args.projectDescription->empty())
        WriteStringMember(w, "projectDescription", *args.projectDescription);
    JsonWriteFloat(w, "maxEventDuration", p.maxEventDuration);
    JsonWriteInt(w, "scaleType", p.scaleType);
    JsonWriteInt(w, "scaleRoot", p.scaleRoot);
    JsonWriteInt(w, "pitchShiftProb", p.pitchShiftProb);
    JsonWriteInt(w, "freqShiftIntensity", p.freqShiftIntensity);
    JsonWriteInt(w, "reverseProb", p.reverseProb);
    JsonWriteBool(w, "normalizeLUFS", p.normalizeLUFS != 0);
    JsonWriteInt(w, "alloyAlgorithm", p.alloyAlgorithm);
    JsonWriteFloat(w, "alloyTransferDepth", p.alloyTransferDepth);
    JsonWriteFloat(w, "alloyAttackGraft", p.alloyAttackGraft);
    JsonWriteFloat(w, "alloyMicroPitch", p.alloyMicroPitch);
    JsonWriteInt(w, "alloyFilterBands", p.alloyFilterBands);
    WriteStringList(w, "libraryPaths", args.libraryPaths ? *args.libraryPaths : kNoPaths);
    WriteTrackLayout(w, p.trackLayout);
    WriteStringList(w, "bannedFiles", p.bannedFiles);
    if (!p.bannedFileIds.empty()) WriteStringList(w, "bannedFileIds", p.bannedFileIds);
    // The references are gathered from layers, events and banned ids together, which is one more
    // reason to hold the layers' lock this long. They get the same table as the events and results
    // below, so a collected sound can be named by the same path in all three.
    WriteFileRefsJson(w, "fileRefs", CollectFileRefs(p.layers, p.events, p.bannedFileIds), EventPathMode::Project,
                      &table);
    // The groups come from a std::set, so they are written in sorted order and without duplicates.
    if (args.linkedGroups && !args.linkedGroups->empty()) WriteStringList(w, "linkedGroups", *args.linkedGroups);
    WriteUserShapes(w, p.userShapes);

    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const Event& e : p.events) {
        JsonBeginObject(w);
        WriteEventJson(w, e, EventPathMode::Project, &table);
    }
    JsonEndArray(w);
    JsonWriteKey(w, "results");
    JsonBeginArray(w);
    for (const Layer& l : p.layers) {
        JsonBeginObject(w);
        WriteLayerJson(w, l, EventPathMode::Project, &table, true);
        JsonEndObject(w);
    }
    JsonEndArray(w);

    // The flags are uint8_t in args; the comparison turns any non-zero value into true.
    JsonWriteBool(w, "exportWithHandles", args.exportWithHandles != 0);
    JsonWriteFloat(w, "handleDuration", args.handleDuration);
    JsonWriteBool(w, "handleFullSource", args.handleFullSource != 0);
    JsonWriteFloat(w, "fadeInDuration", args.fadeInDuration);
    JsonWriteFloat(w, "fadeOutDuration", args.fadeOutDuration);
    JsonWriteBool(w, "snapToFrames", args.snapToFrames != 0);
    JsonWriteBool(w, "exportAAFMarkers", args.exportAAFMarkers != 0);
    JsonWriteBool(w, "exportAAFVolAuto", args.exportAAFVolAuto != 0);
    JsonWriteBool(w, "exportFillVirtual", args.exportFillVirtual != 0);
    JsonWriteBool(w, "exportFormatAAF", args.exportFormatAAF != 0);
    JsonWriteBool(w, "exportFormatWAV", args.exportFormatWAV != 0);
    JsonWriteBool(w, "exportWavMixdown", args.exportWavMixdown != 0);
    JsonWriteBool(w, "exportWavStems", args.exportWavStems != 0);
    JsonWriteBool(w, "exportWavTracks", args.exportWavTracks != 0);
    JsonWriteBool(w, "exportWavClips", args.exportWavClips != 0);
    JsonWriteBool(w, "exportReverbStem", args.exportReverbStem != 0);
    JsonWriteBool(w, "exportAAFSourceChannels", args.exportAAFSourceChannels != 0);
    JsonWriteFloat(w, "workAreaIn", args.workAreaIn);
    JsonWriteFloat(w, "workAreaOut", args.workAreaOut);
    WriteScenes(w, args.scenes);
    // Without settings from the caller the defaults are written, so the file has a "reverb" object
    // in either case.
    const ReverbSettings defaults;
    WriteReverb(w, args.reverb ? *args.reverb : defaults);
    // An analysis that is missing, not valid or without frames leaves the whole "optical" member
    // out.
    if (args.traceAnalysis && args.traceAnalysis->valid && !args.traceAnalysis->frames.empty()) WriteOptical(w, args);
    JsonEndRootObject(w);
    // w.out is a member of a local object, so without the move the whole text would be copied.
    return std::move(w.out);
}

bool WriteProjectTemp(const std::string& target, const std::string& text, TempFile& temp)
{
    std::string data;
    // Leaves room for one added "\r" in every 16 characters: 16000 characters reserve 17000. Text
    // with shorter lines only makes the string grow.
    data.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Every "\n" gets a "\r" before it, whatever stands there already, so the text must come
        // with bare LF line ends: "a\nb" becomes four bytes, while "\r\n" would become "\r\r\n".
        if (c == '\n') data.push_back('\r');
        data.push_back(c);
    }
    if (!CreateTempFile(target, temp)) return false;
    if (!WriteTempFile(temp, data.data(), data.size())) {
        // The temporary is removed before returning, so the caller has nothing to clean up after
        // false.
        DiscardTempFile(temp);
        return false;
    }
    return true;
}

// Building the text takes the layers' lock only for that step; the file is written after the lock
// is released. True means that the file is in place, even if some sources could not be collected.
bool WriteProjectFile(const std::string& path, const ProjectSaveArgs& args, std::string* failureReason,
                      CollectedAudio* collection)
{
    // Leaves before anything is touched, so failureReason and collection keep what the caller had
    // in them.
    if (!args.project) return false;
    const std::string folder = fs::path(path).parent_path().string();
    PathRemapTable table;
    CollectedAudio copies;
    // Has to come before the text is built, because the table holds the paths to write. When no
    // collection is asked for, both stay empty.
    if (args.collectAudio) table = CollectProjectAudio(*args.project, folder, &copies);
    // The previous project stays; what this save copied goes again (it would only fill the disk).
    const auto fail = [&](const char* step, int error) {
        // An error of 0 means that the step failed without setting errno, so a general text is
        // used.
        std::string reason = error != 0 ? std::strerror(error) : std::string("the file could not be written");
        // When the disk is full and the collection had already failed on something, its first
        // error is reported, as it came earlier.
        if (error == ENOSPC && !copies.firstError.empty()) reason = copies.firstError;
        RemoveCollectedAudio(copies);
        LogLine("[Project] Could not %s %s: %s - removed the %zu audio files this save had collected\n", step,
                    path.c_str(), reason.c_str(), copies.copied.size());
        if (failureReason) *failureReason = reason;
        // The caller gets the record of the collection on failure too, although the copies have
        // been taken away again.
        if (collection) *collection = copies;
        return false;
    };
    TempFile temp;
    // Calls that succeed need not reset errno, so a value left by the collection could otherwise
    // be reported as the cause.
    errno = 0;
    // errno is passed by value, so the handler's own file work cannot change the error it reports.
    if (!WriteProjectTemp(path, BuildProjectText(args, folder, table), temp)) return fail("write", errno);
    errno = 0;
    // Once this succeeds the new file refers to the collected audio, so no later step may remove
    // the copies.
    if (!CommitTempFile(temp, path)) return fail("replace", errno);
    int collected = 0;
    for (const auto& entry : table)
        if (entry.second.rfind("Audio/", 0) == 0) collected++;
    if (copies.notCollected.empty())
        LogLine("[Project] Saved %s - %d audio files collected\n", path.c_str(), collected);
    else
        LogLine("[Project] Saved %s - %d audio files collected, %zu not (%s): they stay outside the project folder\n",
                path.c_str(), collected, copies.notCollected.size(), copies.firstError.c_str());
    // Moved only now, because the log lines above still read from copies.
    if (collection) *collection = std::move(copies);
    return true;
}
