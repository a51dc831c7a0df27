// What the designer hears is what is delivered: random sessions are played through the live mix
// callback and rendered by the export paths (mixdown, stems, reverb stem, tracks, bounce to clip,
// variation takes, a fold comp played as its clip), and every channel is compared over the whole
// length. Where a delivery is meant to differ from the monitor (the loudness gain, the mono fold,
// the master gain that tracks, bounces and takes leave out, the reverb that only the mix, the
// reverb stem and a wet take carry, the picture's own sound that only the monitor plays, the bus
// gains and the peak level a fold comp leaves to its clip, the edge fades a comp takes over from
// its members and lays over whatever sounds under them, the stereo render of a multichannel source
// that a 5.1 or 7.1 track places in its speakers where the monitor plays the source's own channels)
// the difference is applied to the live side first, so what remains must be silence.
// Where the monitor's limiter acts on what a file delivers unlimited, that file has no live
// counterpart and is left out.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/level_primitives.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "audio/realtime_mix.h"
#include "audio/reference_mix.h"
#include "audio/spatial_format.h"
#include "audio/transport.h"
#include "audio/voice_residency.h"
#include "export/bounce_file.h"
#include "export/channel_plan.h"
#include "export/delivery_fit.h"
#include "export/delivery_preview.h"
#include "export/export_state.h"
#include "export/export_rollback.h"
#include "export/fold_comp.h"
#include "export/offline_render.h"
#include "export/wav_export.h"
#include "interchange/aaf_export.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/file_registry.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "picture/video_player.h"
#include "presets/variation_take_writer.h"
#include "session/export_job.h"
#include "session/project_commands.h"
#include "session/render_frame_duties.h"
#include "aaf_essence_parity.h"
#include "support/delivery_checks.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

constexpr int kRate = 48000;
constexpr int kDeviceBlock = 512;  // frames the device pulls at a time
constexpr double kLimitDb = -60.0;
// One step of a delivered file: every delivery is 24-bit PCM.
constexpr double kFileStep = 1.0 / 8388608.0;

using Channels = std::vector<std::vector<float>>;

// One random session: the engine with its voices, the layers they were made from, the bus layout
// and the spatial preferences, plus the curves the voices point into.
struct Session {
    std::unique_ptr<MixEngine> engine = std::make_unique<MixEngine>();
    std::vector<Layer> layers;
    TrackLayout layout;
    std::vector<std::vector<float>> intensityCurves;
    double seconds = 1.5;
    int format = 0;  // monitor and delivery layout: 0 stereo, 1 5.1, 2 7.1.4
    float spatialAmount = 0.0f;
    bool normalise = false;  // the mixdown to a loudness target, the other files by its gain
    bool video = false;      // the picture's own sound plays with the monitor
    std::string text;  // what the generator chose, for the failure message
};

float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
int Pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool Chance(std::mt19937& rng, float p) { return Uniform(rng, 0.0f, 1.0f) < p; }

// Band-limited noise or a tone with a wobble: sounds whose every sample matters.
std::vector<float> Sound(std::mt19937& rng, int64_t frames, float level)
{
    std::vector<float> x(static_cast<size_t>(frames));
    if (Chance(rng, 0.5f)) {
        const float f = Uniform(rng, 80.0f, 6000.0f), w = Uniform(rng, 0.5f, 9.0f);
        for (int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[i] = level * static_cast<float>(std::sin(2.0 * M_PI * f * t + 3.0 * std::sin(2.0 * M_PI * w * t)));
        }
    } else {
        float lp = 0.0f;
        const float k = Uniform(rng, 0.05f, 1.0f);
        for (int64_t i = 0; i < frames; ++i) {
            lp += k * (Uniform(rng, -1.0f, 1.0f) - lp);
            x[i] = level * lp;
        }
    }
    return x;
}

void RandomCurve(std::mt19937& rng, float* curve, int points)
{
    float v = Uniform(rng, 0.2f, 1.0f);
    for (int i = 0; i < points; ++i) {
        v = std::clamp(v + Uniform(rng, -0.08f, 0.08f), 0.0f, 1.0f);
        curve[i] = v;
    }
}

// A session of one to six voices on up to three busses, laid out as the build lays them out.
void Generate(uint32_t seed, Session& s)
{
    std::mt19937 rng(seed);
    MixEngine& e = *s.engine;
    e.sampleRate = kRate;
    PrepareMixEngine(e);
    SetEngineReverbSampleRate(e, kRate);
    e.voicesReady = 1;
    s.format = Pick(rng, 0, 2);
    s.spatialAmount = Chance(rng, 0.3f) ? 0.0f : Uniform(rng, 0.0f, 1.0f);
    s.seconds = Uniform(rng, 0.6f, 1.6f);
    e.masterGain = Uniform(rng, 0.5f, 1.2f);
    e.reverbSettings.enabled = Chance(rng, 0.5f) ? 1 : 0;
    s.normalise = Chance(rng, 0.3f);
    s.video = Chance(rng, 0.3f);

    s.layout.busCount = Pick(rng, 1, 3);
    for (int b = 0; b < s.layout.busCount; ++b) {
        Bus& bus = s.layout.busses[b];
        std::snprintf(bus.name, sizeof bus.name, "Bus%d", b);
        bus.laneCount = Pick(rng, 1, 2);
        if (Chance(rng, 0.4f)) {
            bus.trackGroupCount = 1;
            bus.trackGroups[0].n = bus.laneCount;
            bus.trackGroups[0].fmt = Pick(rng, 0, 3);  // mono, stereo, 5.1 or 7.1 tracks
        }
        e.busGain[b] = Uniform(rng, 0.4f, 1.3f);
        e.reverbSettings.sends[b] = Chance(rng, 0.5f) ? Uniform(rng, 0.0f, 0.6f) : 0.0f;
    }

    const int voices = Pick(rng, 1, 6);
    s.intensityCurves.resize(static_cast<size_t>(voices));
    char line[256];
    std::snprintf(line, sizeof line, "format %d, amount %.3f, master %.3f, reverb %d, normalise %d, video %d, %d busses\n",
                  s.format, s.spatialAmount, e.masterGain.load(), e.reverbSettings.enabled.load(), s.normalise, s.video,
                  s.layout.busCount);
    s.text = line;
    for (int k = 0; k < voices; ++k) {
        Layer layer;
        layer.name = "Layer" + std::to_string(k);
        layer.group = Pick(rng, 0, s.layout.busCount - 1);
        layer.groupTrack = Pick(rng, 0, s.layout.busses[layer.group].laneCount - 1);
        layer.track = BusTrackOffset(s.layout, layer.group) + layer.groupTrack;
        layer.eventIdx = k;
        layer.weight = 0.5f;  // a mid-band sound: no LFE send
        const bool stereo = Chance(rng, 0.5f);
        layer.fmt = stereo ? 1 : 0;
        s.layers.push_back(layer);

        MixVoice& v = e.voices.emplace_back();
        v.layerIndex = k;
        v.eventIndex = k;
        v.bus = layer.group;
        v.track = layer.track;
        v.duration = Uniform(rng, 0.08f, 1.0f);
        v.frameCount = static_cast<int32_t>(v.duration * kRate);
        const float level = Uniform(rng, 0.02f, 0.12f);
        v.samples = Sound(rng, v.frameCount, level);
        if (stereo) {
            v.stereo = 1;
            v.samplesRight = Sound(rng, v.frameCount, level);
        }
        const float start = Uniform(rng, -0.2f, static_cast<float>(s.seconds) - 0.05f);
        v.startTime = v.rawStartTime = std::max(0.0f, start);
        v.gain = Uniform(rng, 0.3f, 1.5f);
        v.normGain = Uniform(rng, 0.5f, 2.0f);
        v.eventGain = Uniform(rng, 0.5f, 1.5f);
        v.muted = Chance(rng, 0.1f) ? 1 : 0;
        v.sCurveFadeOut = Chance(rng, 0.5f) ? 1 : 0;
        v.reverbSend = Chance(rng, 0.3f) ? Uniform(rng, 0.0f, 0.8f) : -1.0f;
        // The pan pad anywhere (raised too), or placed automatically.
        Event event;
        event.panManual = Chance(rng, 0.6f) ? 1 : 0;
        event.panX = Uniform(rng, -1.0f, 1.0f);
        event.panY = Uniform(rng, -1.0f, 1.0f);
        event.panZ = Chance(rng, 0.3f) ? Uniform(rng, 0.0f, 1.0f) : 0.0f;
        v.placementSeed = seed + static_cast<uint32_t>(k);
        v.spread = Uniform(rng, 0.0f, 1.0f);
        PanPadToAzimuth(v, &event);
        if (Chance(rng, 0.3f)) {
            v.hasEnvelope = 1;
            v.envelope.resize(256);
            RandomCurve(rng, v.envelope.data(), 256);
        }
        if (Chance(rng, 0.3f)) {
            v.hasShapeCurve = 1;
            v.shapeCurve.resize(128);
            RandomCurve(rng, v.shapeCurve.data(), 128);
            if (Chance(rng, 0.5f)) v.shapeCurveLength = Uniform(rng, 0.05f, v.duration);  // a clip's own curve
        }
        if (Chance(rng, 0.2f)) {  // a clip's own short fade-in
            v.shortFades = 1;
            v.fadeInLimit = Uniform(rng, 0.0f, 0.05f);
        }
        if (Chance(rng, 0.3f)) {
            v.hasDeconGain = 1;
            v.deconGain.resize(32);
            RandomCurve(rng, v.deconGain.data(), 32);
        }
        if (Chance(rng, 0.3f)) {
            std::vector<float>& curve = s.intensityCurves[static_cast<size_t>(k)];
            curve.resize(256);
            RandomCurve(rng, curve.data(), 256);
            v.intensityCurve = curve.data();
            v.intensityPointCount = 256;
            v.intensityFullRange = Chance(rng, 0.5f) ? 1 : 0;
        }
        e.voiceFadeIn.push_back(Chance(rng, 0.2f) ? NAN : Uniform(rng, 0.0f, 0.3f));
        e.voiceFadeOut.push_back(Uniform(rng, 0.0f, 0.3f));
        std::snprintf(line, sizeof line,
                      "voice %d: bus %d track %d %s start %.6f len %.4f muted %d pad %d (%.3f, %.3f, %.3f) az %.3f "
                      "dist %.3f send %.2f\n",
                      k, v.bus, v.track, stereo ? "stereo" : "mono", v.startTime.load(), v.duration, v.muted,
                      event.panManual, event.panX, event.panY, event.panZ, v.azimuth, v.distance, v.reverbSend);
        s.text += line;
    }
}

// The picture's own sound: a tone on each side, a function of the timeline time alone. Its level
// is divided by the monitor gain the harness sets, so the picture plays at one level whatever the
// loudness gain (the monitor clips the picture's sound when its gain is above unity).
float referenceLevel = 1.0f;

void ReferenceSample(double seconds, float& left, float& right)
{
    left = referenceLevel * 0.05f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * seconds));
    right = referenceLevel * 0.04f * static_cast<float>(std::sin(2.0 * M_PI * 660.0 * seconds));
}

void ReferenceHook(float* left, float* right, int frames, double seconds, int rate)
{
    for (int i = 0; i < frames; ++i) {
        float l, r;
        ReferenceSample(seconds + static_cast<double>(i) / rate, l, r);
        left[i] += l;
        right[i] += r;
    }
}

struct LiveOptions {
    int format = -1;  // the monitor format; -1: the session's
    bool reverb = true;
    bool masterGain = true;
    bool busGains = true;
    int soloBus = -1;
    int onlyTrack = -1;  // -1: every track
    const std::set<int32_t>* onlyEvents = nullptr;  // the voices of these events alone
    const std::set<size_t>* onlyVoices = nullptr;   // these voices alone, by index
    double seconds = -1.0;                          // where play ends; -1: the session's end
    double from = 0.0;                              // where play starts, as the transport sets it
    // The delivery's loudness gain. The monitor takes it ahead of its limiter, where a delivery
    // takes it (a normalised file is limited after its gain), so the limiter acts on both alike.
    float gain = 1.0f;
    bool* limited = nullptr;  // set when the monitor's limiter took the level down anywhere
    bool* clipped = nullptr;  // set when the monitor clipped the picture's sound with the mix
};

// The session as the designer hears it: the device pulls blocks through the output callback from
// the start of the timeline, every speaker of the monitor format interleaved.
Channels RenderLive(const Session& s, const LiveOptions& o)
{
    MixEngine& e = *s.engine;
    const bool reverbWas = e.reverbSettings.enabled.load() != 0;
    const float masterWas = e.masterGain.load();
    const float monitorWas = e.monitorGain.load();
    std::vector<uint8_t> mutedWas;
    float busGainWas[kMixBusses];
    for (int b = 0; b < kMixBusses; ++b) {
        busGainWas[b] = e.busGain[b].load();
        if (!o.busGains) e.busGain[b] = 1.0f;
    }
    e.monitorGain = o.gain;
    if (!o.reverb) e.reverbSettings.enabled = 0;
    if (!o.masterGain) e.masterGain = 1.0f;
    if (o.soloBus >= 0) e.busSolo[o.soloBus] = 1;
    for (size_t i = 0; i < e.voices.size(); ++i) {
        mutedWas.push_back(e.voices[i].muted);
        if (o.onlyTrack >= 0 && e.voices[i].track != o.onlyTrack) e.voices[i].muted = 1;
        if (o.onlyEvents && !o.onlyEvents->count(e.voices[i].eventIndex)) e.voices[i].muted = 1;
        if (o.onlyVoices && !o.onlyVoices->count(i)) e.voices[i].muted = 1;
    }
    liveSpatialAmount = s.spatialAmount;
    liveSpatialDiffuse = 0.0f;
    const int format = o.format >= 0 ? o.format : s.format;
    e.monitorFormat = format;
    referenceAudioMixHook = s.video ? ReferenceHook : nullptr;
    referenceLevel = 1.0f / o.gain;
    e.limiterEnvelope = 0.0f;
    SetPlayPosition(e, o.from);  // play from there, as the transport starts it
    const int64_t first = e.playPosition.load();
    e.playing = 1;
    e.playFade = 1.0f;

    const int channels = static_cast<int>(GetSpatialFormat(format).speakers.size());
    const int64_t frames = static_cast<int64_t>((o.seconds >= 0.0 ? o.seconds : s.seconds) * kRate) - first;
    Channels out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    std::vector<float> block(static_cast<size_t>(kDeviceBlock * channels));
    for (int64_t at = 0; at < frames; at += kDeviceBlock) {
        const int n = static_cast<int>(std::min<int64_t>(kDeviceBlock, frames - at));
        AudioOutputCallback(e, block.data(), channels, n);
        if (o.limited && e.limiterReduction.load() > 0.0f) *o.limited = true;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) out[c][at + i] = block[static_cast<size_t>(i * channels + c)];
    }

    // The picture's own sound is the monitor's alone: it leaves the front pair again. Where the
    // monitor clipped the sum, what it played has no delivered counterpart.
    if (s.video)
        for (int64_t i = 0; i < frames; ++i) {
            if (o.gain > 1.0f && std::max(std::fabs(out[0][i]), std::fabs(out[1][i])) > 0.84f) {
                if (o.limited) *o.limited = true;
                if (o.clipped) *o.clipped = true;
            }
            float l, r;
            ReferenceSample(static_cast<double>(first + i) / kRate, l, r);
            out[0][i] -= o.gain * l;
            out[1][i] -= o.gain * r;
        }
    referenceAudioMixHook = nullptr;
    e.playing = 0;
    e.reverbSettings.enabled = reverbWas ? 1 : 0;
    e.masterGain = masterWas;
    e.monitorGain = monitorWas;
    if (o.soloBus >= 0) e.busSolo[o.soloBus] = 0;
    for (size_t i = 0; i < e.voices.size(); ++i) e.voices[i].muted = mutedWas[i];
    for (int b = 0; b < kMixBusses; ++b) e.busGain[b] = busGainWas[b];
    return out;
}

Channels ReadWav(const std::string& path) { return zktest::ReadWavChannels(path); }

// The residual of each channel in dB below the signal (the larger of the two channels' energy, or
// the session's loudest channel when both are near silence); +inf-free: silence gives -200.
// A delivered sample that holds the live one to within a step of the file counts as equal: the
// 24-bit rounding alone would otherwise read as a difference in a quiet session (it lies about
// 140 dB below full scale, but that is only 50 to 60 dB below a channel at -80 dB).
std::vector<double> ResidualDb(const Channels& live, const Channels& delivered, double floorEnergy)
{
    std::vector<double> out;
    for (size_t c = 0; c < live.size(); ++c) {
        double residual = 0.0, a = 0.0, b = 0.0;
        const size_t n = live[c].size();
        for (size_t i = 0; i < n; ++i) {
            const double x = live[c][i];
            const double y = c < delivered.size() && i < delivered[c].size() ? delivered[c][i] : 0.0;
            const double d = std::max(0.0, std::fabs(x - y) - kFileStep);
            residual += d * d;
            a += x * x;
            b += y * y;
        }
        if (c < delivered.size() && delivered[c].size() != n) residual += 1.0;  // lengths differ
        const double signal = std::max({a, b, floorEnergy, 1e-12});
        out.push_back(residual > 0.0 ? 10.0 * std::log10(residual / signal) : -200.0);
    }
    if (delivered.size() != live.size()) out.push_back(0.0);
    return out;
}

double LoudestEnergy(const Channels& x)
{
    double best = 0.0;
    for (const auto& channel : x) {
        double e = 0.0;
        for (float v : channel) e += static_cast<double>(v) * v;
        best = std::max(best, e);
    }
    return best;
}

// The export paths of one session, each compared with what the live mix plays for it.
struct Parity : ::testing::Test {
    std::string folder = std::string(std::getenv("HOME")) + "/parity";
    std::vector<ExportedFile> files;
    double worst = -200.0;  // the largest residual compared so far, dB
    int aloneComps = 0;     // comps with a member that cannot take the comp's fade at its edge

    void SetUp() override { ExportFailureReason.clear(); }

    WavExportRequest Request(const Session& s, int kind)
    {
        WavExportRequest r;
        r.kind = kind;
        r.layout = s.format;
        r.reverb = &s.engine->reverbSettings;
        r.reverbStem = false;
        r.sessionName = "parity";
        r.spatialAmount = s.spatialAmount;
        r.spatialDiffuse = 0.0f;
        r.declarations = true;
        files.clear();
        r.writtenFiles = &files;
        return r;
    }
    bool Export(const Session& s, const WavExportRequest& r)
    {
        s.engine->spatialAmount = s.spatialAmount;
        return ExportWAV(folder, s.layers, *s.engine, kRate, s.layout, s.seconds, r, -1.0, -1.0) > 0;
    }

    // Every difference above the limit, one line each; empty when the session matches.
    std::string Compare(const char* what, const Channels& live, const Channels& delivered, double floorEnergy)
    {
        if (delivered.empty()) return std::string(what) + ": the delivered file could not be read\n";
        std::string report;
        const std::vector<double> db = ResidualDb(live, delivered, floorEnergy);
        for (size_t c = 0; c < db.size(); ++c) {
            worst = std::max(worst, db[c]);
            if (db[c] < kLimitDb) continue;
            char line[160];
            std::snprintf(line, sizeof line, "%s channel %zu: residual %.1f dB\n", what, c, db[c]);
            report += line;
        }
        return report;
    }

    // Bounce to clip and a variation take (dry, not normalised) of every other event: the events'
    // voices alone on the stereo monitor, without the master gain and the reverb, from the span's
    // start. The bounce is limited as the monitor limits; a take has no limiter, so it is compared
    // while the monitor's limiter leaves the events alone.
    std::string CheckTakes(const Session& s)
    {
        std::set<int32_t> events;
        for (const MixVoice& v : s.engine->voices)
            if (v.eventIndex % 2 == static_cast<int>(s.engine->voices.size()) % 2) events.insert(v.eventIndex);
        double start = 0.0, duration = 0.0;
        const std::string path = RenderBounceFile(*s.engine, events, folder, "bounce", start, duration, "");
        if (path.empty()) return "";
        LiveOptions o;
        o.format = 0;
        o.reverb = false;
        o.masterGain = false;
        o.onlyEvents = &events;
        o.seconds = start + duration + 0.05;
        bool limited = false, clipped = false;
        o.limited = &limited;
        o.clipped = &clipped;
        const Channels heard = RenderLive(s, o);
        const Channels bounce = ReadWav(path);
        std::remove(path.c_str());
        if (bounce.size() != 2) return "bounce: not a stereo file\n";
        const int64_t from = TimelineFrame(start, kRate);
        Channels live(2, std::vector<float>(bounce[0].size(), 0.0f));
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < live[c].size() && from + static_cast<int64_t>(i) < static_cast<int64_t>(heard[c].size()); ++i)
                live[c][i] = heard[c][static_cast<size_t>(from) + i];
        const double floor = LoudestEnergy(live) * 1e-3;
        std::string report;
        if (!clipped) report += Compare("bounce", live, bounce, floor);

        const std::string takePath = folder + "/take.wav";
        if (limited || !WriteVariationFile(*s.engine, events, takePath, 2, 24, false, nullptr, 0.0f, false, "", ""))
            return report;
        report += Compare("variation take", live, ReadWav(takePath), floor);
        std::remove(takePath.c_str());

        // With the reverb and its tail: heard from the take's first frame, where play restarts the
        // reverb as the take's own reverb starts. The take ends where its tail falls silent. The
        // variations export renders from an engine of the take's voices alone: the others are
        // muted while it writes, so they send nothing to its reverb.
        const ReverbSettings& reverb = s.engine->reverbSettings;
        if (!reverb.enabled.load()) return report;
        std::vector<uint8_t> mutedWas;
        for (MixVoice& v : s.engine->voices) {
            mutedWas.push_back(v.muted);
            if (!events.count(v.eventIndex)) v.muted = 1;
        }
        const bool written = WriteVariationFile(*s.engine, events, takePath, 2, 24, true, &reverb, 0.0f, false, "", "");
        for (size_t k = 0; k < mutedWas.size(); ++k) s.engine->voices[k].muted = mutedWas[k];
        if (!written) return report;
        const Channels take = ReadWav(takePath);
        std::remove(takePath.c_str());
        if (take.size() != 2) return report + "variation take with reverb: not a stereo file\n";
        o.reverb = true;
        o.from = (static_cast<double>(from) + 0.5) / kRate;
        o.seconds = o.from + static_cast<double>(take[0].size()) / kRate;
        limited = clipped = false;
        Channels wet = RenderLive(s, o);
        for (auto& channel : wet) channel.resize(take[0].size(), 0.0f);
        if (!limited) report += Compare("variation take with reverb", wet, take, LoudestEnergy(wet) * 1e-3);
        return report;
    }

    // A fold comp of some of the session's voices, in a random track format, played as the clip it
    // ships as: its body at the level its gain restores (the render peaks it at -1 dBFS), under the
    // clip's own fades (the comp layer takes the render's) and, when the members share one volume
    // automation, under the envelope handed out for it. Heard: the members alone on the monitor of
    // that format (a mono comp: the stereo monitor folded at equal power), without the master gain,
    // the bus gains and the reverb, from the comp's start. The comp's fades stand in for its edge
    // members' own: those play with the comp's fades, and whatever else sounds under a comp fade is
    // faded with it. A comp the monitor limits has no live counterpart.
    std::string CheckFoldComp(uint32_t seed)
    {
        Session s;  // a session of its own: the comp may stack its members
        Generate(seed, s);
        MixEngine& e = *s.engine;
        std::mt19937 rng(seed * 2654435761u + 17u);
        FoldComp comp;
        for (const MixVoice& v : e.voices)
            if (Chance(rng, 0.6f) || (comp.members.empty() && &v == &e.voices.back())) comp.members.push_back(v.layerIndex);
        const int format = Pick(rng, 0, 3);
        const bool volumeAutomation = Chance(rng, 0.7f);
        if (comp.members.size() >= 2 && Chance(rng, 0.4f)) StackMembers(s, comp, rng);
        // The comp measures its span, its fade-out and its envelope by its members' frames, a
        // member its own fade-out and curves by its length, which may differ from its frames by a
        // fraction of one: here the two agree, so that only what the comp does differs.
        for (MixVoice& v : e.voices) v.duration = static_cast<float>(static_cast<double>(v.frameCount) / kRate);

        e.spatialAmount = s.spatialAmount;
        auto body = std::make_unique<MixVoice>();
        float fadeIn = 0.0f, fadeOut = 0.0f;
        bool hasEnvelope = false;
        float envelope[256] = {};
        RenderFoldComp(comp, e, kRate, format, 0.0f, *body, fadeIn, fadeOut, volumeAutomation, &hasEnvelope, envelope,
                       nullptr);
        if (body->frameCount < 1) return "";
        const int64_t frames = body->frameCount;
        const int64_t from = TimelineFrame(body->startTime, kRate);

        // The members by edge (within half a sample of the comp's start or end); the comp's fade at
        // an edge is the longest of the fades its members there had of their own.
        double compStart = 1e30, compEnd = -1e30;
        std::vector<size_t> members;
        for (int32_t m : comp.members)
            for (size_t k = 0; k < e.voices.size(); ++k)
                if (e.voices[k].layerIndex == m && e.voices[k].frameCount >= 1) {
                    members.push_back(k);
                    compStart = std::min<double>(compStart, e.voices[k].startTime);
                    compEnd = std::max(compEnd, e.voices[k].startTime + static_cast<double>(e.voices[k].frameCount) / kRate);
                    break;
                }
        std::set<size_t> groups[4];  // groups[atStart * 2 + atEnd]
        std::vector<ClipPlacement> own;
        float edgeIn = 0.0f, edgeOut = 0.0f;
        for (size_t k : members) {
            const MixVoice& v = e.voices[k];
            const bool atStart = v.startTime <= compStart + 0.5 / kRate;
            const bool atEnd = compEnd - 0.5 / kRate <= v.startTime + static_cast<double>(v.frameCount) / kRate;
            groups[(atStart ? 2 : 0) + (atEnd ? 1 : 0)].insert(k);
            own.push_back(PlaceClipForExport(v, static_cast<int>(k), e, 1.0f, kRate, 0.0));
            if (atStart && own.back().valid) edgeIn = std::max(edgeIn, own.back().fadeIn);
            if (atEnd && own.back().valid) edgeOut = std::max(edgeOut, own.back().fadeOut);
        }

        // The comp as a clip plays it, with the given fades: its level at each of its frames is
        // its fades, its gain and its envelope.
        if (hasEnvelope) {
            body->envelope.assign(envelope, envelope + 256);
            body->hasEnvelope = 1;
        }
        auto placeComp = [&](float in, float out) {
            e.voiceFadeIn.push_back(in);
            e.voiceFadeOut.push_back(out);
            const ClipPlacement p = PlaceClipForExport(*body, static_cast<int>(e.voiceFadeIn.size() - 1), e, 1.0f, kRate, 0.0);
            e.voiceFadeIn.pop_back();
            e.voiceFadeOut.pop_back();
            return p;
        };
        const ClipPlacement shipped = placeComp(fadeIn, fadeOut);
        ClipPlacement clip = placeComp(edgeIn, edgeOut);
        if (!shipped.valid || !clip.valid) return "comp clip: not placed\n";
        // The comp starts as its edge members started, a transient's short fade too.
        if (edgeIn > 0.0f) clip.fadeIn = edgeIn;
        // The comp's fades alone: what they lay over the members that keep their own.
        VoiceGainParams in, out;
        in.secondsPerFrame = out.secondsPerFrame = clip.invRate;
        in.curvePerSecond = out.curvePerSecond = clip.invLength;
        in.noIntensity = out.noIntensity = 1;
        in.fadeIn = clip.fadeIn;
        out.fadeOut = clip.fadeOut;

        // Heard, an edge member plays with the comp's fade at that edge, in the comp's shape. A
        // member that cannot take it (its fade-in capped short, or its length too short for the
        // comp's fade) plays alone with its own fades; the render takes its own fade at that edge
        // off and the comp's fades lay over it, and so does the harness: it divides the member's
        // edge fade out of what was heard and multiplies by both comp fades.
        std::vector<size_t> alone;
        for (size_t j = 0; j < members.size(); ++j) {
            const size_t k = members[j];
            MixVoice& v = e.voices[k];
            if (!own[j].valid) continue;
            const bool atStart = groups[2].count(k) || groups[3].count(k), atEnd = groups[1].count(k) || groups[3].count(k);
            const float inWas = e.voiceFadeIn[k], outWas = e.voiceFadeOut[k];
            const uint8_t shapeWas = v.sCurveFadeOut;
            if (atStart) e.voiceFadeIn[k] = clip.fadeIn;
            if (atEnd) {
                e.voiceFadeOut[k] = clip.fadeOut;
                v.sCurveFadeOut = body->sCurveFadeOut;
            }
            const ClipPlacement taken = PlaceClipForExport(v, static_cast<int>(k), e, 1.0f, kRate, 0.0);
            if (taken.fadeIn == (atStart ? clip.fadeIn : own[j].fadeIn) &&
                taken.fadeOut == (atEnd ? clip.fadeOut : own[j].fadeOut))
                continue;
            e.voiceFadeIn[k] = inWas;
            e.voiceFadeOut[k] = outWas;
            v.sCurveFadeOut = shapeWas;
            alone.push_back(j);
            for (auto& group : groups) group.erase(k);
        }

        LiveOptions o;
        o.format = format == 2 ? 1 : format == 3 ? 4 : 0;
        o.reverb = false;
        o.masterGain = false;
        o.busGains = false;
        o.from = (static_cast<double>(from) + 0.5) / kRate;  // play from the comp's first frame
        o.seconds = static_cast<double>(from + frames) / kRate + 0.01;
        bool limited = false;
        o.limited = &limited;
        const size_t channels = format >= 2 ? body->extraChannels.size() : 1 + (format == 1 ? 1 : 0);
        Channels live(channels, std::vector<float>(static_cast<size_t>(frames), 0.0f));
        // Adds what the given voices played, each frame times level(frame).
        auto hear = [&](const std::set<size_t>& voices, auto level) {
            o.onlyVoices = &voices;
            const Channels heard = RenderLive(s, o);
            for (size_t c = 0; c < channels; ++c)
                for (int64_t i = 0; i < frames && i < static_cast<int64_t>(heard[0].size()); ++i) {
                    const float x = format == 0 ? (heard[0][i] + heard[1][i]) * 0.70710677f : heard[c][i];
                    live[c][i] += x * level(i);
                }
        };
        for (int g = 0; g < 4 && !limited; ++g)
            if (!groups[g].empty())
                hear(groups[g], [&](int64_t i) {
                    float level = 1.0f;
                    if (!(g & 2)) level *= LevelCurveGain(*body, in, i);
                    if (!(g & 1)) level *= LevelCurveGain(*body, out, i);
                    return level;
                });
        for (size_t j : alone) {
            if (limited) break;
            const size_t k = members[j];
            const MixVoice& v = e.voices[k];
            const bool atStart = v.startTime <= compStart + 0.5 / kRate;
            const bool atEnd = compEnd - 0.5 / kRate <= v.startTime + static_cast<double>(v.frameCount) / kRate;
            // The member's own edge fades alone, by its own frames.
            auto edges = std::make_unique<MixVoice>();
            edges->duration = v.duration;
            edges->sCurveFadeOut = v.sCurveFadeOut;
            VoiceGainParams fades;
            fades.secondsPerFrame = own[j].invRate;
            fades.curvePerSecond = own[j].invLength;
            fades.noIntensity = 1;
            fades.fadeIn = atStart ? own[j].fadeIn : 0.0f;
            fades.fadeOut = atEnd ? own[j].fadeOut : 0.0f;
            const int64_t first = TimelineFrame(v.startTime, kRate) - from;
            hear({k}, [&](int64_t i) {
                const float taken = LevelCurveGain(*edges, fades, i - first);
                return taken > 0.0f ? LevelCurveGain(*body, in, i) * LevelCurveGain(*body, out, i) / taken : 0.0f;
            });
        }
        if (limited) return "";
        if (!alone.empty()) ++aloneComps;

        Channels comped;
        if (format >= 2)
            for (const VoiceChannel& channel : body->extraChannels) comped.push_back(channel.Frames());
        else if (format == 1)
            comped = {body->samples.Frames(), body->samplesRight.Frames()};
        else
            comped = {body->samples.Frames()};
        for (auto& channel : comped)
            for (int64_t i = 0; i < frames; ++i) channel[i] *= PlacedLevel(*body, shipped, i);
        char what[128];
        std::snprintf(what, sizeof what, "fold comp (format %d, %zu members, %zu alone, fades %.4f/%.4f s, envelope %d)", format,
                      comp.members.size(), alone.size(), fadeIn, fadeOut, hasEnvelope ? 1 : 0);
        // Floor as the comp's own level: the comp is compared where it sounds.
        return Compare(what, live, comped, LoudestEnergy(live) * 1e-3);
    }

    // The comp's members made the layers of one event stacked on each other, sharing the first
    // member's volume automation (its intensity curve or its 256-point curve, one given when it has
    // neither), so that the comp may hand that automation out as its envelope.
    static void StackMembers(Session& s, const FoldComp& comp, std::mt19937& rng)
    {
        MixEngine& e = *s.engine;
        MixVoice& lead = e.voices[static_cast<size_t>(comp.members[0])];
        const bool curve = lead.intensityCurve && lead.intensityPointCount >= 2;
        if (!curve && !lead.hasEnvelope) {
            if (Chance(rng, 0.5f)) {
                std::vector<float>& points = s.intensityCurves[static_cast<size_t>(comp.members[0])];
                points.resize(256);
                RandomCurve(rng, points.data(), 256);
                lead.intensityCurve = points.data();
                lead.intensityPointCount = 256;
                lead.intensityFullRange = Chance(rng, 0.5f) ? 1 : 0;
            } else {
                lead.hasEnvelope = 1;
                lead.envelope.resize(256);
                RandomCurve(rng, lead.envelope.data(), 256);
            }
        }
        for (size_t m = 1; m < comp.members.size(); ++m) {
            MixVoice& v = e.voices[static_cast<size_t>(comp.members[m])];
            v.eventIndex = lead.eventIndex;
            v.startTime = lead.startTime.load();
            v.rawStartTime = lead.rawStartTime.load();
            v.duration = lead.duration;
            v.frameCount = lead.frameCount;
            auto resized = [&v](const VoiceChannel& channel) {
                std::vector<float> frames = channel.Frames();
                frames.resize(static_cast<size_t>(v.frameCount));
                return frames;
            };
            v.samples = resized(v.samples);
            if (v.stereo) v.samplesRight = resized(v.samplesRight);
            v.intensityCurve = lead.intensityCurve;
            v.intensityPointCount = lead.intensityPointCount;
            v.intensityScale = lead.intensityScale;
            v.intensityFullRange = lead.intensityFullRange;
            v.hasEnvelope = lead.hasEnvelope;
            v.envelope = lead.envelope;
        }
    }

    // All paths of one session; the text of every difference.
    std::string CheckSession(uint32_t seed)
    {
        Session s;
        Generate(seed, s);
        std::string report;

        // The mixdown; normalised, it sets the loudness gain every other file of the delivery takes.
        WavExportRequest mix = Request(s, 0);
        float loudness = 1.0f;
        mix.normalise = s.normalise;
        mix.lufsTarget = -45.0f;  // below every session: the gain only lowers
        mix.loudnessGainOut = &loudness;
        const bool mixed = Export(s, mix) && !files.empty();
        const std::string mixPath = mixed ? files[0].path : "";
        LiveOptions all;
        all.gain = loudness;
        bool clipped = false;
        all.clipped = &clipped;
        const Channels heard = RenderLive(s, all);
        const double floor = LoudestEnergy(heard) * 1e-3;
        if (mixed && !clipped) report += Compare("mixdown", heard, ReadWav(mixPath), floor);

        // Stems: the bus soloed, without the reverb (the mix and the reverb stem carry it). The
        // reverb stem: what the stereo monitor adds with the reverb on.
        WavExportRequest stems = Request(s, 1);
        stems.deliveryGain = loudness;
        stems.reverbStem = true;
        if (Export(s, stems)) {
            for (const ExportedFile& f : files) {
                if (f.kind == "reverb") {
                    // Where the monitor's limiter acts, the difference of two limited mixes is
                    // not the reverb alone: such a session's reverb stem has no live counterpart.
                    bool limited = false;
                    LiveOptions wet, dry;
                    wet.format = dry.format = 0;
                    dry.reverb = false;
                    wet.gain = dry.gain = loudness;
                    wet.limited = dry.limited = &limited;
                    Channels reverb = RenderLive(s, wet);
                    const Channels without = RenderLive(s, dry);
                    for (size_t c = 0; c < reverb.size(); ++c)
                        for (size_t i = 0; i < reverb[c].size(); ++i) reverb[c][i] -= without[c][i];
                    if (!limited) report += Compare("reverb stem", reverb, ReadWav(f.path), floor);
                    continue;
                }
                int bus = -1;
                for (int b = 0; b < s.layout.busCount; ++b)
                    if (f.path.find(std::string(" - ") + s.layout.busses[b].name + ".wav") != std::string::npos) bus = b;
                if (bus < 0) continue;
                LiveOptions o;
                o.reverb = false;
                o.soloBus = bus;
                o.gain = loudness;
                // A stereo stem is delivered without a limiter: it is compared while the monitor's
                // limiter leaves the bus alone. A speaker-layout stem is limited as the monitor is.
                bool limited = false, clip = false;
                o.limited = &limited;
                o.clipped = &clip;
                const Channels live = RenderLive(s, o);
                if (!clip && (s.format != 0 || !limited))
                    report += Compare(("stem of bus " + std::to_string(bus)).c_str(), live, ReadWav(f.path), floor);
            }
        }

        // Tracks: the voices of the track alone, without the master gain and the reverb, heard in
        // the track's own format; a mono track is the stereo monitor folded at equal power. Tracks
        // are delivered without a limiter: a track the monitor limits has no live counterpart.
        WavExportRequest tracks = Request(s, 2);
        tracks.deliveryGain = loudness;
        if (Export(s, tracks)) {
            for (const ExportedFile& f : files) {
                int track = -1;
                for (int b = 0; b < s.layout.busCount; ++b)
                    for (int t = 0; t < BusTrackCount(s.layout, b); ++t)
                        if (f.path.find(" - " + BusTrackName(s.layout, b, t) + ".wav") != std::string::npos)
                            track = BusTrackOffset(s.layout, b) + t;
                if (track < 0) continue;
                LiveOptions o;
                o.reverb = false;
                o.masterGain = false;
                o.onlyTrack = track;
                o.format = f.channels == 6 ? 1 : f.channels == 8 ? 4 : 0;
                o.gain = loudness;
                bool limited = false;  // tracks are delivered without a limiter
                o.limited = &limited;
                Channels live = RenderLive(s, o);
                if (limited) continue;
                if (f.channels == 1) {
                    for (size_t i = 0; i < live[0].size(); ++i) live[0][i] = (live[0][i] + live[1][i]) * 0.70710677f;
                    live.resize(1);
                }
                report += Compare(("track " + std::to_string(track)).c_str(), live, ReadWav(f.path), floor);
            }
        }
        report += CheckTakes(s);
        report += CheckFoldComp(seed);
        if (!report.empty()) report = "seed " + std::to_string(seed) + ":\n" + s.text + report;
        return report;
    }
};

// A session of one voice: a quarter second of a ramp at 0.125 s, on the first bus and track.
MixVoice& OneVoiceSession(Session& s, int format)
{
    Generate(1, s);  // the engine as every session has it, then only one voice
    s.engine->voices.clear();
    s.engine->voiceFadeIn.clear();
    s.engine->voiceFadeOut.clear();
    s.layers.resize(1);
    s.layers[0].group = 0;
    s.layers[0].track = 0;
    s.engine->reverbSettings.enabled = 0;
    s.format = format;
    s.spatialAmount = 0.5f;
    s.seconds = 0.5;
    MixVoice& v = s.engine->voices.emplace_back();
    v.layerIndex = 0;
    v.frameCount = kRate / 4;
    v.duration = 0.25f;
    v.startTime = v.rawStartTime = 0.125f;
    std::vector<float> left(static_cast<size_t>(v.frameCount));
    for (int32_t i = 0; i < v.frameCount; ++i) left[i] = 0.1f * static_cast<float>((i * 37) % 101) / 101.0f;
    v.samples = std::move(left);
    return v;
}

}  // namespace

// A pan-pad point is heard and delivered at the same place: the export pans by the point's
// distance from the centre as the live mixes do, not hard toward its direction, and a raised
// point spreads toward the height speakers in both.
TEST_F(Parity, PanPadPointsAreDeliveredWhereTheyAreHeard)
{
    const struct {
        float x, y, z;
    } points[] = {{-0.3f, 0.0f, 0.0f}, {0.7f, 0.2f, 0.0f}, {0.1f, -0.6f, 0.0f}, {-0.5f, 0.5f, 0.6f}, {0.0f, 0.0f, 0.0f}};
    for (int format : {0, 1, 2}) {
        for (const auto& p : points) {
            Session s;
            MixVoice& v = OneVoiceSession(s, format);
            Event event;
            event.panManual = 1;
            event.panX = p.x;
            event.panY = p.y;
            event.panZ = p.z;
            PanPadToAzimuth(v, &event);
            const Channels heard = RenderLive(s, {});
            ASSERT_TRUE(Export(s, Request(s, 0)));
            ASSERT_FALSE(files.empty());
            EXPECT_EQ(Compare("mixdown", heard, ReadWav(files[0].path), LoudestEnergy(heard) * 1e-3), "")
                << "format " << format << " point " << p.x << ", " << p.y << ", " << p.z;
        }
    }
}

// A start time between two frames (as most are, in 32-bit seconds) starts the voice on the same
// frame live and delivered, with the same samples after it.
TEST_F(Parity, VoicesStartOnTheFrameNearestTheirTime)
{
    for (float start : {0.318042f, 0.0104166f, 0.2000104f, 0.000953f, 0.1234567f}) {
        Session s;
        MixVoice& v = OneVoiceSession(s, 0);
        v.startTime = v.rawStartTime = start;
        const Channels heard = RenderLive(s, {});
        ASSERT_TRUE(Export(s, Request(s, 0)));
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(Compare("mixdown", heard, ReadWav(files[0].path), LoudestEnergy(heard) * 1e-3), "") << start;
    }
}

// Random whole sessions through every export path.
TEST_F(Parity, RandomSessionsSoundAsTheyWereHeard)
{
    int seeds = 200;
    if (const char* text = std::getenv("ZK_PARITY_SEEDS")) seeds = std::max(1, std::atoi(text));
    uint32_t first = 1;
    if (const char* text = std::getenv("ZK_PARITY_FIRST_SEED")) first = static_cast<uint32_t>(std::atoll(text));
    int failed = 0;
    double worst = -200.0;
    uint32_t worstSeed = first;
    for (uint32_t seed = first; seed < first + static_cast<uint32_t>(seeds); ++seed) {
        this->worst = -200.0;
        const std::string report = CheckSession(seed);
        if (this->worst > worst) {
            worst = this->worst;
            worstSeed = seed;
        }
        if (report.empty()) continue;
        if (++failed <= 5) ADD_FAILURE() << report;
    }
    std::printf("[Parity] %d of %d sessions differ; the largest residual %.1f dB (seed %u); %d comps with a member "
                "that keeps its own edge fade\n",
                failed, seeds, worst, worstSeed, aloneComps);
    EXPECT_EQ(failed, 0) << "sessions that differ out of " << seeds;
}

// Sessions that once differed, each for its own reason: a quiet channel read against the file's
// 24-bit rounding (330, 3821 and the near misses), the picture's own sound taken off a quiet front
// pair (1892), a normalised delivery of a session the monitor limits (1990: the loudness gain
// comes ahead of the limiter in both), the picture's sound at a loudness gain above unity,
// which the monitor clips (1449, 2158, 3909), and fold comps of members that started with a
// transient's short fade, which played as a clip faded in over 15 ms (4, 9, 10, 16, 22, 175).
TEST_F(Parity, SessionsThatOnceDifferedSoundAsTheyWereHeard)
{
    for (uint32_t seed : {330u, 322u, 382u, 537u, 695u, 1449u, 1892u, 1990u, 2158u, 3567u, 3701u, 3775u, 3821u, 3890u,
                          3909u, 4u, 9u, 10u, 16u, 22u, 175u})
        EXPECT_EQ(CheckSession(seed), "");
}

namespace {

// The format and the samples of a written file: the bytes of its "fmt " and "data" chunks (the
// broadcast extension carries the time and the print identity of each write).
std::string SoundBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        const size_t size = u32(at + 4);
        if (id == "fmt " || id == "data") out += id + file.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return out;
}

}  // namespace

// A delivery too long to hold whole is rendered a block at a time as it is written, its reverb
// and diffuse bed carried from block to block and a normalised speaker mix measured on its way into
// a scratch file, or in a render pass of its own where the disk's room is unknown. Random sessions
// are exported whole (a large rendered-audio budget) and streamed (a budget that holds nothing
// whole), with and without the scratch file: the mixdown, the stems with the reverb stem, the
// tracks (mono, stereo, 5.1 and 7.1) and the loudness the stems take without a mix, in stereo, 5.1
// and 7.1.4, with and without the reverb and the loudness step, over the whole session or a work
// area, must give the same files, byte for byte.
TEST_F(Parity, StreamedDeliveriesMatchWholeRendersByteForByte)
{
    bool (*diskWas)(const std::string&, uint64_t&) = AvailableDiskBytes;
    int compared = 0;
    for (uint32_t seed = 1; seed <= 3; ++seed)
        for (int format : {0, 1, 2})
            for (int variant = 0; variant < 4; ++variant) {
                Session s;
                Generate(seed, s);
                s.format = format;
                s.engine->reverbSettings.enabled = (variant & 1) ? 1 : 0;
                if (variant & 1)
                    for (int b = 0; b < s.layout.busCount; ++b) s.engine->reverbSettings.sends[b] = 0.3f + 0.1f * b;
                const bool normalise = (variant & 2) != 0;
                // The last variant delivers a work area that starts inside the session.
                const double from = variant == 3 ? 0.13 : -1.0, to = variant == 3 ? s.seconds - 0.05 : -1.0;
                const std::string what = "seed " + std::to_string(seed) + " format " + std::to_string(format) +
                                         " reverb " + std::to_string(variant & 1) + " normalise " +
                                         std::to_string(normalise) + "\n" + s.text;
                std::vector<std::string> sounds[3];
                float gains[3] = {0.0f, 0.0f, 0.0f};
                for (int pass = 0; pass < 3; ++pass) {
                    s.engine->audioBudget = pass == 0 ? uint64_t(1) << 40 : 1;
                    AvailableDiskBytes = pass == 2 ? [](const std::string&, uint64_t&) { return false; } : diskWas;
                    for (int kind : {0, 1, 2}) {
                        WavExportRequest r = Request(s, kind);
                        r.normalise = kind == 0 && normalise;
                        r.lufsTarget = -23.0f;
                        r.reverbStem = kind == 1;
                        r.spatialDiffuse = seed % 2 ? 0.0f : 0.4f;
                        r.deliveryGain = kind != 0 ? 0.8f : 1.0f;
                        s.engine->spatialAmount = s.spatialAmount;
                        const bool exported =
                            ExportWAV(folder, s.layers, *s.engine, kRate, s.layout, s.seconds, r, from, to) > 0;
                        if (!exported) ADD_FAILURE() << what << ExportFailureReason;
                        for (const ExportedFile& f : files) {
                            sounds[pass].push_back(f.path.substr(folder.size()) + "\n" + SoundBytes(f.path));
                            std::remove(f.path.c_str());
                        }
                        if (kind == 0) {
                            r.normalise = true;
                            gains[pass] = MeasureMixLoudnessGain(s.layers, *s.engine, kRate, s.seconds, r, from, to);
                        }
                    }
                }
                AvailableDiskBytes = diskWas;
                for (int pass : {1, 2}) {
                    ASSERT_EQ(sounds[0].size(), sounds[pass].size()) << what;
                    for (size_t k = 0; k < sounds[0].size(); ++k) {
                        EXPECT_GT(sounds[0][k].size(), 100u) << what;
                        EXPECT_TRUE(sounds[0][k] == sounds[pass][k]) << what << "pass " << pass << " file " << k;
                        compared++;
                    }
                    EXPECT_EQ(gains[0], gains[pass]) << what;
                }
            }
    EXPECT_GT(compared, 150);
}

// The AAF session's reverb stem (two mono files): rendered whole, and a block at a time once per
// file when the budget cannot hold it: the same files, over the whole session and a work area.
TEST_F(Parity, TheAafReverbStemStreamedIsTheWholeRender)
{
    int compared = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        for (bool area : {false, true}) {
            Session s;
            Generate(seed, s);
            s.engine->reverbSettings.enabled = 1;
            for (int b = 0; b < kMixBusses; ++b) s.engine->reverbSettings.sends[b] = 0.25f + 0.1f * (b % 4);
            // The session needs a clip beside the stem: each layer names a file (its voice is the clip).
            for (Layer& layer : s.layers)
                if (layer.filepath.empty()) layer.filepath = folder + "/voice.wav";
            for (const MixVoice& v : s.engine->voices)
                if (v.layerIndex >= 0 && v.layerIndex < static_cast<int32_t>(s.layers.size())) {
                    s.layers[static_cast<size_t>(v.layerIndex)].startTime = v.startTime;
                    s.layers[static_cast<size_t>(v.layerIndex)].duration = v.duration;
                }
            const std::string what = "seed " + std::to_string(seed) + (area ? " work area\n" : "\n") + s.text;
            std::string stems[2][2];
            for (int pass = 0; pass < 2; ++pass) {
                s.engine->audioBudget = pass == 0 ? uint64_t(1) << 40 : 1;
                AafExportInputs in;
                in.outputFolder = folder + "/aaf" + std::to_string(pass);
                in.layers = &s.layers;
                in.mix = s.engine.get();
                in.sampleRate = kRate;
                in.busNames = {"FX", "Amb", "Bg", "Fol"};
                in.frameRate = 25.0f;
                in.totalDuration = static_cast<float>(s.seconds);
                in.rangeStart = area ? 0.21f : -1.0f;
                in.rangeEnd = area ? static_cast<float>(s.seconds) - 0.07f : -1.0f;
                in.exportReverbStem = true;
                in.reverb = &s.engine->reverbSettings;
                in.sessionName = "stem";
                in.appVersion = "1.0";
                if (!ExportAAF(in)) ADD_FAILURE() << what << ExportFailureReason;
                for (int c = 0; c < 2; ++c) {
                    const std::string path = in.outputFolder + "/stem/Audio Files/Reverb." + (c == 0 ? "L" : "R") + ".wav";
                    stems[pass][c] = SoundBytes(path);
                }
                std::error_code ec;
                std::filesystem::remove_all(in.outputFolder, ec);
            }
            for (int c = 0; c < 2; ++c) {
                EXPECT_GT(stems[0][c].size(), 1000u) << what;
                EXPECT_TRUE(stems[0][c] == stems[1][c]) << what << "channel " << c;
                compared++;
            }
        }
    EXPECT_EQ(compared, 16);
}


// ---------------------------------------------------------------------------------------------
// Projects saved and opened again: the voices are the program's own (the load render, the first
// renders and the residency passes of the frame loop), the export runs with the playhead where it
// left voices released, and the monitor plays each cluster of events after a seek from far away,
// so that what it plays was released and rendered again on the way. Each WAV track, and the AAF's
// essence placed and summed per track, is compared with the monitor playing that track's voices
// alone, in the track's format (a mono track: the stereo monitor folded at equal power), without
// the master gain and the reverb, which tracks leave out; the monitor's 6 ms start ramp is laid
// over the deliveries where each play starts. A 5.1 or 7.1 track places each clip's stereo render
// in its speakers, where the monitor in that format plays a multichannel source's own channels:
// such a layer is heard on the stereo monitor, which plays its render, and placed as the monitor
// places a stereo voice. A fold comp's track is also held to the monitor
// playing through the delivery, where the stereo mix plays the comp in place of its members. A
// track the monitor limits has no live counterpart. Outside what was played a track is silent.

namespace {

namespace fs = std::filesystem;

// The monitor's start ramp at each frame of a play, as the output callback steps it.
float PlayStartRamp(int64_t frame)
{
    const float step = 1.0f / std::max(static_cast<float>(kRate) * 0.006f, 1.0f);
    float fade = 0.0f;
    for (int64_t i = 0; i <= frame && fade < 1.0f; ++i) fade = std::min(fade + step, 1.0f);
    return fade * fade * (3.0f - 2.0f * fade);
}

constexpr int kSourceChannels[] = {1, 2, 4, 6, 8};

struct ReopenedParity : ::testing::Test {
    fs::path dir;
    std::vector<std::string> sources;  // mono, stereo, first-order ambisonic, 5.1, 7.1
    double worst = -200.0;
    int released = 0;       // voices the residency passes had released when a play started
    int tracksCompared = 0;
    int tracksLimited = 0;  // left out: the monitor's limiter acted on them
    int tracksWithComps = 0;  // compared tracks that carry a fold comp
    std::map<size_t, int> compTracksByWidth;  // those by their channels
    int tracksMultichannel = 0;  // compared tracks of 5.1 or 7.1 with a multichannel source
    int lfeFed = 0;              // tracks whose LFE carries the delivery's feed of a bass-heavy layer
    int compsHeard = 0;          // comps the monitor played through the delivery
    int tracksFadedOver = 0;     // compared tracks where a comp's edge fades come over another member

    struct Cluster {
        double from = 0.0, to = 0.0;  // where its play starts and ends
    };

    void SetUp() override
    {
        dir = zktest::MakeScratchDir("reopenedparity");
        const int* channels = kSourceChannels;
        LibraryManager library;
        library.libraries.emplace_back();
        for (int k = 0; k < 5; ++k) {
            const std::string path = (dir / ("source" + std::to_string(channels[k]) + ".wav")).string();
            zktest::SoundSpec spec;
            spec.channels = channels[k];
            spec.rate = kRate;
            spec.frames = 2 * kRate;
            spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            // Each channel its own tone with a wobble, so that a swapped or lost channel shows; the
            // mono source's tones are low enough for its layers to feed a 5.1 or 7.1 track's LFE.
            spec.sample = [c0 = channels[k]](int c, long i) {
                const double t = static_cast<double>(i) / kRate, f = (c0 == 1 ? 110.0 : 330.0) * (c + 1) + 37.0 * c0;
                return static_cast<float>(0.08 * std::sin(2.0 * M_PI * f * t + 2.0 * std::sin(2.0 * M_PI * 3.0 * t)));
            };
            zktest::WriteSound(path, spec);
            sources.push_back(path);
            LibraryFile entry;
            entry.path = path;
            entry.channels = channels[k];
            entry.interpretation = channels[k] == 4 ? kInterpretAmbisonic : kInterpretAuto;
            library.libraries[0].files.push_back(entry);
        }
        RebuildInterpretationMap(library);
        NewProject();
        appState.projectSampleRate = kRate;
        liveMixEngine.sampleRate = kRate;
        amountWas = appState.spatialAmount;
        diffuseWas = appState.spatialDiffuse;
    }
    void TearDown() override
    {
        RebuildInterpretationMap(LibraryManager{});
        ClearHeardDeliveryFit();
        NewProject();
        liveMixEngine.monitorFormat = 0;
        appState.spatialAmount = amountWas;
        appState.spatialDiffuse = diffuseWas;
        liveSpatialAmount = amountWas;
        liveSpatialDiffuse = diffuseWas;
    }
    float amountWas = 0.0f, diffuseWas = 0.0f;

    // A project of one or two busses, each a group of one or two tracks in one format, and events
    // of one clip each in one to three clusters spread over two minutes (so that a play in one
    // cluster leaves the others beyond the residency window).
    std::string Generate(uint32_t seed, std::vector<Cluster>& clusters)
    {
        std::mt19937 rng(seed);
        NewProject();
        Project& p = activeProject;
        std::string text;
        // The spatial amount the designer chose, which the monitor and the export both take.
        appState.spatialAmount = Chance(rng, 0.4f) ? 0.0f : Uniform(rng, 0.0f, 1.0f);
        appState.spatialDiffuse = 0.0f;
        text += "spatial amount " + std::to_string(appState.spatialAmount) + "\n";
        p.trackLayout = TrackLayout();
        p.trackLayout.busCount = Pick(rng, 1, 2);
        const char* names[] = {"FX", "Amb"};
        for (int b = 0; b < p.trackLayout.busCount; ++b) {
            Bus& bus = p.trackLayout.busses[b];
            std::strcpy(bus.name, names[b]);
            bus.busId = b;
            bus.trackGroupCount = 1;
            bus.trackGroups[0].n = Pick(rng, 1, 2);
            bus.trackGroups[0].fmt = Pick(rng, 0, 3);
            bus.laneCount = bus.trackGroups[0].n;
            text += "bus " + std::to_string(b) + ": " + std::to_string(bus.laneCount) + " tracks of format " +
                    std::to_string(bus.trackGroups[0].fmt) + "\n";
        }
        clusters.clear();
        const int count = Pick(rng, 1, 3);
        std::vector<double> starts;
        for (int c = 0; c < count; ++c) starts.push_back(Uniform(rng, 0.0f, 110.0f));
        std::sort(starts.begin(), starts.end());
        int k = 0;
        for (double start : starts) {
            Cluster cluster;
            cluster.from = std::max(0.0, start - Uniform(rng, 0.0f, 0.3f));
            double end = start;
            const int events = Pick(rng, 1, 4);
            for (int n = 0; n < events; ++n, ++k) {
                const int kind = Pick(rng, 0, 4);
                Event e;
                e.time = static_cast<float>(start) + Uniform(rng, 0.0f, 1.5f);
                e.duration = Uniform(rng, 0.2f, 0.8f);
                e.gain = Chance(rng, 0.5f) ? 1.0f : Uniform(rng, 0.5f, 1.3f);
                Layer l;
                l.name = "Clip" + std::to_string(k);
                l.filepath = sources[static_cast<size_t>(kind)];
                // As the build gives it: a new random id in each process (the same for every
                // project of one run), so a clip's automatic placement, keyed on it, differs
                // from one run to the next while the saved project keeps it.
                l.fileId = GetSoundAnalysis(GetFileRegistry(), l.filepath).id;
                l.fmt = kind == 0 ? 0 : 1;
                l.eventIdx = k;
                l.group = Pick(rng, 0, p.trackLayout.busCount - 1);
                l.groupTrack = Pick(rng, 0, p.trackLayout.busses[l.group].laneCount - 1);
                l.track = BusTrackOffset(p.trackLayout, l.group) + l.groupTrack;
                l.startTime = e.time;
                l.sourceOffset = Uniform(rng, 0.0f, 1.0f);
                l.sourceDuration = l.duration = e.duration;
                l.fadeIn = Chance(rng, 0.3f) ? 0.0f : Uniform(rng, 0.0f, 0.08f);
                l.fadeOut = Chance(rng, 0.3f) ? 0.0f : Uniform(rng, 0.0f, 0.15f);
                l.xfadeOut = Chance(rng, 0.5f) ? 1 : 0;
                l.layerGain = Uniform(rng, 0.5f, 1.4f);
                p.events.push_back(e);
                p.layers.push_back(l);
                end = std::max(end, static_cast<double>(l.startTime) + l.duration);
                char line[220];
                std::snprintf(line, sizeof line,
                              "clip %d: source of %d channels, bus %d track %d, at %.4f for %.4f, fades %.4f/%.4f, gains %.3f/%.3f\n",
                              k, kSourceChannels[kind], l.group, l.track, l.startTime, l.duration, l.fadeIn, l.fadeOut, l.layerGain, e.gain);
                text += line;
            }
            cluster.to = end + Uniform(rng, 0.05f, 0.3f);
            // A cluster that reaches into the next is played with it.
            if (!clusters.empty() && cluster.from <= clusters.back().to)
                clusters.back().to = std::max(clusters.back().to, cluster.to);
            else
                clusters.push_back(cluster);
        }
        p.hasBuiltSound.store(1);
        return text;
    }

    // Frames of the frame loop's render duties, each letting the worker finish what it was handed
    // (time passing between frames), until every voice has had its first render.
    static void RunFrames(int atLeast)
    {
        for (int k = 0; k < 400; ++k) {
            FrameDuties();
            WaitForVoiceWindows(liveMixEngine);
            if (k + 1 >= atLeast && liveMixEngine.unrenderedVoices.load() == 0) break;
        }
        FrameDuties();  // the gains of a whole render once the last first render is in
    }
    // What a frame of the UI hands the engine: the spatial preferences, the render duties, the
    // delivery preview's refresh (the install's delay long passed).
    static void FrameDuties()
    {
        liveSpatialAmount = appState.spatialAmount;
        liveSpatialDiffuse = appState.spatialDiffuse;
        RunRenderFrameDuties();
        RefreshDeliveryPreviewAt(1.0, false);
    }

    // The designer clicks at from, waits a moment and plays to to, on the monitor in format: the
    // device pulls blocks while the frame loop runs its duties about once a frame; play stops.
    // With comps given the designer monitors through the delivery: switched on before the click,
    // the comps of the fit play in place of their members; the comps outside comps are muted.
    Channels PlayLive(double from, double to, int format, bool& limited, const std::set<int32_t>* comps = nullptr)
    {
        MixEngine& e = liveMixEngine;
        e.monitorFormat = format;
        appState.playhead = static_cast<float>(from);
        SetPlayPosition(e, appState.playhead);
        for (const MixVoice& v : e.voices)
            if (v.evicted && !v.muted && v.startTime < to && v.startTime + v.duration > from) ++released;
        RunFrames(3);
        if (comps) {
            SetMonitorDelivery(true, 0.0);
            RefreshDeliveryPreviewAt(1.0, false);  // the install's delay has passed
            for (MixVoice& v : e.foldPreviewVoices) {
                if (comps->count(v.layerIndex)) ++compsHeard;
                else v.muted = 1;
            }
        }
        TogglePlayback(appState, e, videoPlayer, 0.0, activeProject.fps);
        const int64_t first = static_cast<int64_t>(static_cast<double>(kRate) * static_cast<double>(appState.playhead));
        const int64_t frames = static_cast<int64_t>(to * kRate) - first;
        const int channels = static_cast<int>(GetSpatialFormat(format).speakers.size());
        Channels out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(std::max<int64_t>(frames, 0))));
        std::vector<float> block(static_cast<size_t>(kDeviceBlock * channels));
        e.limiterEnvelope = 0.0f;
        int64_t sinceFrame = 0;
        for (int64_t at = 0; at < frames; at += kDeviceBlock) {
            const int n = static_cast<int>(std::min<int64_t>(kDeviceBlock, frames - at));
            AudioOutputCallback(e, block.data(), channels, n);
            if (e.limiterReduction.load() > 0.0f) limited = true;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) out[c][at + i] = block[static_cast<size_t>(i * channels + c)];
            if ((sinceFrame += n) >= kRate / 60) {
                sinceFrame = 0;
                FrameDuties();
            }
        }
        TogglePlayback(appState, e, videoPlayer, 0.0, activeProject.fps);
        for (int k = 0; k < 8 && e.playFade > 0.0001f; ++k) AudioOutputCallback(e, block.data(), channels, kDeviceBlock);
        if (comps) ClearHeardDeliveryFit();
        return out;
    }

    // Weights over the speakers of format that read a voice's sides summed (its one side for a mono
    // voice) back from what the monitor played of it alone: the least weights whose sum against
    // each side's pan gains is one.
    static std::vector<float> SidesSumWeights(const MixVoice& v, int format)
    {
        std::vector<float> first, second;
        VoiceSpeakerGains(liveMixEngine, v, v.stereo != 0, GetSpatialFormat(format), VoiceSpatialAmount(v, liveSpatialAmount),
                          first, second);
        double m11 = 0.0, m12 = 0.0, m22 = 0.0;
        for (size_t j = 0; j < first.size(); ++j) {
            m11 += static_cast<double>(first[j]) * first[j];
            if (v.stereo && j < second.size()) {
                m12 += static_cast<double>(first[j]) * second[j];
                m22 += static_cast<double>(second[j]) * second[j];
            }
        }
        std::vector<float> w(first.size(), 0.0f);
        const double det = m11 * m22 - m12 * m12;
        if (!v.stereo || det <= 1e-6 * m11 * m22) {  // one side, or both panned alike
            for (size_t j = 0; j < w.size(); ++j) w[j] = static_cast<float>(first[j] / std::max(m11, 1e-12));
            return w;
        }
        const double a = (m22 - m12) / det, b = (m11 - m12) / det;
        for (size_t j = 0; j < w.size(); ++j) w[j] = static_cast<float>(a * first[j] + b * second[j]);
        return w;
    }

    // The delivery's LFE feed of voice v added into into's LFE (played from frame first on): the
    // mean of the voice's sides, read back from what the monitor in format played of it alone.
    static void AddLfeSend(const MixVoice& v, int format, const Channels& alone, int64_t first, Channels& into)
    {
        const std::vector<float> w = SidesSumWeights(v, format);
        const float send = kLfeSendGain / (v.stereo ? 2.0f : 1.0f);
        for (size_t i = 0; i < alone[0].size(); ++i) {
            const int64_t at = first + static_cast<int64_t>(i);
            if (at < 0 || at >= static_cast<int64_t>(into[3].size())) continue;
            float sides = 0.0f;
            for (size_t ch = 0; ch < into.size() && ch < w.size(); ++ch) sides += w[ch] * alone[ch][i];
            into[3][static_cast<size_t>(at)] += send * sides;
        }
    }

    // The given layers as a 5.1 or 7.1 track delivers them, their stereo render placed in the
    // speakers, added into live (played from frame first on): heard on the stereo monitor, each
    // layer's two sides read back through the stereo monitor's pan gains and placed through the
    // gains the monitor in format gives a stereo voice, with the delivery's LFE feed for those in
    // lfeLayers (the mean of the sides). Layers apart in time are heard in one play, each frame
    // read back with the gains of the layer sounding there.
    void AddRendered(const std::set<int32_t>& layers, const std::set<int32_t>& lfeLayers, double from, double to,
                     int format, int64_t first, Channels& live, bool& limited)
    {
        struct Placing {
            int32_t layer = -1;
            int64_t start = 0, end = 0;  // the timeline frames it sounds over
            float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f, lfe = 0.0f;  // left out = a x + c y, right = b x + d y
            std::vector<float> first, second;
        };
        std::vector<Placing> placings;
        for (int32_t k : layers) {
            const MixVoice* voice = nullptr;
            for (const MixVoice& v : liveMixEngine.voices)
                if (v.layerIndex == k) voice = &v;
            if (!voice || voice->startTime >= to || voice->startTime + voice->duration <= from) continue;
            Placing p;
            p.layer = k;
            p.start = static_cast<int64_t>(static_cast<double>(voice->startTime) * kRate);
            p.end = p.start + std::max<int64_t>(voice->frameCount, static_cast<int64_t>(voice->duration * kRate)) + 2;
            const bool stereo = voice->stereo != 0;
            const float amount = VoiceSpatialAmount(*voice, liveSpatialAmount);
            PanLawGains(voice->azimuth, voice->width, stereo, amount, p.a, p.b, p.c, p.d);
            VoiceSpeakerGains(liveMixEngine, *voice, stereo, GetSpatialFormat(format), amount, p.first, p.second);
            if (!stereo) {
                p.c = p.d = 0.0f;
                p.second.assign(p.first.size(), 0.0f);
            }
            p.second.resize(p.first.size(), 0.0f);
            p.lfe = lfeLayers.count(k) ? kLfeSendGain / (stereo ? 2.0f : 1.0f) : 0.0f;
            placings.push_back(std::move(p));
        }
        std::sort(placings.begin(), placings.end(), [](const Placing& x, const Placing& y) { return x.start < y.start; });
        std::vector<std::vector<const Placing*>> plays;  // each a run of layers apart in time
        for (const Placing& p : placings) {
            auto free = std::find_if(plays.begin(), plays.end(), [&](const auto& run) { return run.back()->end + 4 <= p.start; });
            if (free == plays.end()) free = plays.insert(plays.end(), std::vector<const Placing*>());
            free->push_back(&p);
        }
        const size_t n = live.size();
        for (const auto& run : plays) {
            std::set<int32_t> together;
            for (const Placing* p : run) together.insert(p->layer);
            const double until = std::min(to, static_cast<double>(run.back()->end) / kRate + 0.01);
            const Channels heard = PlayAlone(together, from, until, 0, limited);
            size_t owner = 0;
            for (size_t i = 0; i < heard[0].size(); ++i) {
                const int64_t at = first + static_cast<int64_t>(i);
                while (owner + 1 < run.size() && run[owner + 1]->start <= at + 2) ++owner;
                if (at < 0 || at >= static_cast<int64_t>(live[0].size())) continue;
                const Placing& p = *run[owner];
                const double det = static_cast<double>(p.a) * p.d - static_cast<double>(p.c) * p.b;
                const double left = static_cast<double>(p.a) * p.a + static_cast<double>(p.b) * p.b;
                const bool alike = std::fabs(det) <= 1e-3 * left;  // one side, or both panned alike: their sum
                const double l = heard[0][i], r = heard[1][i];
                const double x = alike ? (p.a * l + p.b * r) / std::max(left, 1e-12) : (p.d * l - p.c * r) / det;
                const double y = alike ? 0.0 : (p.a * r - p.b * l) / det;
                for (size_t ch = 0; ch < n && ch < p.first.size(); ++ch)
                    live[ch][static_cast<size_t>(at)] += static_cast<float>(p.first[ch] * x + p.second[ch] * y);
                if (n > 3) live[3][static_cast<size_t>(at)] += static_cast<float>(p.lfe * (x + y));
            }
        }
    }

    // The channels of a layer's source as the file holds them (a save may have collected the
    // source into the project's folder).
    static int SourceChannels(const std::string& path)
    {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) return 0;
        sf_close(file);
        return info.channels;
    }

    // PlayLive with the given layers' voices alone, the others muted.
    Channels PlayAlone(const std::set<int32_t>& layers, double from, double to, int format, bool& limited,
                       const std::set<int32_t>* comps = nullptr)
    {
        std::vector<uint8_t> mutedWas;
        for (MixVoice& v : liveMixEngine.voices) {
            mutedWas.push_back(v.muted);
            if (!layers.count(v.layerIndex)) v.muted = 1;
        }
        Channels heard = PlayLive(from, to, format, limited, comps);
        for (size_t k = 0; k < mutedWas.size() && k < liveMixEngine.voices.size(); ++k) liveMixEngine.voices[k].muted = mutedWas[k];
        return heard;
    }

    // The project saved at project opened and loaded as a project opens (the playhead at 0), then
    // the playhead moved to playhead and the frames run there; false when it did not open.
    bool OpenAt(const fs::path& project, float playhead)
    {
        NewProject();
        if (!OpenProject((project / (project.filename().string() + ".zkproj")).string(), "", false)) return false;
        zktest::RunLoadingJob();
        RunFrames(1);
        // The tracks carry neither the reverb nor the master gain: the monitor plays without them.
        liveMixEngine.reverbSettings.enabled = 0;
        liveMixEngine.masterGain = 1.0f;

        appState.playhead = playhead;
        SetPlayPosition(liveMixEngine, appState.playhead);
        RunFrames(2);
        return true;
    }

    // The project opened with the playhead at playhead (OpenAt), then exported to out as WAV tracks
    // (and an AAF when aaf). An empty text, or what failed.
    std::string OpenAndExport(const fs::path& project, float playhead, const fs::path& out, bool aaf,
                              ExportJobOptions& o)
    {
        if (!OpenAt(project, playhead)) return "the project did not open";
        o = ExportJobOptions();
        o.outputFolder = out.string();
        o.sessionName = "reel";
        o.formatWAV = true;
        o.wavTracks = true;
        o.formatAAF = aaf;
        o.sampleRate = kRate;
        o.fps = 25.0f;
        o.withHandles = false;
        double end = 0.0;
        for (const Layer& l : activeProject.layers) end = std::max(end, static_cast<double>(l.startTime) + l.duration);
        o.totalDuration = static_cast<float>(end + 0.5);
        for (int b = 0; b < activeProject.trackLayout.busCount; ++b) o.busNames.push_back(activeProject.trackLayout.busses[b].name);
        exportState.exportFailed.store(false);
        RunExportJob(o);
        if (exportState.exportFailed.load()) return "the export failed: " + exportState.exportStatusText.Get();
        return std::string();
    }

    std::string CheckProject(uint32_t seed)
    {
        std::vector<Cluster> clusters;
        const std::string text = Generate(seed, clusters);
        std::mt19937 rng(seed ^ 0x1fe83u);
        const std::string tag = std::to_string(seed);
        std::string report;

        // Saved, opened again and exported with the playhead somewhere along the two minutes.
        const fs::path project = dir / ("Reel" + tag);
        if (!SaveProject(project.string())) return "seed " + tag + ": the project could not be saved\n";
        ExportJobOptions o;
        const std::string failure = OpenAndExport(project, Uniform(rng, 0.0f, 120.0f), dir / ("export" + tag), true, o);
        if (!failure.empty()) return "seed " + tag + ": " + failure + "\n";

        // The delivered tracks, by track. The delivery packs each bus's layers onto its declared
        // tracks (and folds what does not fit): the fit, made again here, says which layers a track
        // carries, and which fold comps. The WAV track of a comp carries its members, each under
        // its own fades, as the monitor plays them; the AAF ships the comp as one clip under the
        // fades of its edge members, as the monitor plays it through the delivery.
        DeliveryFit fit;
        FitToDelivery(fit, activeProject.layers, activeProject.events, activeProject.trackLayout, nullptr, kRate, false,
                      false, false);
        std::map<int32_t, std::set<int32_t>> layersOfTrack, membersOfTrack, compsOfTrack;
        std::set<int32_t> members;
        for (const FoldComp& comp : fit.foldComps) {
            if (comp.members.empty() || comp.compLayer < 0 || comp.compLayer >= static_cast<int32_t>(fit.layers.size()))
                continue;
            const int32_t track = fit.layers[static_cast<size_t>(comp.compLayer)].track;
            members.insert(comp.members.begin(), comp.members.end());
            membersOfTrack[track].insert(comp.members.begin(), comp.members.end());
            compsOfTrack[track].insert(comp.compLayer);
        }
        for (int32_t k = 0; k < fit.sessionLayerCount && k < static_cast<int32_t>(fit.layers.size()); ++k)
            if (!members.count(k)) layersOfTrack[fit.layers[static_cast<size_t>(k)].track].insert(k);
        const TrackLayout& layout = fit.fittedLayout;
        std::map<int, std::string> trackFiles, trackNames;
        std::map<std::string, size_t> widths;
        const fs::path folder = fs::path(o.outputFolder) / "Tracks";
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                for (int b = 0; b < layout.busCount; ++b)
                    for (int t = 0; t < BusTrackCount(layout, b); ++t)
                        if (zktest::UntaggedName(entry.path().filename().string()) == "reel - " + BusTrackName(layout, b, t) + ".wav") {
                            trackFiles[BusTrackOffset(layout, b) + t] = entry.path().string();
                            trackNames[BusTrackOffset(layout, b) + t] = BusTrackName(layout, b, t);
                        }
        for (const auto& [track, layers] : layersOfTrack)
            if (!trackFiles.count(track)) report += "track " + std::to_string(track) + " was not delivered\n";

        std::map<int, Channels> deliveredTracks;
        for (const auto& [track, path] : trackFiles) {
            deliveredTracks[track] = ReadWav(path);
            widths[trackNames[track]] = deliveredTracks[track].size();
        }
        // The AAF's essence of the same export, placed and summed per track. Where a comp lays its
        // edge fades over a member that does not make its edge, the AAF and the monitor through
        // the delivery fade that member under the comp's fades, where the WAV track and the
        // monitor fade it alone (over: the comp's fades over each such member).
        std::string aafReport;
        std::vector<zktest::CompFadeOver> over;
        std::map<std::string, Channels> aafTracks = zktest::AafTracksSummed(
            (fs::path(o.outputFolder) / "reel" / "reel.aaf").string(), (dir / "media").string(), widths, aafReport,
            nullptr, &over);
        if (!aafReport.empty()) report += "AAF: " + aafReport;

        // Each track's delivery is held to the monitor in place: under the monitor's start ramps
        // (the tracks are long, and copies of them would cost more than the plays).
        for (auto& [track, expected] : deliveredTracks) {
            if (expected.empty()) {
                report += "track " + std::to_string(track) + ": the file could not be read\n";
                continue;
            }
            const size_t n = expected.size();
            const bool comped = compsOfTrack.count(track) != 0;
            std::set<int32_t> heard = layersOfTrack[track];
            heard.insert(membersOfTrack[track].begin(), membersOfTrack[track].end());
            // A 5.1 or 7.1 track delivers each clip's stereo render placed in its speakers, where
            // the monitor plays a multichannel source's own channels: those layers are heard as
            // their render on the stereo monitor and placed as the monitor places a stereo voice
            // (rendered).
            std::set<int32_t> lfeLayers, rendered, played;
            for (int32_t k : heard) {
                const Layer& l = fit.layers[static_cast<size_t>(k)];
                (n >= 6 && SourceChannels(l.filepath) > 2 ? rendered : played).insert(k);
                if (n >= 6 && DeliveryLfeSend(fit.layers, k, n == 6 ? 2 : 3) > 0.0f) lfeLayers.insert(k);
            }
            lfeFed += lfeLayers.empty() ? 0 : 1;
            const int format = n == 6 ? 1 : n == 8 ? 4 : 0;
            const bool throughDelivery = comped && n <= 2;  // the speaker mixes play no comps
            const auto aafIt = aafTracks.find(trackNames[track]);
            const size_t length = expected[0].size();
            Channels live(n, std::vector<float>(length, 0.0f)), comps, expectedAaf;
            if (throughDelivery) comps = live;
            if (aafIt != aafTracks.end()) expectedAaf = std::move(aafIt->second);
            expectedAaf.resize(n);
            for (auto& channel : expectedAaf) channel.resize(length, 0.0f);
            // The members the comp's fades reach, each to be heard alone as this track's monitor
            // hears it, over the comp clip's span: what the comp's fades take off them.
            std::vector<std::pair<const zktest::CompFadeOver*, Channels>> fadedOff;
            for (const zktest::CompFadeOver& f : over) {
                if (f.track != trackNames[track]) continue;
                if (!heard.count(f.layer))
                    report += "track " + std::to_string(track) + ": comp member " + std::to_string(f.layer) + " is not on it\n";
                else
                    fadedOff.emplace_back(&f, Channels(n, std::vector<float>(f.gain.size(), 0.0f)));
            }
            bool limited = false;
            // The clusters in a random order: each play seeks from far away.
            std::vector<Cluster> order = clusters;
            std::shuffle(order.begin(), order.end(), rng);
            for (const Cluster& c : order) {
                const double from = std::max(0.0, c.from - Uniform(rng, 0.0f, 0.05f));
                const int64_t first = static_cast<int64_t>(static_cast<double>(kRate) * static_cast<double>(static_cast<float>(from)));
                // Each play into place (a mono track: the stereo monitor folded at equal power).
                auto place = [&](const Channels& played, Channels& into) {
                    for (size_t i = 0; i < played[0].size(); ++i) {
                        const int64_t at = first + static_cast<int64_t>(i);
                        if (at < 0 || at >= static_cast<int64_t>(length)) continue;
                        for (size_t ch = 0; ch < n; ++ch)
                            into[ch][static_cast<size_t>(at)] = n == 1 ? (played[0][i] + played[1][i]) * 0.70710677f : played[ch][i];
                    }
                };
                // The deliveries under the monitor's start ramp where it starts (the plays start
                // far further apart than the ramp lasts).
                for (int64_t i = 0; i < 400; ++i) {
                    const int64_t at = first + i;
                    if (at < 0 || at >= static_cast<int64_t>(length) || at >= static_cast<int64_t>(c.to * kRate)) continue;
                    const float r = PlayStartRamp(i);
                    for (size_t ch = 0; ch < n; ++ch) {
                        expected[ch][static_cast<size_t>(at)] *= r;
                        expectedAaf[ch][static_cast<size_t>(at)] *= r;
                    }
                }
                // The track's voices alone: the others muted.
                if (!played.empty()) place(PlayAlone(played, from, c.to, format, limited), live);
                AddRendered(rendered, lfeLayers, from, c.to, format, first, live, limited);
                // Through the delivery the comps play in place of their members; the comps are
                // made of the members as they are, unmuted.
                if (throughDelivery) place(PlayAlone(heard, from, c.to, 0, limited, &compsOfTrack[track]), comps);
                // The monitor feeds the LFE nothing of a mono or stereo voice (no speaker pans to
                // it); a 5.1 or 7.1 delivery track sends -10 dB of a bass-heavy layer, or of every
                // member of a comp whose first member is bass-heavy, into it: the mean of the
                // layer's sides. The send is added to what the monitor played, the layer's sides
                // read back from its speakers alone through the monitor's own pan gains.
                for (int32_t k : lfeLayers) {
                    if (rendered.count(k)) continue;  // fed with its render
                    const Layer& l = fit.layers[static_cast<size_t>(k)];
                    if (l.startTime >= c.to || l.startTime + l.duration <= from) continue;
                    const MixVoice* voice = nullptr;
                    for (const MixVoice& v : liveMixEngine.voices)
                        if (v.layerIndex == k) voice = &v;
                    if (!voice) continue;
                    const Channels alone = PlayAlone({k}, from, c.to, format, limited);
                    AddLfeSend(*voice, format, alone, first, live);
                }
                // A member under the comp's fades alone, as the monitor plays it here: one more play,
                // over the member's own span (its start ramp done before it sounds).
                for (auto& [f, part] : fadedOff) {
                    const Layer& l = fit.layers[static_cast<size_t>(f->layer)];
                    if (l.startTime >= c.to || l.startTime + l.duration <= from) continue;
                    const double at = std::max(from, static_cast<double>(l.startTime) - 0.05);
                    const double until = std::min(c.to, static_cast<double>(l.startTime) + l.duration + 0.05);
                    // The play's first frame in the clip.
                    const int64_t shift =
                        static_cast<int64_t>(static_cast<double>(kRate) * static_cast<double>(static_cast<float>(at))) - f->start;
                    if (rendered.count(f->layer)) {
                        AddRendered({f->layer}, lfeLayers, at, until, format, shift, part, limited);
                        continue;
                    }
                    const Channels alone = PlayAlone({f->layer}, at, until, format, limited);
                    for (size_t i = 0; i < alone[0].size(); ++i) {
                        const int64_t at = shift + static_cast<int64_t>(i);
                        if (at < 0 || at >= static_cast<int64_t>(part[0].size())) continue;
                        for (size_t ch = 0; ch < n; ++ch)
                            part[ch][static_cast<size_t>(at)] = n == 1 ? (alone[0][i] + alone[1][i]) * 0.70710677f : alone[ch][i];
                    }
                    for (const MixVoice& v : liveMixEngine.voices)
                        if (v.layerIndex == f->layer && lfeLayers.count(f->layer)) AddLfeSend(v, format, alone, shift, part);
                }
            }
            if (limited) {
                ++tracksLimited;
                continue;
            }
            ++tracksCompared;
            tracksMultichannel += rendered.empty() ? 0 : 1;
            tracksWithComps += comped ? 1 : 0;
            if (comped) ++compTracksByWidth[n];
            // Outside the plays the live side stays silent: the track must be too.
            auto compare = [&](const char* what, const Channels& heardLive, const Channels& delivery) {
                const std::vector<double> db = ResidualDb(heardLive, delivery, LoudestEnergy(heardLive) * 1e-3);
                for (size_t c = 0; c < db.size(); ++c) {
                    worst = std::max(worst, db[c]);
                    if (db[c] < kLimitDb) continue;
                    char line[200];
                    std::snprintf(line, sizeof line, "track %d (%zu channels%s) channel %zu, %s: residual %.1f dB\n", track, n,
                                  comped ? ", a fold comp" : "", c, what, db[c]);
                    report += line;
                }
            };
            compare("the WAV track against the monitor", live, expected);
            if (throughDelivery) compare("the AAF against the monitor through the delivery", comps, expectedAaf);
            // What the comp's fades take off its members, given back to the side that fades them
            // as the comp: the AAF then sounds as the monitor, and the comp played through the
            // delivery as the WAV track; the remainder must be silence as everywhere else.
            tracksFadedOver += fadedOff.empty() ? 0 : 1;
            for (const auto& [f, part] : fadedOff)
                for (size_t ch = 0; ch < n; ++ch)
                    for (size_t i = 0; i < part[ch].size(); ++i) {
                        const size_t at = static_cast<size_t>(f->start) + i;
                        if (at >= length) break;
                        const float off = (1.0f - f->gain[i]) * part[ch][i];
                        expectedAaf[ch][at] += off;
                        if (throughDelivery) comps[ch][at] += off;
                    }
            compare("the AAF against the monitor", live, expectedAaf);
            if (throughDelivery) compare("the WAV track against the monitor through the delivery", comps, expected);
        }
        std::error_code ec;
        fs::remove_all(dir / ("export" + tag), ec);
        fs::remove_all(project, ec);
        if (!report.empty()) {
            std::string plays;
            for (const Cluster& c : clusters) plays += "play " + std::to_string(c.from) + " to " + std::to_string(c.to) + "\n";
            report = "seed " + tag + ":\n" + text + plays + report;
        }
        return report;
    }
};

}  // namespace

// Random projects saved and opened again, exported with voices released and played after seeks
// from far away: each WAV track, and the AAF's essence summed per track, sounds as the monitor
// played it. 30 projects, 6 under a sanitizer (a project takes about a second on an idle machine, and
// CI runs it beside the other tests on two cores); by hand ZK_PARITY_SEEDS sets the number of projects
// and ZK_PARITY_FIRST_SEED the first.
TEST_F(ReopenedParity, ReopenedProjectsSoundAsTheyWereHeard)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    int seeds = 6;
#else
    int seeds = 30;
#endif
    if (const char* text = std::getenv("ZK_PARITY_SEEDS")) seeds = std::max(1, std::atoi(text));
    uint32_t first = 1;
    if (const char* text = std::getenv("ZK_PARITY_FIRST_SEED")) first = static_cast<uint32_t>(std::atoll(text));
    int failed = 0;
    for (uint32_t seed = first; seed < first + static_cast<uint32_t>(seeds); ++seed) {
        const std::string report = CheckProject(seed);
        if (report.empty()) continue;
        if (++failed <= 5) ADD_FAILURE() << report;
    }
    std::printf("[ReopenedParity] %d of %d projects differ; largest residual %.1f dB; %d tracks compared, %d with a fold "
                "comp (%d comps heard through the delivery), %d with an LFE feed, %d of 5.1 or 7.1 with a multichannel "
                "source, %d where a comp's fades come over another member; left out: %d limited; %d released voices met by "
                "a play\n",
                failed, seeds, worst, tracksCompared, tracksWithComps, compsHeard, lfeFed, tracksMultichannel,
                tracksFadedOver, tracksLimited, released);
    std::printf("[ReopenedParity] fold comp tracks compared: %d mono, %d stereo, %d 5.1, %d 7.1\n", compTracksByWidth[1],
                compTracksByWidth[2], compTracksByWidth[6], compTracksByWidth[8]);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(tracksCompared, 0);
    EXPECT_GT(tracksMultichannel, 0);
    EXPECT_GT(released, 0) << "no play met a released voice";
}

// Projects that once differed, each for its own reason: stereo renders on mono tracks, which the
// AAF shipped folded without their pan (1, 18), and fold comps heard through the delivery, which
// faded out in another shape than the member that ends them fades out on the delivered track (18,
// 36).
TEST_F(ReopenedParity, ProjectsThatOnceDifferedSoundAsTheyWereHeard)
{
    for (uint32_t seed : {1u, 18u, 36u}) EXPECT_EQ(CheckProject(seed), "");
    EXPECT_GT(compsHeard, 0);
}

// Fold comps of every format (36 mono, 31 stereo, 317 5.1, 147 7.1), the 5.1 and 7.1 ones with a
// bass-heavy first member feeding the LFE: each comp's track sounds as the monitor played its
// members, and a mono or stereo comp's as the monitor played the comp through the delivery.
TEST_F(ReopenedParity, FoldCompsOfEveryFormatSoundAsTheyWereHeard)
{
    for (uint32_t seed : {36u, 31u, 317u, 147u}) EXPECT_EQ(CheckProject(seed), "");
    for (size_t width : {1u, 2u, 6u, 8u}) EXPECT_GT(compTracksByWidth[width], 0) << width << " channels";
    EXPECT_GT(lfeFed, 0);
}

// Monitoring through the delivery switched on with the playhead far from a fold comp, whose
// members residency has released: the install lets them go of the comp, which has no audio of
// theirs. Once the playhead comes near and residency brings them back, the refresh installs the
// comp again with them: silenced, they sound in the comp, made as a comp of resident members is
// made, and the comp plays as the AAF ships it (and as the WAV track carries its members, where the
// two lay the same fades).
TEST_F(ReopenedParity, ACompWhoseMembersWereReleasedAtTheInstallTakesThemBackAsTheyReturn)
{
    std::vector<Cluster> clusters;
    Generate(36, clusters);  // a mono comp at 89 s
    const fs::path project = dir / "Released";
    ASSERT_TRUE(SaveProject(project.string()));
    ExportJobOptions o;
    ASSERT_EQ(OpenAndExport(project, 10.0f, dir / "released", true, o), "");
    DeliveryFit fit;
    FitToDelivery(fit, activeProject.layers, activeProject.events, activeProject.trackLayout, nullptr, kRate, false,
                  false, false);
    ASSERT_FALSE(fit.foldComps.empty());
    const FoldComp comp = fit.foldComps.front();
    const Layer& compLayer = fit.layers[static_cast<size_t>(comp.compLayer)];
    ASSERT_EQ(compLayer.fmt, 0);
    std::set<int32_t> heard;
    for (int32_t k = 0; k < fit.sessionLayerCount; ++k)
        if (fit.layers[static_cast<size_t>(k)].track == compLayer.track) heard.insert(k);
    auto memberVoices = [&] {
        std::vector<size_t> positions;
        for (size_t v = 0; v < liveMixEngine.voices.size(); ++v)
            if (std::count(comp.members.begin(), comp.members.end(), liveMixEngine.voices[v].layerIndex)) positions.push_back(v);
        return positions;
    };
    for (int32_t m : comp.members) heard.insert(m);
    ASSERT_EQ(memberVoices().size(), comp.members.size());
    for (size_t v : memberVoices()) ASSERT_TRUE(liveMixEngine.voices[v].evicted) << "voice " << v << " is resident";
    const std::string trackName = BusTrackName(fit.fittedLayout, compLayer.group, compLayer.groupTrack);
    // The delivered tracks by name, the comp's among them.
    std::map<std::string, Channels> tracks;
    std::map<std::string, size_t> widths;
    for (const auto& entry : fs::directory_iterator(fs::path(o.outputFolder) / "Tracks")) {
        const std::string name = zktest::UntaggedName(entry.path().filename().string());
        if (name.rfind("reel - ", 0) != 0 || entry.path().extension() != ".wav") continue;
        const std::string track = name.substr(7, name.size() - 7 - 4);
        tracks[track] = ReadWav(entry.path().string());
        widths[track] = tracks[track].size();
    }
    const Channels& delivered = tracks[trackName];
    ASSERT_EQ(delivered.size(), 1u) << trackName;
    std::string aafReport;
    std::set<std::string> covered;
    const std::map<std::string, Channels> aafTracks =
        zktest::AafTracksSummed((fs::path(o.outputFolder) / "reel" / "reel.aaf").string(), (dir / "media").string(),
                                widths, aafReport, &covered);
    ASSERT_EQ(aafReport, "");
    ASSERT_EQ(aafTracks.count(trackName), 1u);
    const Channels& aaf = aafTracks.at(trackName);

    // Switched on here, the install's delay passed: the members are let go of their comp.
    SetMonitorDelivery(true, 0.0);
    RunFrames(1);
    ASSERT_TRUE(liveMixEngine.foldPreviewActive);
    for (const MixVoice& v : liveMixEngine.foldPreviewVoices) EXPECT_NE(v.layerIndex, comp.compLayer);

    // The designer moves to the comp; the frames bring its members back.
    appState.playhead = compLayer.startTime;
    SetPlayPosition(liveMixEngine, appState.playhead);
    RunFrames(3);
    for (size_t v : memberVoices()) ASSERT_FALSE(liveMixEngine.voices[v].evicted) << "voice " << v << " was not restored";
    DeliveryFit whole;
    FitToDelivery(whole, activeProject.layers, activeProject.events, activeProject.trackLayout, &liveMixEngine, kRate,
                  false, true, false);
    ASSERT_TRUE(whole.membersWithoutAudio.empty());
    const MixVoice* made = nullptr;
    for (const MixVoice& v : whole.compVoices)
        if (v.layerIndex == comp.compLayer) made = &v;
    ASSERT_NE(made, nullptr);
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        const MixVoice* installed = nullptr;
        for (const MixVoice& v : liveMixEngine.foldPreviewVoices)
            if (v.layerIndex == comp.compLayer) installed = &v;
        ASSERT_NE(installed, nullptr) << "the comp was not installed again";
        EXPECT_TRUE(installed->samples == made->samples);
        EXPECT_EQ(installed->gain, made->gain);
        for (size_t v : memberVoices()) EXPECT_EQ(liveMixEngine.voiceReplaced[v], 1) << "voice " << v << " still plays";
    }

    const double from = compLayer.startTime - 0.3, to = compLayer.startTime + compLayer.duration + 0.3;
    bool limited = false;
    const Channels played = PlayAlone(heard, from, to, 0, limited);
    ClearHeardDeliveryFit();
    ASSERT_FALSE(limited);
    const int64_t first = static_cast<int64_t>(static_cast<double>(kRate) * static_cast<double>(static_cast<float>(from)));
    Channels live(1, std::vector<float>(played[0].size())), expectedWav = live, expectedAaf = live;
    for (size_t i = 0; i < played[0].size(); ++i) {
        live[0][i] = (played[0][i] + played[1][i]) * 0.70710677f;
        const size_t at = static_cast<size_t>(first) + i;
        const float ramp = i < 400 ? PlayStartRamp(static_cast<int64_t>(i)) : 1.0f;
        expectedWav[0][i] = (at < delivered[0].size() ? delivered[0][at] : 0.0f) * ramp;
        expectedAaf[0][i] = (at < aaf[0].size() ? aaf[0][at] : 0.0f) * ramp;
    }
    EXPECT_GT(LoudestEnergy(live), 0.0);
    EXPECT_LT(ResidualDb(live, expectedAaf, LoudestEnergy(expectedAaf) * 1e-3)[0], kLimitDb);
    if (!covered.count(trackName))
        EXPECT_LT(ResidualDb(live, expectedWav, LoudestEnergy(expectedWav) * 1e-3)[0], kLimitDb);
}

// A project exported after another in the same session gives the files it gives exported first:
// nothing the first export leaves behind (caches, the registry, the fit, the engine's settings)
// reaches the second one's audio. The seeds include 7.1 sources on 7.1 tracks.
TEST_F(ReopenedParity, AnExportDoesNotDependOnTheExportBefore)
{
    // Every WAV the export wrote (tracks and the AAF's media), by path under the folder.
    const auto audioOf = [](const fs::path& folder) {
        std::map<std::string, Channels> files;
        if (!fs::is_directory(folder)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == ".wav")
                files[zktest::UntaggedName(fs::relative(entry.path(), folder).string())] = ReadWav(entry.path().string());
        return files;
    };
    const std::pair<uint32_t, uint32_t> pairs[] = {{5u, 6u}, {12u, 13u}, {27u, 23u}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE("seed " + std::to_string(a) + " then seed " + std::to_string(b));
        // Both projects saved; each keeps the spatial amount it was made with.
        std::vector<Cluster> clusters;
        Generate(a, clusters);
        const float amountA = appState.spatialAmount;
        const fs::path projectA = dir / ("First" + std::to_string(a));
        ASSERT_TRUE(SaveProject(projectA.string()));
        Generate(b, clusters);
        const float amountB = appState.spatialAmount;
        const fs::path projectB = dir / ("Second" + std::to_string(b));
        ASSERT_TRUE(SaveProject(projectB.string()));

        ExportJobOptions o;
        const fs::path alone = dir / ("alone" + std::to_string(b)), after = dir / ("after" + std::to_string(b));
        appState.spatialAmount = amountB;
        ASSERT_EQ(OpenAndExport(projectB, 30.0f, alone, true, o), "");
        appState.spatialAmount = amountA;
        ASSERT_EQ(OpenAndExport(projectA, 80.0f, dir / ("first" + std::to_string(a)), true, o), "");
        appState.spatialAmount = amountB;
        ASSERT_EQ(OpenAndExport(projectB, 30.0f, after, true, o), "");

        const std::map<std::string, Channels> expected = audioOf(alone), got = audioOf(after);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, channels] : expected) {
            ASSERT_TRUE(got.count(name)) << name << " was not written the second time";
            const Channels& second = got.at(name);
            ASSERT_EQ(second.size(), channels.size()) << name;
            for (size_t c = 0; c < channels.size(); ++c)
                EXPECT_TRUE(second[c] == channels[c]) << name << " channel " << c << " differs";
        }
        // The AAF itself, in the same place under the same name.
        bool aafAlone = false, aafAfter = false;
        for (const auto& entry : fs::recursive_directory_iterator(alone)) aafAlone |= entry.path().extension() == ".aaf";
        for (const auto& entry : fs::recursive_directory_iterator(after)) aafAfter |= entry.path().extension() == ".aaf";
        EXPECT_TRUE(aafAlone && aafAfter);
    }
}
