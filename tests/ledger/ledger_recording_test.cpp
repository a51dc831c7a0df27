// Recording prints, the index rebuild and lookups, and the tables as outside tools read them.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "export/export_summary.h"
#include "export/export_workers.h"
#include "ledger/ledger_index.h"
#include "ledger/print_record.h"
#include "ledger/print_recording.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "base/json_reader.h"
#include "model/project.h"
#include "ledger_test_util.h"
#include "support/small_disk.h"
#include "support/test_env.h"

// Spawn passes this on to the child. The child's arguments name no ledger folder, yet its rows are
// read back from this process's folder, so both must run in the same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Builds a small project with two source files, two events and three layers, plus a mixed output
// file. The tests record it through MakeFile and change single fields of the result for their
// case.
struct LedgerRecording : zktest::LedgerTest {
    fs::path dir;
    std::string doorPath, rainPath, outPath;
    std::string doorId, rainId;
    PrintJobSettings settings;

    void SetUp() override
    {
        zktest::LedgerTest::SetUp();
        dir = zktest::MakeScratchDir("ledger");
        doorPath = (dir / "SFX" / "Foley" / "door.wav").string();
        rainPath = (dir / "SFX" / "rain.wav").string();
        fs::create_directories(dir / "SFX" / "Foley");
        // Counts the tests run in this process. The first gets a door of 2401 frames and a rain of
        // 3601, the next 2402 and 3602, so no two tests share content.
        static int run = 0;
        run++;
        // Content of this test's own: the registry gives equal content one id across tests.
        zktest::WavSpec door;
        door.frames = 2400 + run;
        zktest::WriteWav(doorPath, door);
        zktest::WavSpec rain;
        rain.channels = 2;
        rain.frames = 3600 + run;
        zktest::WriteWav(rainPath, rain);
        // The ids come from the files' content, so both files must be written before they are
        // analysed.
        doorId = GetSoundAnalysis(GetFileRegistry(), doorPath).id;
        rainId = GetSoundAnalysis(GetFileRegistry(), rainPath).id;

        Project& p = activeProject;
        Event e;
        e.time = 1.5f;
        e.shape = ShapeType_Bed;
        e.pinnedFiles = {rainPath, doorPath};
        // The ids run parallel to the paths above, rain first and door second, so the two lists
        // must keep the same order.
        e.pinnedFileIds = {rainId, doorId};
        p.events.push_back(e);
        Event pin;
        pin.time = 4.0f;
        // This event pins its file through the single-file fields and the first through the lists,
        // so a print has pins from both places to collect.
        pin.hasPinnedFile = 1;
        CopyUtf8ToFixed(pin.pinnedFile, doorPath);
        pin.pinnedFileId = doorId;
        p.events.push_back(pin);
        Layer a;
        a.eventIdx = 0;
        // The tab in the name would split a table row or break a JSON text if it were written
        // unescaped.
        a.name = "rain\tbed";
        a.filepath = rainPath;
        a.fileId = rainId;
        a.startTime = 1.5f;
        a.duration = 2.0f;
        // The copy keeps the name, times and duration, and only the event, file and processing
        // differ from the rain layer.
        Layer b = a;
        b.eventIdx = 1;
        b.filepath = doorPath;
        b.fileId = doorId;
        b.procMode = 3;  // Alloy: its further sources are sources of the print too
        b.alloyMid = {rainPath, rainId, 0.0f, 1.0f, "rain"};
        b.alloyHigh = {rainPath, rainId, 0.0f, 1.0f, "rain"};
        // The door layer stands twice on purpose. The record lists three results, but the sources
        // table must name each source of a print once per role.
        p.layers = {a, b, b};
        // The roots are nested: door.wav lies under both and counts as Foley, the longer match,
        // while rain.wav lies under SFX alone.
        settings.libraryRoots = {(dir / "SFX").string(), (dir / "SFX" / "Foley").string()};
        settings.trackLayout = &p.trackLayout;

        // The tab in the file name makes the path and the output name need escaping in both
        // tables.
        outPath = (dir / "Out" / "Reel\t1 Mix.wav").string();
        fs::create_directories(dir / "Out");
        zktest::WavSpec mix;
        mix.channels = 2;
        zktest::WriteWav(outPath, mix);
    }

    PrintFile MakeFile()
    {
        // The returned value points at the project's events and layers and at the fixture's
        // settings, so it is good only within the running test, and later changes to those show
        // through it.
        PrintFile f;
        f.operation = "export_mixdown";
        f.outputPath = outPath;
        f.outputName = "Reel\t1 Mix";
        f.durationSec = 0.1f;
        // 4800 frames match the 0.1 seconds above at 48000 Hz.
        f.frames = 4800;
        f.projectName = "Film";
        f.events = &activeProject.events;
        f.layers = &activeProject.layers;
        f.settings = &settings;
        return f;
    }
};

std::string WriteScript(const fs::path& dir, const std::string& name, const std::string& text)
{
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before a command reads it.
    std::ofstream(path) << text;
    return path;
}

TEST_F(LedgerRecording, RecordParsesInKeyOrderInBothForms)
{
    if (!zktest::HavePython()) GTEST_SKIP() << "python3 is not installed";
    const PrintIdentity id = zktest::IdentityFromSeed(3);
    std::string shareable;
    // The third argument receives the shareable form of the same record, while the ledger keeps
    // the full form.
    ASSERT_EQ(RecordPrint(id, MakeFile(), &shareable), id.printId);
    LedgerIndexRow row;
    ASSERT_TRUE(FindIndexRowByPrintId(id.printId, row));
    const std::string fullPath = GetPrintsDir() + "/" + row.recordPath;
    const std::string sharePath = (dir / "share.json").string();
    std::ofstream(sharePath) << shareable;

    // The hook turns every JSON object into a list of pairs in file order, which a plain dict
    // lookup would not check. That is why the session is walked as pairs and the first fingerprint
    // value is read as [0][1]. Each file given prints two lines, its keys and then its details.
    const std::string script = WriteScript(dir, "keys.py", R"(
import json, sys
for path in sys.argv[1:]:
    pairs = json.load(open(path, encoding='utf-8'), object_pairs_hook=lambda p: p)
    d = dict(pairs)
    print(','.join(k for k, _ in pairs))
    print(type(d['frames']).__name__, type(d['outputSize']).__name__, type(d['sampleRate']).__name__,
          d['outputPath'], ','.join(k for k, _ in d['session']), d['audioFingerprint'][0][1] != '',
          len(d['events']), len(d['results']), len(d['fileRefs']))
)");
    // The full record goes first and the shareable one second, and the four lines read below rely
    // on that order.
    const std::string out = zktest::RunCommand("python3 '" + script + "' '" + fullPath + "' '" + sharePath + "'");
    std::istringstream lines(out);
    std::string fullKeys, fullInfo, shareKeys, shareInfo;
    std::getline(lines, fullKeys);
    std::getline(lines, fullInfo);
    std::getline(lines, shareKeys);
    std::getline(lines, shareInfo);
    const std::string common1 = "zk_print_version,minReaderVersion,printId,printToken,printRef,parentPrintId,createdUTC,"
                                "app,appVersion,platform,";
    const std::string common2 = "operation,outputPath,outputName,sampleRate,bitDepth,channels,channelLayout,startTC,fps,"
                                "durationSec,frames,outputSize,outputHash,project,audioFingerprint,session,events,"
                                "results,fileRefs";
    // The two forms differ in their top-level keys only by operator and machine, which the
    // shareable one leaves out.
    EXPECT_EQ(fullKeys, common1 + "operator,machine," + common2) << out;
    EXPECT_EQ(shareKeys, common1 + common2) << out;
    // "str str int " takes 12 characters and the start of the output path 3, which makes the 15
    // compared. Frames and output size are thus JSON text, while the sample rate is a number.
    EXPECT_EQ(fullInfo.substr(0, 15), "str str int " + outPath.substr(0, 3)) << fullInfo;
    EXPECT_NE(fullInfo.find("libraryRoots"), std::string::npos) << fullInfo;
    // The shareable form cuts the output path down to its file name.
    EXPECT_NE(shareInfo.find("str str int Reel\t1 Mix.wav "), std::string::npos) << shareInfo;
    EXPECT_EQ(shareInfo.find("libraryRoots"), std::string::npos) << shareInfo;
    // The values are a fingerprint that isn't empty, two events, three results and two file
    // references. The references count distinct files, so door and rain make two however often the
    // layers use them.
    EXPECT_NE(shareInfo.find("True 2 3 2"), std::string::npos) << shareInfo;
    // The shareable form keeps no folder anywhere.
    EXPECT_EQ(shareable.find(dir.string()), std::string::npos);
}

// An export writes the session part once for all its records: each record must read as if
// written whole, in both forms, with a part after the session (delivered clips) too, and with
// only the full form made beforehand.
TEST_F(LedgerRecording, SessionWrittenOnceReadsAsTheWholeRecord)
{
    const PrintIdentity id = zktest::IdentityFromSeed(5);
    PrintFile file = MakeFile();
    const std::vector<DeliveredAafClip> clips = {DeliveredAafClip{"k1", {0, 2}}};
    for (const std::vector<DeliveredAafClip>* delivered : {(const std::vector<DeliveredAafClip>*)nullptr, &clips}) {
        // The same file is written first without delivered clips and then with them, as the clips
        // come after the session text in the record.
        file.deliveredClips = delivered;
        for (bool shareable : {false, true}) {
            SCOPED_TRACE(testing::Message() << "clips " << (delivered != nullptr) << " shareable " << shareable);
            // The prepared text of the pass before went out of scope with that pass, so the
            // pointer must be cleared before the file is written again.
            file.sessionText = nullptr;
            // With no prepared session the writer produces everything itself, and this text is the
            // reference for the two comparisons below.
            const std::string whole = WritePrintRecordJson(id, file, "2026-01-02T03:04:05Z", 0x1234, 99, "abcd", shareable);
            // Makes sure that the reference really holds session content, since two texts both
            // lacking it would compare equal.
            ASSERT_NE(whole.find("\"results\""), std::string::npos);
            PrintSessionText once{WritePrintSessionJson(file, false), WritePrintSessionJson(file, true)};
            file.sessionText = &once;
            EXPECT_EQ(WritePrintRecordJson(id, file, "2026-01-02T03:04:05Z", 0x1234, 99, "abcd", shareable), whole);
            // With the shareable text gone, the shareable pass has to write the session itself.
            // The full pass can still use the prepared text.
            once.shareable.clear();
            EXPECT_EQ(WritePrintRecordJson(id, file, "2026-01-02T03:04:05Z", 0x1234, 99, "abcd", shareable), whole);
        }
    }
}

// Python's csv module, tab-separated without quoting, with the TSV escapes undone by hand.
const char* kCsvScript = R"(
import csv, sys, json
def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == '\\' and i + 1 < len(s):
            out.append({'t': '\t', 'n': '\n', 'r': '\r', '\\': '\\'}.get(s[i+1], s[i+1])); i += 2
        else:
            out.append(s[i]); i += 1
    return ''.join(out)
for path in sys.argv[1:]:
    with open(path, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f, delimiter='\t', quoting=csv.QUOTE_NONE))
    print(json.dumps([[unescape(x) for x in r] for r in rows[1:]]))
)";

TEST_F(LedgerRecording, TablesReadByCsvAndRebuiltToTheSameRows)
{
    const PrintIdentity a = zktest::IdentityFromSeed(4), b = zktest::IdentityFromSeed(5);
    ASSERT_FALSE(RecordPrint(a, MakeFile()).empty());
    PrintFile second = MakeFile();
    // A print whose output can't be read is still recorded, only without hashes, as the checks on
    // the second row show.
    second.outputPath = (dir / "Out" / "gone.wav").string();  // deleted before recording
    second.parentPrintId = a.printId;
    ASSERT_FALSE(RecordPrint(b, second).empty());
    // Both tables are kept as the appends left them, to be compared with what the rebuild writes.
    const std::string appendedIndex = ReadTextFile(GetLedgerIndexPath());
    const std::string appendedSources = ReadTextFile(GetLedgerSourcesPath());

    if (zktest::HavePython()) {
        const std::string script = WriteScript(dir, "tsv.py", kCsvScript);
        const std::string out = zktest::RunCommand("python3 '" + script + "' '" + GetLedgerIndexPath() + "' '" +
                                                   GetLedgerSourcesPath() + "'");
        std::istringstream lines(out);
        std::string indexJson, sourcesJson;
        std::getline(lines, indexJson);
        std::getline(lines, sourcesJson);
        const JsonValue index = ParseJson(indexJson), sources = ParseJson(sourcesJson);
        ASSERT_EQ(JsonArraySize(index), 2) << out;
        // Seventeen columns in each row prove that the tabs inside names and paths were escaped
        // and did not split a field.
        for (const JsonValue& r : index.items) EXPECT_EQ(JsonArraySize(r), 17);
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 0), 4).text, "Reel\t1 Mix");
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 0), 5).text, outPath);
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 0), 14).text.size(), 16u);  // output hash
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 0), 15).text.size(), 16u);  // PCM hash
        // Column 13 holds the parent, so the second print's link to the first survives in the
        // table itself.
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 1), 13).text, a.printId);
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 1), 14).text, "");  // the deleted output has no hashes
        EXPECT_EQ(JsonArrayAt(JsonArrayAt(index, 1), 15).text, "");
        // Per print: rain primary, door primary, rain alloyMid, rain alloyHigh, rain pin, door pin.
        ASSERT_EQ(JsonArraySize(sources), 12) << out;
        // Counts each pair of role and library over both prints. Two of "primary/Foley" means one
        // per print, so the doubled door layer adds no row of its own.
        std::multiset<std::string> parts;
        for (const JsonValue& r : sources.items) {
            EXPECT_EQ(JsonArraySize(r), 7);
            parts.insert(JsonArrayAt(r, 4).text.str() + "/" + JsonArrayAt(r, 5).text.str());
        }
        EXPECT_EQ(parts.count("primary/Foley"), 2u);
        EXPECT_EQ(parts.count("primary/SFX"), 2u);
        EXPECT_EQ(parts.count("alloyMid/SFX"), 2u);
        EXPECT_EQ(parts.count("pin/SFX"), 2u);
    }

    // Deleting the index: the next lookup rebuilds it from the records and finds the print.
    fs::remove(GetLedgerIndexPath());
    LedgerIndexRow row;
    // The lookup repairs the missing index on its own, and the caller sees only the found row and
    // the log line.
    const std::string out = zktest::Captured([&] { EXPECT_TRUE(FindIndexRowByPrintId(b.printId, row)); });
    EXPECT_NE(out.find("[Ledger] rebuilt index from 2 records"), std::string::npos) << out;
    EXPECT_EQ(row.parentPrintId, a.printId);

    // A rebuild may list the records in another order than they were appended, so the lines are
    // sorted and only their content is compared.
    auto sortedLines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        std::sort(v.begin(), v.end());
        return v;
    };
    // Equal lines mean that the records hold all that the tables hold, so losing a table loses
    // nothing.
    EXPECT_EQ(sortedLines(ReadTextFile(GetLedgerIndexPath())), sortedLines(appendedIndex));
    EXPECT_EQ(sortedLines(ReadTextFile(GetLedgerSourcesPath())), sortedLines(appendedSources));
}

TEST_F(LedgerRecording, LookupsByTokenAndHashes)
{
    const PrintIdentity a = zktest::IdentityFromSeed(6);
    ASSERT_FALSE(RecordPrint(a, MakeFile()).empty());
    uint64_t fp = 0, size = 0;
    // The fingerprint taken here from the file is the key that the index must hold as the output
    // hash.
    ASSERT_TRUE(FileFingerprint(outPath, &fp, &size));
    EXPECT_EQ(FindIndexRowsByPrintToken(a.printToken).size(), 1u);
    EXPECT_EQ(FindIndexRowsByPrintToken(ToLowerCopy(a.printToken)).size(), 0u);  // exact comparison
    EXPECT_EQ(FindIndexRowsByOutputHash(fp).size(), 1u);
    // The PCM hash is looked up as hex text, unlike the output hash, which is passed as a number.
    EXPECT_EQ(FindIndexRowsByPcmHash(HexU64(HashAudioPcm(outPath))).size(), 1u);
    // Zero and the empty texts below stand for a missing key. They must match nothing, or a search
    // without a hash would return the prints recorded without one.
    EXPECT_TRUE(FindIndexRowsByOutputHash(0).empty());
    EXPECT_TRUE(FindIndexRowsByPcmHash("").empty());
    EXPECT_TRUE(FindIndexRowsByPrintToken("").empty());
}

// An index edited by hand or by another tool may hold a key that reads back as itself without
// being written the way this program escapes it (a bare CR, a backslash before a letter that
// escapes nothing): the row the index reads is the row a lookup by its key finds.
TEST_F(LedgerRecording, LookupsFindRowsEscapedByOtherHands)
{
    fs::create_directories(GetPrintsDir() + "/records");
    // The tail holds 15 fields, each led by its tab. With the id and token put before it, a row
    // has the 17 fields that the parser asks for.
    const std::string tail = "\t2026\texport\tMix.wav\t/o/Mix.wav\t2.5\t0\t48000\t2\tstereo\tP\tu\t\t"
                             "0123456789abcdef\t0123456789abcdef\trecords/x.json\n";
    // After the C++ escapes, the ids in the file are p with a bare CR, a\q, and c\\d with two
    // backslashes. Binary mode writes these bytes as they stand.
    std::ofstream(GetLedgerIndexPath(), std::ios::binary)
        << kLedgerIndexHeader << "\n"
        << "p\r\tt\r" << tail << "a\\q\tb\\x" << tail << "c\\\\d\tplain" << tail;
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 3u);
    // Each key is taken from the parsed row and used for the lookup, so both ways of reading the
    // index have to agree on the unescaped text.
    for (const LedgerIndexRow& row : rows) {
        SCOPED_TRACE(row.printId);
        LedgerIndexRow found;
        ASSERT_TRUE(FindIndexRowByPrintId(row.printId, found));
        EXPECT_EQ(found.printId, row.printId);
        EXPECT_EQ(found.printToken, row.printToken);
        EXPECT_EQ(FindIndexRowsByPrintToken(row.printToken).size(), 1u);
    }
    // The doubled backslash in the file reads back as one, so this is the key the row is found by.
    EXPECT_EQ(rows[2].printId, "c\\d");
    LedgerIndexRow none;
    EXPECT_FALSE(FindIndexRowByPrintId("c\\\\d", none)) << "an escape is read once";
}

TEST_F(LedgerRecording, RebuildEdges)
{
    const std::string prints = GetPrintsDir();
    // A ledger without a records folder gives -1, while an empty folder gives 0 and still leaves
    // an index with only its header.
    EXPECT_EQ(RebuildLedgerIndex(), -1);  // no records folder
    fs::create_directories(prints + "/records");
    std::string out = zktest::Captured([] { EXPECT_EQ(RebuildLedgerIndex(), 0); });
    EXPECT_NE(out.find("[Ledger] rebuilt index from 0 records"), std::string::npos);
    EXPECT_EQ(ReadTextFile(GetLedgerIndexPath()), std::string(kLedgerIndexHeader) + "\n");

    // Records anywhere under "records" are indexed under the printId they hold, at their place;
    // capitals in the extension, broken JSON and records without printId are not.
    const std::string id = "00112233445566778899aabbccddeeff";
    // Each odd value falls back by itself without costing the row: the text duration becomes 0,
    // the rate 47999.9 is cut to 47999, and the malformed hash is left empty.
    WriteFileAtomically(prints + "/records/loose.json",
                        "{\"printId\": \"" + id + "\", \"durationSec\": \"long\", \"sampleRate\": 47999.9, "
                        "\"outputHash\": \"../../etc\", \"createdUTC\": \"2026-01-02T03:04:05Z\"}");
    WriteFileAtomically(prints + "/records/caps.JSON", "{\"printId\": \"ffffffffffffffffffffffffffffffff\"}");
    WriteFileAtomically(prints + "/records/broken.json", "not json at all");
    WriteFileAtomically(prints + "/records/noid.json", "{\"operation\": \"bounce\"}");
    // Only loose.json yields a row: the capital extension is passed over, the broken text is
    // reported, and the record without an id has nothing to be indexed under.
    out = zktest::Captured([] { EXPECT_EQ(RebuildLedgerIndex(), 1); });
    EXPECT_NE(out.find("[Ledger] rebuild: unparseable record skipped - " + prints + "/records/broken.json"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Ledger] rebuilt index from 1 record\n"), std::string::npos) << out;
    LedgerIndexRow row;
    ASSERT_TRUE(FindIndexRowByPrintId(id, row));
    // The path is where the record was found. One worked out from its creation date would have
    // pointed into records/2026/01.
    EXPECT_EQ(row.recordPath, "records/loose.json");
    EXPECT_EQ(row.durationSec, 0.0f);
    EXPECT_EQ(row.sampleRate, 47999);
    EXPECT_EQ(row.outputHash, "");  // a foreign hash text never reaches the table

    const LedgerStats stats = GetLedgerStats();
    EXPECT_TRUE(stats.valid);
    // The three are loose.json, broken.json and noid.json. This is a count of files, so it can be
    // higher than the number of index rows.
    EXPECT_EQ(stats.exports, 3);  // every ".json" under records counts, the broken one too
    EXPECT_GT(stats.totalBytes, 0u);
}

TEST_F(LedgerRecording, StatsWithoutALedgerAndOnAnUnwalkableOne)
{
    LedgerStats stats = GetLedgerStats();
    EXPECT_FALSE(stats.valid);
    fs::create_directories(GetPrintsDir() + "/records/2026/12");
    // The index is the only file in the ledger at this point, so the total size below must equal
    // its size.
    WriteFileAtomically(GetLedgerIndexPath(), "#zk_print_index\tv1\n");
    stats = GetLedgerStats();
    EXPECT_TRUE(stats.valid);
    EXPECT_EQ(stats.exports, 0);
    EXPECT_EQ(stats.totalBytes, fs::file_size(GetLedgerIndexPath()));
    // Root may enter any folder whatever its permissions, so the refusal can't be produced under
    // that user.
    if (geteuid() != 0) {
        // A folder the walk cannot enter must not throw; the figure is marked invalid.
        fs::permissions(GetPrintsDir() + "/records/2026", fs::perms::none);
        EXPECT_NO_THROW(stats = GetLedgerStats());
        EXPECT_FALSE(stats.valid);
        // The permissions are put back so that the folder can be entered and removed again.
        fs::permissions(GetPrintsDir() + "/records/2026", fs::perms::owner_all);
    }
}

TEST_F(LedgerRecording, FailedIndexAppendMakesTheNextLookupRebuild)
{
    // An index.tsv that is a folder cannot be appended to.
    fs::create_directories(GetLedgerIndexPath());
    const PrintIdentity a = zktest::IdentityFromSeed(7);
    // The record file is written before the index is appended to, so the print counts as recorded
    // and its id is returned even though the append fails.
    const std::string out = zktest::Captured([&] { EXPECT_EQ(RecordPrint(a, MakeFile()), a.printId); });
    EXPECT_NE(out.find("[Ledger] index append failed (record is safe; rebuild will heal)"), std::string::npos);
    // A readable index that lacks the row (another writer put it back) is still rebuilt.
    fs::remove_all(GetLedgerIndexPath());
    // This index is valid and readable but has no rows. Reading it alone would miss the print, so
    // the failed append must be remembered until a lookup has rebuilt the table.
    WriteFileAtomically(GetLedgerIndexPath(), std::string(kLedgerIndexHeader) + "\n");
    LedgerIndexRow row;
    EXPECT_TRUE(FindIndexRowByPrintId(a.printId, row));
}

TEST_F(LedgerRecording, RecordingRefusalsAndBounces)
{
    // An empty identity is refused before anything touches the disk, so not even the ledger folder
    // exists afterwards.
    std::string out = zktest::Captured([&] { EXPECT_EQ(RecordPrint(PrintIdentity(), MakeFile()), ""); });
    EXPECT_NE(out.find("[Ledger] refusing to record: invalid print identity"), std::string::npos);
    EXPECT_FALSE(fs::exists(GetPrintsDir()));

    const PrintIdentity b = zktest::IdentityFromSeed(8);
    const std::string mono = (dir / "bounce.wav").string();
    zktest::WriteWav(mono, zktest::WavSpec());
    // The length of 0.00001 seconds at 44100 Hz is 0.441 of a frame, which the record rounds to
    // the "0" checked below. One channel gives the layout "mono".
    EXPECT_EQ(FinishBouncePrint(PrepareBouncePrint(b, mono, "bounce", &activeProject.events, nullptr, 44100, 1, 24, 0.00001, "")),
              b.printId);
    LedgerIndexRow row;
    ASSERT_TRUE(FindIndexRowByPrintId(b.printId, row));
    EXPECT_EQ(row.channelLayout, "mono");
    EXPECT_EQ(row.operation, "bounce");
    EXPECT_EQ(row.startTC, 0.0f);
    // The fixture gives the project no name, and the row then carries this placeholder.
    EXPECT_EQ(row.projectName, "Untitled");
    const JsonValue record = ParseJson(ReadTextFile(GetPrintsDir() + "/" + row.recordPath));
    EXPECT_EQ(JsonMember(record, "frames").text, "0");
    EXPECT_EQ(JsonMember(JsonMember(record, "session"), "delivery").kind, JsonKind::Null);
}

namespace {

// An exported file as the WAV export lists it, with a fixed identity.
ExportedFile ExportedWav(uint8_t seed, const std::string& path, const std::string& kind, double seconds)
{
    // The same seed gives the same identity, so a test can find a row again by the seed or by the
    // id copied into the file entry.
    const PrintIdentity id = zktest::IdentityFromSeed(seed);
    ExportedFile f;
    f.path = path;
    f.printId = id.printId;
    f.printRef = id.printRef;
    f.printToken = id.printToken;
    f.kind = kind;
    f.channelLayout = "stereo";
    f.channels = 2;
    f.sampleRate = 48000;
    f.durationSec = seconds;
    return f;
}

}  // namespace

TEST_F(LedgerRecording, ExportRecordsWithMessageAndSidecarPlacement)
{
    const fs::path reel = dir / "Deliveries" / "Reel 3";
    fs::create_directories(reel / "Session" / "Audio Files");
    auto entry = [&](uint8_t seed, const std::string& path, const std::string& kind) {
        return ExportedWav(seed, path, kind, 2.5);
    };
    // All three entries point at one existing file, since only their identities and kinds matter
    // here.
    std::vector<ExportedFile> files = {entry(10, outPath, "mixdown"), entry(11, outPath, "stem"),
                                       entry(12, outPath, "clip")};
    // An entry without an id can't be recorded. It is skipped while the others go on, hence 2 of 3
    // in the return value and the message.
    files[1].printId.clear();  // no identity
    appState.writeProvenanceFile = true;
    std::string out = zktest::Captured([&] { EXPECT_EQ(RecordExportPrints(files, "export", reel.string(), ""), 2); });
    EXPECT_NE(out.find("[Ledger] recorded 2 of 3 written file(s)"), std::string::npos) << out;
    // No session name was passed, so the sidecar takes its name from the last folder of the path.
    EXPECT_TRUE(fs::exists(reel / "Reel 3.zkprints.json"));
    LedgerIndexRow row;
    ASSERT_TRUE(FindIndexRowByPrintId(files[0].printId, row));
    EXPECT_EQ(row.operation, "export_mixdown");
    const JsonValue record = ParseJson(ReadTextFile(GetPrintsDir() + "/" + row.recordPath));
    // The entry says 2.5 seconds at 48000 Hz, which gives 120000 frames whatever the file itself
    // holds.
    EXPECT_EQ(JsonMember(record, "frames").text, "120000");

    // With an AAF among the outputs the sidecar goes beside the AAF file.
    exportSummary.aafClips = {{"Door ~ZK00000000", {0, 1}}};
    const std::string aaf = (reel / "Session" / "Session.aaf").string();
    // The AAF is never parsed here, so it only has to exist at its path.
    std::ofstream(aaf) << "not really an AAF";
    files = {entry(13, outPath, "clip"), entry(14, aaf, "aaf")};
    RecordExportPrints(files, "export", reel.string(), "Session");
    // The sidecar follows the AAF into its subfolder and takes its stem as a name, so it doesn't
    // land in the reel folder passed in.
    EXPECT_TRUE(fs::exists(reel / "Session" / "Session.zkprints.json"));
    ASSERT_TRUE(FindIndexRowByPrintId(files[1].printId, row));
    const JsonValue aafRecord = ParseJson(ReadTextFile(GetPrintsDir() + "/" + row.recordPath));
    // The clip list comes from the global export summary and ends up in the record of the AAF.
    EXPECT_EQ(JsonArraySize(JsonMember(aafRecord, "deliveredClips")), 1);
    // The summary is global, so its clips would otherwise carry over to later recordings.
    ResetExportSummary();

    // Confidential delivery: every print recorded in full, no sidecar.
    appState.confidentialDelivery = true;
    files = {entry(15, outPath, "mixdown")};
    // The return value counts recorded prints, so a withheld sidecar doesn't lower it.
    EXPECT_EQ(RecordExportPrints(files, "export", (dir / "Conf").string(), "Conf"), 1);
    EXPECT_FALSE(fs::exists(dir / "Conf" / "Conf.zkprints.json"));
    EXPECT_EQ(RecordExportPrints({}, "export", reel.string(), ""), 0);
}

pid_t Spawn(const std::vector<std::string>& args)
{
    // The pointers refer to the strings in args, which outlive the call, and the list must end
    // with a null pointer. The first argument has to be a path, because posix_spawn does not
    // search PATH. A failed start returns -1, and a started child is for the caller to wait for.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

TEST_F(LedgerRecording, TwoProcessesLeaveEveryRowWhole)
{
    const std::string child = (zktest::ExeDir() / "zk_ledger_record_child").string();
    ASSERT_TRUE(fs::exists(child)) << child;
    // Both children are started before either is waited for, so their appends can overlap.
    const pid_t a = Spawn({child, "50", "first"}), b = Spawn({child, "50", "second"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    // The exit status means something only after a normal exit, so that is tested first.
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);

    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    // Two children with 50 prints each make 100 rows. Fewer would mean that one writer overwrote
    // or tore a row of the other.
    ASSERT_EQ(rows.size(), 100u);
    std::set<std::string> ids;
    int first = 0;
    for (const LedgerIndexRow& r : rows) {
        ids.insert(r.printId);
        EXPECT_EQ(r.printId.size(), 32u);
        // The path can be worked out from the id and the date of the same row, so fields mixed
        // from two rows would show up here.
        EXPECT_EQ(r.recordPath, GetPrintRecordPath(r.printId, r.createdUTC));
        first += r.projectName == "first";
    }
    EXPECT_EQ(ids.size(), 100u);
    // Exactly 50 rows of the first child leave 50 for the second, as all 100 ids differ.
    EXPECT_EQ(first, 50);
    EXPECT_FALSE(fs::exists(GetPrintsDir() + "/index.lock"));
}

// A recorder killed at chosen steps of its last print: between its record and its rows, and while
// it holds the index lock. The next writer takes the lock over at once and appends its rows under
// it, and every record the killed one wrote is found by its print id.
TEST_F(LedgerRecording, ARecorderKilledMidPrintLeavesNoRecordUnfound)
{
    const std::string child = (zktest::ExeDir() / "zk_ledger_record_child").string();
    ASSERT_TRUE(fs::exists(child)) << child;
    for (const std::string step : {"record written", "index locked"}) {
        SCOPED_TRACE(step);
        // Each step starts with an empty ledger, so the four records counted at the end belong to
        // this pass alone.
        fs::remove_all(GetPrintsDir());
        const pid_t pid = Spawn({child, "3", "killed", step});
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // A normal exit would mean that the child never reached the step, and the checks after it
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed at " << step;
        // The lock is left behind only when the child dies while holding it. At the other step it
        // has not been taken yet.
        EXPECT_EQ(fs::exists(GetPrintsDir() + "/index.lock"), step == "index locked");

        const PrintIdentity next = zktest::IdentityFromSeed(41);
        const std::string out = zktest::Captured([&] { EXPECT_EQ(RecordPrint(next, MakeFile()), next.printId); });
        // The busy message would mean that this writer gave up on the lock and appended without
        // it.
        EXPECT_EQ(out.find("index lock busy"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(GetPrintsDir() + "/index.lock"));
        int records = 0;
        for (const auto& entry : fs::recursive_directory_iterator(GetPrintsDir() + "/records")) {
            if (entry.path().extension() != ".json") continue;
            records++;
            LedgerIndexRow row;
            // The file's stem is the print id. At the step "record written" the child's last
            // record has no row yet, and the lookup must find it all the same.
            EXPECT_TRUE(FindIndexRowByPrintId(entry.path().stem().string(), row)) << entry.path();
        }
        // Three records come from the killed child and one from this process.
        EXPECT_EQ(records, 4);
        std::vector<LedgerIndexRow> rows;
        ASSERT_TRUE(ReadLedgerIndex(rows));
        EXPECT_EQ(rows.size(), 4u);
    }
}

// A print recorded on a full disk is not said to be recorded, and what the ledger held stays
// readable, every row whole.
TEST_F(LedgerRecording, AFullDiskRecordsNothingAndKeepsTheLedger)
{
    // The old folder has to go first, as the small disk takes its place at the same path.
    fs::remove_all(GetPrintsDir());
    zktest::SmallDisk disk(GetPrintsDir(), "256k");
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    const PrintIdentity first = zktest::IdentityFromSeed(60);
    // This print is recorded while there is room, to have a row that the full disk could damage.
    ASSERT_EQ(RecordPrint(first, MakeFile()), first.printId);
    disk.LeaveFree(0);
    // The empty id is how a caller learns that nothing was recorded, and it must come back every
    // time, not just at the first failure.
    for (int i = 0; i < 3; i++) EXPECT_EQ(RecordPrint(NewPrintIdentity(), MakeFile()), "");
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].printId, first.printId);
    LedgerIndexRow row;
    EXPECT_TRUE(FindIndexRowByPrintId(first.printId, row));
}

// By hand (ZK_KILL_RUNS=<kills>, ZK_KILL_SEED=<seed>): a recorder appending prints one after
// another, killed at a random moment each time. The next recording and the first lookup leave every
// record written on the index, once, and every row whole.
TEST_F(LedgerRecording, RecordersKilledAtRandomMomentsLeaveEveryRecordIndexed)
{
    const char* runsText = std::getenv("ZK_KILL_RUNS");
    if (!runsText) GTEST_SKIP() << "by hand: ZK_KILL_RUNS=<kills>";
    // A text that isn't a number reads as 0, and the lower bound turns that into one run.
    const int runs = std::max(1, std::atoi(runsText));
    const char* seedText = std::getenv("ZK_KILL_SEED");
    // The fixed default seed repeats the same delays, while another seed tries other moments.
    std::mt19937 random(seedText ? uint32_t(std::atoi(seedText)) : 85u);
    fs::remove_all(GetPrintsDir());
    const PrintFile file = MakeFile();
    const auto started = std::chrono::steady_clock::now();
    // Five prints are timed to get the average length of one, which scales the random delay before
    // each kill to the speed of the machine.
    for (int i = 0; i < 5; i++) ASSERT_FALSE(RecordPrint(NewPrintIdentity(), file).empty());
    const int64_t printMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 5;

    int missing = 0, unreadable = 0, twice = 0, lockLeft = 0, afterKill = 0;
    for (int run = 0; run < runs; run++) {
        // The child inherits the prepared file and the ledger folder. Its loop has no way out, so
        // it never runs on into the rest of the test.
        const pid_t child = fork();
        if (child == 0) {
            for (;;) RecordPrint(NewPrintIdentity(), file);
        }
        // A few prints in, at any point of one.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int64_t>(printMicros, printMicros * 4)(random)));
        // SIGKILL can't be caught, so the child gets no chance to release the lock or finish a
        // write. Waiting for it makes sure that it has ended before the checks begin.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        const PrintIdentity next = NewPrintIdentity();
        if (RecordPrint(next, file) != next.printId) afterKill++;
        // This comes after a complete recording by this process, so a lock still present was
        // neither taken over nor released.
        if (fs::exists(GetPrintsDir() + "/index.lock")) {
            lockLeft++;
            std::printf("  run %d: the index lock is left, %s\n", run,
                        fs::exists(GetPrintsDir() + "/index.lock/holder") ? "its holder named" : "without a holder");
        }
        ReconcileLedgerIndex();  // what the first lookup after a start does
        std::vector<LedgerIndexRow> rows;
        if (!ReadLedgerIndex(rows)) {
            unreadable++;
            continue;
        }
        // Counts the rows of each id, which shows both records without a row and records listed
        // twice.
        std::map<std::string, int> rowsOf;
        for (const LedgerIndexRow& row : rows) {
            rowsOf[row.printId]++;
            if (row.printId.size() != 32 || row.recordPath != GetPrintRecordPath(row.printId, row.createdUTC)) unreadable++;
        }
        for (const auto& [id, n] : rowsOf) twice += n > 1;
        for (const auto& entry : fs::recursive_directory_iterator(GetPrintsDir() + "/records"))
            if (entry.path().extension() == ".json" && !rowsOf.count(entry.path().stem().string())) missing++;
    }
    std::printf("ledger append kills: %d runs (a print takes %lld us), %d records without a row, %d rows unreadable, "
                "%d listed twice, %d index locks left, %d recordings failed after a kill\n",
                runs, (long long)printMicros, missing, unreadable, twice, lockLeft, afterKill);
    // None of the counters can fall below zero, so a sum of zero means that each of them is zero.
    EXPECT_EQ(missing + unreadable + twice + lockLeft + afterKill, 0);
}

// Temporaries of record writes that were killed are removed when records and index are compared.
TEST_F(LedgerRecording, ReconcilingRemovesTemporariesOfKilledRecordWrites)
{
    const PrintIdentity a = zktest::IdentityFromSeed(42);
    ASSERT_EQ(RecordPrint(a, MakeFile()), a.printId);
    LedgerIndexRow row;
    ASSERT_TRUE(FindIndexRowByPrintId(a.printId, row));
    const std::string record = GetPrintsDir() + "/" + row.recordPath;
    // The name is the record's own with a temporary suffix, in the same folder, as a write cut off
    // before its rename would leave it.
    const std::string temp = record + ".tmp3_7";
    WriteFileAtomically(temp, "{\"printId\": ");
    // The file is aged by five minutes, so that it can't pass for the temporary of a write still
    // going on.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(temp, old);
    EXPECT_FALSE(ReconcileLedgerIndex());  // records and index agree
    EXPECT_FALSE(fs::exists(temp));
    // The finished record beside it must stay, as only the leftover may go.
    EXPECT_TRUE(fs::exists(record));
}

// Recording on one thread while another rebuilds the tables: the ledger mutex keeps them apart.
struct LedgerRace : LedgerRecording {};

TEST_F(LedgerRace, RecordingWhileAnotherThreadRebuilds)
{
    // One print is recorded before the thread starts, so the records folder exists and the
    // rebuilds have something to read from the beginning.
    ASSERT_FALSE(RecordPrint(zktest::IdentityFromSeed(20), MakeFile()).empty());
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        while (!done.load()) RebuildLedgerIndex();
    });
    PrintFile file = MakeFile();
    file.outputPath.clear();  // keeps each recording quick
    for (int i = 0; i < 30; i++) EXPECT_FALSE(RecordPrint(NewPrintIdentity(), file).empty());
    done.store(true);
    // The rebuilder is joined before the tables are read, so the checks below see a ledger that
    // nobody is changing.
    rebuilder.join();
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows) || RebuildLedgerIndex() == 31);
    // One print before the race and 30 during it make 31. A lower count would mean a lost record.
    EXPECT_EQ(RebuildLedgerIndex(), 31);
    ASSERT_TRUE(ReadLedgerIndex(rows));
    EXPECT_EQ(rows.size(), 31u);
}

}  // namespace


// Records are written several at a time; the index keeps the files' order, and each PCM hash is
// the file's own: the writer's when it alone wrote the path, else read from what stands there.
using LedgerRecordingRace = LedgerRecording;

TEST_F(LedgerRecordingRace, ExportPrintsIndexedInFileOrderWithEachFilesPcmHash)
{
    const int savedThreads = ExportWriterThreads;
    // Four writers make the records finish in a varying order, so an index in file order has to
    // come from the recording code and not from luck.
    ExportWriterThreads = 4;
    std::vector<ExportedFile> files;
    std::vector<uint64_t> hashes;
    for (int i = 0; i < 12; i++) {
        const std::string path = (dir / ("clip" + std::to_string(i) + ".wav")).string();
        zktest::WavSpec spec;
        spec.channels = 2;
        // The factor i + 3 gives each file its own content, and c * 1000 sets the channels apart.
        // In file 0, frame 10 of channel 1 is 30 + 1000 - 35000, or -33970. A hash assigned to the
        // wrong file would therefore show.
        spec.sample = [i](int c, long k) { return (int)((k * (i + 3) + c * 1000) % 70000) - 35000; };
        zktest::WriteWav(path, spec);
        // The seeds run from 40 to 51, which keeps them clear of the 90 used for the extra entry
        // below.
        files.push_back(ExportedWav(uint8_t(40 + i), path, "clip", 0.1));
        hashes.push_back(HashAudioPcm(path));
        // A hash of 0 would mean that the file could not be read, and comparing such values would
        // prove nothing.
        ASSERT_NE(hashes.back(), 0u);
    }
    files[3].pcmHash = hashes[3];  // as the writer took it
    files[3].pcmHashKnown = true;
    // The number is wrong on purpose. The copy pushed below shares the path, so both entries must
    // ignore it and take the hash from the file.
    files[5].pcmHash = 0x1234;  // a path written twice is read, not taken from a writer
    files[5].pcmHashKnown = true;
    files.push_back(files[5]);
    // Only the id and token are replaced, so the thirteenth entry is a print of its own on the
    // path of the sixth.
    files.back().printId = zktest::IdentityFromSeed(90).printId;
    files.back().printToken = zktest::IdentityFromSeed(90).printToken;
    // Both entries for the shared path expect the same hash, the one read from the file.
    hashes.push_back(hashes[5]);

    EXPECT_EQ(RecordExportPrints(files, "export", dir.string(), "Reel"), (int32_t)files.size());
    // The thread count is global, so it is put back before any of the assertions below can end the
    // test early.
    ExportWriterThreads = savedThreads;
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
        // Row i must belong to file i, which fails if rows are appended in the order the writers
        // finish.
        EXPECT_EQ(rows[i].printId, files[i].printId) << i;
        EXPECT_EQ(rows[i].pcmHash, HexU64(hashes[i])) << i;
        // The hash is checked in the record as well, since an index rebuilt later takes its values
        // from there.
        const JsonValue record = ParseJson(ReadTextFile(GetPrintsDir() + "/" + rows[i].recordPath));
        EXPECT_EQ(JsonMember(JsonMember(record, "audioFingerprint"), "pcmHash").text, HexU64(hashes[i])) << i;
    }
}
