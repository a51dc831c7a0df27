// A returned session reconformed against a delivered print, without the GUI: clips moved by
// 2.5 s (one bit-exact, one with gain baked into new media, one reversed), an edit piece cut
// from a clip, a reverb stem and a clip without a print; then the plan applied and undone. And
// the job on the real busy worker, handing its plan back through reconformReady. End to end: a
// project exported as an AAF session and recorded in the ledger, the mix's returned AAF file (and
// its session text) written beside the moved delivery, reconformed as the program does it.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "model/busy_work.h"
#include "base/paths.h"
#include "audio/mix_engine.h"
#include "export/export_rollback.h"
#include "export/export_summary.h"
#include "interchange/aaf_export.h"
#include "interchange/aaf_reader.h"
#include "interchange/aaf_writer.h"
#include "interchange/reconform_apply.h"
#include "interchange/reconform_builder.h"
#include "interchange/reconform_job.h"
#include "export/print_identity.h"
#include "ledger/print_record.h"
#include "ledger/print_recording.h"
#include "reconform_delivery_fixture.h"
#include "session_text_fixture.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "../model/document_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

std::vector<float> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

void WriteSamples(const std::string& path, const std::vector<float>& samples)
{
    zktest::SoundSpec spec;
    spec.frames = (long)samples.size();
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    spec.sample = [&samples](int, long i) { return samples[(size_t)i]; };
    zktest::WriteSound(path, spec);
}

struct Reconform : zktest::DocumentTest {
    fs::path dir;
    PrintIdentity print;
    AafImportSession original;
    AafImportSession returned;
    std::vector<std::vector<float>> delivered;
    std::vector<std::string> deliveredPaths;
    std::string aafPath;

    std::string ClipName(int i) const
    {
        static const char* names[] = {"door", "slam", "wind"};
        char tag[32];
        std::snprintf(tag, sizeof tag, "-t%06d", (int)std::lround(activeProject.events[(size_t)i].time * 1000));
        return std::string("FX_") + names[i] + " " + print.printToken + tag;
    }

    ImportedClip Clip(const std::string& name, const std::string& media, double startSeconds, double lengthSeconds,
                      const std::string& track, int32_t trackIndex)
    {
        ImportedClip c;
        c.clipName = name;
        c.mediaPath = media;
        c.timelineStart = (int64_t)std::llround(startSeconds * kRate);
        c.length = (int64_t)std::llround(lengthSeconds * kRate);
        c.editRate = kRate;
        c.trackName = track;
        c.trackIndex = trackIndex;
        return c;
    }

    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("reconform");
        print = NewPrintIdentity();
        Project& p = activeProject;
        const float times[] = {1.0f, 4.0f, 8.0f};
        for (int i = 0; i < 3; ++i) {
            Event e = zktest::MakeEvent(times[i], 1.0f);
            std::snprintf(e.keywords, sizeof e.keywords, "hit %d", i);
            p.events.push_back(e);
            Layer l = zktest::MakeLayer(i, times[i], 1.0f);
            l.filepath = (dir / (std::string("src") + std::to_string(i) + ".wav")).string();
            WriteSamples(l.filepath, Noise(kRate, 100 + i));
            p.layers.push_back(l);
        }
        // The delivered essence, one file per event, and the original session that named it.
        aafPath = (dir / "Reel 1.aaf").string();
        std::ofstream(aafPath) << "stand-in: the test's resolver reads the original session";
        for (int i = 0; i < 3; ++i) {
            delivered.push_back(Noise(kRate, 7 + i));
            deliveredPaths.push_back((dir / (ClipName(i) + ".wav")).string());
            WriteSamples(deliveredPaths.back(), delivered.back());
            original.clips.push_back(Clip(ClipName(i) + ".wav", deliveredPaths.back(), times[i], 1.0, "FX 1", 0));
        }
        original.trackNames = {"FX 1"};
        original.sourcePath = aafPath;

        std::vector<DeliveredAafClip> clips;
        for (int i = 0; i < 3; ++i) clips.push_back({ClipName(i), {i}});
        PrintFile f;
        f.operation = "export_aaf";
        f.outputPath = aafPath;
        f.outputName = "Reel 1.aaf";
        f.events = &p.events;
        f.layers = &p.layers;
        f.deliveredClips = &clips;
        ASSERT_FALSE(RecordPrint(print, f).empty());

        // The returned session: everything 2.5 s later.
        fs::create_directories(dir / "returned");
        returned.sourcePath = (dir / "returned" / "Reel 1 mix.aaf").string();
        std::ofstream(returned.sourcePath) << "returned";
        returned.trackNames = {"FX 1", "Reverb", "Foley 2"};
        // Exact, but cut: the clip plays 0.8 s, a host edit piece the last 0.2 s of the same audio.
        returned.clips.push_back(Clip(ClipName(0) + ".wav", deliveredPaths[0], 3.5, 0.8, "FX 1", 0));
        const std::string piecePath = (dir / "returned" / "piece.wav").string();
        WriteSamples(piecePath, std::vector<float>(delivered[0].begin() + (long)(0.8 * kRate), delivered[0].end()));
        returned.clips.push_back(Clip("Sample accurate edit", piecePath, 4.3, 0.2, "FX 1", 0));
        // +3 dB baked into new media.
        std::vector<float> louder = delivered[1];
        for (float& x : louder) x *= 1.4125f;
        const std::string louderPath = (dir / "returned" / "slam louder.wav").string();
        WriteSamples(louderPath, louder);
        returned.clips.push_back(Clip(ClipName(1) + ".wav", louderPath, 6.5, 1.0, "FX 1", 0));
        // Reversed downstream.
        std::vector<float> backwards(delivered[2].rbegin(), delivered[2].rend());
        const std::string backPath = (dir / "returned" / "wind reversed.wav").string();
        WriteSamples(backPath, backwards);
        returned.clips.push_back(Clip(ClipName(2) + ".wav", backPath, 10.5, 1.0, "FX 1", 0));
        // A reverb stem and a clip without a print.
        const std::string reverbPath = (dir / "returned" / "Reverb.L.wav").string();
        WriteSamples(reverbPath, Noise(kRate, 50));
        returned.clips.push_back(Clip("Reverb.L.wav", reverbPath, 0.0, 1.0, "Reverb", 1));
        const std::string foleyPath = (dir / "returned" / "Foley take 3.wav").string();
        WriteSamples(foleyPath, Noise(kRate / 2, 60));
        returned.clips.push_back(Clip("Foley take 3.wav", foleyPath, 12.0, 0.5, "Foley 2", 2));
    }

    OriginalDeliveryReader Resolver()
    {
        return [this](const std::string& path, AafImportSession& s) {
            if (path != aafPath) return false;
            s = original;
            return true;
        };
    }
};

TEST_F(Reconform, PlanPlacesEveryClipOfThePrintByItsAudio)
{
    const ReconformPlan plan = BuildReconformPlan(returned, Resolver());
    for (const std::string& w : plan.warnings) ADD_FAILURE() << "warning: " << w;
    EXPECT_EQ(plan.matchedExactly, 1);
    EXPECT_EQ(plan.locatedByCorrelation, 2);
    EXPECT_EQ(plan.fromClipEdges, 0);
    EXPECT_EQ(plan.hostPiecesAttached, 1);
    EXPECT_EQ(plan.hostPiecesKept, 0);
    EXPECT_EQ(plan.reverbStemsSkipped, 1);
    ASSERT_EQ(plan.entries.size(), 2u);
    const ReconformPlanEntry& placed = plan.entries[0];
    EXPECT_TRUE(placed.fromDeliveredPrint);
    EXPECT_EQ(placed.mergedClips, 2);
    ASSERT_EQ(placed.eventPlacements.size(), 3u);
    for (const EventPlacement& p : placed.eventPlacements) EXPECT_NEAR(p.moveSeconds, 2.5, 1e-4) << p.eventIndex;
    EXPECT_TRUE(plan.notRestored.empty());
    ASSERT_EQ(plan.clipReport.size(), 3u);
    EXPECT_NE(plan.clipReport[0].find("audio matched exactly, moved +2.50000 s, carries 1 layer(s)"), std::string::npos)
        << plan.clipReport[0];
    EXPECT_NE(plan.clipReport[1].find("processed audio located by correlation (1.00)"), std::string::npos)
        << plan.clipReport[1];
    EXPECT_NE(plan.clipReport[2].find("reversed audio located by correlation"), std::string::npos) << plan.clipReport[2];
    EXPECT_FALSE(plan.entries[1].fromDeliveredPrint);
    EXPECT_EQ(plan.entries[1].clip.clipName, "Foley take 3.wav");
    EXPECT_EQ(plan.kindCounts[0], 1);
    EXPECT_EQ(plan.kindCounts[2], 1) << "a clip with media but no print";
    // Track groups: FX and Foley named after their tracks, one mono track each.
    EXPECT_EQ(plan.trackGroups.at("FX"), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    EXPECT_EQ(plan.trackGroups.at("Foley"), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
}

TEST_F(Reconform, ApplyRestoresTheEventsLaterWithTheirFilesPinnedAndUndoGivesTheProjectBack)
{
    const std::vector<Event> eventsBefore = activeProject.events;
    const size_t layersBefore = activeProject.layers.size();
    std::vector<std::string> sources;
    for (const Layer& l : activeProject.layers) sources.push_back(l.filepath);
    reconformSession = returned;
    reconformPlan = BuildReconformPlan(returned, Resolver());
    reconformReady.store(true);
    testing::internal::CaptureStdout();
    ApplyReconformPlan();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reconformReady.load());
    EXPECT_NE(log.find("[Reconform] moves: 1 matched exactly, 2 located by correlation (processed), 0 from clip edges\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Reconform] host pieces: 1 attached to their clips, 0 kept as clips; 1 reverb stem(s) skipped\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(appState.statusMessage, "AAF: 3 event(s) restored, 1 imported as clips (selected), Undo reverses");

    const Project& p = activeProject;
    ASSERT_EQ(p.events.size(), eventsBefore.size() + 4);
    for (int i = 0; i < 3; ++i) {
        const Event& e = p.events[eventsBefore.size() + (size_t)i];
        EXPECT_NEAR(e.time, eventsBefore[(size_t)i].time + 2.5f, 1e-4) << i;
        EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{sources[(size_t)i]}));
        EXPECT_EQ(e.exactLayers, 1);
        EXPECT_EQ(e.hasPinnedFile, 1);
    }
    const Event& foley = p.events.back();
    EXPECT_EQ(foley.shape, ShapeType_Clip);
    EXPECT_EQ(foley.locked, 1);
    EXPECT_STREQ(foley.keywords, "Foley 2");
    EXPECT_NEAR(foley.time, 12.0f, 1e-4);
    EXPECT_GE(foley.groupOverride, 0) << "on the bus named after its track group";
    EXPECT_EQ(appState.selection, (std::set<int32_t>{(int32_t)p.events.size() - 1}));

    Undo();
    EXPECT_EQ(activeProject.events, eventsBefore);
    EXPECT_EQ(activeProject.layers.size(), layersBefore);
}

TEST_F(Reconform, NothingImportableLeavesTheProjectAlone)
{
    const std::vector<Event> before = activeProject.events;
    reconformSession = AafImportSession();
    reconformSession.clips.push_back(ImportedClip());
    reconformSession.messages = {"could not find the media of 3 clips"};
    reconformPlan = BuildReconformPlan(reconformSession, nullptr);
    ApplyReconformPlan();
    EXPECT_EQ(appState.statusMessage,
              "Reconform: nothing importable (media unresolved for every clip - could not find the media of 3 clips)");
    EXPECT_EQ(activeProject.events, before);
}

// Waits for the busy job to end and applies what it handed back; false when it never did.
bool FinishReconformJob()
{
    for (int i = 0; i < 2000; ++i) {
        appState.busyWork.backdropRequested = false;  // what the frame loop does once it has the picture
        DriveBusyWork(BusyWorkClock());
        if (reconformReady.load(std::memory_order_acquire) && !IsBusy()) {
            PollReconformReady();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(Reconform, ACompoundFileGoesToTheAafReaderWithoutTheTextProbe)
{
    const std::vector<std::string> lines = {
        "SESSION NAME:\tReel 1 Mix", "SAMPLE RATE:\t48000.000000", "TIMECODE FORMAT:\t25 Frame", "",
        "TRACK LISTING", "TRACK NAME:\tFX",
        "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE",
        "1       \t1       \tWhoosh           \t00:00:01:00   \t00:00:03:00   \t00:00:02:00   \tUnmuted", ""};
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string plain = (dir / "Session.txt").string();
    std::ofstream(plain, std::ios::binary) << text;
    StartAAFReconform(plain);
    EXPECT_STREQ(appState.busyWork.label, "Reading session info\xE2\x80\xA6");
    ASSERT_TRUE(FinishReconformJob());

    // The same lines behind the compound-file signature: read as AAF (and refused by that reader).
    const std::string compound = (dir / "Session.aaf").string();
    std::ofstream(compound, std::ios::binary) << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\n", 9) << text;
    StartAAFReconform(compound);
    EXPECT_STREQ(appState.busyWork.label, "Reading AAF\xE2\x80\xA6");
    ASSERT_TRUE(FinishReconformJob());
}

// A session text whose clips are in bars and beats is still a session text: the reconform says
// which clips it could not place instead of trying the file as an AAF.
TEST_F(Reconform, ASessionTextWithoutPlaceableClipsSaysWhy)
{
    const std::vector<std::string> lines = {
        "SESSION NAME:\tGroove", "SAMPLE RATE:\t48000.000000", "", "TRACK LISTING", "TRACK NAME:\tDrums",
        "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE",
        "1       \t1       \tKick             \t3| 1| 000     \t3| 2| 000     \t0| 1| 000     \tUnmuted", ""};
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string path = (dir / "Groove.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    StartAAFReconform(path);
    EXPECT_STREQ(appState.busyWork.label, "Reading session info\xE2\x80\xA6");
    ASSERT_TRUE(FinishReconformJob());
    EXPECT_EQ(appState.statusMessage, "Reconform: nothing importable (no clips found in the file - clips in bars and "
                                      "beats cannot be placed without the session's tempo map: Kick)");
}

TEST_F(Reconform, RestoredEventsKeepOnlyAUserShapeTheProjectHas)
{
    ReconformPlan plan;
    ReconformPlanEntry entry;
    entry.provenance.kind = 0;
    Event known = zktest::MakeEvent(1.0f, 1.0f), unknown = zktest::MakeEvent(2.0f, 1.0f);
    activeProject.userShapes.resize(1);
    known.userShapeIdx = 0;
    unknown.userShapeIdx = 4;
    entry.provenance.events = {known, unknown};
    plan.entries.push_back(entry);
    std::vector<int32_t> restored, clips;
    BusReport report;
    RestoreEventsFromPlan(activeProject, plan, AddRestoredEvent, restored, clips, report);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(activeProject.events[(size_t)restored[0]].userShapeIdx, 0);
    EXPECT_EQ(activeProject.events[(size_t)restored[1]].userShapeIdx, -1);
    EXPECT_EQ(report.onHomeBus, 2) << "no bus records and no track: home bus";
}

// The job runs on the busy worker while the main thread polls the hand-off flag.
using ReconformRace = Reconform;
TEST_F(ReconformRace, AnUnreadableFileStillHandsBackAPlanThatSaysWhy)
{
    const std::string path = (dir / "garbage.aaf").string();
    std::ofstream(path) << "not a compound file";
    StartAAFReconform(path);
    bool applied = false;
    ASSERT_TRUE(appState.busyWork.busy.load());
    for (int i = 0; i < 2000 && !applied; ++i) {
        appState.busyWork.backdropRequested = false;  // what the frame loop does once it has the picture
        DriveBusyWork(BusyWorkClock());
        if (reconformReady.load(std::memory_order_acquire) && !IsBusy()) {
            PollReconformReady();
            applied = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(applied);
    EXPECT_EQ(appState.statusMessage.rfind("Reconform: nothing importable (", 0), 0u) << appState.statusMessage;
    EXPECT_TRUE(reconformPlan.entries.empty());
}

// First channel as libsndfile's 32-bit integers: 24-bit samples come back exact.
std::vector<int32_t> ReadInts(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int32_t> all((size_t)(info.frames * info.channels));
    sf_readf_int(f, all.data(), info.frames);
    sf_close(f);
    std::vector<int32_t> out((size_t)info.frames);
    for (size_t i = 0; i < out.size(); ++i) out[i] = all[i * (size_t)info.channels];
    return out;
}

void WriteInts(const std::string& path, const std::vector<int32_t>& samples)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_int(f, samples.data(), (sf_count_t)samples.size());
    sf_close(f);
}

// A project of four events exported as the AAF session "Reel 1" and recorded in the ledger as the
// export job records it; then the delivery folder is moved, as a delivery travels, to
// handover/Reel 1, and the mix comes back in handover/Mix.
struct ReconformRoundTrip : zktest::DocumentTest {
    fs::path dir, mixDir;
    std::vector<std::string> sources;
    std::vector<ImportedClip> delivered;  // per event, as the delivery's AAF file holds it
    MixEngine mix;
    std::vector<Event> eventsBefore;
    std::vector<Layer> layersBefore;

    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("reconform_roundtrip");
        Project& p = activeProject;
        const struct { const char* name; float time; } events[] = {{"Door", 1.0f}, {"Slam", 2.0f}, {"Wind", 5.0f}, {"Rain", 8.0f}};
        fs::create_directories(dir / "sources");
        for (int i = 0; i < 4; ++i) {
            sources.push_back((dir / "sources" / (std::string(events[i].name) + ".wav")).string());
            WriteSamples(sources.back(), Noise(4 * kRate, 200 + i));
            // One second from 1 s into a 4 s source: the export's handles are 1 s before, 2 s after.
            reconformtest::AddDeliveredEvent(p, mix, events[i].name, sources.back(), events[i].time, 1.0f, 0);
        }
        ASSERT_TRUE(reconformtest::ExportAndRecord(p, mix, (dir / "delivery").string(), 2.0f, 12.0f)) << ExportFailureReason;

        fs::create_directories(dir / "handover");
        fs::rename(dir / "delivery" / "Reel 1", dir / "handover" / "Reel 1");
        AafImportSession original;
        ASSERT_TRUE(ReadAAFSession((dir / "handover" / "Reel 1" / "Reel 1.aaf").string(), (dir / "unused").string(),
                                   original));
        ASSERT_EQ(original.clips.size(), 4u);
        for (const Event& e : p.events)
            for (const ImportedClip& c : original.clips)
                if (c.clipName.find(std::string("_") + e.keywords + " ") != std::string::npos) delivered.push_back(c);
        ASSERT_EQ(delivered.size(), 4u);
        for (const ImportedClip& c : delivered) {
            ASSERT_EQ(c.sourceOffset, kRate) << "a handle of 1 s before the clip";
            ASSERT_EQ(c.length, kRate);
            ASSERT_FALSE(c.mediaPath.empty()) << c.clipName;
        }
        mixDir = dir / "handover" / "Mix";
        fs::create_directories(mixDir / "Audio Files");
    }

    // Reconforms the returned file as the program does (busy worker, then the frame's poll applies
    // the plan); the log it printed.
    std::string Reconform(const std::string& returned, const char* label)
    {
        eventsBefore = activeProject.events;
        layersBefore = activeProject.layers;
        testing::internal::CaptureStdout();
        StartAAFReconform(returned);
        EXPECT_STREQ(appState.busyWork.label, label);
        const bool finished = FinishReconformJob();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        EXPECT_EQ(log.find("original delivery"), std::string::npos) << "found beside the returned file\n" << log;
        return log;
    }

    // Restored events lie at their print times + 2.5 s with their layer files pinned; one Undo
    // gives the project back.
    void ExpectRestoredAndUndone(size_t clipImports)
    {
        const Project& p = activeProject;
        ASSERT_EQ(p.events.size(), 2 * eventsBefore.size() + clipImports);
        for (size_t i = 0; i < eventsBefore.size(); ++i) {
            const Event& e = p.events[eventsBefore.size() + i];
            EXPECT_NEAR(e.time, eventsBefore[i].time + 2.5f, 1e-4) << i;
            EXPECT_STREQ(e.keywords, eventsBefore[i].keywords);
            EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{sources[i]})) << i;
            EXPECT_EQ(e.exactLayers, 1) << i;
        }
        if (clipImports) {
            EXPECT_EQ(p.events.back().shape, ShapeType_Clip);
            EXPECT_NEAR(p.events.back().time, 12.0f, 1e-4);
        }
        Undo();
        EXPECT_EQ(activeProject.events, eventsBefore);
        EXPECT_EQ(activeProject.layers, layersBefore);
    }
};

// The mix's AAF file: every print 2.5 s later. The door is cut 0.1 s before its end and crossfaded
// into the slam, with the host's "Sample accurate edit" pieces on both sides of the fade piece;
// the wind carries +3 dB in new media, the rain was reversed; a reverb stem and a Foley clip that
// never was a print.
std::string WriteReturnedAAF(const ReconformRoundTrip& t)
{
    AafWriteRequest r;
    r.aafPath = (t.mixDir / "Reel 1 mix.aaf").string();
    r.trackNames = {"FX 1", "Reverb", "Foley 2"};
    r.sampleRate = kRate;
    r.frameRate = 24.0f;
    auto add = [&](const std::string& name, const std::string& media, int64_t start, int64_t length, int64_t offset,
                   int32_t track) {
        r.essencePaths.push_back(media);
        r.sourceNames.push_back(name);
        r.clipStarts.push_back(start);
        r.clipLengths.push_back(length);
        r.clipSourceOffsets.push_back(offset);
        r.essenceLengths.push_back((int64_t)ReadInts(media).size());
        r.clipTracks.push_back(track);
    };
    auto media = [&](const std::string& name) { return (t.mixDir / "Audio Files" / name).string(); };
    const std::vector<int32_t> door = ReadInts(t.delivered[0].mediaPath), slam = ReadInts(t.delivered[1].mediaPath);
    const int64_t h = kRate;  // every delivered clip starts 1 s into its essence
    // The door and the slam as delivered (their files copied with the session).
    for (int i : {0, 1})
        fs::copy_file(t.delivered[(size_t)i].mediaPath, media(FileNameOf(t.delivered[(size_t)i].mediaPath)));
    add(t.delivered[0].clipName, media(FileNameOf(t.delivered[0].mediaPath)), 168000, 43200, h, 0);
    // Timeline sample T plays door[T - 168000 + h] and slam[T - 216000 + h].
    std::vector<int32_t> before(door.begin() + h + 43200, door.begin() + h + 45600);
    WriteInts(media("Reel 1 mix_01.wav"), before);
    add("Sample accurate edit", media("Reel 1 mix_01.wav"), 211200, 2400, 0, 0);
    std::vector<int32_t> fade(4800);
    for (int64_t k = 0; k < 4800; ++k) {
        const double g = (k + 0.5) / 4800.0;
        fade[(size_t)k] = (int32_t)std::lround(door[(size_t)(h + 45600 + k)] * (1 - g) + slam[(size_t)(h - 2400 + k)] * g) &
                          ~0xFF;
    }
    WriteInts(media("Reel 1 mix_02.wav"), fade);
    add("Fade 1", media("Reel 1 mix_02.wav"), 213600, 4800, 0, 0);
    std::vector<int32_t> after(slam.begin() + h + 2400, slam.begin() + h + 4800);
    WriteInts(media("Reel 1 mix_03.wav"), after);
    add("Sample accurate edit (2)", media("Reel 1 mix_03.wav"), 218400, 2400, 0, 0);
    add(t.delivered[1].clipName, media(FileNameOf(t.delivered[1].mediaPath)), 220800, 43200, h + 4800, 0);
    // +3 dB rendered into a new file of the whole essence.
    std::vector<int32_t> louder = ReadInts(t.delivered[2].mediaPath);
    for (int32_t& x : louder) x = (int32_t)std::lround(x * 1.4125) & ~0xFF;
    WriteInts(media("Wind-AudioSuite_01.wav"), louder);
    add(t.delivered[2].clipName, media("Wind-AudioSuite_01.wav"), 360000, kRate, h, 0);
    // Reversed: a new file of the clip's second, backwards.
    const std::vector<int32_t> rain = ReadInts(t.delivered[3].mediaPath);
    std::vector<int32_t> backwards(rain.begin() + h, rain.begin() + h + kRate);
    std::reverse(backwards.begin(), backwards.end());
    WriteInts(media("Rain-Reverse_01.wav"), backwards);
    add(t.delivered[3].clipName, media("Rain-Reverse_01.wav"), 504000, kRate, 0, 0);
    WriteSamples(media("Reverb.L.wav"), Noise(12 * kRate, 50));
    add("Reverb.L", media("Reverb.L.wav"), 0, 12 * kRate, 0, 1);
    WriteSamples(media("Foley take 3.wav"), Noise(kRate / 2, 60));
    add("Foley take 3", media("Foley take 3.wav"), 12 * kRate, kRate / 2, 0, 2);
    EXPECT_TRUE(WriteAAFSharedSources(r));
    return r.aafPath;
}

TEST_F(ReconformRoundTrip, AReturnedAafFileBesideTheMovedDeliveryIsReconformedOnTheBusyWorker)
{
    const std::string log = Reconform(WriteReturnedAAF(*this), "Reading AAF\xE2\x80\xA6");
    EXPECT_NE(log.find("[Reconform] moves: 2 matched exactly, 2 located by correlation (processed), 0 from clip edges\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Reconform] host pieces: 3 attached to their clips, 0 kept as clips; 1 reverb stem(s) skipped\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("reversed audio located by correlation"), std::string::npos) << log;
    EXPECT_EQ(appState.statusMessage, "AAF: 4 event(s) restored, 1 imported as clips (selected), Undo reverses");
    ExpectRestoredAndUndone(1);
}

// The same mix sent back as a session text: names and times only. Every print clip is compared
// with its own delivered file, which stands in for the missing media; the edit piece has no audio
// to attach it by, and the Foley clip no media to import.
TEST_F(ReconformRoundTrip, AReturnedSessionTextIsReconformedFromItsClipNamesAndTimes)
{
    auto row = [](int event, const std::string& name, const char* start, const char* end) {
        return "1       \t" + std::to_string(event) + "       \t" + name + "\t" + start + "   \t" + end +
               "   \t00:00:00:00   \tUnmuted";
    };
    const std::string header = "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE";
    const std::vector<std::string> lines = {
        "SESSION NAME:\tReel 1 mix", "SAMPLE RATE:\t48000.000000", "TIMECODE FORMAT:\t24 Frame", "",
        sessiontext::Title("TRACK LISTING", true), "TRACK NAME:\tFX 1", header,
        row(1, delivered[0].clipName, "00:00:03:12", "00:00:04:06"),
        row(2, "Sample accurate edit", "00:00:04:06", "00:00:04:12"),
        row(3, "(Cross Fade)", "00:00:04:09", "00:00:04:15"),
        row(4, delivered[1].clipName, "00:00:04:12", "00:00:05:12"),
        row(5, delivered[2].clipName, "00:00:07:12", "00:00:08:12"),
        row(6, delivered[3].clipName, "00:00:10:12", "00:00:11:12"),
        "", "TRACK NAME:\tReverb", header, row(1, "Reverb.L", "00:00:00:00", "00:00:12:00"),
        "", "TRACK NAME:\tFoley 2", header, row(1, "Foley take 3", "00:00:12:00", "00:00:12:12"), ""};
    const std::string log = Reconform(sessiontext::Write(mixDir, lines, true, "Reel 1 mix.txt").string(),
                                      "Reading session info\xE2\x80\xA6");
    EXPECT_NE(log.find("[Reconform] moves: 4 matched exactly, 0 located by correlation (processed), 0 from clip edges\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Reconform] host pieces: 0 attached to their clips, 1 kept as clips; 1 reverb stem(s) skipped\n"),
              std::string::npos)
        << log;
    // Without media nothing shows whether the mix processed the audio.
    EXPECT_EQ(appState.statusMessage,
              "AAF: 4 event(s) restored, 1 unresolved, Undo reverses - audio was re-authored downstream, so any "
              "processing applied there is not in the restored layers");
    ExpectRestoredAndUndone(0);
}

}  // namespace
