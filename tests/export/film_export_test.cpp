// A whole film's delivery: a project of events spread over the film, with layers cut from mono,
// stereo and 5.1 sources and long stereo ambiences, is written to disk, opened as the program
// opens a project (the load render releasing the voices far from the playhead), the playhead put
// at the film's end, and exported: mixdown, stems, tracks and the AAF session in one job. Every
// kind must complete, and the AAF's essence, each clip placed where it says with its gain and
// fades and summed per track, must sound as the WAV track of the same export.
// The clips are made to carry the same thing in both: a mono clip on a mono track, a stereo clip
// on a stereo track and a 5.1 clip on a 5.1 track (no clip panned into another format), fades
// within the bounds the WAV tracks hold every clip's fades to, and no two clips overlapping on a
// track.
// CI runs a few minutes of film. By hand, ZK_FILM_EXPORT=1 runs the two-hour film (about 20 GB
// of deliveries at its peak; ZK_FILM_EXPORT_DIR puts them elsewhere than the temporary home):
//   ZK_FILM_EXPORT=1 scripts/with-test-services.sh nice -n 10 build/bin/zk_test_export \
//       --gtest_filter='FilmExport.*'
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_residency.h"
#include "export/export_state.h"
#include "interchange/aaf_reader.h"
#include "model/app_state.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/track_layout.h"
#include "render/source_cache.h"
#include "session/export_job.h"
#include "session/project_commands.h"
#include "support/delivery_checks.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;
constexpr double kLimitDb = -60.0;
constexpr double kFileStep = 1.0 / 8388608.0;  // one step of a 24-bit file

struct FilmSize {
    double seconds;        // the film's length
    int events;            // spread evenly over it
    double ambienceMax;    // the longest ambience
    int sourcePaths;       // paths (hard links) each generated source is known by
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

uint64_t BytesUnder(const fs::path& folder)
{
    uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes;
}

// The same file at another path: a hard link where the file system allows it, else a copy.
void Alias(const fs::path& source, const fs::path& alias)
{
    std::error_code ec;
    fs::create_hard_link(source, alias, ec);
    if (ec) fs::copy_file(source, alias, ec);
}

// One track of the AAF session, placed: its clips in timeline order, each reading its essence
// (one channel) from the clip's offset on.
struct PlacedClip {
    int64_t start = 0, length = 0, offset = 0, fadeIn = 0, fadeOut = 0;
    double gain = 1.0;
    bool sCurveOut = false;
    std::string media;
};

struct FilmExport : ::testing::Test {
    fs::path dir;
    std::map<std::string, bool> sCurveOutByName;  // the layer's fade-out shape, by layer name

    void SetUp() override
    {
        if (const char* where = std::getenv("ZK_FILM_EXPORT_DIR")) {
            dir = fs::path(where) / "zk_film_export";
            fs::remove_all(dir);
            fs::create_directories(dir);
        } else {
            dir = zktest::MakeScratchDir("filmexport");
        }
        NewProject();
        appState.projectSampleRate = kRate;
        liveMixEngine.sampleRate = kRate;
    }
    void TearDown() override
    {
        NewProject();
        liveMixEngine.playPosition = 0;
        appState.playhead = 0.0f;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Sources of each kind, every one known by several paths: short takes of 1, 2 and 6 channels
    // and stereo ambiences of the longest ambience's length.
    std::map<int, std::vector<std::string>> MakeSources(const FilmSize& size)
    {
        std::map<int, std::vector<std::string>> paths;  // by channel count; 0: ambiences
        fs::create_directories(dir / "sounds");
        auto make = [&](int kind, int channels, double seconds, int count) {
            for (int k = 0; k < count; ++k) {
                const std::string stem = "src" + std::to_string(kind) + "_" + std::to_string(k);
                const fs::path first = dir / "sounds" / (stem + ".wav");
                zktest::SoundSpec spec;
                spec.channels = channels;
                spec.rate = kRate;
                spec.frames = static_cast<long>(seconds * kRate);
                spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
                // Each channel its own wobbling tone under noise, so that a swapped channel shows.
                const auto noise = zktest::Noise(0.08, 11u + static_cast<unsigned>(kind * 10 + k));
                spec.sample = [noise, kind, k](int c, long i) {
                    const double t = static_cast<double>(i) / kRate, f = 90.0 + 47.0 * c + 13.0 * k + 5.0 * kind;
                    return static_cast<float>(0.25 * std::sin(2.0 * M_PI * f * t + 1.5 * std::sin(2.0 * M_PI * 2.0 * t))) +
                           noise(c, i);
                };
                zktest::WriteSound(first.string(), spec);
                paths[kind].push_back(first.string());
                for (int a = 1; a < size.sourcePaths; ++a) {
                    const fs::path alias = dir / "sounds" / (stem + "_" + std::to_string(a) + ".wav");
                    Alias(first, alias);
                    paths[kind].push_back(alias.string());
                }
            }
        };
        make(1, 1, 4.0, 3);
        make(2, 2, 4.0, 3);
        make(6, 6, 4.0, 2);
        make(0, 2, size.ambienceMax + 1.0, 2);
        return paths;
    }

    // The film: busses FX (two mono tracks), Amb (a stereo track) and Surround (a 5.1 track).
    // Each event has a hit on an FX track and, every other event, a stereo or 5.1 hit; the Amb
    // track carries ambiences one after another. No two clips overlap on a track.
    std::string WriteFilm(const FilmSize& size)
    {
        const auto sources = MakeSources(size);
        std::mt19937 rng(2026);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        // Times and levels as the project file keeps them (six significant digits), so that the
        // gaps left between clips on a track are still there once the project is opened.
        auto kept = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6g", v);
            return std::stof(text);
        };
        Project project;
        TrackLayout& layout = project.trackLayout;
        layout.busCount = 3;
        const char* names[] = {"FX", "Amb", "Surround"};
        const int formats[] = {0, 1, 2}, lanes[] = {2, 1, 1};
        for (int b = 0; b < 3; ++b) {
            Bus& bus = layout.busses[b];
            std::strcpy(bus.name, names[b]);
            bus.busId = b;
            bus.trackGroupCount = 1;
            bus.trackGroups[0].n = lanes[b];
            bus.trackGroups[0].fmt = formats[b];
            bus.laneCount = lanes[b];
        }
        std::vector<double> trackEnd(4, 0.0);
        int layerNumber = 0;
        auto add = [&](int eventIdx, int bus, int groupTrack, int kind, double start, double length, double offset) {
            Layer l;
            l.name = "Layer" + std::to_string(layerNumber++);
            const auto& list = sources.at(kind);
            l.filepath = list[rng() % list.size()];
            l.fileId = GetSoundAnalysis(GetFileRegistry(), l.filepath).id;
            l.fmt = kind == 1 ? 0 : kind == 6 ? 2 : 1;
            l.eventIdx = eventIdx;
            l.group = bus;
            l.groupTrack = groupTrack;
            l.track = BusTrackOffset(layout, bus) + groupTrack;
            l.startTime = kept(start);
            l.sourceOffset = kept(offset);
            l.sourceDuration = l.duration = kept(length);
            // Within what the WAV tracks hold a clip's fades to: at least 15 ms, at most 0.45 of
            // the clip, the two together under 0.9 of it.
            l.fadeIn = kept(uniform(0.02, 0.3 * length));
            l.fadeOut = kept(uniform(0.02, 0.4 * length));
            l.xfadeOut = uniform(0.0, 1.0) < 0.5 ? 1 : 0;
            l.layerGain = kept(uniform(0.5, 1.3));
            sCurveOutByName[l.name] = l.xfadeOut != 0;
            project.layers.push_back(l);
            trackEnd[static_cast<size_t>(l.track)] = l.startTime + l.duration + 0.05;
        };
        const double spacing = size.seconds / size.events;
        for (int e = 0; e < size.events; ++e) {
            Event event;
            event.time = kept(spacing * e + uniform(0.0, 0.3 * spacing));
            event.duration = 3.0f;
            event.gain = kept(uniform(0.6, 1.0));
            const int eventIdx = static_cast<int>(project.events.size());
            project.events.push_back(event);
            const double hit = uniform(0.5, 2.5);
            const int fxTrack = e % 2;
            if (trackEnd[static_cast<size_t>(fxTrack)] <= event.time)
                add(eventIdx, 0, fxTrack, 1, event.time, hit, uniform(0.0, 4.0 - hit));
            if (e % 2 == 1) {
                const bool surround = e % 4 == 1;
                const int track = surround ? 3 : 2;
                const double at = event.time + uniform(0.0, 0.5);
                if (trackEnd[static_cast<size_t>(track)] <= at) {
                    if (!surround && e % 8 == 3) {
                        const double seconds = std::min(size.seconds - at, uniform(20.0, size.ambienceMax));
                        if (seconds > 5.0) add(eventIdx, 1, 0, 0, at, seconds, uniform(0.0, size.ambienceMax - seconds));
                    } else {
                        add(eventIdx, surround ? 2 : 1, 0, surround ? 6 : 2, at, hit, uniform(0.0, 4.0 - hit));
                    }
                }
            }
        }
        project.totalDuration = static_cast<float>(size.seconds);
        project.hasBuiltSound.store(1);
        const std::string path = (dir / "Film" / "Film.zkproj").string();
        fs::create_directories(dir / "Film");
        ProjectSaveArgs args;
        args.project = &project;
        args.projectSampleRate = kRate;
        std::string why;
        EXPECT_TRUE(WriteProjectFile(path, args, &why)) << why;
        return path;
    }

    // The AAF's clips by track name.
    std::map<std::string, std::vector<PlacedClip>> AafTracks(const std::string& aaf, std::string& report)
    {
        std::map<std::string, std::vector<PlacedClip>> tracks;
        AafImportSession session;
        if (!ReadAAFSession(aaf, (dir / "media").string(), session)) {
            report += "the AAF session could not be read back\n";
            return tracks;
        }
        for (const ImportedClip& clip : session.clips) {
            if (clip.mediaPath.empty()) {
                report += "a clip on " + clip.trackName + " has no essence\n";
                continue;
            }
            PlacedClip p;
            p.start = clip.timelineStart;
            p.length = clip.length;
            p.offset = clip.sourceOffset;
            p.fadeIn = clip.fadeIn;
            p.fadeOut = clip.fadeOut;
            p.gain = clip.gain;
            p.media = clip.mediaPath;
            for (const auto& [name, sCurve] : sCurveOutByName)
                if ((clip.clipName + " ").find(name + " ") != std::string::npos ||
                    (clip.sourceName + " ").find(name + " ") != std::string::npos)
                    p.sCurveOut = sCurve;
            tracks[clip.trackName].push_back(p);
        }
        for (auto& [name, clips] : tracks)
            std::sort(clips.begin(), clips.end(), [](const PlacedClip& a, const PlacedClip& b) { return a.start < b.start; });
        return tracks;
    }

    // The residual of the placed clips against channel c of the WAV file, in dB below the louder
    // of the two (or floorEnergy), read a block at a time: a two-hour track never sits in memory.
    static double Residual(const std::string& wav, int c, const std::vector<PlacedClip>& clips, std::string& report)
    {
        SF_INFO info{};
        SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
        if (!f) {
            report += wav + " could not be read\n";
            return 0.0;
        }
        const int64_t block = kRate * 10;
        std::vector<float> frames(static_cast<size_t>(block * info.channels));
        std::vector<double> placed(static_cast<size_t>(block));
        std::map<std::string, std::vector<float>> essence;  // of the clips under the block
        size_t first = 0;
        double residual = 0.0, ea = 0.0, eb = 0.0;
        int64_t end = 0;
        for (const PlacedClip& p : clips) end = std::max(end, p.start + p.length);
        end = std::max<int64_t>(end, info.frames);
        for (int64_t at = 0; at < end; at += block) {
            const int64_t n = std::min(block, end - at);
            const sf_count_t got = at < info.frames ? sf_readf_float(f, frames.data(), n) : 0;
            std::fill(placed.begin(), placed.end(), 0.0);
            while (first < clips.size() && clips[first].start + clips[first].length <= at) {
                essence.erase(clips[first].media);
                first++;
            }
            for (size_t k = first; k < clips.size() && clips[k].start < at + n; ++k) {
                const PlacedClip& p = clips[k];
                if (p.start + p.length <= at) continue;
                auto it = essence.find(p.media);
                if (it == essence.end()) {
                    auto channels = zktest::ReadWavChannels(p.media);
                    if (channels.size() != 1) report += "essence " + p.media + " is not one channel\n";
                    it = essence.emplace(p.media, channels.empty() ? std::vector<float>() : std::move(channels[0])).first;
                }
                const std::vector<float>& samples = it->second;
                for (int64_t t = std::max(at, p.start); t < std::min(at + n, p.start + p.length); ++t) {
                    const int64_t i = t - p.start, from = p.offset + i;
                    if (from < 0 || from >= static_cast<int64_t>(samples.size())) continue;
                    double level = p.gain;
                    if (p.fadeIn > 0 && i < p.fadeIn)
                        level *= zktest::ProgramFadeCurve(static_cast<double>(i) / p.fadeIn, true);
                    const int64_t left = p.length - i;
                    if (p.fadeOut > 0 && left < p.fadeOut)
                        level *= zktest::ProgramFadeCurve(static_cast<double>(left) / p.fadeOut, p.sCurveOut);
                    placed[static_cast<size_t>(t - at)] += level * samples[static_cast<size_t>(from)];
                }
            }
            for (int64_t i = 0; i < n; ++i) {
                const double x = i < got ? frames[static_cast<size_t>(i * info.channels + c)] : 0.0, y = placed[i];
                const double d = std::max(0.0, std::fabs(x - y) - kFileStep);
                residual += d * d;
                ea += x * x;
                eb += y * y;
            }
        }
        sf_close(f);
        const double signal = std::max({ea, eb, 1e-12});
        return residual > 0.0 ? 10.0 * std::log10(residual / signal) : -200.0;
    }

    void RunFilm(const FilmSize& size)
    {
        const Clock::time_point t0 = Clock::now();
        const std::string path = WriteFilm(size);
        const double generated = Seconds(t0);

        // Opened as the program opens a project: the read, then the loading job's load render.
        const Clock::time_point openedAt = Clock::now();
        NewProject();
        ASSERT_TRUE(OpenProject(path, "", false));
        zktest::RunLoadingJob();
        const double opened = Seconds(openedAt);
        const size_t layers = activeProject.layers.size();
        ASSERT_EQ(liveMixEngine.voices.size(), layers);

        // The playhead to the film's end; the frame's residency passes bring back what lies near it.
        appState.playhead = static_cast<float>(size.seconds);
        SetPlayPosition(liveMixEngine, size.seconds);
        liveMixEngine.voicesReady.store(1);
        for (int pass = 0; pass < 20; ++pass) {
            UpdateVoiceResidency(liveMixEngine, activeProject.layers, static_cast<int32_t>(layers));
            WaitForVoiceWindows(liveMixEngine);
        }
        int released = 0;
        for (const MixVoice& v : liveMixEngine.voices) released += v.evicted ? 1 : 0;
        EXPECT_GT(released, 0) << "the load render released no voice";

        const size_t cachedBefore = GetSourceCacheStats().bytes;
        ExportJobOptions o;
        o.outputFolder = (dir / "out").string();
        o.sessionName = "film";
        o.formatAAF = true;
        o.formatWAV = true;
        o.wavMixdown = o.wavStems = o.wavTracks = true;
        o.sampleRate = kRate;
        o.fps = 24.0f;
        o.withHandles = true;
        o.handleSeconds = 1.0f;
        o.totalDuration = static_cast<float>(size.seconds);
        for (int b = 0; b < activeProject.trackLayout.busCount; ++b)
            o.busNames.push_back(activeProject.trackLayout.busses[b].name);

        // The job's phases as the footer shows them, with the time each began and the most memory
        // the process held during each: its own (anonymous) and the file pages it mapped.
        struct Phase {
            std::string text;
            double from = 0.0;
            long anonKb = 0, fileKb = 0;
        };
        std::vector<Phase> phases;
        std::atomic<bool> watching{true};
        const Clock::time_point exportAt = Clock::now();
        std::thread watch([&] {
            std::string last;
            for (int tick = 0; watching.load(); ++tick) {
                const std::string text = exportState.exportStatusText.Get();
                if (text != last) phases.push_back({last = text, Seconds(exportAt)});
                if (tick % 4 == 0 && !phases.empty()) {
                    phases.back().anonKb = std::max(phases.back().anonKb, StatusKb("RssAnon:"));
                    phases.back().fileKb = std::max(phases.back().fileKb, StatusKb("RssFile:"));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        exportState.exportDone.store(false);
        exportState.exportFailed.store(false);
        RunExportJob(o);
        const double exported = Seconds(exportAt);
        watching.store(false);
        watch.join();
        const long peakKb = StatusKb("VmHWM:");
        const size_t cachedAfter = GetSourceCacheStats().bytes;
        const std::string status = exportState.exportStatusText.Get();
        EXPECT_TRUE(exportState.exportDone.load());
        EXPECT_FALSE(exportState.exportFailed.load()) << status;
        EXPECT_EQ(status.rfind("Export complete", 0), 0u) << status;

        // Every kind delivered its files.
        std::map<std::string, std::vector<fs::path>> delivered;  // by folder below the output
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
            if (entry.is_regular_file())
                delivered[fs::relative(entry.path().parent_path(), dir / "out").string()].push_back(entry.path());
        std::vector<fs::path> trackFiles;
        std::string listing;
        for (const auto& [folder, files] : delivered) {
            listing += folder + ": " + std::to_string(files.size()) + " files\n";
            for (const fs::path& p : files)
                if (folder.find("Tracks") != std::string::npos && p.extension() == ".wav") trackFiles.push_back(p);
        }
        const fs::path aaf = dir / "out" / "film" / "film.aaf";
        EXPECT_TRUE(fs::exists(aaf)) << listing;
        EXPECT_EQ(trackFiles.size(), 4u) << listing;
        // The mixdown and a stem per bus lie at the top ("film.wav", "film - <bus>.wav").
        int mixes = 0, stems = 0;
        for (const fs::path& p : delivered["."])
            if (p.extension() == ".wav") (p.filename().string().rfind("film - ", 0) == 0 ? stems : mixes)++;
        EXPECT_EQ(mixes, 1) << listing;
        EXPECT_EQ(stems, 3) << "not a stem per bus\n" << listing;
        const uint64_t bytes = BytesUnder(dir / "out");

        // The AAF's essence, placed and summed per track, against the WAV tracks.
        std::string report;
        const Clock::time_point compareAt = Clock::now();
        const auto tracks = AafTracks(aaf.string(), report);
        static const char* const kSuffixes[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs"};
        double worst = -200.0;
        std::string worstTrack;
        int compared = 0;
        for (const fs::path& file : trackFiles) {
            const std::string stem = file.stem().string();
            const size_t dash = stem.find(" - ");
            std::string track = dash == std::string::npos ? stem : stem.substr(dash + 3);
            // The print token and time tag after the track's name.
            if (const size_t tag = track.rfind("-t"); tag != std::string::npos && track.rfind(' ') != std::string::npos &&
                                                       track.rfind(' ') < tag)
                track.erase(track.rfind(' '));
            SF_INFO info{};
            if (SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info)) sf_close(f);
            for (int c = 0; c < info.channels; ++c) {
                const std::string aafTrack = info.channels == 1 ? track : track + kSuffixes[std::min(c, 5)];
                auto it = tracks.find(aafTrack);
                const std::vector<PlacedClip> none;
                const double db = Residual(file.string(), c, it == tracks.end() ? none : it->second, report);
                compared++;
                if (db > worst) worst = db, worstTrack = aafTrack;
                if (db >= kLimitDb)
                    report += "AAF track " + aafTrack + " against its WAV channel: " + std::to_string(db) + " dB" +
                              (it == tracks.end() ? " (the AAF has no such track)" : "") + "\n";
            }
        }
        EXPECT_EQ(compared, 2 + 2 + 6) << listing;
        EXPECT_EQ(report, "");

        std::printf("[FilmExport] %.0f s film: %zu layers on %zu events, %d voices released by the load; generated "
                    "%.1f s, opened %.1f s\n",
                    size.seconds, layers, activeProject.events.size(), released, generated, opened);
        for (size_t k = 0; k < phases.size(); ++k) {
            const double until = k + 1 < phases.size() ? phases[k + 1].from : exported;
            std::printf("[FilmExport]   %-40.40s %8.1f s   held at most %6.0f MB, files mapped %6.0f MB\n",
                        phases[k].text.c_str(), until - phases[k].from, phases[k].anonKb / 1024.0,
                        phases[k].fileKb / 1024.0);
        }
        std::printf("[FilmExport] source sections cached: %.0f MB before the export, %.0f MB after\n",
                    cachedBefore / 1048576.0, cachedAfter / 1048576.0);
        std::printf("[FilmExport] export %.1f s, peak RSS %.0f MB, delivered %.2f GB; worst AAF track %s %.1f dB "
                    "(compared in %.1f s)\n",
                    exported, peakKb / 1024.0, static_cast<double>(bytes) / 1e9, worstTrack.c_str(), worst,
                    Seconds(compareAt));
    }
};

}  // namespace

// CI: three minutes of film, the same path as the two-hour film by hand (ZK_FILM_EXPORT=1).
TEST_F(FilmExport, AFilmWithThePlayheadAtItsEndDeliversEveryKindAndItsAafSumsToTheTracks)
{
    if (std::getenv("ZK_FILM_EXPORT"))
        RunFilm({7200.0, 400, 180.0, 10});
    else
        RunFilm({180.0, 24, 40.0, 2});
}
