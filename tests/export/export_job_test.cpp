// The whole export job on a generated session: what lands on disk, under which names, the final
// status texts, and the failures that must leave earlier deliveries alone.
#include "session/export_job.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/job_step.h"
#include "base/json_reader.h"
#include "audio/mix_engine.h"
#include "model/busy_work.h"
#include "export/delivery_fit.h"
#include "export/delivery_preview.h"
#include "export/export_counters.h"
#include "export/export_rollback.h"
#include "export/pending_exports.h"
#include "export/export_state.h"
#include "export/export_summary.h"
#include "base/paths.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "export/print_identity.h"
#include "ledger/print_lookup.h"
#include "ledger/print_recording.h"
#include "ledger/provenance_blocks.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "render/render_job.h"
#include "render/render_caches.h"
#include "render/voice_feed.h"
#include "session/event_removal.h"
#include "support/sound_fixtures.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "wav_oracles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

// A session "con" on three busses that each declare their tracks: FX (2 stereo) holds three
// crowded door layers that fold once, BG (1 stereo) a hero hit, Amb (1 stereo) two more hits.
struct ExportJob : ::testing::Test {
    fs::path dir;
    ExportJobOptions options;
    std::string source;

    void SetUp() override
    {
        dir = zktest::MakeScratchDir("exportjob");
        source = (dir / "source.wav").string();
        zktest::SoundSpec spec;
        spec.channels = 2;
        spec.frames = 8 * kRate;
        spec.sample = zktest::Sine(220.0, kRate);
        zktest::WriteSound(source, spec);

        ResetSession();
        DeclareBusses();
        liveMixEngine.sampleRate = kRate;
        SetOptions();
    }
    static void DeclareBusses()
    {
        TrackLayout& layout = activeProject.trackLayout;
        layout.busCount = 3;
        const char* names[] = {"FX", "BG", "Amb"};
        for (int b = 0; b < 3; b++) {
            std::strcpy(layout.busses[b].name, names[b]);
            layout.busses[b].trackGroupCount = 1;
            layout.busses[b].trackGroups[0] = {b == 0 ? 2 : 1, 1, ""};
        }
        layout.busses[0].laneCount = 3;
        layout.busses[1].laneCount = 1;
        layout.busses[2].laneCount = 1;
    }
    void SetOptions()
    {
        liveMixEngine.voicesReady.store(1);
        options.outputFolder = (dir / "delivery").string();
        options.sessionName = "con";
        options.formatAAF = options.formatWAV = true;
        options.wavMixdown = options.wavStems = options.wavTracks = options.wavClips = true;
        options.sampleRate = kRate;
        options.fps = 25.0f;
        options.startTC = 3600.5f;  // snapped to 3600.52 at 25 fps
        options.totalDuration = 10.0f;
        options.busNames = {"FX", "BG", "Amb"};
        appState.exportWavLayout = 0;
        appState.exportWavLUFSIndex = 0;
        appState.spatialAmount = 0.0f;
    }
    void TearDown() override { ResetSession(); }

    static void ResetSession()
    {
        // The delivery choices SetOptions makes go back to a first start's, for the tests after.
        static const AppState firstStart;
        appState.exportWavLayout = firstStart.exportWavLayout;
        appState.exportWavLUFSIndex = firstStart.exportWavLUFSIndex;
        appState.spatialAmount = firstStart.spatialAmount;
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.trackLayout = TrackLayout();
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
        exportState.exportDone.store(false);
        exportState.exportFailed.store(false);
        exportState.exportStatusText.Set("");
    }

    // One event with one stereo layer on a bus lane, its voice already rendered.
    void Add(const char* name, int32_t bus, int32_t lane, float start, float seconds, std::initializer_list<float> bands,
             bool hero = false, const std::string& file = "")
    {
        Event e;
        e.time = start;
        e.duration = seconds;
        e.hero = hero ? 1 : 0;
        activeProject.events.push_back(e);
        Layer l;
        l.name = name;
        l.filepath = file.empty() ? source : file;
        l.fmt = 1;
        l.eventIdx = (int32_t)activeProject.events.size() - 1;
        l.group = bus;
        l.groupTrack = lane;
        l.track = BusTrackOffset(activeProject.trackLayout, bus) + lane;
        l.startTime = start;
        l.duration = seconds;
        l.sourceDuration = seconds;
        int i = 0;
        for (float b : bands) l.auxValues[i++] = b;
        activeProject.layers.push_back(l);

        MixVoice v;
        v.layerUid = l.uid;
        v.layerIndex = (int32_t)activeProject.layers.size() - 1;
        v.eventIndex = l.eventIdx;
        v.bus = bus;
        v.stereo = 1;
        v.frameCount = (int32_t)(seconds * kRate);
        v.samples.assign((size_t)v.frameCount, 0.25f);
        v.samplesRight.assign((size_t)v.frameCount, -0.25f);
        v.startTime = v.rawStartTime = start;
        v.duration = seconds;
        v.sourceMissing = file.empty() ? 0 : 1;
        liveMixEngine.voices.push_back(std::move(v));
    }

    void AddSession()
    {
        Add("Door slam", 0, 0, 0.0f, 1.0f, {1, 0, 0, 0, 0});
        Add("Door thud", 0, 1, 0.5f, 1.0f, {0.8f, 0.2f, 0, 0, 0});
        Add("Glass", 0, 2, 0.2f, 2.0f, {0, 0, 1, 0, 0});
        Add("Hit", 1, 0, 3.0f, 1.0f, {0, 1, 0, 0, 0}, true);
        Add("Hit", 2, 0, 5.0f, 1.0f, {0, 1, 0, 0, 0});
        Add("Hit_2", 2, 0, 7.0f, 1.0f, {0, 1, 0, 0, 0});
    }

    std::string Status() const { return exportState.exportStatusText.Get(); }

    // Runs the export in a child that the kernel kills once a file it writes passes `room` bytes;
    // true when it was killed so.
    bool ExportKilledPastFileSize(rlim_t room)
    {
        const pid_t child = fork();
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit = {room, room};
            setrlimit(RLIMIT_FSIZE, &limit);
            RunExportJob(options);
            _exit(0);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFSIGNALED(status);
    }
};

std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), root).string());
    return names;
}

TEST_F(ExportJob, EveryKindOfAGeneratedSessionLandsOnceUnderItsName)
{
    AddSession();
    options.rangeStart = 0.5f;  // the work area
    options.rangeEnd = 9.0f;
    RunExportJob(options);

    EXPECT_TRUE(exportState.exportDone.load());
    EXPECT_FALSE(exportState.exportFailed.load()) << Status();
    // 1 AAF + 1 mix + 3 stems + 4 declared tracks + 6 clips; five session tracks fit into four.
    EXPECT_EQ(Status(), "Export complete - 15 files, 5 \xE2\x86\x92 4 tracks, 1 fold");

    const fs::path out = dir / "delivery";
    const std::set<std::string> files = FilesUnder(out);
    for (const char* name : {"con_.wav", "con_ - FX.wav", "con_ - BG.wav", "con_ - Amb.wav", "Tracks/con_ - FX 01.wav",
                             "Tracks/con_ - FX 02.wav", "Tracks/con_ - BG 01.wav", "Tracks/con_ - Amb 01.wav",
                             "Clips/con_ - Door slam.wav", "Clips/con_ - Hit.wav", "Clips/con_ - Hit_2.wav",
                             "Clips/con_ - Hit_2_2.wav", "con_/con_.aaf", "con_/con delivery.txt"})
        EXPECT_TRUE(files.count(name)) << name;
    EXPECT_FALSE(files.count("con delivery.txt"));  // beside the AAF, not in the delivery folder

    const std::string report = ReadTextFile((out / "con_/con delivery.txt").string());
    EXPECT_EQ(report.rfind("Delivery: 3 busses declare tracks\n", 0), 0u) << report;
    EXPECT_NE(report.find("Door slam +1  (spectral merge, 2 layers)"), std::string::npos) << report;

    // The mix starts at the work area's start plus the snapped timecode.
    const std::string info = exporttest::RunCommand("mediainfo --Inform='Audio;%Delay%' " +
                                                    exporttest::Quote((out / "con_.wav").string()));
    EXPECT_NEAR(std::stod(info) / 1000.0, 3600.52 + 0.5, 1e-3) << info;
    EXPECT_EQ(exporttest::WalkChunks((out / "con_.wav").string())["timeRef"],
              std::to_string((int64_t)(3601.02 * kRate + 0.5)));

    // The ledger holds one print per delivered file, the report not among them.
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    std::multiset<std::string> recorded;
    for (const LedgerIndexRow& row : rows) recorded.insert(row.outputPath);
    size_t delivered = 0;
    for (const std::string& name : files) {
        if (name.find("delivery.txt") != std::string::npos) continue;
        if (name.rfind("con_/Audio Files/", 0) == 0) continue;  // the AAF's essence goes with its print
        delivered++;
        EXPECT_EQ(recorded.count((out / name).string()), 1u) << name;
    }
    EXPECT_EQ(delivered, 15u);
    EXPECT_EQ(exportSummary.deliveryReport, "");  // reset after the recording
    // The AAF's record, written before the session commits, names the clips it carries.
    const auto aaf = std::find_if(rows.begin(), rows.end(), [&](const LedgerIndexRow& row) {
        return row.outputPath == (out / "con_/con_.aaf").string();
    });
    ASSERT_NE(aaf, rows.end());
    JsonValue record;
    ASSERT_TRUE(ReadIndexRowRecord(*aaf, record));
    EXPECT_FALSE(JsonMember(record, "deliveredClips").items.empty());
}

// A fold comp over long fills (one pitched, some with an equaliser) made by the export job from voices
// held as a window is the comp of the voices held whole: the AAF's essence byte for byte, whatever
// the declared track's format. Its members are read a window at a time: no whole copy is rendered.
// A comp too long to hold whole is refused: its layers ship unfolded, said in the status and report.
struct ExportJobLongFold : ExportJob {
    struct Fill {
        float start, seconds, pitch;
        bool eq;
    };
    std::string take;

    void SetUp() override
    {
        ExportJob::SetUp();
        take = (dir / "take.wav").string();
        zktest::SoundSpec spec;
        spec.channels = 2;
        spec.frames = kRate * 3 / 5;
        spec.sample = [](int c, long i) {
            const float t = (float)i / kRate;
            return 0.25f * zktest::Noise(0.5, 7u + c)(c, i) +
                   0.3f * std::sin(2.0f * 3.14159f * (170.0f + 50.0f * c) * t) * (0.6f + 0.4f * std::sin(t * 9.0f));
        };
        zktest::WriteSound(take, spec);
    }

    // The session of fills on FX, which declares one track of format fmt, rendered with voices
    // longer than wholeVoiceLimit held as a window; then the AAF alone exported into folder.
    void ExportFills(const std::vector<Fill>& fills, int32_t fmt, float wholeVoiceLimit, const std::string& folder)
    {
        ResetSession();
        EmptySourceCache();
        TrackLayout& layout = activeProject.trackLayout;
        layout.busCount = 1;
        std::strcpy(layout.busses[0].name, "FX");
        layout.busses[0].laneCount = (int32_t)fills.size();
        layout.busses[0].trackGroupCount = 1;
        layout.busses[0].trackGroups[0] = {1, fmt, ""};
        liveMixEngine.wholeVoiceLimit = wholeVoiceLimit;
        float end = 0.0f;
        for (size_t k = 0; k < fills.size(); k++) {
            const Fill& f = fills[k];
            Event e;
            e.time = f.start;
            e.duration = f.seconds;
            activeProject.events.push_back(e);
            Layer l;
            l.name = "Fill " + std::to_string(k);
            l.filepath = take;
            l.procMode = 1;
            l.fmt = 1;
            l.weight = 0.5f;
            l.eventIdx = (int32_t)k;
            l.group = 0;
            l.groupTrack = (int32_t)k;
            l.track = (int32_t)k;
            l.startTime = f.start;
            l.duration = l.sourceDuration = f.seconds;
            l.pitchShift = f.pitch;
            if (f.eq) {
                l.hasEqGains = 1;
                const float gains[5] = {1.4f, 0.7f, 1.2f, 0.5f, 1.1f};
                std::copy(gains, gains + 5, l.eqGains);
            }
            activeProject.layers.push_back(l);
            end = std::max(end, f.start + f.seconds);
        }
        for (size_t k = 0; k < fills.size(); k++)
            RenderLayerToVoice(liveMixEngine, activeProject.layers[k], (int)k, kRate, nullptr, 0, nullptr, 0, 0, false);
        SetOptions();
        options.outputFolder = folder;
        options.formatWAV = false;
        options.totalDuration = end + 1.0f;
        options.busNames = {"FX"};
        RunExportJob(options);
    }

    // The AAF's audio files, by name.
    std::vector<std::vector<float>> Essence(const std::string& folder)
    {
        std::vector<std::string> paths;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fs::path(folder) / "con_" / "Audio Files", error))
            paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        std::vector<std::vector<float>> essence;
        for (const std::string& path : paths) {
            SF_INFO info{};
            SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
            if (!f) continue;
            std::vector<float> x((size_t)(info.frames * info.channels));
            sf_readf_float(f, x.data(), info.frames);
            sf_close(f);
            essence.push_back(std::move(x));
        }
        return essence;
    }
};

TEST_F(ExportJobLongFold, ACompOfFillsHeldAsAWindowIsTheCompOfTheWholeFills)
{
    std::mt19937 rng(6969u);
    auto uniform = [&rng](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    for (int seed = 0; seed < 4; seed++) {
        const int32_t fmt = seed;  // mono, stereo, 5.1, 7.1
        std::vector<Fill> fills;
        // The long pitched fill, up or down by up to six semitones in half steps.
        float pitch = 0.0f;
        while (pitch == 0.0f) pitch = 0.5f * std::uniform_int_distribution<int>(-12, 12)(rng);
        fills.push_back({uniform(0.0f, 2.0f), uniform(70.0f, 100.0f), pitch, seed % 2 == 1});
        // A plain or equalised one over it, long enough to be held as a window in every other case.
        fills.push_back({uniform(0.5f, 10.0f), seed % 2 == 0 ? uniform(61.0f, 75.0f) : uniform(5.0f, 40.0f), 0.0f,
                         seed >= 2});
        SCOPED_TRACE(testing::Message() << "case " << seed << ": format " << fmt << ", pitch " << pitch << ", "
                                        << fills[0].seconds << " s and " << fills[1].seconds << " s");
        const std::string base = (dir / ("fold" + std::to_string(seed))).string();
        ExportFills(fills, fmt, 1.0e6f, base + "/whole");
        ASSERT_TRUE(exportState.exportDone.load());
        ASSERT_FALSE(exportState.exportFailed.load()) << Status();
        EXPECT_NE(Status().find("2 \xE2\x86\x92 1 tracks, 1 fold"), std::string::npos) << Status();
        for (const MixVoice& v : liveMixEngine.voices) ASSERT_FALSE(v.windowed);
        const std::vector<std::vector<float>> whole = Essence(base + "/whole");

        ExportFills(fills, fmt, 60.0f, base + "/windowed");
        ASSERT_FALSE(exportState.exportFailed.load()) << Status();
        EXPECT_NE(Status().find("2 \xE2\x86\x92 1 tracks, 1 fold"), std::string::npos) << Status();
        ASSERT_TRUE(liveMixEngine.voices[0].windowed);
        const VoiceFeedStats feed = GetVoiceFeedStats();
        EXPECT_EQ(feed.rendered, 0u) << "a member rendered whole";
        EXPECT_GE(feed.windows, 2u);
        const std::vector<std::vector<float>> windowed = Essence(base + "/windowed");

        ASSERT_EQ(windowed.size(), whole.size());
        ASSERT_GE(whole.size(), fmt == 2 ? 6u : fmt == 3 ? 8u : 1u);
        for (size_t f = 0; f < whole.size(); f++) {
            ASSERT_GT(whole[f].size(), (size_t)(fills[0].seconds * kRate));
            EXPECT_TRUE(windowed[f] == whole[f]) << "file " << f;
        }
        fs::remove_all(base);
    }
    liveMixEngine.wholeVoiceLimit = 600.0f;
}

TEST_F(ExportJobLongFold, ACompTooLongToHoldShipsItsLayersUnfoldedAndSaysSo)
{
    liveMixEngine.layerRenderLimit = 16u << 20;  // a stereo comp of 43 s
    const std::string folder = (dir / "refused").string();
    ExportFills({{0.0f, 70.0f, 2.0f, false}, {1.0f, 30.0f, 0.0f, false}}, 1, 60.0f, folder);
    liveMixEngine.layerRenderLimit = 0;
    liveMixEngine.wholeVoiceLimit = 600.0f;
    ASSERT_TRUE(exportState.exportDone.load());
    EXPECT_FALSE(exportState.exportFailed.load()) << Status();
    EXPECT_NE(Status().find("1 fold too long to hold, its layers unfolded"), std::string::npos) << Status();
    const std::string report = ReadTextFile((fs::path(folder) / "con_/con delivery.txt").string());
    EXPECT_NE(report.find("*** WARNING: 1 fold too long to hold in memory - its layers ship unfolded:"),
              std::string::npos)
        << report;
    // The layers' own clips, no comp's audio.
    for (const std::vector<float>& file : Essence(folder)) EXPECT_LT(file.size(), (size_t)(60 * kRate)) << file.size();
}

// With the stamp on, every delivered WAV names its print's token, and its broadcast data carries
// the reference and the token: a returned clip named after the file, or the file alone, leads
// back to the print.
TEST_F(ExportJob, StampedNamesAndBroadcastDataLeadBackToTheirPrints)
{
    AddSession();
    appState.embedPrintToken = true;
    appState.confidentialDelivery = false;
    options.formatAAF = false;
    options.wavStems = options.wavTracks = false;
    RunExportJob(options);
    appState.embedPrintToken = false;
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();

    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    int clips = 0;
    for (const LedgerIndexRow& row : rows) {
        if (row.outputPath.rfind((dir / "delivery").string(), 0) != 0) continue;
        SCOPED_TRACE(row.outputPath);
        ASSERT_EQ(row.printToken.size(), 11u);
        EXPECT_EQ(FindPrintToken(FileNameOf(row.outputPath)), row.printToken);
        EXPECT_EQ(ReadPrintTokenFromBext(row.outputPath), row.printToken);
        if (row.operation != "export_clip") continue;
        clips++;
        DeliveredManifest m;
        EXPECT_TRUE(RecoverPrintFromLedger("", m, row.outputName));
        EXPECT_EQ(m.printId, row.printId);
    }
    EXPECT_EQ(clips, 6);
}

TEST_F(ExportJob, UnreadableSourcesStopTheExportBeforeAnythingIsWritten)
{
    AddSession();
    Add("Slam", 1, 0, 8.0f, 0.5f, {1}, false, (dir / "gone/door_slam.wav").string());
    Add("Creak", 2, 0, 9.0f, 0.5f, {1}, false, (dir / "gone/creak.wav").string());
    RunExportJob(options);
    EXPECT_TRUE(exportState.exportDone.load());
    EXPECT_TRUE(exportState.exportFailed.load());
    EXPECT_EQ(Status(), "Export FAILED - no files were written - 2 layer(s) could not be read from disk (first: "
                        "door_slam.wav) - reconnect the source drive");
    EXPECT_FALSE(fs::exists(dir / "delivery"));
}

TEST_F(ExportJob, NothingChosenFailsAndAFullDiskAtTheThirdClipKeepsTheEarlierKinds)
{
    options.formatAAF = options.formatWAV = false;
    RunExportJob(options);
    EXPECT_EQ(Status(), "Export FAILED - no files were written");
    EXPECT_TRUE(exportState.exportFailed.load());
    ResetSession();
    DeclareBusses();

    // A short timeline, so the mix and stems stay under the file-size limit the third clip breaks.
    Add("A", 0, 0, 0.0f, 0.3f, {1});
    Add("B", 1, 0, 0.5f, 0.3f, {1});
    Add("Long", 2, 0, 1.0f, 6.0f, {1});
    options.formatWAV = true;
    options.wavMixdown = options.wavStems = options.wavClips = true;
    options.wavTracks = false;
    options.totalDuration = 2.0f;
    const fs::path out = dir / "delivery";
    fs::create_directories(out / "Clips");
    std::ofstream(out / "Clips/con_ - A.wav") << "earlier delivery";

    const fs::path statusFile = dir / "status.txt";
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1000000, 1000000};
        setrlimit(RLIMIT_FSIZE, &limit);
        RunExportJob(options);
        std::ofstream(statusFile) << exportState.exportStatusText.Get();
        _exit(exportState.exportFailed.load() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = ReadTextFile(statusFile.string());
    EXPECT_EQ(text.rfind("WAV export FAILED (clips) - 4 other files written - ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::strlen("WAV export FAILED (clips) - 4 other files written - ")) << text;

    EXPECT_EQ(FilesUnder(out), (std::set<std::string>{"con_.wav", "con_ - FX.wav", "con_ - BG.wav", "con_ - Amb.wav",
                                                      "Clips/con_ - A.wav", "con delivery.txt"}));
    EXPECT_EQ(ReadTextFile((out / "Clips/con_ - A.wav").string()), "earlier delivery");
}

// An export killed while it writes its clips (the write past the file-size limit kills it): the
// mix and the stems it had committed before are in the ledger already.
TEST_F(ExportJob, AKillDuringALaterKindLeavesTheCommittedKindsRecorded)
{
    ResetSession();
    DeclareBusses();
    Add("A", 0, 0, 0.0f, 0.3f, {1});
    Add("B", 1, 0, 0.5f, 0.3f, {1});
    Add("Long", 2, 0, 1.0f, 6.0f, {1});
    options.formatAAF = false;
    options.formatWAV = true;
    options.wavMixdown = options.wavStems = options.wavClips = true;
    options.wavTracks = false;
    options.totalDuration = 2.0f;
    const fs::path out = dir / "delivery";
    ASSERT_TRUE(ExportKilledPastFileSize(1000000)) << "the export was to be killed writing its clips";

    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    std::set<std::string> recorded;
    for (const LedgerIndexRow& row : rows) recorded.insert(row.outputPath);
    for (const char* name : {"con_.wav", "con_ - FX.wav", "con_ - BG.wav", "con_ - Amb.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(out / name));
        EXPECT_TRUE(recorded.count((out / name).string()));
    }
}

// An export over an earlier delivery killed while it writes its clips (the write past the file-size
// limit kills it once the short clips are finished, before the kind's prints are recorded): after
// the next start every delivered file is on record, the clips back to the earlier delivery.
TEST_F(ExportJob, AKillBeforeAKindIsRecordedLeavesNoFileOffTheRecord)
{
    ResetSession();
    DeclareBusses();
    Add("A", 0, 0, 0.0f, 0.3f, {1});
    Add("B", 1, 0, 0.5f, 0.3f, {1});
    Add("Long", 2, 0, 1.0f, 6.0f, {1});
    options.formatAAF = false;
    options.wavTracks = false;
    options.totalDuration = 2.0f;
    const fs::path out = dir / "delivery";
    RunExportJob(options);
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    const std::set<std::string> earlier = FilesUnder(out);
    ASSERT_TRUE(ExportKilledPastFileSize(1000000)) << "the export was to be killed writing its clips";

    RecoverPendingExports();  // what the next start does
    ReconcileLedgerIndex();   // what its first lookup does
    EXPECT_EQ(FilesUnder(out), earlier);
    for (const std::string& name : FilesUnder(out)) {
        if (fs::path(name).extension() != ".wav") continue;
        uint64_t hash = 0, size = 0;
        ASSERT_TRUE(FileFingerprint((out / name).string(), &hash, &size)) << name;
        EXPECT_FALSE(FindIndexRowsByOutputHash(hash).empty()) << name << " is not on record";
    }
}

// An export killed just after a kind commits, before anything else runs: the files it delivered
// are on record, and the first lookup of the next start finds them by their contents.
TEST_F(ExportJob, AKillRightAfterAKindCommitsLeavesItsFilesOnRecord)
{
    ResetSession();
    DeclareBusses();
    Add("A", 0, 0, 0.0f, 0.3f, {1});
    Add("B", 1, 0, 0.5f, 0.3f, {1});
    options.formatAAF = false;
    options.formatWAV = true;
    options.wavMixdown = options.wavStems = true;
    options.wavTracks = options.wavClips = false;
    options.totalDuration = 1.0f;
    const fs::path out = dir / "delivery";
    const pid_t child = fork();
    if (child == 0) {
        ExportCommittedHook = [] { raise(SIGKILL); };
        RunExportJob(options);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export was to be killed at its first commit";

    const fs::path mix = out / "con_.wav";
    ASSERT_TRUE(fs::exists(mix));
    EXPECT_FALSE(fs::exists(out / "con_ - FX.wav"));  // the stems never started
    uint64_t hash = 0, size = 0;
    ASSERT_TRUE(FileFingerprint(mix.string(), &hash, &size));
    ReconcileLedgerIndex();  // what the first lookup after a start does
    const std::vector<LedgerIndexRow> rows = FindIndexRowsByOutputHash(hash);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outputPath, mix.string());
    EXPECT_EQ(rows[0].operation, "export_mixdown");
}

// An export killed once its mix's record is written but before the mix commits, over an earlier
// delivery: the recovery at the next start keeps the finished mix, which the record names, and the
// lookup finds it by its contents.
TEST_F(ExportJob, AKillBetweenARecordAndItsCommitLeavesTheRecordTrue)
{
    ResetSession();
    DeclareBusses();
    Add("A", 0, 0, 0.0f, 0.3f, {1});
    options.formatAAF = false;
    options.formatWAV = true;
    options.wavMixdown = true;
    options.wavStems = options.wavTracks = options.wavClips = false;
    options.totalDuration = 1.0f;
    const fs::path out = dir / "delivery";
    const fs::path mix = out / "con_.wav";
    fs::create_directories(out);
    ASSERT_TRUE(WriteFileAtomically(mix.string(), "earlier delivery"));
    const pid_t child = fork();
    if (child == 0) {
        PrintRecordingStepHook = [](const char* step) {
            if (std::strcmp(step, "record written") == 0) raise(SIGKILL);
        };
        RunExportJob(options);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export was to be killed once its record was written";

    RecoverPendingExports();
    EXPECT_NE(ReadTextFile(mix.string()), "earlier delivery");
    uint64_t hash = 0, size = 0;
    ASSERT_TRUE(FileFingerprint(mix.string(), &hash, &size));
    ReconcileLedgerIndex();  // what the first lookup after a start does
    const std::vector<LedgerIndexRow> rows = FindIndexRowsByOutputHash(hash);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outputPath, mix.string());
}

// An AAF session exported over an earlier one, killed inside its commit or just before it: the
// next start leaves one whole session, the new one with its essence once the commit has begun,
// else the earlier one with its essence, and nothing of the other beside it.
TEST_F(ExportJob, AnAafSessionKilledAroundItsCommitIsRecoveredWhole)
{
    struct Case {
        const char* step;  // where the child is killed
        bool newSession;   // which session the recovery leaves
    };
    const Case cases[] = {{"record written", false}, {"earlier deliveries removed", true}};
    static const char* killAt = nullptr;
    AddSession();
    options.formatWAV = false;
    const fs::path session = dir / "delivery" / "con_";
    const fs::path aaf = session / "con_.aaf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        RunExportJob(options);
        ASSERT_FALSE(exportState.exportFailed.load()) << Status();
        const std::string earlierAaf = ReadTextFile(aaf.string());
        const std::set<std::string> earlier = FilesUnder(session / "Audio Files");
        const std::set<std::string> whole = FilesUnder(session);
        ASSERT_GE(earlier.size(), 2u);
        killAt = c.step;
        const pid_t child = fork();
        if (child == 0) {
            PrintRecordingStepHook = [](const char* step) {
                if (std::strcmp(step, killAt) == 0) raise(SIGKILL);
            };
            ExportCommitStepHook = PrintRecordingStepHook;
            RunExportJob(options);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the export was to be killed at its step";

        RecoverPendingExports();
        const std::set<std::string> now = FilesUnder(session / "Audio Files");
        EXPECT_EQ(FilesUnder(session).size(), whole.size()) << "nothing beside the session";
        EXPECT_EQ(now.size(), earlier.size());
        size_t ofEarlier = 0;
        for (const std::string& name : now) ofEarlier += earlier.count(name);
        EXPECT_EQ(ofEarlier, c.newSession ? 0u : earlier.size());
        EXPECT_EQ(ReadTextFile(aaf.string()) == earlierAaf, !c.newSession);
    }
}

// An AAF export killed while it saves its session file (the write past the file-size limit kills
// it; its essence is smaller): the next start puts the earlier session back and leaves no
// temporary of the session file beside it, however soon it comes.
TEST_F(ExportJob, AnAafSessionKilledWhileSavedLeavesNoTemporary)
{
    ResetSession();
    DeclareBusses();
    Add("A", 0, 0, 0.0f, 0.05f, {1});
    Add("B", 1, 0, 0.5f, 0.05f, {1});
    options.formatWAV = false;
    options.withHandles = false;
    options.totalDuration = 1.0f;
    const fs::path session = dir / "delivery" / "con_";
    const fs::path aaf = session / "con_.aaf";
    RunExportJob(options);
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    const std::set<std::string> whole = FilesUnder(session);
    auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string earlierAaf = bytes(aaf);
    const rlim_t room = earlierAaf.size() / 2;
    for (const std::string& name : whole)
        if (name != "con_.aaf") ASSERT_LT(fs::file_size(session / name), room) << name;
    ASSERT_TRUE(ExportKilledPastFileSize(room)) << "the export was to be killed saving its session file";

    RecoverPendingExports();
    EXPECT_EQ(FilesUnder(session), whole);
    EXPECT_TRUE(bytes(aaf) == earlierAaf);
}

// Each WAV kind exported over an earlier delivery of itself on a disk that fills: the export fails
// saying the disk is full, the earlier delivery stays byte for byte with nothing beside it, and
// the ledger records nothing of the failed kind (the files it had finished were rolled back). The mix is larger than the room left, so it is
// refused before rendering; the other kinds fill the disk part way through their files.
TEST_F(ExportJob, AFullDiskKeepsTheEarlierDeliveryOfEachKind)
{
    struct Case {
        const char* kind;
        bool mix, stems, tracks, clips;
        float seconds;
    };
    const Case cases[] = {
        {"mix", true, false, false, false, 300.0f},
        {"stems", false, true, false, false, 110.0f},
        {"tracks", false, false, true, false, 110.0f},
        {"clips", false, false, false, true, 110.0f},
    };
    ResetSession();
    DeclareBusses();
    Add("Door slam", 0, 0, 0.0f, 100.0f, {1, 0, 0, 0, 0});
    Add("Hit", 1, 0, 0.0f, 100.0f, {0, 1, 0, 0, 0});
    Add("Rain", 2, 0, 0.0f, 100.0f, {0, 0, 1, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        zktest::SmallDisk disk(dir / (std::string("small-") + c.kind), "400m");
        if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
        options.outputFolder = (disk.root / "delivery").string();
        options.formatAAF = false;
        options.formatWAV = true;
        options.wavMixdown = c.mix;
        options.wavStems = c.stems;
        options.wavTracks = c.tracks;
        options.wavClips = c.clips;
        options.totalDuration = 10.0f;
        exportState.exportFailed.store(false);  // as each start of an export does
        RunExportJob(options);
        ASSERT_FALSE(exportState.exportFailed.load()) << Status();
        std::map<std::string, std::string> earlier;
        for (const std::string& name : FilesUnder(options.outputFolder))
            earlier[name] = ReadTextFile((fs::path(options.outputFolder) / name).string());
        std::vector<LedgerIndexRow> rowsBefore, rowsAfter;
        ASSERT_TRUE(ReadLedgerIndex(rowsBefore));

        disk.LeaveFree(66u << 20);
        options.totalDuration = c.seconds;
        exportState.exportFailed.store(false);
        RunExportJob(options);
        EXPECT_TRUE(exportState.exportFailed.load()) << Status();
        EXPECT_NE(Status().find("disk full"), std::string::npos) << Status();
        std::map<std::string, std::string> now;
        for (const std::string& name : FilesUnder(options.outputFolder))
            now[name] = ReadTextFile((fs::path(options.outputFolder) / name).string());
        EXPECT_EQ(now.size(), earlier.size());
        for (const auto& [name, bytes] : now) EXPECT_TRUE(earlier.count(name) && earlier[name] == bytes) << name;
        ASSERT_TRUE(ReadLedgerIndex(rowsAfter));
        EXPECT_EQ(rowsAfter.size(), rowsBefore.size());
    }
}

// By hand (ZK_KILL_RUNS=<kills>, ZK_KILL_SEED=<seed>): exports over a whole earlier delivery,
// each killed at a random moment of its run, each followed by what the next start does (the
// recovery of the exports under way, the first lookup's reconciling). Every delivered file stays
// under its name, whole (as many frames as before), without marks or temporaries beside it, and
// its contents on record in the ledger. The figures go to the output.
TEST_F(ExportJob, ExportsKilledAtRandomMomentsLoseNothing)
{
    const char* runsText = std::getenv("ZK_KILL_RUNS");
    if (!runsText) GTEST_SKIP() << "by hand: ZK_KILL_RUNS=<kills>";
    const int runs = std::max(1, std::atoi(runsText));
    const char* seedText = std::getenv("ZK_KILL_SEED");
    std::mt19937 random(seedText ? uint32_t(std::atoi(seedText)) : 85u);
    AddSession();
    const fs::path out = dir / "delivery";

    // The AAF's essence is named after its export's token: each delivery holds one set of it.
    const std::string essence = "con_/Audio Files/";
    auto delivered = [&](std::set<std::string>& essenceTokens) {
        std::set<std::string> names;
        essenceTokens.clear();
        for (const std::string& name : FilesUnder(out)) {
            if (name.rfind(essence, 0) != 0) names.insert(name);
            else if (const size_t at = name.find('~'); at != std::string::npos) essenceTokens.insert(name.substr(at, 11));
            else essenceTokens.insert(name);
        }
        return names;
    };
    RunExportJob(options);
    const auto started = std::chrono::steady_clock::now();
    RunExportJob(options);  // timed once the caches are warm, as the children's runs are
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    const int64_t wholeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::set<std::string> tokens;
    const std::set<std::string> names = delivered(tokens);
    ASSERT_EQ(tokens.size(), 1u);
    size_t essenceFiles = 0;
    for (const std::string& name : FilesUnder(out)) essenceFiles += name.rfind(essence, 0) == 0;
    std::map<std::string, sf_count_t> frames;  // of each delivered sound
    std::set<std::string> printed;             // the files the ledger records
    ReconcileLedgerIndex();
    for (const std::string& name : names) {
        const std::string path = (out / name).string();
        SF_INFO info{};
        if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
            frames[name] = info.frames;
            sf_close(f);
        }
        uint64_t hash = 0, size = 0;
        if (FileFingerprint(path, &hash, &size) && !FindIndexRowsByOutputHash(hash).empty()) printed.insert(name);
    }
    ASSERT_GE(printed.size(), 15u);

    int finishedBeforeKill = 0, lost = 0, torn = 0, leftBeside = 0, unrecorded = 0, unrecordedRuns = 0;
    std::map<std::string, uint64_t> lastHash;
    std::vector<std::string> findings;
    for (int run = 0; run < runs; run++) {
        const int64_t delay = std::uniform_int_distribution<int64_t>(0, wholeMicros * 8 / 5)(random);
        const pid_t child = fork();
        if (child == 0) {
            RunExportJob(options);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFSIGNALED(status)) finishedBeforeKill++;

        RecoverPendingExports();  // what the next start does
        ReconcileLedgerIndex();   // what its first lookup does
        const std::set<std::string> now = delivered(tokens);
        size_t essenceNow = 0;
        for (const std::string& name : FilesUnder(out)) essenceNow += name.rfind(essence, 0) == 0;
        if (tokens.size() != 1 || essenceNow != essenceFiles) {
            lost++;
            findings.push_back("run " + std::to_string(run) + ": the AAF's essence is " + std::to_string(essenceNow) +
                               " files of " + std::to_string(tokens.size()) + " exports");
        }
        for (const std::string& name : names)
            if (!now.count(name)) {
                lost++;
                findings.push_back("run " + std::to_string(run) + ": " + name + " is gone");
            }
        for (const std::string& name : now)
            if (!names.count(name)) {
                leftBeside++;
                findings.push_back("run " + std::to_string(run) + ": " + name + " was left beside the delivery");
                std::error_code ec;
                fs::remove(out / name, ec);  // the next run starts from the delivery alone
            }
        for (const auto& [name, count] : frames) {
            SF_INFO info{};
            SNDFILE* f = sf_open((out / name).string().c_str(), SFM_READ, &info);
            if (f) sf_close(f);
            if (!f || info.frames != count) {
                torn++;
                findings.push_back("run " + std::to_string(run) + ": " + name + " is not whole");
            }
        }
        // A file off the record stays so until a later run replaces it: each is counted once.
        bool runUnrecorded = false;
        for (const std::string& name : printed) {
            uint64_t hash = 0, size = 0;
            if (!now.count(name) || !FileFingerprint((out / name).string(), &hash, &size) || hash == lastHash[name]) continue;
            lastHash[name] = hash;
            if (FindIndexRowsByOutputHash(hash).empty()) {
                unrecorded++;
                runUnrecorded = true;
                findings.push_back("run " + std::to_string(run) + " (killed after " + std::to_string(delay) + " us): " +
                                   name + " is not on record");
            }
        }
        unrecordedRuns += runUnrecorded;
    }
    std::printf("export kills: %d runs (%d finished before their kill; a whole export takes %lld us), %d files lost, %d "
                "not whole, %d left beside, %d delivered off the record (in %d runs)\n",
                runs, finishedBeforeKill, (long long)wholeMicros, lost, torn, leftBeside, unrecorded, unrecordedRuns);
    for (const std::string& finding : findings) std::printf("  %s\n", finding.c_str());
    EXPECT_TRUE(findings.empty());
}

// The left channel of a delivered file, as floats.
std::vector<float> LeftChannel(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> pcm((size_t)(info.frames * info.channels));
    sf_readf_float(f, pcm.data(), info.frames);
    sf_close(f);
    std::vector<float> left((size_t)info.frames);
    for (size_t i = 0; i < left.size(); i++) left[i] = pcm[i * info.channels];
    return left;
}

// Normalising the delivery raises the mix and, by the same gain, every stem: they still sum to
// it. Without the mix in the delivery the stems take the gain the mix would have taken.
TEST_F(ExportJob, StemsTakeTheMixLoudnessGain)
{
    Add("Door slam", 0, 0, 0.0f, 4.0f, {1});
    Add("Hit", 1, 0, 2.0f, 4.0f, {1});
    for (MixVoice& v : liveMixEngine.voices) {
        std::vector<float> tone = v.samples.Frames();
        for (int32_t i = 0; i < v.frameCount; i++) tone[i] = 0.02f * std::sin(2.0f * 3.14159265f * 1000.0f * i / kRate);
        v.samples = tone;
        v.samplesRight = std::move(tone);
    }
    options.formatAAF = false;
    options.wavTracks = options.wavClips = false;
    const fs::path out = dir / "delivery";
    auto level = [&](const char* name, size_t at) { return LeftChannel(out / name).at(at); };
    const size_t at = (size_t)(3.0 * kRate) + 12;  // both voices sound

    RunExportJob(options);
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    const float mix = level("con_.wav", at), fx = level("con_ - FX.wav", at), bg = level("con_ - BG.wav", at);
    ASSERT_GT(std::fabs(fx), 0.005f);

    appState.exportWavLUFSIndex = 4;  // -23 LUFS
    RunExportJob(options);
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    const float gain = level("con_.wav", at) / mix;
    EXPECT_GT(gain, 1.5f) << "the quiet mix is raised";
    EXPECT_NEAR(level("con_ - FX.wav", at), fx * gain, 2e-4f);
    EXPECT_NEAR(level("con_ - BG.wav", at), bg * gain, 2e-4f);

    options.wavMixdown = false;
    RunExportJob(options);
    ASSERT_FALSE(exportState.exportFailed.load()) << Status();
    EXPECT_NEAR(level("con_ - FX.wav", at), fx * gain, 2e-4f);
}

// Every channel of every delivered WAV under root, by its path below root without the print token
// an essence name carries (each export its own).
std::map<std::string, std::vector<float>> DeliveredAudio(const fs::path& root)
{
    std::map<std::string, std::vector<float>> audio;
    for (const std::string& name : FilesUnder(root)) {
        if (fs::path(name).extension() != ".wav") continue;
        SF_INFO info{};
        SNDFILE* f = sf_open((root / name).string().c_str(), SFM_READ, &info);
        if (!f) continue;
        std::vector<float>& pcm = audio[std::regex_replace(name, std::regex("~[A-Z0-9]+"), "~")];
        pcm.resize((size_t)(info.frames * info.channels));
        sf_readf_float(f, pcm.data(), info.frames);
        sf_close(f);
    }
    return audio;
}

// Holds every export writer at its first step until the test lets it go.
std::atomic<int> exportStepsHeld{0};
std::atomic<bool> exportStepsFree{false};
void HoldExportSteps(JobKind kind)
{
    if (kind != JobKind::Export) return;
    exportStepsHeld++;
    while (!exportStepsFree.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The session with each voice at its own level (one read for another shows) exported as it stands,
// then again with change() made on this thread while the second export is held at its first step:
// the second delivers what the first did, to the bit, or within 1e-6 where exact is false.
template <typename Change>
void ExpectChangeDuringAnExportLeavesItsDelivery(ExportJob& t, const std::string& what, bool exact, Change change)
{
    t.ResetSession();
    t.DeclareBusses();
    t.AddSession();
    for (size_t i = 0; i < liveMixEngine.voices.size(); i++) {
        MixVoice& v = liveMixEngine.voices[i];
        v.samples.assign(v.samples.size(), 0.04f * float(i + 1));
        v.samplesRight.assign(v.samplesRight.size(), -0.03f * float(i + 1));
    }
    const fs::path untouched = t.dir / ("untouched " + what);
    const fs::path changed = t.dir / ("changed " + what);
    t.options.outputFolder = untouched.string();
    RunExportJob(t.options);
    ASSERT_FALSE(exportState.exportFailed.load()) << t.Status();
    const auto expected = DeliveredAudio(untouched);
    ASSERT_GE(expected.size(), 10u);

    // As the window starts one: the inputs taken on this thread, the job on its own.
    ExportJobOptions taken = t.options;
    taken.outputFolder = changed.string();
    exportState.exportDone.store(false);
    exportState.exporting.store(true);
    exportStepsHeld = 0;
    exportStepsFree = false;
    jobStepHook = HoldExportSteps;
    const ExportJobInputs inputs = TakeExportInputs(taken);
    std::thread exporter([&] { RunExportJob(taken, *inputs.project, *inputs.voices); });
    while (exportStepsHeld.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    change();
    exportStepsFree = true;
    exporter.join();
    jobStepHook = nullptr;
    exportState.exporting.store(false);
    ASSERT_FALSE(exportState.exportFailed.load()) << t.Status();

    const auto delivered = DeliveredAudio(changed);
    ASSERT_EQ(delivered.size(), expected.size());
    for (const auto& [name, pcm] : expected) {
        const auto at = delivered.find(name);
        ASSERT_NE(at, delivered.end()) << name;
        ASSERT_EQ(at->second.size(), pcm.size()) << name;
        if (exact) {
            EXPECT_TRUE(at->second == pcm) << name;
            continue;
        }
        size_t differ = 0;
        for (size_t k = 0; k < pcm.size(); k++) differ += std::fabs(at->second[k] - pcm[k]) > 1e-6f;
        EXPECT_EQ(differ, 0u) << name;
    }
}

// Events deleted in the window while an export writes (the layers after them move down, the voices
// are compacted and relinked) change nothing the export delivers: it reads the voices it took
// with its copy of the project, found by their layers' uids.
TEST_F(ExportJob, EventsDeletedDuringAnExportLeaveItsDeliveryAsItStarted)
{
    struct Case {
        const char* what;
        std::vector<int32_t> deleted;
    };
    const Case cases[] = {{"the first event", {0}}, {"two in the middle", {2, 3}}, {"the last event", {5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectChangeDuringAnExportLeavesItsDelivery(*this, c.what, false, [&] {
            EXPECT_EQ(DeleteEventsWithVoices(activeProject, appState, c.deleted), (int32_t)c.deleted.size());
        });
    }
}

// The job shares the live voices' audio rather than copying it: what the residency and the renders
// do to the live voices after the press (release a voice's audio, render it again with other
// audio, hand a voice new audio in place) leaves the delivery as an export without them delivers,
// frame for frame.
TEST_F(ExportJob, VoicesReleasedOrRenderedAgainDuringAnExportLeaveItsDeliveryAsPressed)
{
    enum class Change { Release, ReleaseAndRenderAgain, HandOverInPlace };
    const struct {
        const char* what;
        Change change;
    } cases[] = {{"released", Change::Release},
                 {"released and rendered again", Change::ReleaseAndRenderAgain},
                 {"new audio handed over", Change::HandOverInPlace}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectChangeDuringAnExportLeavesItsDelivery(*this, c.what, true, [&] {
            for (size_t i = 0; i < liveMixEngine.voices.size(); i++) {
                MixVoice rendered;
                rendered.stereo = 1;
                rendered.frameCount = liveMixEngine.voices[i].frameCount;
                rendered.samples.assign((size_t)rendered.frameCount, 0.5f);
                rendered.samplesRight.assign((size_t)rendered.frameCount, 0.5f);
                std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
                MixVoice& v = liveMixEngine.voices[i];
                if (c.change != Change::HandOverInPlace) ReleaseVoiceAudio(liveMixEngine, v);
                if (c.change != Change::Release) HandOverRenderedAudio(v, rendered);
            }
        });
    }
}

// The interface thread keeps fitting the preview and switching monitoring on and off while a
// render job rebuilds the voices and then while an export re-renders and reads them.
using ExportJobRace = ExportJob;

TEST_F(ExportJobRace, PreviewAndMonitoringAgainstARenderJobAndAnExport)
{
    AddSession();
    appState.projectSampleRate = kRate;
    deliveryPreview = DeliveryPreviewState();
    double now = 100.0;
    int frame = 0;
    auto frameUntil = [&](auto done) {
        while (!done()) {
            now += 0.1;
            if (++frame % 7 == 0) SetMonitorDelivery(!deliveryPreview.monitorDelivery, now);
            RefreshDeliveryPreviewAt(now, false);
            std::this_thread::yield();
        }
    };
    SetMonitorDelivery(true, now);

    BusyWorkState& bw = appState.busyWork;
    RebuildCacheAsync("Updating audio\xE2\x80\xA6", false);
    ASSERT_TRUE(bw.busy.load());
    StartBusyWorker(bw);
    frameUntil([&] { return bw.finished.load(); });
    JoinBusyWorker(bw);
    bw.busy.store(false);
    bw.finished.store(false);
    bw.job = nullptr;
    ASSERT_EQ(liveMixEngine.voices.size(), activeProject.layers.size());

    exportState.exporting.store(true);
    std::thread exporter([this] { RunExportJob(options); });
    frameUntil([] { return exportState.exportDone.load(); });
    exporter.join();
    exportState.exporting.store(false);
    EXPECT_FALSE(exportState.exportFailed.load()) << Status();
    SetMonitorDelivery(false, now);
}

TEST(ExportJobText, ClipCountsAndAlignment)
{
    std::string extras;
    AppendClipCount(extras, 0, "trimmed for overlap");
    EXPECT_EQ(extras, "");
    AppendClipCount(extras, 2, "trimmed for overlap");
    AppendClipCount(extras, 1, "from cache");
    EXPECT_EQ(extras, " - 2 clips trimmed for overlap, 1 clip from cache");

    std::vector<Layer> session(2), fitted(2);
    EXPECT_TRUE(LayersAligned({}, {}));
    EXPECT_FALSE(LayersAligned(fitted, session));
    fitted = session;
    fitted.emplace_back();
    EXPECT_TRUE(LayersAligned(fitted, session));
    fitted.resize(1);
    EXPECT_FALSE(LayersAligned(fitted, session));
}

}  // namespace
