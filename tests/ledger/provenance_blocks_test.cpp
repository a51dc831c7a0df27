// The manifest and recipe blocks: built, embedded in real WAV files, read back, and decoded by
// python3 the way an outside tool would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sndfile.h>
#include <zlib.h>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "ledger/event_provenance.h"
#include "library/ixml_chunk.h"
#include "ledger/provenance_blocks.h"
#include "ledger/print_record.h"
#include "ledger/provenance_switches.h"
#include "model/file_registry.h"
#include "base/json_reader.h"
#include "model/project.h"
#include "ledger_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Layers carry project indices (7, 9 and 4) while `events` holds positions 0 and 1, so the tests
// pass {7, 9} to say which project event stands at which position. Events and layers share one
// real source file, known to the registry by its id.
struct ProvenanceBlocks : zktest::LedgerTest {
    fs::path dir;
    std::vector<Event> events;
    std::vector<Layer> layers;
    std::string sourcePath, sourceId;

    void SetUp() override
    {
        zktest::LedgerTest::SetUp();
        dir = zktest::MakeScratchDir("blocks");
        // Counts up across the tests of one process, so the source has 1001 frames in the first
        // test, 1002 in the next, and its content differs each time.
        static int run = 0;
        zktest::WavSpec src;
        src.frames = 1000 + ++run;
        sourcePath = (dir / "whoosh.wav").string();
        zktest::WriteWav(sourcePath, src);
        sourceId = GetSoundAnalysis(GetFileRegistry(), sourcePath).id;
        Event a;
        a.time = 12.0f;
        a.hasPinnedFile = 1;
        CopyUtf8ToFixed(a.pinnedFile, sourcePath);
        a.pinnedFileId = sourceId;
        Event b;
        b.time = 13.0f;
        b.userShapeIdx = 3;  // names no user shape of the project
        events = {a, b};
        Layer l0;
        l0.eventIdx = 7;  // project index of event a
        l0.filepath = sourcePath;
        l0.fileId = sourceId;
        l0.startTime = 12.0f;
        Layer l1 = l0;
        l1.eventIdx = 9;  // project index of event b
        l1.startTime = 13.25f;
        Layer other = l0;
        other.eventIdx = 4;  // an event not in this file
        // The unrelated layer comes first, so a selection that merely took the leading layers
        // would fail.
        layers = {other, l0, l1};
    }
};

TEST_F(ProvenanceBlocks, LayerSelectionAndRebase)
{
    // The list maps a project index to its position: 7 stands at 0 and 9 at 1. Layers are copied
    // with eventIdx rewritten to that position, and the layer of event 4 is dropped.
    std::vector<Layer> sel = SelectLayersForEvents(layers, {7, 9});
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].eventIdx, 0);
    EXPECT_EQ(sel[1].eventIdx, 1);
    sel = SelectLayersForEvents(layers, {7, 9, 7});  // listed twice: the later position
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].eventIdx, 2);
    // An empty list means no filter: all three layers come back with their project indices
    // untouched.
    sel = SelectLayersForEvents(layers, {});
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[0].eventIdx, 4);
    // 12 and 13 less 12 give 0 and 1. These floats are exact, so plain equality is enough.
    const std::vector<Event> rebased = RebaseEventTimes(events, 12.0f);
    EXPECT_EQ(rebased[0].time, 0.0f);
    EXPECT_EQ(rebased[1].time, 1.0f);

    // Removal takes the indent before the tag and the line ending after it, so no blank line is
    // left. Without a closing tag the end of the block is unknown and the text stays as it was.
    EXPECT_EQ(RemoveRecipeBlock("  <ZELKORA_RECIPE>abc</ZELKORA_RECIPE>\r\n</BWFXML>"), "</BWFXML>");
    EXPECT_EQ(RemoveRecipeBlock("  <ZELKORA_RECIPE>abc\n</BWFXML>"), "  <ZELKORA_RECIPE>abc\n</BWFXML>");

    // A global switch that empties both builders. Only EXPECTs stand before it is turned on again,
    // so a failed check does not leave the test with it off.
    embedProvenanceBlocks = false;
    EXPECT_EQ(BuildManifestBlock(events, layers, 12.0f, "x", {7, 9}), "");
    EXPECT_EQ(BuildRecipeBlock(events), "");
    embedProvenanceBlocks = true;
    EXPECT_EQ(BuildManifestBlock(events, {}, 12.0f, "x", {7, 9}), "");  // no layers: recipe only
    EXPECT_NE(BuildRecipeBlock(events), "");
}

TEST_F(ProvenanceBlocks, ThroughARealWavAndPython)
{
    const std::string printId = zktest::IdentityFromSeed(1).printId;
    const std::string manifest = BuildManifestBlock(events, layers, 12.0f, printId, {7, 9});
    const std::string recipe = BuildRecipeBlock(events);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    ASSERT_EQ(manifest.rfind("<ZELKORA_MANIFEST enc=\"deflate\">", 0), 0u);
    const std::string path = (dir / "Delivered.wav").string();
    zktest::WavSpec spec;
    // Both blocks go into one iXML chunk, the recipe first, so each reader has to find its own tag
    // rather than take the first one.
    spec.ixml = zktest::IxmlWith("  " + recipe + "\n  " + manifest);
    zktest::WriteWav(path, spec);

    DeliveredManifest m;
    ASSERT_TRUE(ReadDeliveredManifest(path, m));
    EXPECT_EQ(m.version, 1);
    EXPECT_EQ(m.printId, printId);
    EXPECT_EQ(m.t0, 12.0f);
    ASSERT_EQ(m.events.size(), 2u);
    EXPECT_EQ(m.events[1].time, 1.0f);
    EXPECT_EQ(m.events[1].userShapeIdx, 3);  // kept as written, though this project has no user shape 3
    EXPECT_EQ(m.events[0].pinnedFileId, sourceId);
    // The fileRefs entry holds just the name whoosh.wav, as the script's output below shows, so
    // the directory cannot come from the manifest.
    EXPECT_EQ(std::string(m.events[0].pinnedFile), sourcePath);  // resolved back to the full path
    ASSERT_EQ(m.layers.size(), 2u);
    // Layer times are not rebased: this one keeps its project time of 13.25, while its event was
    // stored as 13 - 12 = 1. Code that places both again has to treat them differently.
    EXPECT_EQ(m.layers[1].startTime, 13.25f);
    EXPECT_EQ(m.layers[1].eventIdx, 1);
    EXPECT_EQ(m.layers[0].filepath, sourcePath);

    Event clip;
    ASSERT_TRUE(ReadFileProvenance(clip, path));  // the recipe's events
    EXPECT_EQ(clip.bounceSource.size(), 2u);
    // The recipe keeps the project times, unlike the manifest, where the same event is at 0.
    EXPECT_EQ(clip.bounceSource[0].time, 12.0f);
    EXPECT_FALSE(ReadFileProvenance(clip, path));  // already has sources: unchanged

    // GTEST_SKIP returns from the test, so it stands after the checks that need no Python.
    if (!zktest::HavePython()) GTEST_SKIP() << "python3 is not installed";
    const std::string ixmlPath = (dir / "ixml.txt").string();
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before python3 opens it. The script below is written the same way.
    std::ofstream(ixmlPath) << spec.ixml;
    const std::string script = (dir / "decode.py").string();
    // The pairs hook keeps each JSON object as a list of key and value pairs, so the script can
    // print the keys in the order they were written; dict() is applied where a lookup by name is
    // needed.
    std::ofstream(script) << R"(
import base64, zlib, json, re, sys
text = open(sys.argv[1], encoding='utf-8').read()
m = re.search(r'<ZELKORA_MANIFEST enc="deflate">(.*?)</ZELKORA_MANIFEST>', text, re.S)
doc = json.loads(zlib.decompress(base64.b64decode(m.group(1))), object_pairs_hook=lambda p: p)
d = dict(doc)
print(','.join(k for k, _ in doc))
print(d['printId'], d['t0'], [dict(e)['time'] for e in d['events']], len(d['results']),
      any(k == 'uid' for r in d['results'] for k, _ in r), [dict(f)['path'] for f in d['fileRefs']])
r = re.search(r'<ZELKORA_RECIPE>(.*?)</ZELKORA_RECIPE>', text, re.S)
rdoc = json.loads(base64.b64decode(r.group(1)), object_pairs_hook=lambda p: p)
print(','.join(k for k, _ in rdoc))
)";
    const std::string out = zktest::RunCommand("python3 '" + script + "' '" + ixmlPath + "'");
    std::istringstream lines(out);
    std::string keys, info, recipeKeys;
    std::getline(lines, keys);
    std::getline(lines, info);
    std::getline(lines, recipeKeys);
    EXPECT_EQ(keys, "zk_manifest_version,app,app_version,printId,t0,events,results,fileRefs") << out;
    // In order: the print id, t0, the rebased event times, two results, no "uid" key in any of
    // them, and one file reference although an event and two layers use that file. Python prints
    // 12 and not 12.0, so whole numbers are written without a decimal point.
    EXPECT_EQ(info, printId + " 12 [0, 1] 2 False ['whoosh.wav']") << out;
    EXPECT_EQ(recipeKeys, "zk_recipe_version,app,app_version,events,fileRefs") << out;
}

TEST_F(ProvenanceBlocks, RecipeBudgetEdge)
{
    // Events whose recipe JSON is exactly 675,000 bytes give exactly 900,000 base64 characters.
    std::vector<Event> many(1, events[1]);
    while (BuildRecipeJson(many).size() + 250 * many.size() < 675000) many.push_back(events[1]);
    // The loop above stops once the gap is at most 250 bytes for each event, so the keywords can
    // fill it. Each 'k' is plain ASCII and adds exactly one byte to the JSON.
    size_t missing = 675000 - BuildRecipeJson(many).size();
    for (Event& e : many) {
        // Events take 250 characters each until the gap is used up; those after that get an empty
        // string. The field needs room for 250, one more added by strcat below, and the
        // terminator.
        const size_t n = std::min<size_t>(missing, 250);
        std::memset(e.keywords, 'k', n);
        e.keywords[n] = '\0';
        missing -= n;
    }
    ASSERT_EQ(BuildRecipeJson(many).size(), 675000u);
    const std::string block = BuildRecipeBlock(many);
    // Base64 turns 3 bytes into 4 characters: 675,000 / 3 * 4 = 900,000. The limit applies to the
    // payload alone, as the tags come on top of it here.
    EXPECT_EQ(block.size(), 900000u + std::strlen("<ZELKORA_RECIPE></ZELKORA_RECIPE>"));

    // One byte more: the next possible payload (900,004 characters) is refused.
    std::strcat(many.back().keywords, "k");
    // 675,001 bytes need 225,001 groups of three, the last one padded, which makes 900,004
    // characters. The refusal gives an empty block and a log line, not a shortened payload.
    const std::string out = zktest::Captured([&] { EXPECT_EQ(BuildRecipeBlock(many), ""); });
    EXPECT_NE(out.find("[Recipe] blob too large to embed (900004 b64 bytes"), std::string::npos) << out;
}

TEST_F(ProvenanceBlocks, IxmlChunkCapEdge)
{
    const std::string recipe = BuildRecipeBlock(events);
    for (const size_t size : {size_t(1048576), size_t(1048577)}) {
        std::string ixml = zktest::IxmlWith("  " + recipe);
        // Pads with blanks between two elements, where they do not disturb the XML. The text must
        // be shorter than `size` beforehand, since the subtraction is unsigned.
        ixml.insert(ixml.find("<IXML_VERSION>"), size - ixml.size(), ' ');
        ASSERT_EQ(ixml.size(), size);
        const std::string path = (dir / ("chunk" + std::to_string(size) + ".wav")).string();
        zktest::WriteRawWavWithIxml(path, ixml);
        // libsndfile wants the format field to be zero when a file is opened for reading, hence
        // the braces.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::string text;
        const std::string out = zktest::Captured([&] { text = ReadIxmlChunk(file); });
        sf_close(file);
        // A chunk exactly at the cap is read whole and its recipe is usable. One byte more gives
        // no text at all, so no caller sees a chunk cut off in the middle.
        if (size == 1048576) {
            EXPECT_EQ(text.size(), size);
            Event clip;
            EXPECT_TRUE(ReadFileProvenance(clip, path));
        }
        else {
            EXPECT_EQ(text, "");
            EXPECT_NE(out.find("[iXML] chunk is 1048577 bytes, over the 1048576-byte read cap"), std::string::npos);
        }
    }
}

// compressBound gives the worst-case size for the buffer; compress2 then overwrites `size` with
// the real one, and only that many bytes are encoded. The check is an EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::string Deflated(const std::string& text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9), Z_OK);
    return Base64Encode(packed.data(), size);
}

TEST_F(ProvenanceBlocks, DamagedAndHostilePayloads)
{
    std::string out;
    // A payload that inflates past 32 MiB is refused at the cap, one of exactly 32 MiB is read.
    const std::string bomb = Deflated(std::string(kManifestInflateCap + 1, ' '));
    // `out` serves twice: first as the output of InflateManifest inside the lambda, then it is
    // replaced by the captured log.
    out = zktest::Captured([&] { EXPECT_FALSE(InflateManifest(bomb, "deflate", out)); });
    EXPECT_NE(out.find("[Manifest] payload inflates past 32 MB - refused"), std::string::npos) << out;
    std::string inflated;
    EXPECT_TRUE(InflateManifest(Deflated(std::string(kManifestInflateCap, ' ')), "deflate", inflated));
    EXPECT_EQ(inflated.size(), kManifestInflateCap);

    DeliveredManifest m;
    // No index list is given, so all three layers stay in, which is why the count below is 3 and
    // not 2.
    const std::string json = BuildManifestJson(events, layers, 0.0f, "");
    const std::string raw = Base64Encode(json.data(), json.size());
    out = zktest::Captured([&] {
        // The payload itself is good, as the next read shows, so the refusal comes from the enc
        // value alone.
        EXPECT_FALSE(ReadManifestBlock("<ZELKORA_MANIFEST enc=\"lz4\">" + raw + "</ZELKORA_MANIFEST>", m));
    });
    EXPECT_NE(out.find("[Manifest] unknown payload codec \"lz4\" - cannot read"), std::string::npos);
    // No enc attribute reads as raw; blanks around the payload are ignored.
    EXPECT_TRUE(ReadManifestBlock("<ZELKORA_MANIFEST>\n  " + raw + " \n</ZELKORA_MANIFEST>", m));
    EXPECT_EQ(m.layers.size(), 3u);
    EXPECT_FALSE(ReadManifestBlock("<ZELKORA_MANIFEST enc=\"raw\">" + raw, m));  // no closing tag
    // The payload is valid base64, but of plain JSON. It begins with '{' (0x7B), whose low four
    // bits are 11, where a zlib stream must have 8.
    out = zktest::Captured([&] {
        EXPECT_FALSE(ReadManifestBlock("<ZELKORA_MANIFEST enc=\"deflate\">" + raw + "</ZELKORA_MANIFEST>", m));
    });
    EXPECT_NE(out.find("[Manifest] inflate failed - payload unreadable"), std::string::npos);
    std::vector<Event> list;
    // The base64 and the JSON both decode; only the type of "events" is wrong.
    const std::string notArray = "{\"events\": 5}";
    EXPECT_FALSE(ReadRecipeBlock("<ZELKORA_RECIPE>" + Base64Encode(notArray.data(), notArray.size()) +
                                     "</ZELKORA_RECIPE>",
                                 list));
}

TEST_F(ProvenanceBlocks, PcmHashIgnoresTheContainer)
{
    const std::string wav = (dir / "take.wav").string();
    zktest::WavSpec spec;
    spec.channels = 2;
    spec.frames = 48000;
    spec.originatorRef = "ZK000G40R40M30E209185GR38E1W";
    zktest::WriteWav(wav, spec);
    const std::string rf64 = (dir / "take.rf64").string();
    // Starts as a failure, so the test is skipped unless the command is known to have succeeded.
    int status = -1;
    zktest::RunCommand("sndfile-convert '" + wav + "' '" + rf64 + "' >/dev/null 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "sndfile-convert is not installed";
    // 0 is the answer for a file that cannot be read, as the last check shows, so a real hash has
    // to differ from it before the two files are compared.
    const uint64_t h = HashAudioPcm(wav);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(HashAudioPcm(rf64), h);
    const std::string changed = (dir / "changed.wav").string();
    // Channel 1 of frame 30000 gets 77, where the formula would give 1,111,000 - 4,000,000 =
    // -2,889,000.
    spec.sample = [](int c, long i) { return c == 1 && i == 30000 ? 77 : int((i * 37 + c * 1000) % 8000000) - 4000000; };
    zktest::WriteWav(changed, spec);
    EXPECT_NE(HashAudioPcm(changed), h);
    EXPECT_EQ(HashAudioPcm((dir / "missing.wav").string()), 0u);
}

}  // namespace

// The PCM hash folds runs of silence in a few steps: on seeded sample lists (runs of zeros of every
// length, at the ends and between loud samples, and samples with zero bytes inside) it gives what
// folding every byte gives.
TEST(PcmHash, SilenceFoldsAsEveryByteDoes)
{
    // With a fixed seed this generator gives the same sequence on every run, so a failing round
    // can be repeated.
    std::mt19937 random(70);
    for (int round = 0; round < 300; ++round) {
        std::vector<int> samples;
        // There may be 0 pieces. The list is then empty and the hash must come back as the seed
        // itself.
        const int pieces = static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            // Pieces 0, 3, 6 and 9 may run to 4999 samples, the others to 39. Neighbouring silent
            // pieces join into one longer run.
            const int length = static_cast<int>(random() % (p % 3 == 0 ? 5000 : 40));
            const bool silent = random() % 2 == 0;
            for (int i = 0; i < length; ++i)
                samples.push_back(silent ? 0 : static_cast<int>(random() % 3 == 0 ? (random() & 0xFF00) : random()));
        }
        // The reference is FNV-1a over the four bytes of each sample, lowest first: 0xFF00 folds
        // 0x00, 0xFF, 0x00, 0x00. A zero byte leaves the XOR without effect but still multiplies,
        // so a run of silence cannot simply be skipped.
        uint64_t expected = kFingerprintSeed;
        for (int v : samples)
            for (int b = 0; b < 4; ++b) expected = (expected ^ ((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
        EXPECT_EQ(FoldPcmSamples(kFingerprintSeed, samples.data(), samples.size()), expected) << "round " << round;
    }
}
