// Variation takes: names and paths, the metadata from source names and keywords, and the take
// writer (span, level, trims, 16-bit determinism, short writes).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/paths.h"
#include "base/text_utils.h"
#include "build/single_event_builds.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "support/kill_steps.h"
#include "support/sound_fixtures.h"
#include "audio/mix_engine.h"
#include "audio/reverb_settings.h"
#include "model/document_fixture.h"
#include "model/layer.h"
#include "presets/variation_metadata.h"
#include "presets/variation_take_writer.h"
#include "presets/variations_export.h"
#include "presets_test_util.h"
#include "support/small_disk.h"
#include "support/test_env.h"
#include "base/atomic_file.h"
#include "export/export_rollback.h"
#include "export/pending_exports.h"
#include "export/print_identity.h"
#include "ledger/ledger_index.h"
#include "ledger/print_recording.h"
#include "ledger/print_lookup.h"
#include "ledger/provenance_blocks.h"
#include "support/voice_frames.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Variations, TakeNamesAndPaths)
{
    // The number is padded to the width of the take count but to no less than two digits: 3 of 8
    // gives 03, 1 of 100 gives 001. That keeps the takes of one run in order when sorted by name.
    EXPECT_EQ(VariationTakePath("/v", "door creak_reverb", 3, 8, ""), "/v/door creak_reverb_03.wav");
    EXPECT_EQ(VariationTakePath("/v", "x", 1, 1, ""), "/v/x_01.wav");
    EXPECT_EQ(VariationTakePath("/v", "x", 1, 100, " ZKAB"), "/v/x_001 ZKAB.wav");
    EXPECT_EQ(VariationTakePath("/v", "x", 100, 100, ""), "/v/x_100.wav");
    const std::string longStem(600, 's');  // built whole, never cut at 511 bytes
    // "/v/" is 3 bytes and "_01.wav" is 7, around the 600 of the stem.
    EXPECT_EQ(VariationTakePath("/v", longStem, 1, 8, "").size(), 3 + 600 + 7u);

    // Style 0 builds on the typed name and adds "_reverb" in lower case; style 1 uses the name
    // made from the metadata and ends in "_ZK".
    EXPECT_EQ(VariationTakeStem(0, "door creak", "X", true), "door creak_reverb");
    EXPECT_EQ(VariationTakeStem(1, "door creak", "DOORWood_Creak_Slow", false), "DOORWood_Creak_Slow_ZK");
    // Nothing of "/:" can stay in a file name, so style 1 falls back to the typed base. The reverb
    // mark then goes before "_ZK".
    EXPECT_EQ(VariationTakeStem(1, "base", "/:", true), "base_Reverb_ZK");

    struct Case {
        const char* typed;
        const char* base;
    };
    // Slashes and colons are removed before the result is judged: "./." becomes "..", which would
    // name the parent folder, so it falls back to "variation" just as blank input does.
    for (const Case& c : {Case{"rain/heavy: 2", "rainheavy 2"}, Case{"..", "variation"}, Case{"./.", "variation"},
                          Case{"  ", "variation"}, Case{"ok  ", "ok"}})
        EXPECT_EQ(VariationFileBase(c.typed), c.base) << c.typed;
    // A long name is cut to 127 bytes.
    EXPECT_EQ(VariationFileBase(std::string(300, 'a')).size(), 127u);
}

TEST(Variations, MetadataFromSourceNamesAndKeywords)
{
    // The layers are passed in, but the keywords are read from the events of activeProject, so the
    // document is reset before and after to keep other tests' events out of the result.
    zktest::ResetDocument();
    activeProject.events.push_back(zktest::MakeEvent(0.0f, 1.0f));
    // The plus sign is stripped and "wood" is kept as a term, while a word with a minus is left
    // out altogether: "metal" appears nowhere below.
    std::strcpy(activeProject.events[0].keywords, "door +wood -metal");
    std::vector<Layer> layers(4);
    layers[0].name = "DOORWood_Creak Long 01.wav";
    layers[0].fileId = "a";
    layers[1].name = "DOORWood_Slam Heavy.wav";
    layers[1].fileId = "b";
    layers[2] = layers[1];  // the same file once
    layers[3].name = "GLASBrk_Muted.wav";
    // A muted layer is not heard in the take, so neither its category nor its words may reach the
    // metadata.
    layers[3].muted = 1;
    for (Layer& l : layers) l.eventIdx = 0;
    const VariationMetadata m = BuildVariationMetadata(layers, {0});
    EXPECT_EQ(m.majorityCatId, "DOORWood");
    EXPECT_EQ(m.catId, "DOORWood");
    EXPECT_EQ(m.category, "doors");
    EXPECT_EQ(m.subCategory, "wood");
    // Terms are lower case, without repeats, in order of first appearance: source names first,
    // then event keywords. The number "01" stays here but is missing from the description and
    // keywords checked below.
    EXPECT_EQ(m.terms, (std::vector<std::string>{"creak", "long", "01", "slam", "heavy", "door", "wood"}));
    EXPECT_EQ(m.description, "Zelkora variation, DOORWood, Creak Long, Slam Heavy");
    EXPECT_EQ(m.keywords, "DOORWood, Creak, Long, Slam, Heavy, Door, Wood");

    // With no layers and no events the description shrinks to its fixed opening and the keywords
    // stay empty.
    const VariationMetadata none = BuildVariationMetadata({}, {});
    EXPECT_EQ(none.description, "Zelkora variation");
    EXPECT_TRUE(none.keywords.empty());
    // Words holding a digit or an underscore and category codes are dropped: "2", "x_y" and
    // "DOORWood" go, while the comma after "door" stays.
    EXPECT_EQ(CleanPhrase("Old wooden door, 2 takes x_y DOORWood"), "Old wooden door, takes");
    zktest::ResetDocument();
}

namespace {

// A private engine holding one rendered voice of event 0: a 0.5 s tone at 1.0 s.
std::unique_ptr<MixEngine> OneVoiceEngine(float amplitude, int rate = 48000)
{
    auto engine = std::make_unique<MixEngine>();
    engine->sampleRate = rate;
    MixVoice v;
    v.eventIndex = 0;
    v.startTime = 1.0f;
    v.duration = 0.5f;
    // Half of the sample rate in frames is 0.5 s at any even rate, which matches the duration set
    // above.
    v.frameCount = rate / 2;
    v.samples = ChannelOf(size_t(v.frameCount), [amplitude](size_t i) { return amplitude * std::sin(float(i) * 0.05f); });
    v.samplesRight = v.samples;
    v.stereo = 1;
    v.gain = 1.0f;
    engine->voices.push_back(std::move(v));
    // Every bus passes the signal unchanged, so the level in the file follows from the amplitude
    // given by the caller.
    for (int b = 0; b < kMixBusses; b++) engine->busGain[b] = 1.0f;
    engine->voicesReady = 1;
    return engine;
}

// Reads a sound file's header and, on request, its samples, interleaved and sized as frames times
// channels. If the file does not open, the caller's vector is left as it was.
SF_INFO Info(const std::string& path, std::vector<float>* samples = nullptr)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f && samples) {
        samples->resize(size_t(info.frames * info.channels));
        // sf_readf_float counts frames, not single values, so the channel count must not be
        // multiplied in here.
        sf_readf_float(f, samples->data(), info.frames);
    }
    if (f) sf_close(f);
    return info;
}

}  // namespace

TEST(Variations, TakeWriterLevelsAndFormats)
{
    const fs::path dir = zktest::MakeScratchDir("takes");
    // An amplitude of 2.0 is twice full scale, so the writer has to turn the take down: the
    // ceiling of -1 dB is 10^(-1/20), about 0.891.
    auto engine = OneVoiceEngine(2.0f);
    const std::string dry = (dir / "dry.wav").string();
    ASSERT_TRUE(WriteVariationFile(*engine, {0}, dry, 2, 24, false, nullptr, -1.0f, false, "Zelkora variation", ""));
    std::vector<float> samples;
    const SF_INFO info = Info(dry, &samples);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // The voice starts at 1.0 s, yet the take holds 24000 + 1 frames: it spans just the voice,
    // without the silence before it.
    EXPECT_EQ(info.frames, int64_t(std::ceil(48000 * 0.5)) + 1);
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.891f, 0.01f);  // turned down to -1 dBFS, never up

    ReverbSettings off;
    // Reverb is asked for in the call but disabled in its settings, so no tail may be added and
    // the length has to equal that of the dry take.
    off.enabled = 0;
    const std::string noTail = (dir / "notail.wav").string();
    ASSERT_TRUE(WriteVariationFile(*engine, {0}, noTail, 1, 16, true, &off, 0.0f, true, "", ""));
    EXPECT_EQ(Info(noTail).frames, info.frames);
    EXPECT_EQ(Info(noTail).channels, 1);

    // Event 5 has no voice in the engine. The call has to fail without leaving an empty file
    // behind.
    EXPECT_FALSE(WriteVariationFile(*engine, {5}, (dir / "none.wav").string(), 2, 24, false, nullptr, -1.0f, false, "", ""));
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
    // A muted voice counts as no voice, so an event with nothing else to play gives no take
    // either.
    engine->voices[0].muted = 1;
    EXPECT_FALSE(WriteVariationFile(*engine, {0}, (dir / "muted.wav").string(), 2, 24, false, nullptr, -1.0f, false, "", ""));
}

// A take cut short by the file system is deleted, never left to pass for a whole one.
TEST(Variations, ShortWriteDeletesTheTake)
{
    const fs::path dir = zktest::MakeScratchDir("short");
    auto engine = OneVoiceEngine(0.3f);
    const std::string path = (dir / "short.wav").string();
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the take writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The take needs
    // 24001 frames x 2 channels x 3 bytes, which is 144006 bytes plus headers.
    small.rlim_cur = 20000;  // the take needs about 144 KB
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = WriteVariationFile(*engine, {0}, path, 2, 24, false, nullptr, -1.0f, false, "", "");
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // could run into it.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(path));
}

// Writes one engine twice and compares the files byte for byte. Any noise added on the way to 16
// bits has to repeat exactly, and the metadata may not hold anything that changes between two
// writes.
TEST(Variations, SixteenBitTakeIsDeterministic)
{
    const fs::path dir = zktest::MakeScratchDir("takes16");
    auto engine = OneVoiceEngine(0.3f);
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
    ASSERT_TRUE(WriteVariationFile(*engine, {0}, a, 2, 16, false, nullptr, -3.0f, true, "", ""));
    ASSERT_TRUE(WriteVariationFile(*engine, {0}, b, 2, 16, false, nullptr, -3.0f, true, "", ""));
    EXPECT_EQ(zktest::ReadText(a), zktest::ReadText(b));
}

TEST(Variations, BextDescriptionCut)
{
    std::string text(300, 'x');
    // Each replacement swaps two characters for two, so the text stays 300 long, with commas at 40
    // and 270.
    text.replace(40, 2, ", ");
    text.replace(270, 2, ", ");
    // The comma at 270 lies past the 255 bytes that may be used, so the cut falls at the one
    // before it and leaves 40.
    EXPECT_EQ(CutBextDescription(text).size(), 40u);
    std::string early(300, 'x');
    early.replace(20, 2, ", ");
    // A comma at 20 comes too early: cutting there would lose most of the text, so it is cut at
    // the full 255 instead.
    EXPECT_EQ(CutBextDescription(early).size(), 255u);
    // Text that fits is returned whole, commas and all.
    EXPECT_EQ(CutBextDescription("short, text"), "short, text");
}

namespace {

using presetstest::RunShell;

// Gives the tests a project with one locked Clip event, built from a real sound file, and sets the
// export's options to known values, so that a test changes just what it is about. The export
// state, the take hook and the cancel flag outlive a test, so TearDown resets them; a hook left in
// place would cancel the next run too.
struct VariationRun : zktest::DocumentTest {
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        // The file name matters: the category "DOORWood" and the word "Creak" in it end up in the
        // take's metadata and in style 1 names.
        const std::string path = (zktest::MakeScratchDir("varsrc") / "DOORWood_Creak Slow.wav").string();
        zktest::WriteSound(path, {.channels = 2, .frames = 24000, .sample = [](int, long i) { return 0.4f * std::sin(i * 0.03f); }});
        Event clip = zktest::MakeEvent(2.0f, 0.5f, ShapeType_Clip);
        CopyUtf8ToFixed(clip.pinnedFile, path);
        clip.pinnedFileId = FileRefForPath(GetFileRegistry(), path).id;
        clip.hasPinnedFile = 1;
        clip.locked = 1;
        std::strcpy(clip.keywords, "door creak");
        activeProject.events.push_back(clip);
        // Builds the clip's layers now, since the takes need something to play and the tests
        // compare these layers afterwards. Index 0 is the event just added.
        ASSERT_TRUE(BuildClipEvent(activeProject, 0));
        CopyUtf8ToFixed(appState.varName, "door creak");
        appState.selection = {0};
        appState.varCount = 8;
        appState.varChannels = 2;
        appState.varBitDepth = 24;
        appState.varSampleRate = 48000;
        appState.varReverb = false;
        appState.varNameStyle = 0;
        appState.projectPath.clear();
        // Without a project path the takes go under the Documents folder, which outlives a test;
        // old takes there would upset the file lists and counts.
        fs::remove_all(fs::path(DocumentsFolder()) / "Variations");
    }
    void TearDown() override
    {
        variationTakeStarted = nullptr;
        appState.busyWork.cancelRequested = false;
        variationExport = VariationExportState{};
        zktest::DocumentTest::TearDown();
    }
    // Returns the names sorted, because a directory is listed in no fixed order. The folder has to
    // exist, or the iterator throws.
    static std::vector<std::string> Files(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(VariationRun, WritesNumberedTakesAndLeavesTheProjectAlone)
{
    const std::vector<Layer> before = activeProject.layers;
    QueueVariationsExport();
    EXPECT_TRUE(variationExport.pending);
    EXPECT_EQ(variationExport.outputFolder, DocumentsFolder() + "/Variations/door creak");
    // Queuing settles the output folder, while the number of takes is read when the export runs:
    // changed from 8 to 3 here, it gives three files.
    appState.varCount = 3;
    ExportVariations();
    EXPECT_EQ(variationExport.exportedCount, 3);
    EXPECT_EQ(Files(variationExport.outputFolder),
              (std::vector<std::string>{"door creak_01.wav", "door creak_02.wav", "door creak_03.wav"}));
    EXPECT_EQ(variationExport.resultPath, variationExport.outputFolder + "/door creak_01.wav");
    ASSERT_EQ(activeProject.layers.size(), before.size());
    // Equal counts would not show that layers were swapped for a take's own, so the ids are
    // compared one by one.
    for (size_t i = 0; i < before.size(); i++) EXPECT_EQ(activeProject.layers[i].uid, before[i].uid);

    const std::string take = variationExport.outputFolder + "/door creak_02.wav";
    const std::string info = RunShell("mediainfo --Output=JSON '" + take + "'");
    EXPECT_NE(info.find("\"SamplingRate\": \"48000\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"BitDepth\": \"24\""), std::string::npos);
    EXPECT_NE(info.find("Zelkora variation"), std::string::npos);  // BEXT description
    const std::string ixmlPath = (zktest::MakeScratchDir("ixml") / "take.xml").string();
    // Finds the iXML chunk in the WAV file: a four-byte name, a little-endian 32-bit length, then
    // the text. Zero bytes at the end are stripped, since an XML parser would reject them.
    RunShell("python3 -c \"import sys,struct;d=open(sys.argv[1],'rb').read();i=d.find(b'iXML');n=struct.unpack('<I',d[i+4:i+8])[0];"
        "open(sys.argv[2],'wb').write(d[i+8:i+8+n].rstrip(b'\\\\x00'))\" '" + take + "' '" + ixmlPath + "'");
    const std::string catId = RunShell("xmllint --xpath 'string(//USER/CatID)' '" + ixmlPath + "'");
    EXPECT_EQ(TrimWhitespace(catId), "DOORWood");
    // "ok" is printed only when xmllint accepts the text; errors are dropped by RunShell, so
    // malformed XML shows as an empty string.
    EXPECT_NE(RunShell("xmllint --noout '" + ixmlPath + "' && echo ok"), "");

    appState.varNameStyle = 1;
    appState.varReverb = true;
    appState.varCount = 1;
    // Runs again without queuing, so the new take lands in the same folder beside the three
    // earlier ones.
    ExportVariations();
    EXPECT_TRUE(fs::exists(variationExport.outputFolder + "/DOORWood_Creak_Reverb_ZK_01.wav"))
        << testing::PrintToString(Files(variationExport.outputFolder));
}

// With the stamp on, a take's name and broadcast data carry its print's token: the ledger finds
// the take's print from a clip named after it.
TEST_F(VariationRun, AStampedTakeLeadsBackToItsPrint)
{
    appState.embedPrintToken = true;
    appState.confidentialDelivery = false;
    QueueVariationsExport();
    appState.varCount = 1;
    ExportVariations();
    // TearDown does not reset this switch, so it is turned off before any check can end the test
    // early.
    appState.embedPrintToken = false;
    const std::vector<std::string> files = Files(variationExport.outputFolder);
    ASSERT_EQ(files.size(), 1u);
    const std::string token = FindPrintToken(files[0]);
    ASSERT_EQ(token.size(), 11u) << files[0];
    // The token has to be the same in both places, so that a renamed file can still be traced by
    // its broadcast data.
    EXPECT_EQ(ReadPrintTokenFromBext(variationExport.outputFolder + "/" + files[0]), token);
    DeliveredManifest m;
    EXPECT_TRUE(RecoverPrintFromLedger("", m, files[0]));
    EXPECT_EQ(m.operation, "variation");
}

TEST_F(VariationRun, CancelDuringThirdTakeKeepsThree)
{
    QueueVariationsExport();
    variationTakeStarted = [](int32_t take) {
        // Takes are counted from 0, so 2 is the third. The request comes as that take starts, yet
        // it is finished and kept; the cancel stops the remaining five of the eight.
        if (take == 2) appState.busyWork.cancelRequested = true;
    };
    ExportVariations();
    EXPECT_EQ(variationExport.exportedCount, 3);
    EXPECT_EQ(Files(variationExport.outputFolder).size(), 3u);
}

// A take killed at each step from its commit to its print's rows, over an earlier take of its
// name: the new take stands in its place and is on record once the next start has put the writes
// under way right and the first lookup has run.
TEST_F(VariationRun, AKillAroundATakesCommitLeavesTheTakeOnRecord)
{
    appState.varCount = 1;
    QueueVariationsExport();
    const std::string folder = variationExport.outputFolder;
    const std::string take = folder + "/door creak_01.wav";
    for (const char* step : {"committed", "record written", "index locked"}) {
        SCOPED_TRACE(step);
        // Each step starts from a folder holding nothing but the earlier take, so files left by
        // the step before cannot pass for this one's.
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(WriteFileAtomically(take, "earlier take"));
        ASSERT_TRUE(zktest::KilledAtDeliveryStep(step, [] { ExportVariations(); })) << "the take was to be killed there";

        RecoverPendingExports();  // what the next start does
        // A single name in the folder also shows that no temporary file outlived the recovery.
        EXPECT_EQ(Files(folder), std::vector<std::string>{"door creak_01.wav"});
        EXPECT_NE(zktest::ReadText(take), "earlier take");
        uint64_t hash = 0, size = 0;
        // The ledger is searched by the hash of the finished file, so the row found belongs to the
        // content now on disk, not merely to its path.
        ASSERT_TRUE(FileFingerprint(take, &hash, &size));
        ReconcileLedgerIndex();  // what the first lookup after a start does
        const std::vector<LedgerIndexRow> rows = FindIndexRowsByOutputHash(hash);
        // Exactly one row: the recovery may neither lose the print nor record it twice.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outputPath, take);
        EXPECT_EQ(rows[0].operation, "variation");
    }
}

// A take written on a full disk fails, the earlier take of its name stays as it was with nothing
// beside it, and the ledger records nothing.
TEST_F(VariationRun, AFullDiskKeepsTheEarlierTakeAndRecordsNothing)
{
    zktest::SmallDisk disk(zktest::MakeScratchDir("varfull") / "small", "256k");
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    appState.projectPath = (disk.root / "Film.zkproj").string();  // takes go beside the project
    appState.varCount = 1;
    QueueVariationsExport();
    const std::string folder = variationExport.outputFolder;
    // Makes sure that the takes really go to the small disk; anywhere else, filling it would prove
    // nothing.
    ASSERT_EQ(folder, (disk.root / "Variations" / "door creak").string());
    const std::string take = folder + "/door creak_01.wav";
    ASSERT_TRUE(WriteFileAtomically(take, "earlier take"));
    std::vector<LedgerIndexRow> rowsBefore, rowsAfter;
    ReadLedgerIndex(rowsBefore);
    // The disk is filled only now, because the earlier take above still needed room on it.
    disk.LeaveFree(0);
    ExportVariations();
    EXPECT_EQ(variationExport.exportedCount, 0);
    EXPECT_EQ(zktest::ReadText(take), "earlier take");
    EXPECT_EQ(Files(folder), std::vector<std::string>{"door creak_01.wav"});
    ReadLedgerIndex(rowsAfter);
    // Compared with the count from before, since the ledger may already hold rows from other
    // tests.
    EXPECT_EQ(rowsAfter.size(), rowsBefore.size());
    appState.projectPath.clear();
}
