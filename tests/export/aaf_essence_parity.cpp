#include "aaf_essence_parity.h"

#include <algorithm>
#include <cmath>

#include "audio/mix_engine.h"
#include "audio/level_primitives.h"
#include "export/delivery_fit.h"
#include "export/fold_comp.h"
#include "interchange/aaf_reader.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/delivery_checks.h"

namespace zktest {

namespace {

constexpr int kRate = 48000;

// The layer a delivered clip was cut from (its name leads the clip's and the essence's names).
int LayerOfClip(const ImportedClip& clip)
{
    for (size_t k = 0; k < activeProject.layers.size(); ++k) {
        const std::string key = activeProject.layers[k].name + " ";
        if ((clip.clipName + " ").find(key) != std::string::npos || (clip.sourceName + " ").find(key) != std::string::npos)
            return static_cast<int>(k);
    }
    return -1;
}

const MixVoice* VoiceOfLayer(int layer)
{
    for (const MixVoice& v : liveMixEngine.voices)
        if (v.layerIndex == layer) return &v;
    return nullptr;
}

// The WAV track an AAF track belongs to: its name, or its name without a speaker suffix (the
// delivery fit may move a clip to another track than its layer's, so the AAF track tells).
std::string WavTrackOf(const std::string& aafTrack, const std::map<std::string, size_t>& widths,
                       std::string& speaker)
{
    speaker.clear();
    if (widths.count(aafTrack)) return aafTrack;
    const size_t dot = aafTrack.rfind('.');
    if (dot == std::string::npos) return aafTrack;
    speaker = aafTrack.substr(dot);
    return aafTrack.substr(0, dot);
}

// What a fold comp clip's edge fades (fadeIn, fadeOut over its length d, in seconds) do to each of
// its members: the comp renders a member that makes its start without its fade-in and one that
// makes its end without its fade-out (the clip's fades stand for those), and every other member
// under its own fades, so the clip's fades come over those on top. The members are those of the
// fit's comp that the clip is named after (its first member); a member's start and end are its
// voice's, as the comp render takes them. Only members the fades reach while they sound are
// given; true when there is one.
bool AddCompFadesOver(const ImportedClip& clip, const std::string& track, const DeliveryFit& fit, double d,
                      double fadeIn, double fadeOut, bool sCurveOut, std::vector<CompFadeOver>& over)
{
    for (const CompFadeOver& o : over)
        if (o.track == track && o.start == clip.timelineStart) return false;  // another channel of the same comp
    const int first = LayerOfClip(clip);
    const FoldComp* comp = nullptr;
    for (const FoldComp& c : fit.foldComps)
        if (!c.members.empty() && c.members.front() == first) comp = &c;
    if (!comp) return false;
    std::vector<std::pair<int, const MixVoice*>> members;
    double compStart = 1e30, compEnd = -1e30;
    for (int32_t k : comp->members) {
        const MixVoice* v = VoiceOfLayer(k);
        if (!v || v->frameCount < 1) continue;
        members.emplace_back(k, v);
        compStart = std::min(compStart, static_cast<double>(v->startTime));
        compEnd = std::max(compEnd, static_cast<double>(v->startTime) + static_cast<double>(v->frameCount) / kRate);
    }
    bool added = false;
    for (const auto& [k, v] : members) {
        const bool atStart = v->startTime <= compStart + 0.5 / kRate;
        const bool atEnd = compEnd - 0.5 / kRate <= static_cast<double>(v->startTime) + static_cast<double>(v->frameCount) / kRate;
        CompFadeOver o;
        o.track = track;
        o.layer = k;
        o.start = clip.timelineStart;
        o.gain.assign(static_cast<size_t>(std::max<int64_t>(clip.length, 0)), 1.0f);
        bool faded = false;
        const int64_t sounds = static_cast<int64_t>(std::llround(static_cast<double>(v->startTime) * kRate)) - clip.timelineStart;
        for (size_t i = 0; i < o.gain.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            double g = 1.0;
            if (!atStart && t < fadeIn) g *= ProgramFadeCurve(t / fadeIn, true);
            if (!atEnd && d - t < fadeOut) g *= ProgramFadeCurve((d - t) / fadeOut, sCurveOut);
            o.gain[i] = static_cast<float>(g);
            const int64_t at = static_cast<int64_t>(i) - sounds;
            faded |= g != 1.0 && at >= -2 && at <= v->frameCount + 2;
        }
        if (faded) {
            over.push_back(std::move(o));
            added = true;
        }
    }
    return added;
}

// The fade-out shape of a fold comp clip: that of the member layer ending where the comp ends.
bool CompEndsInSCurve(const ImportedClip& clip)
{
    const double end = static_cast<double>(clip.timelineStart + clip.length) / kRate;
    bool sCurve = false;
    double nearest = 1e30;
    for (const Layer& l : activeProject.layers) {
        const double gap = std::fabs(static_cast<double>(l.startTime) + l.duration - end);
        if (gap < nearest) {
            nearest = gap;
            sCurve = l.xfadeOut != 0;
        }
    }
    return sCurve;
}

// The edge fades the WAV deliveries give a clip whose layer asks for fadeIn and fadeOut seconds:
// a floor of 15 ms (1.5 ms for a layer with short fades, whose fade-in is also held to its
// limit), a ceiling of 45 % of the clip each, and both scaled down to 90 % of the clip together.
void DeliveredFades(double length, bool shortFades, double fadeInLimit, double fadeIn, double fadeOut,
                           double& in, double& out)
{
    const double ceiling = 0.45 * length;
    double floorIn = 0.015, ceilingIn = ceiling;
    if (shortFades) {
        floorIn = 0.0015;
        ceilingIn = std::min(std::max(fadeInLimit, 0.0015), ceiling);
    }
    in = fadeIn < floorIn ? floorIn : std::min(fadeIn, std::max(floorIn, ceilingIn));
    out = fadeOut < 0.015 ? 0.015 : std::min(fadeOut, std::max(0.015, ceiling));
    if (in + out > 0.9 * length) {
        const double k = 0.9 * length / (in + out);
        in *= k;
        out *= k;
    }
}

}  // namespace

using Channels = std::vector<std::vector<float>>;

std::map<std::string, Channels> AafTracksSummed(const std::string& aaf, const std::string& mediaFolder,
                                                const std::map<std::string, size_t>& widths, std::string& report,
                                                std::set<std::string>* covered, std::vector<CompFadeOver>* over)
{
    AafImportSession session;
    std::map<std::string, Channels> tracks;
    if (!ReadAAFSession(aaf, mediaFolder, session)) {
        report += "the AAF session could not be read back\n";
        return tracks;
    }
    static const char* const kSuffixes[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs", ".Lrs", ".Rrs"};
    std::map<std::string, Channels> essence;
    DeliveryFit fit;  // the comps' members, made again when asked for
    bool fitted = false;
    std::vector<CompFadeOver> overHere;  // when only the covered tracks are asked for
    if (!over) over = &overHere;
    for (const ImportedClip& clip : session.clips) {
        const int layer = LayerOfClip(clip);
        const MixVoice* voice = VoiceOfLayer(layer);
        if (layer < 0 || !voice) {
            report += "a clip on " + clip.trackName + " has no layer or voice\n";
            continue;
        }
        const Layer& l = activeProject.layers[static_cast<size_t>(layer)];
        std::string speaker;
        const std::string track = WavTrackOf(clip.trackName, widths, speaker);
        auto width = widths.find(track);
        if (width == widths.end()) {
            report += "a clip of " + l.name + " lies on " + clip.trackName + ", a track with no WAV file\n";
            continue;
        }
        const size_t n = width->second;
        // A fold comp ships its members mixed, each already panned or spread into the track's
        // channels, under the fades of the members at its edges.
        const bool comp = (clip.clipName + clip.sourceName).find(l.name + " +") != std::string::npos;
        if (clip.mediaPath.empty()) {
            report += "a clip on " + clip.trackName + " has no essence\n";
            continue;
        }
        auto it = essence.find(clip.mediaPath);
        if (it == essence.end()) it = essence.emplace(clip.mediaPath, ReadWavChannels(clip.mediaPath)).first;
        if (it->second.size() != 1) {
            report += "essence " + clip.mediaPath + " is not one channel\n";
            continue;
        }
        // Where the clip's channel goes, and the AAF track it must lie on.
        std::vector<double> gains(n, 0.0);
        std::string expectedTrack;
        if (n >= 3) {
            for (size_t k = 0; k < n && k < 8; ++k)
                if (clip.trackName == track + kSuffixes[k]) {
                    gains[k] = 1.0;
                    expectedTrack = clip.trackName;
                }
        } else if (comp) {
            const bool right = clip.trackName == track + ".R";
            gains[n == 2 && right ? 1 : 0] = 1.0;
            expectedTrack = n == 1 ? track : track + (right ? ".R" : ".L");
        } else {
            const std::string& source = clip.sourceName;
            const bool right = source.find(".R.wav") != std::string::npos ||
                               (source.size() > 2 && source.compare(source.size() - 2, 2, ".R") == 0);
            const bool stereo = voice->stereo != 0;
            float a, b, c, d;
            PanLawGains(voice->azimuth, voice->width, stereo, VoiceSpatialAmount(*voice, appState.spatialAmount), a, b, c,
                        d);
            if (n == 2) {
                gains[0] = right ? c : a;
                gains[1] = right ? d : b;
            } else {
                // A mono track folds both sides of the pan at equal power; a stereo clip comes
                // panned and folded already.
                gains[0] = stereo ? 1.0 : (a + b) * 0.70710677;
            }
            expectedTrack = n == 1 ? track : track + (right ? ".R" : ".L");
        }
        if (clip.trackName != expectedTrack)
            report += "a clip of " + l.name + " (" + clip.sourceName + ") lies on AAF track " + clip.trackName +
                      ", which is no channel of the WAV track " + track + " it would carry\n";
        Channels& out = tracks[track];
        out.resize(n);
        const std::vector<float>& samples = it->second[0];
        const int64_t end = clip.timelineStart + clip.length;
        for (auto& channel : out)
            if (static_cast<int64_t>(channel.size()) < end) channel.resize(static_cast<size_t>(end), 0.0f);
        double fadeIn = 0.0, fadeOut = 0.0;
        const double d = comp ? static_cast<double>(clip.length) / kRate : voice->duration;
        DeliveredFades(d, !comp && voice->shortFades, voice->fadeInLimit, static_cast<double>(clip.fadeIn) / kRate,
                       static_cast<double>(clip.fadeOut) / kRate, fadeIn, fadeOut);
        const bool sCurveOut = comp ? CompEndsInSCurve(clip) : voice->sCurveFadeOut != 0;
        if (comp && (covered || over != &overHere)) {
            if (!fitted) {
                FitToDelivery(fit, activeProject.layers, activeProject.events, activeProject.trackLayout, nullptr, kRate,
                              false, false, false);
                fitted = true;
            }
            if (AddCompFadesOver(clip, track, fit, d, fadeIn, fadeOut, sCurveOut, *over) && covered) covered->insert(track);
        }
        for (int64_t i = 0; i < clip.length; ++i) {
            const int64_t at = clip.sourceOffset + i;
            if (at < 0 || at >= static_cast<int64_t>(samples.size())) continue;
            const double t = static_cast<double>(i) / kRate;
            double level = clip.gain;
            if (t < fadeIn) level *= zktest::ProgramFadeCurve(t / fadeIn, true);
            if (d - t < fadeOut) level *= zktest::ProgramFadeCurve((d - t) / fadeOut, sCurveOut);
            for (size_t k = 0; k < n; ++k)
                if (gains[k] != 0.0)
                    out[k][static_cast<size_t>(clip.timelineStart + i)] += static_cast<float>(gains[k] * level * samples[at]);
        }
    }
    return tracks;
}

}  // namespace zktest
