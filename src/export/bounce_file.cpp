/*
 * Turns a set of events into one stereo file placed on the timeline. SelectionTimeSpan finds the
 * earliest start and latest end of the voices that count, and RenderBounceFile mixes the events'
 * voices into buffers of that length, limits them and writes them with the span's start as
 * timecode. UniqueBounceFileName and RenderBounceFile both build the path with BouncePath, so the
 * name tested is the name written.
 */
#include "export/bounce_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/mix_engine.h"
#include "base/job_step.h"
#include "export/bwf_writer.h"
#include "export/file_names.h"
#include "export/offline_render.h"
#include "audio/level_primitives.h"
#include "render/voice_feed.h"

namespace {

constexpr size_t kBounceNameLimit = 150;

// The path the writer will use for this name.
std::string BouncePath(const std::string& folder, const std::string& name)
{
    return folder + "/" + SanitizeFileName(name, kBounceNameLimit) + ".wav";
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool SelectionTimeSpan(const MixEngine& engine, const std::set<int32_t>& events, double& start, double& end)
{
    // Inverted sentinels let the first voice set both ends; when no voice qualifies they stay in
    // start and end, so the caller must check the result.
    start = 1e30;
    end = -1e30;
    bool any = false;
    for (const MixVoice& v : engine.voices) {
        if (v.eventIndex < 0 || !events.count(v.eventIndex) || v.muted || v.frameCount < 1) continue;
        start = std::min(start, (double)v.startTime);
        end = std::max(end, (double)v.startTime + v.duration);
        any = true;
    }
    return any && end > start;
}

// The result is not sanitised; RenderBounceFile must get the same folder so that BouncePath leads
// to the tested path.
std::string UniqueBounceFileName(const std::string& folder, const std::string& baseName)
{
    // The test is made on the name as it will be written, so that names that differ only in
    // characters the sanitising replaces do not overwrite each other.
    if (!Exists(BouncePath(folder, baseName))) return baseName;
    for (int n = 2; n <= 9999; n++) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s %d", baseName.c_str(), n);
        if (!Exists(BouncePath(folder, buffer))) return buffer;
    }
    return baseName;
}

std::string RenderBounceFile(const MixEngine& engine, const std::set<int32_t>& events, const std::string& folder,
                             const std::string& name, double& start, double& duration, const std::string& ixml)
{
    double spanStart = 0.0, spanEnd = 0.0;
    if (!SelectionTimeSpan(engine, events, spanStart, spanEnd) || !(spanStart < spanEnd)) return {};
    const int rate = engine.sampleRate.load();
    if (rate < 1) return {};
    // Rounds up and adds one frame: a 0.5 s span at 48000 gives 24001 frames.
    const double frameCount = std::ceil((spanEnd - spanStart) * rate) + 1.0;
    // Caps the file at one hour, which bounds the two buffers allocated below.
    if (frameCount < 1.0 || frameCount > (double)rate * 3600.0) return {};
    const int64_t frames = (int64_t)frameCount;

    std::vector<float> left((size_t)frames, 0.0f), right((size_t)frames, 0.0f);
    for (size_t i = 0; i < engine.voices.size(); i++) {
        JobStep(JobKind::Bounce);
        if (engine.voices[i].eventIndex < 0 || !events.count(engine.voices[i].eventIndex)) continue;
        // The voice's frames inside the span (a voice held as a window is read a window at a time).
        const int64_t at = TimelineFrame(engine.voices[i].startTime, rate) - TimelineFrame(spanStart, rate);
        // The range is in the voice's own frames. For a voice starting 1 s into the span at 48000,
        // at is 48000, so file frame 0 is voice frame -48000.
        ReadVoiceWindows(engine, i, -at, frames - at, [&](const MixVoice& v) {
            const float gain = engine.busGain[std::clamp(v.bus, 0, kMixBusses - 1)].load();
            RenderVoiceStereo(v, (int)i, engine, left.data(), right.data(), frames, rate, gain, spanStart);
        });
    }
    SoftLimitStereo(engine, left.data(), right.data(), (int)frames);

    const std::string path = BouncePath(folder, name);
    if (!WriteBWFStereo(path, left.data(), right.data(), frames, rate, spanStart, name.c_str(), ixml.empty() ? nullptr : &ixml)) return {};
    start = spanStart;
    // Taken from the frames written, so it can be slightly longer than the span.
    duration = (double)frames / rate;
    return path;
}
