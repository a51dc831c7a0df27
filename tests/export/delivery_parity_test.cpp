// Every delivery of one export agrees with every other, whatever the playhead and after a reopen:
// random projects of clips cut from mono, stereo, ambisonic, 5.1 and 7.1 sources are exported
// (AAF session and WAV tracks) with every voice resident, then saved, opened again, the playhead
// put somewhere that leaves voices released, and exported again. The two exports must ship the
// same samples, file for file. Times and levels are generated as the project file keeps them (six
// significant digits), so that the reopened project holds what the first export rendered.
// By hand, the AAF's essence is also placed where its clips say and summed per track against the
// WAV track of the same export, with what the two deliveries are meant to do differently applied
// to the AAF side: the WAV tracks floor and cap every clip's edge fades where the AAF keeps the
// layer's (the harness floors and caps the AAF's fade lengths the same way and lays the program's
// fade curves over them), and the WAV tracks pan a clip on a mono or stereo track where the AAF
// carries its channels unpanned (the harness pans each AAF channel by its voice's pan law, and a
// mono track folds both sides at equal power); and the AAF ships a fold comp as one clip whose
// edge fades come over every member they reach, where the WAV track fades each member alone (the
// harness lays the comp's fades over those members' own renders on the WAV side).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/level_primitives.h"
#include "audio/mix_engine.h"
#include "audio/spatial_format.h"
#include "audio/voice_residency.h"
#include "export/export_state.h"
#include "export/fold_comp.h"
#include "export/offline_render.h"
#include "interchange/aaf_reader.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "render/cache_integrity.h"
#include "session/export_job.h"
#include "session/project_commands.h"
#include "aaf_essence_parity.h"
#include "support/delivery_checks.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr double kLimitDb = -60.0;
constexpr double kFileStep = 1.0 / 8388608.0;  // one step of a 24-bit file

using Channels = std::vector<std::vector<float>>;

float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
int Pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool Chance(std::mt19937& rng, float p) { return Uniform(rng, 0.0f, 1.0f) < p; }

Channels ReadWav(const std::string& path) { return zktest::ReadWavChannels(path); }

// Every sound file under folder, by its path below folder with tags taken out.
std::map<std::string, Channels> SoundsUnder(const fs::path& folder)
{
    std::map<std::string, Channels> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".wav") {
            const std::string relative = fs::relative(entry.path().parent_path(), folder).string();
            out[relative + "/" + zktest::UntaggedName(entry.path().filename().string())] = ReadWav(entry.path().string());
        }
    return out;
}

// The residual in dB below the larger signal (or floorEnergy); a sample within one step of a
// 24-bit file counts as equal.
double ResidualDb(const std::vector<float>& a, const std::vector<float>& b, double floorEnergy)
{
    double residual = 0.0, ea = 0.0, eb = 0.0;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double x = i < a.size() ? a[i] : 0.0, y = i < b.size() ? b[i] : 0.0;
        const double d = std::max(0.0, std::fabs(x - y) - kFileStep);
        residual += d * d;
        ea += x * x;
        eb += y * y;
    }
    const double signal = std::max({ea, eb, floorEnergy, 1e-12});
    return residual > 0.0 ? 10.0 * std::log10(residual / signal) : -200.0;
}

using zktest::RunLoadingJob;

struct DeliveryParity : ::testing::Test {
    fs::path dir;
    // Sources by kind: mono, stereo, first-order ambisonic, 5.1, 7.1.
    std::vector<std::string> sources;
    double worst = -200.0;
    int released = 0;
    bool compareAaf = false;  // also the AAF's essence summed per track against the WAV tracks
    bool reopen = false;      // saved and opened again before the second export
    float span = 60.0f;       // seconds the events are spread over
    int coveredTracks = 0;    // tracks where a comp's fades lie over another member
    // Each layer alone as its track in the WAV delivery carries it, rendered while every voice is
    // resident: what a comp's fades come over in the AAF.
    std::map<int, Channels> layerRenders;

    void SetUp() override
    {
        dir = zktest::MakeScratchDir("deliveryparity");
        const int channels[] = {1, 2, 4, 6, 8};
        LibraryManager library;
        library.libraries.emplace_back();
        for (int k = 0; k < 5; ++k) {
            const std::string path = (dir / ("source" + std::to_string(channels[k]) + ".wav")).string();
            zktest::SoundSpec spec;
            spec.channels = channels[k];
            spec.rate = kRate;
            spec.frames = 2 * kRate;
            spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            // Each channel its own tone with a wobble, so that a swapped channel shows.
            spec.sample = [c0 = channels[k]](int c, long i) {
                const double t = static_cast<double>(i) / kRate, f = 110.0 * (c + 1) + 37.0 * c0;
                return static_cast<float>(0.3 * std::sin(2.0 * M_PI * f * t + 2.0 * std::sin(2.0 * M_PI * 3.0 * t)));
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
        Reset();
        appState.projectSampleRate = kRate;
        liveMixEngine.sampleRate = kRate;
    }
    void TearDown() override
    {
        RebuildInterpretationMap(LibraryManager{});
        NewProject();
        Reset();
        liveMixEngine.residentWindow = 30.0f;
    }
    static void Reset()
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.trackLayout = TrackLayout();
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
        liveMixEngine.playPosition = 0;
        exportState.exportDone.store(false);
        exportState.exportFailed.store(false);
        exportState.exportStatusText.Set("");
    }

    // A project of one or two busses, each a group of one or two tracks in one format, and one to
    // five events of one clip each, spread over a minute.
    std::string Generate(uint32_t seed)
    {
        std::mt19937 rng(seed);
        Reset();
        Project& p = activeProject;
        std::string text;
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
        const int events = Pick(rng, 1, 5);
        for (int k = 0; k < events; ++k) {
            const int kind = Pick(rng, 0, 4);
            Event e;
            // Every time and level as the project file keeps it, so that the reopened project
            // holds the values the first export rendered.
            e.time = Uniform(rng, 0.0f, span);
            e.duration = Uniform(rng, 0.2f, 0.8f);
            Layer l;
            l.name = "Clip" + std::to_string(k);
            l.filepath = sources[static_cast<size_t>(kind)];
            l.fileId = GetSoundAnalysis(GetFileRegistry(), l.filepath).id;  // as the build gives it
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
            char line[200];
            std::snprintf(line, sizeof line, "clip %d: source %d ch, bus %d track %d, at %.4f for %.4f, fades %.4f/%.4f\n", k,
                          kind, l.group, l.track, l.startTime, l.duration, l.fadeIn, l.fadeOut);
            text += line;
        }
        p.hasBuiltSound.store(1);
        return text;
    }

    // The load render with the playhead at seconds, keeping audio only within window seconds of it.
    static void LoadRender(double seconds, float window)
    {
        liveMixEngine.playPosition = static_cast<int64_t>(seconds * kRate);
        liveMixEngine.residentWindow = window;
        RebuildRenderCacheOf(liveMixEngine, activeProject, kRate, true, nullptr);
        liveMixEngine.voicesReady.store(1);
    }

    // Each layer's voice rendered alone as the WAV track of its bus renders it: the voice's bus
    // gain, panned on a mono or stereo track (a mono track folds the sides at equal power), spread
    // into the speakers of a 5.1 or 7.1 track with the LFE feed of a bass-heavy layer.
    void RenderLayersAlone(int64_t frames)
    {
        layerRenders.clear();
        const ExportJobOptions o = Options("");
        for (size_t i = 0; i < liveMixEngine.voices.size(); ++i) {
            const MixVoice& v = liveMixEngine.voices[i];
            if (v.layerIndex < 0 || v.layerIndex >= static_cast<int32_t>(activeProject.layers.size())) continue;
            const Layer& l = activeProject.layers[static_cast<size_t>(v.layerIndex)];
            const int format = activeProject.trackLayout.busses[l.group].trackGroups[0].fmt;
            const int width = FormatChannelCount(format);
            Channels out(static_cast<size_t>(std::max(width, 2)), std::vector<float>(static_cast<size_t>(frames), 0.0f));
            std::vector<float*> outputs;
            for (auto& channel : out) outputs.push_back(channel.data());
            const float gain = liveMixEngine.busGain[std::clamp(v.bus, 0, kMixBusses - 1)].load();
            RenderVoiceIntoChannels(v, static_cast<int>(i), liveMixEngine, outputs.data(), static_cast<int>(out.size()), frames,
                                    kRate, gain, 0.0, o.spatialAmount, o.channelOrderFallback,
                                    width > 2 ? DeliveryLfeSend(activeProject.layers, v.layerIndex, format) : 0.0f, false,
                                    false, nullptr, nullptr, false);
            if (width == 1) {
                for (size_t f = 0; f < out[0].size(); ++f) out[0][f] = (out[0][f] + out[1][f]) * 0.70710677f;
                out.resize(1);
            }
            layerRenders[v.layerIndex] = std::move(out);
        }
    }

    ExportJobOptions Options(const std::string& folder) const
    {
        ExportJobOptions o;
        o.outputFolder = (dir / folder).string();
        o.sessionName = "reel";
        o.formatAAF = true;
        o.formatWAV = true;
        o.wavTracks = true;
        o.sampleRate = kRate;
        o.fps = 25.0f;
        o.withHandles = false;
        float end = 0.0f;
        for (const Layer& l : activeProject.layers) end = std::max(end, l.startTime + l.duration);
        o.totalDuration = end + 0.5f;
        for (int b = 0; b < activeProject.trackLayout.busCount; ++b)
            o.busNames.push_back(activeProject.trackLayout.busses[b].name);
        return o;
    }

    static bool Exported(const ExportJobOptions& options)
    {
        exportState.exportFailed.store(false);
        RunExportJob(options);
        return !exportState.exportFailed.load();
    }


    // Three clips on one mono track (a mono, a stereo and a 7.1 source), exported into folder: the
    // AAF's clips summed against the WAV track.
    void MonoTrackClips(const std::string& folder)
    {
        Generate(1);
        Project& p = activeProject;
        p.trackLayout = TrackLayout();
        p.trackLayout.busCount = 1;
        Bus& bus = p.trackLayout.busses[0];
        std::strcpy(bus.name, "FX");
        bus.trackGroupCount = 1;
        bus.trackGroups[0].n = 1;
        bus.trackGroups[0].fmt = 0;
        bus.laneCount = 1;
        p.events.resize(3);
        p.layers.resize(3);
        const float starts[] = {1.0000105f, 3.0f, 5.0f};  // 48000.5 samples: the frame rounds up
        const size_t kinds[] = {0, 1, 4};
        for (size_t k = 0; k < 3; ++k) {
            Layer& l = p.layers[k];
            l = Layer();
            l.name = "Clip" + std::to_string(k);
            l.filepath = sources[kinds[k]];
            l.fileId = GetSoundAnalysis(GetFileRegistry(), l.filepath).id;
            l.fmt = k == 0 ? 0 : 1;
            l.eventIdx = static_cast<int>(k);
            l.startTime = p.events[k].time = starts[k];
            l.sourceDuration = l.duration = p.events[k].duration = 0.5f;
        }
        LoadRender(0.0, 1e6f);
        ASSERT_TRUE(Exported(Options(folder))) << exportState.exportStatusText.Get();
        const auto wavs = SoundsUnder(dir / folder);
        auto it = wavs.find("Tracks/reel - FX 01.wav");
        ASSERT_NE(it, wavs.end());
        ASSERT_EQ(it->second.size(), 1u);
        std::string report;
        const auto expected = zktest::AafTracksSummed((dir / folder / "reel" / "reel.aaf").string(), (dir / "media").string(),
                                                      {{"FX 01", 1}}, report);
        EXPECT_EQ(report, "");
        ASSERT_EQ(expected.count("FX 01"), 1u);
        EXPECT_LT(ResidualDb(it->second[0], expected.at("FX 01")[0], 0.0), kLimitDb);
    }

    std::string CheckSession(uint32_t seed)
    {
        const std::string text = Generate(seed);
        std::mt19937 rng(seed ^ 0x5eed5eedu);
        std::string report;
        const std::string tag = std::to_string(seed);

        // Every voice resident: the reference export.
        LoadRender(0.0, 1e6f);
        if (compareAaf) RenderLayersAlone(static_cast<int64_t>(static_cast<double>(kRate) * Options("").totalDuration));
        if (!Exported(Options("resident" + tag))) return "resident export failed: " + exportState.exportStatusText.Get() + "\n";
        liveMixEngine.residentWindow = 30.0f;  // the program's own window from here on

        // Saved and opened again when asked; then the playhead somewhere along the minute: the
        // residency pass releases what lies more than its window from it.
        const fs::path project = dir / ("Reel" + tag);
        if (reopen) {
            if (!SaveProject(project.string())) return "the project could not be saved\n";
            NewProject();
            if (!OpenProject((project / ("Reel" + tag + ".zkproj")).string(), "", false))
                return "the project did not open\n";
            RunLoadingJob();
        }
        liveMixEngine.playPosition = static_cast<int64_t>(Uniform(rng, 0.0f, span + 10.0f) * kRate);
        liveMixEngine.voicesReady.store(1);
        UpdateVoiceResidency(liveMixEngine, activeProject.layers, static_cast<int32_t>(activeProject.layers.size()));
        for (const MixVoice& v : liveMixEngine.voices) released += v.evicted ? 1 : 0;
        if (!Exported(Options("reopened" + tag)))
            return "export after reopening failed: " + exportState.exportStatusText.Get() + "\n";

        const auto before = SoundsUnder(dir / ("resident" + tag)), after = SoundsUnder(dir / ("reopened" + tag));
        if (before.size() != after.size()) report += "the reopened export wrote another set of files\n";
        for (const auto& [name, channels] : before) {
            auto it = after.find(name);
            if (it == after.end()) {
                report += "the reopened export lacks " + name + "\n";
                continue;
            }
            if (it->second.size() != channels.size()) {
                report += name + ": another channel count after reopening\n";
                continue;
            }
            for (size_t c = 0; c < channels.size(); ++c) {
                const double db = ResidualDb(channels[c], it->second[c], 0.0);
                worst = std::max(worst, db);
                if (db >= kLimitDb) report += name + " channel " + std::to_string(c) + " differs after reopening: " +
                                              std::to_string(db) + " dB\n";
            }
        }

        // The AAF's clips summed per track against the WAV tracks.
        if (!compareAaf) return Finish(seed, text, report, project);
        const std::string prefix = "Tracks/reel - ";
        std::map<std::string, size_t> widths;
        for (const auto& [name, channels] : after)
            if (name.rfind(prefix, 0) == 0)
                widths[name.substr(prefix.size(), name.size() - prefix.size() - 4)] = channels.size();
        std::set<std::string> covered;
        std::vector<zktest::CompFadeOver> over;
        const auto expected =
            zktest::AafTracksSummed((dir / ("reopened" + tag) / "reel" / "reel.aaf").string(), (dir / "media").string(), widths,
                                    report, &covered, &over);
        for (const auto& [name, delivered] : after) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string track = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            coveredTracks += covered.count(track) ? 1 : 0;
            // The AAF lays a comp's edge fades over the whole comp, where the WAV track fades each
            // member alone: the WAV track with those fades laid over the members they reach.
            Channels channels = delivered;
            for (const zktest::CompFadeOver& o : over) {
                if (o.track != track) continue;
                auto render = layerRenders.find(o.layer);
                if (render == layerRenders.end() || render->second.size() != channels.size()) {
                    report += track + ": no render of layer " + std::to_string(o.layer) + " in its width\n";
                    continue;
                }
                for (size_t c = 0; c < channels.size(); ++c)
                    for (size_t i = 0; i < o.gain.size(); ++i) {
                        const size_t at = static_cast<size_t>(o.start) + i;
                        if (at < channels[c].size() && at < render->second[c].size())
                            channels[c][at] -= (1.0f - o.gain[i]) * render->second[c][at];
                    }
            }
            double loudest = 0.0;
            for (const auto& channel : channels) {
                double e = 0.0;
                for (float v : channel) e += static_cast<double>(v) * v;
                loudest = std::max(loudest, e);
            }
            auto it = expected.find(track);
            for (size_t c = 0; c < channels.size(); ++c) {
                const std::vector<float> none;
                const std::vector<float>& placed = it != expected.end() && c < it->second.size() ? it->second[c] : none;
                const double db = ResidualDb(channels[c], placed, loudest * 1e-3);
                worst = std::max(worst, db);
                if (db >= kLimitDb)
                    report += "AAF clips of " + track + " against its WAV channel " + std::to_string(c) + ": " +
                              std::to_string(db) + " dB\n";
            }
        }

        return Finish(seed, text, report, project);
    }

    std::string Finish(uint32_t seed, const std::string& text, std::string report, const fs::path& project)
    {
        const std::string tag = std::to_string(seed);
        if (!report.empty()) report = "seed " + tag + ":\n" + text + report;
        std::error_code ec;
        fs::remove_all(dir / ("resident" + tag), ec);
        fs::remove_all(dir / ("reopened" + tag), ec);
        fs::remove_all(project, ec);
        return report;
    }
};

}  // namespace

// Random projects of clips cut from every kind of source, on mono, stereo, 5.1 and 7.1 tracks: the
// export with every voice resident and the export after the playhead moved somewhere along the
// minute (the residency pass releasing what lies beyond its window) ship the same samples, file
// for file: the AAF's essence and the WAV tracks; and the AAF's clips summed per track sound as
// the WAV tracks. Each project is saved and opened again before the second export. By hand:
// ZK_DELIVERY_PARITY_SEEDS sets the number of projects.
TEST_F(DeliveryParity, ExportsShipTheSameSamplesWhereverThePlayheadReleasedVoices)
{
    int seeds = 4;
    if (const char* text = std::getenv("ZK_DELIVERY_PARITY_SEEDS")) seeds = std::max(1, std::atoi(text));
    reopen = true;
    compareAaf = true;
    int failed = 0;
    for (uint32_t seed = 1; seed <= static_cast<uint32_t>(seeds); ++seed) {
        const std::string report = CheckSession(seed);
        if (report.empty()) continue;
        if (++failed <= 5) ADD_FAILURE() << report;
    }
    std::printf("[DeliveryParity] %d of %d projects differ; largest residual %.1f dB; %d voices released\n", failed,
                seeds, worst, released);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(released, 0) << "no export met a released voice";
}

// The same on many short projects (events within three seconds, so that every export is cheap
// and clips overlap into fold comps): the AAF's clips summed per track against the WAV tracks,
// after a save and an open. 200 projects, 20 under a sanitizer; by hand ZK_DELIVERY_AAF_SEEDS
// sets the number and ZK_DELIVERY_AAF_FIRST_SEED the first seed (1001 unless set).
TEST_F(DeliveryParity, TheAafSummedPerTrackSoundsAsTheWavTracks)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    int seeds = 20;
#else
    int seeds = 200;
#endif
    if (const char* text = std::getenv("ZK_DELIVERY_AAF_SEEDS")) seeds = std::max(1, std::atoi(text));
    reopen = true;
    compareAaf = true;
    span = 3.0f;
    int failed = 0;
    uint32_t first = 1001;
    if (const char* text = std::getenv("ZK_DELIVERY_AAF_FIRST_SEED")) first = static_cast<uint32_t>(std::max(1, std::atoi(text)));
    for (uint32_t seed = first; seed < first + static_cast<uint32_t>(seeds); ++seed) {
        const std::string report = CheckSession(seed);
        if (report.empty()) continue;
        if (++failed <= 5) ADD_FAILURE() << report;
    }
    std::printf("[DeliveryParity] short projects: %d of %d differ; largest residual %.1f dB; %d tracks where a comp's "
                "fades lie over another member\n",
                failed, seeds, worst, coveredTracks);
    EXPECT_EQ(failed, 0);
}

// Clips the delivery fit lets touch on one track (the second starting a tenth of a millisecond
// before the first ends, once each on its own and once beside a fold comp) keep their own fades in
// the AAF as the WAV tracks play them: the session's crossfade of those few samples took the place
// of the first clip's fade-out and the second's fade-in.
TEST_F(DeliveryParity, ClipsTouchingOnOneTrackKeepTheirFadesInTheAaf)
{
    reopen = true;
    compareAaf = true;
    span = 3.0f;
    for (uint32_t seed : {2174u, 2570u, 3448u}) EXPECT_EQ(CheckSession(seed), "");
}

// The AAF read back gives each clip the fades it was delivered with: the dissolves from silence
// and into silence the composition holds, in samples, for a clip alone and for a clip between
// two others on its track.
TEST_F(DeliveryParity, TheAafReadBackGivesEachClipItsFades)
{
    Generate(1);
    Project& p = activeProject;
    p.trackLayout = TrackLayout();
    p.trackLayout.busCount = 1;
    std::strcpy(p.trackLayout.busses[0].name, "FX");
    p.trackLayout.busses[0].laneCount = 1;
    p.events.resize(3);
    p.layers.resize(3);
    // Lengths between two samples: a fade ends on the nearest one, as the WAV tracks end it.
    const float starts[] = {1.0f, 3.0f, 5.0f}, ins[] = {0.0123456f, 0.0f, 0.02f}, outs[] = {0.0456789f, 0.05f, 0.0f};
    for (size_t k = 0; k < 3; ++k) {
        Layer& l = p.layers[k];
        l.filepath = sources[0];
        l.fmt = 0;
        l.group = l.groupTrack = l.track = 0;
        l.startTime = p.events[k].time = starts[k];
        l.sourceDuration = l.duration = p.events[k].duration = 0.5f;
        l.fadeIn = ins[k];
        l.fadeOut = outs[k];
    }
    LoadRender(0.0, 1e6f);
    ASSERT_TRUE(Exported(Options("fades"))) << exportState.exportStatusText.Get();
    AafImportSession back;
    ASSERT_TRUE(ReadAAFSession((dir / "fades" / "reel" / "reel.aaf").string(), (dir / "media").string(), back));
    ASSERT_EQ(back.clips.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back.clips[k].timelineStart, static_cast<int64_t>(starts[k] * kRate)) << k;
        EXPECT_EQ(back.clips[k].fadeIn, TimelineFrame(ins[k], kRate)) << k;
        EXPECT_EQ(back.clips[k].fadeOut, TimelineFrame(outs[k], kRate)) << k;
    }
}

// The AAF's clip gain is the gain the WAV deliveries and the monitor give the voice: its layer
// gain with the loudness normalisation and the event's gain, for a mono and a stereo clip whose
// normalisation is not unity; the clip's essence at that gain sounds as its WAV track.
TEST_F(DeliveryParity, TheAafClipGainIsTheGainTheWavTracksTake)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        Generate(1);
        Project& p = activeProject;
        p.trackLayout = TrackLayout();
        p.trackLayout.busCount = 1;
        std::strcpy(p.trackLayout.busses[0].name, "FX");
        p.trackLayout.busses[0].laneCount = 1;
        p.events.resize(1);
        p.layers.resize(1);
        Layer& l = p.layers[0];
        l.filepath = sources[static_cast<size_t>(kind)];
        l.fileId = GetSoundAnalysis(GetFileRegistry(), l.filepath).id;
        l.fmt = kind;
        l.group = l.groupTrack = l.track = 0;
        l.startTime = p.events[0].time = 1.0f;
        l.sourceDuration = l.duration = p.events[0].duration = 0.5f;
        l.fadeIn = l.fadeOut = 0.0f;
        LoadRender(0.0, 1e6f);
        const MixVoice& v = liveMixEngine.voices.at(0);
        const double expected = static_cast<double>(v.gain) * v.normGain * v.eventGain;
        ASSERT_GT(std::fabs(v.normGain - 1.0f), 0.05f) << "the source is loud enough to be normalised";
        const std::string folder = "gain" + std::to_string(kind);
        ASSERT_TRUE(Exported(Options(folder))) << exportState.exportStatusText.Get();
        AafImportSession back;
        ASSERT_TRUE(ReadAAFSession((dir / folder / "reel" / "reel.aaf").string(), (dir / "media").string(), back));
        ASSERT_FALSE(back.clips.empty());
        for (const ImportedClip& clip : back.clips) EXPECT_NEAR(clip.gain, expected, 1e-4) << clip.trackName;
    }
}

// On a mono track the AAF's clips sound as the WAV track: a clip starting between two samples
// starts on the frame its voice plays from, and a stereo render (of a stereo source, or of a 7.1
// one whose two sides together pass full scale before the clip's gain) ships both its sides
// folded at equal power, not its left side alone and not clipped; with a spatial amount, each
// side panned where the WAV track and the monitor pan it before the fold.
TEST_F(DeliveryParity, AafClipsOnAMonoTrackSoundAsItsWavTrack)
{
    for (float amount : {0.0f, 0.9f}) {
        SCOPED_TRACE(amount);
        appState.spatialAmount = amount;
        MonoTrackClips(amount > 0.0f ? "panned" : "mono");
    }
    appState.spatialAmount = 0.0f;
}