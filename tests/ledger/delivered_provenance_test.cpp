// The print behind a returned clip (file blocks or ledger) and the layers a returned clip carries.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/export_summary.h"
#include "interchange/original_delivery.h"
#include "interchange/delivered_provenance.h"
#include "model/file_registry.h"
#include "ledger/print_recording.h"
#include "ledger/provenance_blocks.h"
#include "model/project.h"
#include "ledger_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

struct DeliveredPrint : zktest::LedgerTest {
    fs::path dir;
    std::vector<Event> events;
    std::vector<Layer> layers;

    void SetUp() override
    {
        zktest::LedgerTest::SetUp();
        dir = zktest::MakeScratchDir("delivered");
        Event e;
        e.time = 3.0f;
        events = {e, e};
        events[1].time = 7.0f;
        layers.resize(3);
        // Real sources: a manifest names its files by content.
        const char* files[] = {"door.wav", "slam.wav", "wind.wav"};
        for (int i = 0; i < 3; ++i) {
            layers[i].filepath = Wav(files[i]);
            layers[i].fileId = GetSoundAnalysis(GetFileRegistry(), layers[i].filepath).id;  // a manifest names files by id
            layers[i].eventIdx = i < 2 ? 0 : 1;
            layers[i].startTime = i < 2 ? 3.0f : 7.0f;
            layers[i].name = "l";
        }
        activeProject.events = events;
        activeProject.layers = layers;
    }
    std::string Wav(const std::string& name, const std::string& ixml = "") const
    {
        const std::string path = (dir / name).string();
        zktest::WavSpec spec;
        spec.ixml = ixml;
        static int v = 0;
        const int variant = ++v;
        spec.sample = [variant](int, long i) { return int(i * 17 + variant * 999); };
        zktest::WriteWav(path, spec);
        return path;
    }
    void Record(const PrintIdentity& id, const std::string& operation, const std::string& output,
                const std::vector<DeliveredAafClip>* clips = nullptr)
    {
        PrintFile f;
        f.operation = operation;
        f.outputPath = output;
        f.outputName = "x";
        f.events = &activeProject.events;
        f.layers = &activeProject.layers;
        f.deliveredClips = clips;
        ASSERT_FALSE(RecordPrint(id, f).empty());
    }
    std::string Manifest(const std::string& printId)
    {
        return zktest::IxmlWith(BuildManifestBlock(events, layers, 0.0f, printId, {0, 1}));
    }
};

TEST_F(DeliveredPrint, KindsFromTheFileAndTheLedger)
{
    const PrintIdentity aaf = zktest::IdentityFromSeed(1), clip = zktest::IdentityFromSeed(2);
    // No media path: the clip name's token finds the ledger print, re-authored.
    Record(aaf, "export_aaf", "/out/Reel 1.aaf");
    DeliveredProvenance p = ReadDeliveredPrint("", "Door " + aaf.printToken + "-t001000");
    EXPECT_EQ(p.kind, 0);
    EXPECT_TRUE(p.reauthored);
    EXPECT_TRUE(p.madeByAafExport);
    EXPECT_EQ(p.outputPath, "/out/Reel 1.aaf");
    EXPECT_EQ(ReadDeliveredPrint("", "").kind, 3);
    EXPECT_EQ(ReadDeliveredPrint("", "Door ~ZK00000000").kind, 3);

    // A recipe block only: kind 1, the ledger is not asked even though it knows the print.
    const std::string recipe = Wav("Door " + aaf.printToken + " r.wav", zktest::IxmlWith(BuildRecipeBlock(events)));
    p = ReadDeliveredPrint(recipe, "Door " + aaf.printToken);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.events.size(), 2u);
    EXPECT_TRUE(p.layers.empty());

    // A manifest and an AAF-export ledger print: the ledger wins, not from the file's blocks.
    const std::string both = Wav("Door " + aaf.printToken + " m.wav", Manifest(aaf.printId));
    p = ReadDeliveredPrint(both, "Door " + aaf.printToken);
    EXPECT_EQ(p.kind, 0);
    EXPECT_FALSE(p.fromFileBlocks);
    EXPECT_FALSE(p.reauthored);
    EXPECT_TRUE(p.madeByAafExport);

    // A manifest and a ledger print of another operation: the manifest.
    Record(clip, "export_clip", (dir / "c.wav").string());
    const std::string other = Wav("Hit " + clip.printToken + ".wav", Manifest("manifest-id"));
    p = ReadDeliveredPrint(other, "Hit " + clip.printToken);
    EXPECT_TRUE(p.fromFileBlocks);
    EXPECT_EQ(p.printKey, "manifest-id");
    EXPECT_EQ(p.layers.size(), 3u);

    // No blocks, found in the ledger by the clip name, the file name without a token: re-authored.
    const std::string bare = Wav("renamed by the mixer.wav");
    p = ReadDeliveredPrint(bare, "Hit " + clip.printToken);
    EXPECT_EQ(p.kind, 0);
    EXPECT_TRUE(p.reauthored);
    // Nothing anywhere.
    EXPECT_EQ(ReadDeliveredPrint(Wav("plain.wav"), "plain").kind, 2);
}

TEST_F(DeliveredPrint, ClipKeysAndEntries)
{
    ImportedClip a, b;
    a.mediaPath = b.mediaPath = "/m/x.wav";
    a.clipName = "one";
    b.clipName = "two";
    EXPECT_NE(MakeDeliveryClipKey(a), MakeDeliveryClipKey(b));
    EXPECT_EQ(MakeDeliveryClipKey(a), std::string("/m/x.wav\0one", 12));
    std::map<std::string, DeliveredProvenance> map;
    map[MakeDeliveryClipKey(a)].printKey = "p";
    ASSERT_NE(FindDeliveryClip(map, a), nullptr);
    EXPECT_EQ(FindDeliveryClip(map, b), nullptr);

    OriginalClipIndex index;
    index["S\n.L"].clipName = "left";
    index["S\n"].clipName = "plain";
    EXPECT_EQ(FindDeliveryEntry(index, "S", ".L")->clipName, "left");
    EXPECT_EQ(FindDeliveryEntry(index, "S", ".R")->clipName, "plain");
    EXPECT_EQ(FindDeliveryEntry(index, "", ".L"), nullptr);
    EXPECT_EQ(FindDeliveryEntry(index, "T", ""), nullptr);
}

TEST_F(DeliveredPrint, LayersOfAReturnedClipByNameCombinedFileSourceNamesAndTime)
{
    AafImportSession session;
    std::map<std::string, DeliveredProvenance> provenance;
    std::map<int32_t, ClipMatch> matches;
    ReconformPlan plan;
    OriginalDeliveryLookup original;
    original.returned = &session;
    original.plan = &plan;
    DeliveredLayerLookup lookup{&session, &provenance, &matches, &original};

    DeliveredProvenance p;
    p.kind = 0;
    p.printKey = "k";
    p.events = events;
    p.layers = layers;
    p.layers[1].deconOffset = 0.0015f;
    p.deliveredClips["Listed ~ZK1A2B3C4D"] = {0, 2};
    auto addClip = [&](const std::string& name, const std::string& media = "") {
        ImportedClip c;
        c.clipName = name;
        c.mediaPath = media;
        session.clips.push_back(c);
        provenance[MakeDeliveryClipKey(c)] = p;
        return (int32_t)session.clips.size() - 1;
    };
    // Listed by its stem: as listed, even with several layers.
    auto r = FindDeliveredLayersForClip(lookup, addClip("Listed ~ZK1A2B3C4D.L.wav"));
    EXPECT_EQ(r.first, (std::vector<int32_t>{0, 2}));
    EXPECT_FALSE(r.second);

    // Combined: the delivered file's own manifest names two layers.
    const std::string combinedFile = Wav("combined.wav", zktest::IxmlWith(BuildManifestBlock(events, layers, 0.0f, "k", {0})));
    r = FindDeliveredLayersForClip(lookup, addClip("FX_door +3 ~ZK1A2B3C4D", combinedFile));
    EXPECT_EQ(r.first, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(r.second);

    // By source name: one is exact; with a time, the layer must start there (within 1.5 ms).
    r = FindDeliveredLayersForClip(lookup, addClip("FX_wind ~ZK1A2B3C4D"));
    EXPECT_EQ(r.first, (std::vector<int32_t>{2}));
    EXPECT_FALSE(r.second);
    const int32_t slam = addClip("FX_slam ~ZK1A2B3C4D");
    matches[slam].rate = 48000;
    matches[slam].printStartSamples = 144000;  // 3.0 s: slam starts at 3.0 + 0.0015
    r = FindDeliveredLayersForClip(lookup, slam);
    EXPECT_EQ(r.first, (std::vector<int32_t>{1}));
    matches[slam].printStartSamples = 144149;  // 3.0031 s: slam 0.0016 s away, door further
    r = FindDeliveredLayersForClip(lookup, slam);
    EXPECT_TRUE(r.first.empty());
    EXPECT_TRUE(r.second);

    // By time alone: both layers of the first event start at 3.0 (one within 1.5 ms): approximate.
    const int32_t timed = addClip("Unnamed ~ZK1A2B3C4D");
    matches[timed].rate = 48000;
    matches[timed].printStartSamples = 144000;
    r = FindDeliveredLayersForClip(lookup, timed);
    EXPECT_EQ(r.first, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(r.second);
}

}  // namespace
