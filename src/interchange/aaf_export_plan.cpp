/*
 * Works out where clips, channels and gain curves land in an AAF session, as pure calculations
 * that keep no state between calls and touch no files. Track planning turns a map of output tracks
 * into consecutive AAF track indices and names, either one multichannel track or one mono track
 * per channel. Clip planning cuts a layer into overlapping chunk clips on the frame grid, each
 * with its slice of the envelope built from the layer's gain curves. A last pass trims tiny
 * overlaps between neighbouring clips in place.
 */
#include "interchange/aaf_export_plan.h"

#include <algorithm>
#include <cmath>

#include "audio/channel_map.h"

namespace {

// Halves move away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
int64_t RoundHalfAway(double x) { return static_cast<int64_t>(std::llround(x)); }

// Indexed by speaker value, so the order must match the speaker numbering and every value below
// kSpeakerNone needs an entry.
const char* const kSpeakerSuffixes[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs",
                                        ".Lrs", ".Rrs", ".Ltf", ".Rtf", ".Ltr", ".Rtr"};

}  // namespace

// Rounds to the nearest multiple of a whole-sample frame, with halves going up. At 2000 samples
// per frame, 2999 becomes 2000 and 3000 becomes 4000. Without snapping, or with a frame shorter
// than one sample, n passes through, which also keeps the modulo away from zero.
int64_t SnapToFrameGrid(int64_t n, bool snapToFrames, double samplesPerFrame)
{
    if (!snapToFrames || !(samplesPerFrame > 0.0) || RoundHalfAway(samplesPerFrame) < 1) return n;
    const int64_t f = static_cast<int64_t>(samplesPerFrame + 0.5);
    const int64_t shifted = n + f / 2;
    int64_t rem = shifted % f;
    if (rem < 0) rem += f;  // negative positions snap on the same grid
    return shifted - rem;
}

// Converts semitones to a speed ratio, so 12 gives 2.0. Shifts within 0.01 return exactly 1.0,
// which ScaleHeadForPitch tests for by equality.
double PitchRatio(float pitchShift)
{
    if (std::fabs(pitchShift) <= 0.01f) return 1.0;
    return std::pow(2.0, pitchShift / 12.0);
}

// A head of 4800 samples at ratio 2.0 becomes 2400. Adding 0.5 before the cast rounds correctly
// only for heads that are not negative.
int32_t ScaleHeadForPitch(int64_t head, double ratio)
{
    if (ratio == 1.0 || !(ratio > 0.0)) return static_cast<int32_t>(head);
    return static_cast<int32_t>(static_cast<double>(head) / ratio + 0.5);
}

// Mono gets no suffix. A channel without a known speaker gets its number counted from 1, so index
// 2 becomes ".3".
std::string ChannelSuffix(const std::vector<int32_t>& speakers, int i)
{
    if (speakers.size() <= 1) return {};
    if (i < 0 || i >= static_cast<int>(speakers.size()) || speakers[i] < 0 || speakers[i] >= kSpeakerNone)
        return "." + std::to_string(i + 1);
    return kSpeakerSuffixes[speakers[i]];
}

// Maps a speaker to its slot in film order, L C R Ls Rs LFE for six channels and L C R Ls Rs Lrs
// Rrs LFE for eight. Returns -1 when the speaker has no place in that width or the width is not 2,
// 6 or 8.
int FilmChannelIndex(int speaker, int count)
{
    static const int k51[] = {0, 2, 1, 5, 3, 4};
    static const int k71[] = {0, 2, 1, 7, 3, 4, 5, 6};
    if (speaker < 0) return -1;
    if (count == 2) return speaker <= kSpeakerR ? speaker : -1;
    if (count == 6) return speaker <= kSpeakerRs ? k51[speaker] : -1;
    if (count == 8) return speaker <= kSpeakerRrs ? k71[speaker] : -1;
    return -1;
}

int TrackChannelIndex(bool combined, int count, int speaker, int fallback)
{
    if (combined) {
        const int slot = FilmChannelIndex(speaker, count);
        if (slot >= 0) return slot;
    }
    return fallback;
}

// True only if the first n speakers fill the n film slots one to one. Rejecting repeats is enough
// to prove this, since n distinct slots below n leave none empty.
bool IsFilmOrderLayout(const std::vector<int32_t>& speakers, bool ambisonic, int n)
{
    if ((n != 2 && n != 6 && n != 8) || static_cast<int>(speakers.size()) < n || ambisonic) return false;
    std::vector<bool> seen(n, false);
    for (int i = 0; i < n; ++i) {
        const int slot = FilmChannelIndex(speakers[i], n);
        if (slot < 0 || slot >= n || seen[slot]) return false;
        seen[slot] = true;
    }
    return true;
}

// Tracks are numbered in ascending key order, and one without channels takes no index and gets no
// firstAafTrack entry. A stereo track followed by a 5.1 track starts at 0 and 1 when combined, but
// at 0 and 2 when split into mono. Only combined tracks appear in trackChannels.
AafTrackLayout PlanAafTracks(const std::map<int32_t, AafTrackInput>& tracks, bool multichannelTracks,
                             bool sourceChannels)
{
    AafTrackLayout out;
    int32_t next = 0;
    auto setName = [&](int32_t index, const std::string& name) {
        if (static_cast<int32_t>(out.trackNames.size()) <= index) out.trackNames.resize(index + 1);
        out.trackNames[index] = name;
    };
    for (const auto& [t, track] : tracks) {
        if (track.channels <= 0) continue;
        out.firstAafTrack[t] = next;
        const std::string name = track.name.empty() ? "Track " + std::to_string(t + 1) : track.name;
        const int ch = std::max(1, track.channels);
        const bool combine = sourceChannels
                                 ? multichannelTracks && IsFilmOrderLayout(track.speakers, track.ambisonic, ch)
                                 : multichannelTracks && ch >= 2 && ch <= 8;
        if (combine) {
            setName(next, name);
            out.trackChannels[next] = ch;
            ++next;
            continue;
        }
        for (int i = 0; i < ch; ++i) {
            std::string suffix;
            if (sourceChannels) {
                suffix = ChannelSuffix(track.speakers, i);
            } else if (ch > 1) {
                const int listed = ch < 7 ? 6 : 8;
                suffix = i < listed ? kSpeakerSuffixes[i] : "." + std::to_string(i + 1);
            }
            setName(next + i, name + suffix);
        }
        next += ch;
    }
    return out;
}

// Interpolates linearly between points. Capping j at length - 2 lets x = length - 1 return the
// last point without reading past the array. The fraction is not capped, so callers must keep x
// within the curve.
float SampleGainCurve(const float* curve, int length, double x)
{
    if (length < 2) return length == 1 ? curve[0] : 0.0f;
    int j = static_cast<int>(x);
    j = std::clamp(j, 0, length - 2);
    const double f = x - j;
    return static_cast<float>((1.0 - f) * curve[j] + f * curve[j + 1]);
}

AafVolumeEnvelope BuildClipEnvelope(const float* intensity256, const float* fill128, const float* decon32,
                                    bool volumeAutomation)
{
    AafVolumeEnvelope env;
    // Starts from all ones so the next curve can multiply in, but leaves points already set by an
    // earlier curve alone.
    auto enableAtUnity = [&] {
        if (env.enabled) return;
        env.enabled = true;
        std::fill(std::begin(env.points), std::end(env.points), 1.0f);
    };
    if (volumeAutomation && intensity256) {
        env.enabled = true;
        for (int i = 0; i < 64; ++i)
            env.points[i] = std::clamp(SampleGainCurve(intensity256, 256, i / 63.0 * 255.0), 0.0f, 1.0f);
    }
    if (volumeAutomation && fill128) {
        enableAtUnity();
        for (int i = 0; i < 64; ++i) env.points[i] *= std::max(0.0f, SampleGainCurve(fill128, 128, i / 63.0 * 127.0));
    }
    // Applied even when volume automation is off, so this curve alone can enable the envelope.
    if (decon32) {
        enableAtUnity();
        for (int i = 0; i < 64; ++i) env.points[i] *= SampleGainCurve(decon32, 32, i / 63.0 * 31.0);
    }
    return env;
}

std::vector<FillChunkClip> PlanFillChunkClips(const FillChunkPlan& plan)
{
    std::vector<FillChunkClip> clips;
    // Chunk positions are in source samples, and dividing by the pitch ratio brings them to the
    // length of the pitched essence.
    const double scale = plan.pitchRatio > 0.0 ? 1.0 / plan.pitchRatio : 1.0;
    auto snap = [&](int64_t n) { return SnapToFrameGrid(n, plan.snapToFrames, plan.samplesPerFrame); };
    const int64_t layerEnd = plan.clipStart + snap(plan.voiceFrames);
    const int n = static_cast<int>(plan.chunks.size());
    int64_t offset = 0;
    for (int k = 0; k < n; ++k) {
        const FillChunk& chunk = plan.chunks[k];
        if (chunk.l < 1) continue;
        const int64_t len = RoundHalfAway(chunk.l * scale);
        const int64_t ov = RoundHalfAway(chunk.x * scale);
        const int64_t src = RoundHalfAway(chunk.s * scale);
        // Each chunk after the first starts early by its overlap, and offset advances by the
        // remainder. With chunks of 1000 and overlaps of 100, the starts fall at 0, 900 and 1800
        // from clipStart before snapping.
        const int64_t back = k > 0 ? ov : 0;
        const bool last = k == n - 1;
        FillChunkClip clip;
        clip.start = snap(plan.clipStart - back + offset);
        // The last clip is measured back from the layer's end, so rounding and snapping of earlier
        // chunks cannot shift where the layer stops.
        clip.length = last ? layerEnd - clip.start : snap(len);
        const int64_t bound = plan.essenceLength - clip.length;
        // Pulls the read position back so the clip ends inside the essence, or to 0 when the clip
        // is longer than the essence.
        clip.sourceOffset = bound < 0 ? 0 : std::clamp<int64_t>(src, 0, bound);
        clip.fadeIn = k == 0 ? plan.fadeIn : 0;
        clip.fadeOut = last ? plan.fadeOut : 0;
        clip.chunk = k;
        clip.envelope = plan.envelope;
        if (plan.envelope.enabled && plan.voiceFrames > 0) {
            for (int j = 0; j < 64; ++j) {
                // Resamples the layer's envelope over this chunk's share. With voiceFrames 4000,
                // offset 1000 and len 1000, t runs from 0.25 to 0.5.
                const double t = std::clamp((j / 63.0 * len + offset) / static_cast<double>(plan.voiceFrames), 0.0, 1.0);
                clip.envelope.points[j] = SampleGainCurve(plan.envelope.points, 64, 63.0 * t);
            }
        }
        clips.push_back(clip);
        offset += len - back;
    }
    return clips;
}

// Shortens a clip that runs slightly into the next one on its track, and returns how many were
// changed. With maxOverlap 10, a clip at 0 of length 1005 before one at 1000 of length 500 is cut
// to 1000.
int32_t EndTouchingClipsAtTheNext(const std::vector<int64_t>& starts, std::vector<int64_t>& lengths,
                                  const std::vector<int32_t>& tracks, const std::vector<int64_t>& owners,
                                  int64_t maxOverlap)
{
    const size_t n = std::min({starts.size(), lengths.size(), tracks.size(), owners.size()});
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // By track, then start, as the session lays each track out.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return tracks[a] != tracks[b] ? tracks[a] < tracks[b] : starts[a] < starts[b];
    });
    const std::vector<int64_t> original(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(n));
    int32_t shortened = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t c = order[k];
        // Clips sharing this start are passed over, so a shortened clip keeps at least one sample.
        size_t j = k + 1;
        while (j < n && tracks[order[j]] == tracks[c] && starts[order[j]] <= starts[c]) ++j;
        if (j >= n || tracks[order[j]] != tracks[c]) continue;
        const size_t next = order[j];
        const int64_t end = starts[c] + original[c];
        // Left alone are clips of the same owner, clips that do not overlap, and a next clip that
        // ends no later than this one.
        if (owners[next] == owners[c] || starts[next] >= end || starts[next] + original[next] <= end) continue;
        if (end - starts[next] > maxOverlap) continue;  // a real overlap: the session crossfades it
        lengths[c] = starts[next] - starts[c];
        ++shortened;
    }
    return shortened;
}
