// Finding the print of a delivered file: tokens, fingerprints, ambiguity, unsafe record paths and
// sidecars brought from another machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "ledger/ledger_index.h"
#include "ledger/print_lookup.h"
#include "ledger/print_recording.h"
#include "ledger/print_sidecar.h"
#include "ledger/provenance_blocks.h"
#include "base/json_reader.h"
#include "model/project.h"
#include "ledger_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Adds a scratch folder and a one-event, one-layer project to the empty ledger, so each test can
// deliver a file, record it as a print and then look it up.
struct PrintLookup : zktest::LedgerTest {
    fs::path dir;
    int variant = 0;

    void SetUp() override
    {
        // The base SetUp resets the document, so it has to run before the event and layer are put
        // in.
        zktest::LedgerTest::SetUp();
        dir = zktest::MakeScratchDir("lookup");
        Event e;
        e.time = 3.0f;
        activeProject.events = {e};
        Layer l;
        l.eventIdx = 0;
        l.startTime = 3.0f;
        l.name = "hit";
        activeProject.layers = {l};
    }

    // A delivered file of its own content.
    std::string Deliver(const std::string& name, const std::string& originatorRef = "")
    {
        const std::string path = (dir / name).string();
        // The name may hold subfolders, as in "Session/Audio Files/hit.wav", and these must exist
        // before the WAV is opened.
        fs::create_directories(fs::path(path).parent_path());
        zktest::WavSpec spec;
        // The counter shifts the samples of each file: the first starts at 1000, the second at
        // 2000. Without it all deliveries would hold the same audio and the fingerprint could not
        // tell them apart.
        const int v = ++variant;
        spec.sample = [v](int c, long i) { return int(i * 13 + v * 1000); };
        spec.originatorRef = originatorRef;
        zktest::WriteWav(path, spec);
        return path;
    }

    // Records the file as an export_clip print of the current project. The file is delivered first
    // in each test, and an empty result is taken as failure. With shareable set, the caller also
    // gets the record text that goes into a sidecar.
    std::string Record(const PrintIdentity& id, const std::string& path, std::string* shareable = nullptr)
    {
        PrintFile f;
        f.operation = "export_clip";
        f.outputPath = path;
        f.outputName = "x";
        f.events = &activeProject.events;
        f.layers = &activeProject.layers;
        return RecordPrint(id, f, shareable);
    }
};

// Builds an identity whose first five bytes, the 40 bits behind the token, are chosen apart from
// the rest. WithBytes(30, 1) gives 30 to 34 and then 6 to 16; WithBytes(30, 2) keeps 30 to 34 but
// goes on with 7 to 17, so the tokens are equal and the printIds differ.
PrintIdentity WithBytes(uint8_t first5, uint8_t rest)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; i++) bytes[i] = uint8_t(i < 5 ? first5 + i : rest + i);
    return PrintIdentityFromBytes(bytes);
}

TEST_F(PrintLookup, TokensFromNamesAndBroadcastData)
{
    // b is not recorded until further down; the first lookup relies on its token being unknown to
    // the ledger.
    const PrintIdentity a = WithBytes(10, 50), b = WithBytes(20, 60);
    const std::string named = Deliver("Door " + a.printToken + ".wav");
    ASSERT_FALSE(Record(a, named).empty());
    DeliveredManifest m;
    // A clip name whose token the ledger does not know: the file name's token finds the print.
    ASSERT_TRUE(RecoverPrintFromLedger(named, m, "Door " + b.printToken));
    EXPECT_EQ(m.printId, a.printId);
    EXPECT_EQ(m.operation, "export_clip");
    // 3.0 is the start time the fixture gave the event and the layer.
    EXPECT_EQ(m.t0, 3.0f);
    EXPECT_EQ(m.version, 1);

    // The originator reference carries the printRef; one of 9 characters is ignored.
    const std::string bext = Deliver("plain.wav", b.printRef);
    ASSERT_FALSE(Record(b, bext).empty());
    EXPECT_EQ(ReadPrintTokenFromBext(bext), b.printToken);
    const std::string shortRef = Deliver("short.wav", b.printRef.substr(0, 9));
    EXPECT_EQ(ReadPrintTokenFromBext(shortRef), "");
    // With neither a path nor a clip name there is nothing to search by, so the lookup fails.
    EXPECT_FALSE(RecoverPrintFromLedger("", m, ""));
}

TEST_F(PrintLookup, ARewrappedFileIsFoundByItsAudio)
{
    const PrintIdentity a = WithBytes(80, 1);
    const std::string delivered = Deliver("Mix.wav");
    ASSERT_FALSE(Record(a, delivered).empty());
    // Another container and no token anywhere: only the decoded samples still match.
    const std::string copy = (dir / "Mix again.rf64").string();
    // Starts as nonzero so that a command that could not be started at all also leads to the skip.
    int status = -1;
    zktest::RunCommand("sndfile-convert '" + delivered + "' '" + copy + "' >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "sndfile-convert is not installed";
    DeliveredManifest m;
    ASSERT_TRUE(RecoverPrintFromLedger(copy, m, "Mix again"));
    EXPECT_EQ(m.printId, a.printId);
}

TEST_F(PrintLookup, TokenCollisionSettledByTheFingerprint)
{
    const PrintIdentity a = WithBytes(30, 1), b = WithBytes(30, 2);  // same first 40 bits
    // Checks the setup itself: without equal tokens and different printIds the lookup below would
    // not exercise a collision.
    ASSERT_EQ(a.printToken, b.printToken);
    ASSERT_NE(a.printId, b.printId);
    const std::string fa = Deliver("A " + a.printToken + ".wav"), fb = Deliver("B " + b.printToken + ".wav");
    Record(a, fa);
    Record(b, fb);
    DeliveredManifest m;
    // The token in the name fits both prints, so only the audio, which Deliver made different for
    // fa and fb, can pick b.
    ASSERT_TRUE(RecoverPrintFromLedger(fb, m, ""));
    EXPECT_EQ(m.printId, b.printId);
}

TEST_F(PrintLookup, IdenticalOutputsAreAmbiguous)
{
    const std::string fa = Deliver("one.wav");
    const std::string fb = (dir / "two.wav").string();
    // A copy, because a second Deliver would write different samples.
    fs::copy_file(fa, fb);
    // The tokens differ, but neither file name carries one. The audio fits both prints, and having
    // recorded b's path as fb does not break the tie.
    Record(WithBytes(40, 1), fa);
    Record(WithBytes(41, 1), fb);
    DeliveredManifest m;
    const std::string out = zktest::Captured([&] { EXPECT_FALSE(RecoverPrintFromLedger(fb, m, "")); });
    EXPECT_NE(out.find("[Ledger] 2 prints match  - ambiguous, not guessing"), std::string::npos) << out;
    EXPECT_TRUE(m.layers.empty());
}

TEST_F(PrintLookup, RecordPathsOutsideTheLedgerAreNeverOpened)
{
    const PrintIdentity a = WithBytes(50, 1);
    const std::string f = Deliver("x " + a.printToken + ".wav");
    Record(a, f);
    // A hand-edited index pointing out of the ledger folder.
    fs::create_directories(dir / "evil");
    const std::string outside = (dir / "evil" / "r.json").string();
    // A copy of a genuine record, so its content gives no reason for refusing it. Taking row 0
    // relies on the Record call above having added one.
    fs::copy_file(GetPrintsDir() + "/" + FindIndexRowsByPrintToken(a.printToken)[0].recordPath, outside);
    // Three ways out of the folder: an absolute path, a relative one that begins by climbing, and
    // one that enters records first and climbs from there.
    for (const std::string& rel : {outside, std::string("../") + fs::relative(outside, GetPrintsDir()).string(),
                                   std::string("records/../../x.json")}) {
        std::vector<LedgerIndexRow> rows;
        ASSERT_TRUE(ReadLedgerIndex(rows));
        // Only the path changes; the token still matches the row, so the lookup gets as far as the
        // record and must stop there.
        rows[0].recordPath = rel;
        WriteFileAtomically(GetLedgerIndexPath(), std::string(kLedgerIndexHeader) + "\n" +
                                                      FormatLedgerIndexLine(rows[0]) + "\n");
        DeliveredManifest m;
        const std::string out = zktest::Captured([&] { EXPECT_FALSE(RecoverPrintFromLedger(f, m, "")); });
        EXPECT_NE(out.find("[Ledger] index row found but its record is unreadable"), std::string::npos) << rel;
    }
}

TEST_F(PrintLookup, SidecarBroughtIntoAnEmptyLedger)
{
    // Made on "another machine": recorded, its shareable form kept, then that ledger is gone.
    const PrintIdentity a = WithBytes(60, 1);
    const std::string session = (dir / "Session").string();
    const std::string clip = Deliver("Session/Audio Files/hit.wav");  // no token anywhere
    std::string shareable;
    ASSERT_FALSE(Record(a, clip, &shareable).empty());
    // The sidecar lies in the session folder while the clip is one level below in Audio Files, so
    // the search has to go beyond the clip's own folder.
    WritePrintSidecar(session, "Session", {shareable});
    // Takes index and records away together, leaving the sidecar as the only source for the print.
    fs::remove_all(GetPrintsDir());

    DeliveredManifest m;
    const std::string out = zktest::Captured([&] { EXPECT_TRUE(RecoverPrintFromLedger(clip, m, "")); });
    EXPECT_NE(out.find("[Ledger] imported print " + a.printId + " from sidecar Session.zkprints.json"),
              std::string::npos)
        << out;
    EXPECT_EQ(m.printId, a.printId);
    // The single layer of the fixture has come through the shareable record.
    EXPECT_EQ(m.layers.size(), 1u);
    LedgerIndexRow row;
    EXPECT_TRUE(FindIndexRowByPrintId(a.printId, row));
    // Known now: the import reports true at once and writes nothing.
    EXPECT_TRUE(ImportPrintSidecar(clip, a.printToken, 0, ""));
}

TEST_F(PrintLookup, SidecarRefusalsAndExistingRecords)
{
    // The same first five bytes give both records one token, which is what makes sidecar A
    // ambiguous.
    const PrintIdentity a = WithBytes(70, 1), b = WithBytes(70, 2);
    const std::string clip = Deliver("Reel/clip.wav");
    std::string ra, rb;
    Record(a, clip, &ra);
    Record(b, clip, &rb);
    fs::remove_all(GetPrintsDir());

    // Two records matching the same token: nothing imported, even with another sidecar that
    // would match once (it sorts after this one).
    WritePrintSidecar((dir / "Reel").string(), "A", {ra, rb});
    WritePrintSidecar((dir / "Reel").string(), "B", {ra});
    std::string out = zktest::Captured([&] { EXPECT_FALSE(ImportPrintSidecar(clip, a.printToken, 0, "")); });
    EXPECT_NE(out.find("[Ledger] sidecar A.zkprints.json: 2 records match - ambiguous, not guessing"),
              std::string::npos)
        << out;
    // A refusal must leave no trace, not even an empty records folder.
    EXPECT_FALSE(fs::exists(GetPrintsDir() + "/records"));
    // Leaves B with its single matching record, so the next import has one clear candidate.
    fs::remove(dir / "Reel" / "A.zkprints.json");

    // A record file already in place but missing from the index is not rewritten.
    const JsonValue rec = ParseJson(ra);
    // Builds the path from the record's own printId and createdUTC, so the file sits where the
    // import would put it.
    const std::string target =
        GetPrintsDir() + "/" + GetPrintRecordPath(a.printId, JsonMember(rec, "createdUTC").text.str());
    fs::create_directories(fs::path(target).parent_path());
    WriteFileAtomically(target, ra);
    // A trailing space keeps the JSON valid but changes the bytes, so a rewrite by the import
    // would show in the comparison below.
    std::ofstream(target, std::ios::app) << " ";
    const std::string edited = ReadTextFile(target);
    EXPECT_TRUE(ImportPrintSidecar(clip, a.printToken, 0, ""));
    EXPECT_EQ(ReadTextFile(target), edited);

    // A record whose printId or createdUTC is not in its exact form never becomes a path.
    fs::remove_all(GetPrintsDir());
    std::string bad = rb;
    const std::string created = JsonMember(ParseJson(rb), "createdUTC").text.str();
    // Swaps the creation time for a climbing path while the printId stays intact, so the refusal
    // has to come from checking the time.
    bad.replace(bad.find(created), created.size(), "../../../escape");
    WritePrintSidecar((dir / "Reel").string(), "B", {bad});
    out = zktest::Captured([&] { EXPECT_FALSE(ImportPrintSidecar(clip, b.printToken, 0, "")); });
    EXPECT_FALSE(fs::exists(GetPrintsDir() + "/escape"));
    EXPECT_FALSE(fs::exists(dir / "escape"));
}

TEST_F(PrintLookup, SidecarSplitting)
{
    // The first record has braces, a bracket and an escaped quote inside a string, plus a nested
    // object; counting braces without regard to strings would cut it wrongly. The last one never
    // closes and is dropped, leaving two.
    const std::string text = "{\n\"records\": [\n{\"a\": \"records } { \\\" ]\", \"b\": {\"c\": 1}},\n{\"d\": 2},\n{\"open\": ";
    const std::vector<std::string> records = SplitSidecarRecords(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "{\"a\": \"records } { \\\" ]\", \"b\": {\"c\": 1}}");
    EXPECT_EQ(records[1], "{\"d\": 2}");
    EXPECT_TRUE(SplitSidecarRecords("short").empty());
    // Objects in a list under another key are not taken for records.
    EXPECT_TRUE(SplitSidecarRecords("{\"other\": [{}]}").empty());
    // Nothing to write: no file and no message.
    const std::string out = zktest::Captured([&] { WritePrintSidecar("", "x", {"{}"}); });
    // The record list was not empty here; the empty folder name alone stops the write.
    EXPECT_EQ(out, "");
}

}  // namespace
