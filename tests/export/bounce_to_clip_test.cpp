// Bounce to Clip on a small built project: the file the bounce writes (read back by independent
// tools), the events and layers it leaves, one undo step, the file names, and failures that
// leave the project as it was.
#include "session/bounce_to_clip.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/atomic_file.h"
#include "base/job_step.h"
#include "base/paths.h"
#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "audio/voice_residency.h"
#include "build/single_event_builds.h"
#include "export/export_rollback.h"
#include "export/pending_exports.h"
#include "export/wav_oracles.h"
#include "ledger/ledger_index.h"
#include "ledger/print_recording.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "render/cache_integrity.h"
#include "support/kill_steps.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using exporttest::Quote;
using exporttest::RunCommand;
using exporttest::WalkChunks;

namespace {

std::vector<fs::path> WavsIn(const std::string& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".wav") out.push_back(entry.path());
    return out;
}

// Seven Clip events of half-second tones, one second apart, rendered into the live engine.
struct BounceToClip : ::testing::Test {
    std::string folder;

    void SetUp() override
    {
        folder = BouncesFolder();
        ASSERT_FALSE(folder.empty());
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path sounds = zktest::MakeScratchDir("bounce_sources");
        Project& p = activeProject;
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.clear();
        }
        p.events.clear();
        p.scenes.clear();
        p.totalDuration = 20.0f;
        ClearUndoHistory();
        for (int i = 0; i < 7; ++i) {
            const std::string path = (sounds / ("tone" + std::to_string(i) + ".wav")).string();
            zktest::SoundSpec spec;
            spec.frames = 24000;
            spec.sample = zktest::Sine(220.0 * (i + 1), 48000, 0.4);
            zktest::WriteSound(path, spec);
            const int32_t k = AddEvent(p, 1.0f + float(i), ShapeType_Clip, 0.3f);
            Event& e = p.events[size_t(k)];
            std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "%s", path.c_str());
            e.hasPinnedFile = 1;
            std::snprintf(e.keywords, sizeof e.keywords, "tone %d", i);
            ASSERT_TRUE(BuildClipEvent(p, k));
        }
        p.hasBuiltSound = 1;
        liveMixEngine.sampleRate = 48000;
        RebuildRenderCacheOf(liveMixEngine, p, 48000, false, nullptr);
        AppState& s = appState;
        s.busyWork.busy.store(false);
        s.embedPrintToken = false;
        s.confidentialDelivery = false;
        s.selection = {2, 5};
        s.selectedEvent = 2;
        s.playhead = 0.0f;
    }

    // The pinned file of each event, in event order.
    std::vector<std::string> Files()
    {
        std::vector<std::string> out;
        for (const Event& e : activeProject.events) out.push_back(e.pinnedFile);
        return out;
    }
};

TEST_F(BounceToClip, WritesOneBroadcastFileAndReplacesTheEventsInOneUndoStep)
{
    Project& p = activeProject;
    const std::vector<std::string> before = Files();
    BounceSelectedEvents();

    const std::vector<fs::path> written = WavsIn(folder);
    ASSERT_EQ(written.size(), 1u);
    const std::string path = written[0].string();

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    sf_close(f);
    EXPECT_NE(RunCommand("sndfile-info " + Quote(path)).find("bext"), std::string::npos);
    const std::string ixmlPath = (zktest::MakeScratchDir("ixml") / "bounce.xml").string();
    const auto chunks = WalkChunks(path, ixmlPath);
    EXPECT_NE(chunks.at("chunks").find("bext"), std::string::npos);
    const std::string ixml = zktest::ReadText(ixmlPath);
    EXPECT_NE(ixml.find("<ZELKORA_MANIFEST"), std::string::npos);
    EXPECT_EQ(RunCommand("xmllint --noout " + Quote(ixmlPath) + " && echo ok"), "ok\n");
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + Quote(path)), "2\n");

    // Six events: the five others in their order, then the Clip; layers follow their events.
    ASSERT_EQ(p.events.size(), 6u);
    const std::vector<std::string> after = Files();
    EXPECT_EQ((std::vector<std::string>(after.begin(), after.begin() + 5)),
              (std::vector<std::string>{before[0], before[1], before[3], before[4], before[6]}));
    EXPECT_EQ(after[5], path);
    for (const Layer& l : p.layers) {
        ASSERT_GE(l.eventIdx, 0);
        ASSERT_LT(l.eventIdx, 6);
        EXPECT_EQ(l.filepath, p.events[size_t(l.eventIdx)].pinnedFile);
    }
    const Event& clip = p.events[5];
    EXPECT_EQ(clip.shape, ShapeType_Clip);
    EXPECT_TRUE(clip.locked);
    EXPECT_TRUE(clip.hasPinnedFile);
    EXPECT_NEAR(clip.time, 3.0f, 1e-3f);  // the span of events 2 and 5 starts at 3 s
    ASSERT_EQ(clip.bounceSource.size(), 2u);
    EXPECT_NEAR(clip.bounceSource[0].time, 0.0f, 1e-3f);
    EXPECT_NEAR(clip.bounceSource[1].time, 3.0f, 1e-3f);
    EXPECT_NEAR(clip.duration, 3.5f, 0.01f);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{5}));
    EXPECT_EQ(appState.selectedEvent, 5);
    EXPECT_EQ(UndoStackSize(), 1u);

    Undo();
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(fs::exists(path));
}

// Playback goes on while a long bounce renders: the released voices are rendered again and the
// bounce reads the voices without the engine mutex, so the audio thread misses its lock at most in
// the short edits around them (the renders of 60 s of voices and the write of 45 s under the
// mutex made the mix miss dozens of blocks).
using BounceToClipRace = BounceToClip;

TEST_F(BounceToClipRace, PlaybackGoesOnWhileALongBounceRenders)
{
    Project& p = activeProject;
    p.totalDuration = 60.0f;
    const fs::path sounds = zktest::MakeScratchDir("bounce_long");
    for (int i = 0; i < 2; ++i) {
        const std::string path = (sounds / ("long" + std::to_string(i) + ".wav")).string();
        zktest::SoundSpec spec;
        spec.frames = 30 * 48000;
        spec.sample = zktest::Sine(150.0 * (i + 1), 48000, 0.3);
        zktest::WriteSound(path, spec);
        const int32_t k = AddEvent(p, 10.0f + 15.0f * float(i), ShapeType_Clip, 0.3f);
        Event& e = p.events[size_t(k)];
        std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "%s", path.c_str());
        e.hasPinnedFile = 1;
        ASSERT_TRUE(BuildClipEvent(p, k));
    }
    RebuildRenderCacheOf(liveMixEngine, p, 48000, false, nullptr);
    appState.selection = {7, 8};
    appState.selectedEvent = 7;

    MixEngine& engine = liveMixEngine;
    // The playhead far from the events: their voices give up their audio, which the bounce
    // renders again first (also without the mutex).
    engine.playPosition = (int64_t)200 * 48000;
    UpdateVoiceResidency(engine, p.layers, (int32_t)p.layers.size());
    ASSERT_TRUE(engine.voices.back().evicted);
    engine.playing = 1;
    engine.playFade = 1.0f;
    const uint64_t missesBefore = engine.lockMisses.load();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        while (!stop.load()) MixStereoBlock(engine, l.data(), r.data(), 512);
    });
    BounceSelectedEvents();
    stop = true;
    audio.join();
    engine.playing = 0;

    ASSERT_EQ(WavsIn(folder).size(), 1u);
    ASSERT_EQ(p.events.size(), 8u);
    EXPECT_NEAR(p.events[7].duration, 45.0f, 0.01f);
    // A render under the mutex would miss every block of its seconds. The short holds left (the
    // voices' copy, the edits that take the bounced file in) last ten times as long under
    // ThreadSanitizer, and on a busy machine a holder loses its core now and then.
#if defined(__SANITIZE_THREAD__)
    constexpr uint64_t kMostMisses = 30;
#else
    constexpr uint64_t kMostMisses = 3;
#endif
    EXPECT_LE(engine.lockMisses.load() - missesBefore, kMostMisses);
}

// The frames of a bounce file as written (24-bit integers, interleaved).
std::vector<int> BounceFrames(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int> frames(size_t(info.frames) * size_t(info.channels));
    frames.resize(size_t(sf_readf_int(f, frames.data(), info.frames)) * size_t(info.channels));
    sf_close(f);
    return frames;
}

// What changes the live voices while a bounce runs on the UI thread: the residency worker, which
// hands over the voices a pass before the bounce asked it to bring back. It is held at its first
// job until the bounce's first step, and the bounce's second step waits until it has handed over
// every one of them.
std::atomic<int> heldBounceSteps{0};
std::atomic<bool> holdResidency{false}, residencyLetGo{false};
void RestoreVoicesDuringABounce(JobKind kind)
{
    if (kind == JobKind::Residency) {
        if (!holdResidency.exchange(false)) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!residencyLetGo.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    if (kind != JobKind::Bounce) return;
    const int step = heldBounceSteps.fetch_add(1);
    if (step == 0) residencyLetGo = true;
    else if (step == 1) WaitForVoiceWindows(liveMixEngine);
}

// The bounce renders what the session was when it started, sample for sample, while the residency
// worker brings its released voices back under it.
TEST_F(BounceToClipRace, ChangesToTheLiveVoicesDoNotReachARunningBounce)
{
    BounceSelectedEvents();
    std::vector<fs::path> written = WavsIn(folder);
    ASSERT_EQ(written.size(), 1u);
    const std::vector<int> untouched = BounceFrames(written[0]);
    ASSERT_FALSE(untouched.empty());

    SetUp();
    Project& p = activeProject;
    MixEngine& engine = liveMixEngine;
    // The frames before the bounce: the playhead far away releases every voice, then back at 0 the
    // pass asks the worker for them.
    engine.playPosition = int64_t(200) * 48000;
    UpdateVoiceResidency(engine, p.layers, int32_t(p.layers.size()));
    ASSERT_TRUE(engine.voices[2].evicted);
    heldBounceSteps = 0;
    residencyLetGo = false;
    holdResidency = true;
    jobStepHook = RestoreVoicesDuringABounce;
    engine.playPosition = 0;
    UpdateVoiceResidency(engine, p.layers, int32_t(p.layers.size()));
    BounceSelectedEvents();
    residencyLetGo = true;
    WaitForVoiceWindows(engine);
    jobStepHook = nullptr;
    EXPECT_GE(heldBounceSteps.load(), 2);
    EXPECT_FALSE(holdResidency.load()) << "the worker was never asked for the released voices";
    written = WavsIn(folder);
    ASSERT_EQ(written.size(), 1u);
    const std::vector<int> changed = BounceFrames(written[0]);
    ASSERT_EQ(changed.size(), untouched.size());
    size_t firstDifference = 0;
    while (firstDifference < changed.size() && changed[firstDifference] == untouched[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, changed.size()) << "the bounces differ from sample " << firstDifference;
}

TEST(BounceName, DropsForbiddenCharactersAndTrailingBlanks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b:c?", "abc"}, {"Door \"slam\"  ", "Door slam"}, {"/:*?<>|\\", "Bounce"}, {"", "Bounce"}, {"x | y", "x  y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CleanBounceName(in), out) << in;
}

TEST_F(BounceToClip, NamesTakeTheTokenOnlyWhenEmbeddedAndNotConfidential)
{
    struct Case {
        bool embed, confidential, token;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SetUp();
        appState.embedPrintToken = c.embed;
        appState.confidentialDelivery = c.confidential;
        BounceSelectedEvents();
        const std::vector<fs::path> written = WavsIn(folder);
        ASSERT_EQ(written.size(), 1u);
        const std::string stem = written[0].stem().string();
        const size_t at = stem.find(" ~ZK");
        EXPECT_EQ(at != std::string::npos, c.token) << stem;
        if (c.token) EXPECT_EQ(stem.size(), at + 12) << stem;  // a blank, "~ZK" and 8 characters
    }
}

TEST_F(BounceToClip, ATakenNameGetsTheNextNumber)
{
    BounceSelectedEvents();
    const std::vector<fs::path> first = WavsIn(folder);
    ASSERT_EQ(first.size(), 1u);
    SetUp();
    std::ofstream(folder + "/" + first[0].filename().string()) << "taken";
    BounceSelectedEvents();
    EXPECT_TRUE(fs::exists(folder + "/" + first[0].stem().string() + " 2.wav"));
}

TEST_F(BounceToClip, FailedRendersAndRefusalsChangeNothing)
{
    Project& p = activeProject;
    const std::vector<std::string> before = Files();
    auto unchanged = [&](const char* why) {
        EXPECT_EQ(Files(), before) << why;
        EXPECT_EQ(UndoStackSize(), 0u) << why;
        EXPECT_TRUE(WavsIn(folder).empty()) << why;
    };

    appState.busyWork.busy.store(true);
    BounceSelectedEvents();
    unchanged("busy");
    appState.busyWork.busy.store(false);

    p.hasBuiltSound = 0;
    BounceSelectedEvents();
    unchanged("not built");
    p.hasBuiltSound = 1;

    appState.selection = {40};
    BounceSelectedEvents();
    unchanged("no valid event");
    appState.selection = {2, 5};

    // A span longer than an hour.
    for (MixVoice& v : liveMixEngine.voices)
        if (v.eventIndex == 5) v.duration = 3700.0f;
    BounceSelectedEvents();
    unchanged("over an hour");
    for (MixVoice& v : liveMixEngine.voices)
        if (v.eventIndex == 5) v.duration = 0.5f;

    // A folder that cannot be written: a file stands where the folder should be.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    BounceSelectedEvents();
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(UndoStackSize(), 0u);
    fs::remove(folder);
}

// A bounce killed at each step from its file's commit to its print's rows: the file it leaves is on
// record once the next start has put the writes under way right and the first lookup has run.
TEST_F(BounceToClip, AKillAroundItsCommitLeavesTheBounceOnRecord)
{
    for (const char* step : {"committed", "record written", "index locked"}) {
        SCOPED_TRACE(step);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(zktest::KilledAtDeliveryStep(step, [] { BounceSelectedEvents(); })) << "the bounce was to be killed there";

        RecoverPendingExports();  // what the next start does
        const std::vector<fs::path> written = WavsIn(folder);
        ASSERT_EQ(written.size(), 1u);
        uint64_t hash = 0, size = 0;
        ASSERT_TRUE(FileFingerprint(written[0].string(), &hash, &size));
        ReconcileLedgerIndex();  // what the first lookup after a start does
        const std::vector<LedgerIndexRow> rows = FindIndexRowsByOutputHash(hash);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outputPath, written[0].string());
        EXPECT_EQ(rows[0].operation, "bounce");
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();  // no partial marks left
    }
}

}  // namespace
