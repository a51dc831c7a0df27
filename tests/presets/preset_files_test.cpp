// Recipe and chain records and files: conversions from events, the fixed text layout (golden
// bytes, write-read-write), and the reading rules for shapes, clamps, legacy keys, bed weights,
// curve padding and pinned-file companions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/event.h"
#include "presets/chain_file.h"
#include "presets/event_preset.h"
#include "presets/recipe_file.h"
#include "presets_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The checked-in text; with ZK_UPDATE_GOLDEN=<folder> the text written now is stored there instead.
std::string Golden(const char* name, const std::string& now)
{
    // The temporary stream closes at the end of this statement. The read below still takes the
    // copy beside the executable, so an update run passes only if the text is unchanged or the
    // folder given is that very one.
    if (const char* folder = std::getenv("ZK_UPDATE_GOLDEN")) std::ofstream(fs::path(folder) / name, std::ios::binary) << now;
    return zktest::ReadText(zktest::ExeDir() / "TestData" / "presets" / name);
}

// A Bed that also serves as the second event of the golden chain, so changing a value here changes
// both golden files. The quotes and slash in the name exercise the escaping.
EventPreset SampleRecipe()
{
    EventPreset p;
    CopyUtf8ToFixed(p.name, "Door \"Slam\" / Heavy");
    CopyUtf8ToFixed(p.keywords, "door +wood -metal");
    p.shape = 6;
    p.duration = 3.5f;
    p.syncOffset = 0.25f;
    p.weightAny = 1;
    p.pitchVariation = 0.4f;
    p.fillLayers = 3;
    p.fmtOverride = 1;
    CopyUtf8ToFixed(p.libFilter, "Foley");
    p.pinnedFiles = {"/lib/a/DOORWood_Slam.wav", "/lib/b/room tone.wav"};
    // Ids run parallel to pinnedFiles; the empty string keeps the place of a file without an id.
    p.pinnedFileIds = {"00000000000000aa", ""};
    p.bedLayerLoop = {1, 0};
    p.bedLayerWeight = {0.25f, -1.0f};
    // Two opposite ramps, so swapped curves would show: point 51 has weight 0.2 and intensity 0.8.
    for (int i = 0; i < 256; i++) {
        p.weight[i] = float(i) / 255.0f;
        p.intensity[i] = 1.0f - float(i) / 255.0f;
    }
    return p;
}

// The Clip half of the golden chain. clipWeight is left untouched here, and the round trip expects
// -1 for it.
ChainEvent SampleClipEvent()
{
    ChainEvent c;
    c.body.shape = 5;
    CopyUtf8ToFixed(c.body.pinnedFile, "/lib/c/impact.wav");
    c.body.pinnedFileId = "00000000000000cc";
    c.body.clipSourceOffset = 0.5f;
    c.body.clipSourceDuration = 1.25f;
    c.body.clipPitchRate = 1.5f;
    c.body.clipReverse = 1;
    c.body.gain = 0.5f;
    c.relTime = 0.25f;
    c.syncOffset = 0.1f;
    c.hero = 1;
    return c;
}

}  // namespace

TEST(PresetRecords, ConversionsFromEvents)
{
    Event clip;
    clip.shape = ShapeType_Clip;
    clip.time = 12.0f;
    clip.gain = 0.3f;
    clip.syncOffset = 0.4f;
    clip.hero = 1;
    clip.clipWeight = 0.7f;
    clip.clipSourceOffset = 2.0f;
    CopyUtf8ToFixed(clip.pinnedFile, "/x/a.wav");
    clip.pinnedFileId = "id1";

    const EventPreset recipe = RecipeFromEvent(clip);
    EXPECT_EQ(recipe.gain, 1.0f);  // never the event's gain
    EXPECT_STREQ(recipe.pinnedFile, "/x/a.wav");
    EXPECT_EQ(recipe.clipWeight, 0.7f);
    EXPECT_EQ(recipe.syncOffset, 0.4f);
    EXPECT_EQ(recipe.name[0], 0);

    clip.pinnedFile[0] = 0;  // a Clip without a file carries no region
    // The clip still holds its 2.0 offset and "id1", so the zero and the empty id show that the
    // conversion drops both along with the path.
    const EventPreset empty = RecipeFromEvent(clip);
    EXPECT_EQ(empty.clipSourceOffset, 0.0f);
    EXPECT_TRUE(empty.pinnedFileId.empty());

    Event spot;
    spot.time = 10.5f;
    spot.syncOffset = 0.2f;
    spot.gain = 0.6f;
    spot.weightAny = 1;
    CopyUtf8ToFixed(spot.pinnedFile, "/x/b.wav");
    spot.clipWeight = 0.9f;
    // relTime is the event's time less the second argument: 10.5 - 10.0 = 0.5. The sync offset
    // moves to the chain event and is zero in the body, while weightAny is set in both.
    const ChainEvent c = ChainEventFromGroupEvent(spot, 10.0f);
    EXPECT_FLOAT_EQ(c.relTime, 0.5f);
    EXPECT_EQ(c.syncOffset, 0.2f);
    EXPECT_EQ(c.body.syncOffset, 0.0f);
    EXPECT_EQ(c.body.gain, 0.6f);
    EXPECT_STREQ(c.body.pinnedFile, "/x/b.wav");  // taken whatever the shape
    // The event's 0.9 does not travel into the chain, whereas RecipeFromEvent above kept the
    // Clip's 0.7.
    EXPECT_EQ(c.body.clipWeight, -1.0f);
    EXPECT_EQ(c.weightAny, 1);
    EXPECT_EQ(c.body.weightAny, 1);

    EventPreset ids;
    // Empty ids are left out but duplicates stay, and the single pinnedFileId comes first when it
    // is set.
    ids.pinnedFileIds = {"", "z", "z"};
    EXPECT_EQ(PresetFileIds(ids), (std::vector<std::string>{"z", "z"}));
    ids.pinnedFileId = "a";
    EXPECT_EQ(PresetFileIds(ids), (std::vector<std::string>{"a", "z", "z"}));
}

TEST(PresetFiles, GoldenTextsRoundTrip)
{
    const std::string recipe = WriteRecipeJson(SampleRecipe());
    EXPECT_EQ(recipe, Golden("recipe.zkrecipe", recipe));
    // Comparing the records would fail, since files are written without folders: "/lib/b/room
    // tone.wav" comes back as "room tone.wav". A second write must still give the same bytes.
    EXPECT_EQ(WriteRecipeJson(ReadRecipeJson(recipe, "/r/x.zkrecipe")), recipe);

    ChainEvent bed;
    bed.body = SampleRecipe();
    // ChainEventFromGroupEvent also leaves the body's sync offset at zero; in a chain the offset
    // sits on the ChainEvent.
    bed.body.name[0] = 0;
    bed.body.syncOffset = 0.0f;
    bed.relTime = 1.5f;
    const std::vector<ChainEvent> events = {SampleClipEvent(), bed};
    const std::string chain = WriteChainJson("Rain", events);
    EXPECT_EQ(chain, Golden("chain.zkchain", chain));
    const ChainPreset back = ReadChainJson(chain, "/c/x.zkchain");
    EXPECT_EQ(WriteChainJson(std::string(FixedText(back.name)), back.events), chain);
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[0].body.clipWeight, -1.0f);
    EXPECT_EQ(back.events[0].hero, 1);
    EXPECT_EQ(back.events[1].body.pinnedFiles.size(), 2u);

    for (const char* name : {"recipe.zkrecipe", "chain.zkchain", "bus_templates.json"}) {
        const fs::path file = zktest::ExeDir() / "TestData" / "presets" / name;
        // An independent parser confirms that the checked-in texts are valid JSON, which comparing
        // our writer with our reader cannot show. It needs python3 on the path; "ok" is printed
        // only if the parse succeeds.
        EXPECT_EQ(presetstest::RunShell("python3 -m json.tool '" + file.string() + "' > /dev/null && echo ok"), "ok\n") << name;
    }
    // An empty list still breaks the line between its brackets, and the text ends at the closing
    // brace without a newline.
    EXPECT_EQ(WriteChainJson("Empty", {}).substr(WriteChainJson("Empty", {}).find("\"events\"")), "\"events\": [\n  ]\n}");
}

TEST(PresetFiles, RecipeReadingRules)
{
    struct Case {
        const char* json;
        int shape;
        int fill;
        int fmt;
        float duration, sync;
    };
    // Shapes 4 and 7 read as 0, but a shape of the wrong kind gets the default 1. fillLayers is
    // held to 0..24 and fmtOverride to -1..1, so 30 becomes 24 and -7 becomes -1. Without a
    // syncOffset key the offset is half the duration, 3 giving 1.5. The "stereo" key stands in for
    // fmtOverride, and text that is not JSON gives all defaults.
    const Case cases[] = {
        {R"({"shape": 4})", 0, 0, -1, 2.0f, 1.0f},
        {R"({"shape": 7, "fillLayers": 30})", 0, 24, -1, 2.0f, 1.0f},
        {R"({"shape": "x", "fillLayers": -2, "fmtOverride": 5})", 1, 0, 1, 2.0f, 1.0f},
        {R"({"fmtOverride": -7, "duration": 3})", 1, 0, -1, 3.0f, 1.5f},
        {R"({"stereo": true, "duration": 3, "syncOffset": 0.2})", 1, 0, 1, 3.0f, 0.2f},
        {R"(not json)", 1, 0, -1, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const EventPreset p = ReadRecipeJson(c.json, "/r/a.zkrecipe");
        EXPECT_EQ(p.shape, c.shape) << c.json;
        EXPECT_EQ(p.fillLayers, c.fill) << c.json;
        EXPECT_EQ(p.fmtOverride, c.fmt) << c.json;
        EXPECT_EQ(p.duration, c.duration) << c.json;
        EXPECT_EQ(p.syncOffset, c.sync) << c.json;
        EXPECT_EQ(p.path, "/r/a.zkrecipe");
    }

    const EventPreset bed = ReadRecipeJson(
        R"({"shape": 6, "pinnedFiles": ["a.wav", "b.wav", "c.wav", "d.wav"], "bedLayerWeight": [0.5, 0.25, -3, 2],
            "weight": [0.2, 0.4], "pitchVariation": 1.7, "pinnedFile": "x.wav"})",
        "");
    // A leading 0.5 reads as -1, yet a leading 0.1 is kept in SkippedPinnedFileTakesItsCompanions,
    // so the position alone is not the reason. Of the rest, 0.25 stands, -3 becomes -1 and 2 is
    // capped at 1.
    EXPECT_EQ(bed.bedLayerWeight, (std::vector<float>{-1.0f, 0.25f, -1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(bed.weight[0], 0.2f);
    EXPECT_FLOAT_EQ(bed.weight[1], 0.4f);
    // A curve shorter than 256 points is filled up with its last value.
    EXPECT_FLOAT_EQ(bed.weight[255], 0.4f);
    EXPECT_FLOAT_EQ(bed.intensity[100], 0.5f);  // missing curve
    EXPECT_EQ(bed.pitchVariation, 1.0f);
    EXPECT_EQ(bed.pinnedFile[0], 0);  // Clip keys only for Clips
    EXPECT_EQ(bed.alloyMorph, 0.35f);

    // The older "place" keys count only where the "clip" key is absent: the offset 1.5 is taken,
    // but clipFadeIn 0.1 wins over placeFadeIn 0.9. An empty weight list has no last value to
    // repeat, so it reads as a flat 0.5 like a missing curve.
    const EventPreset legacyClip = ReadRecipeJson(R"({"shape": 5, "placeSourceOffset": 1.5, "clipFadeIn": 0.1, "placeFadeIn": 0.9,
                                                      "weight": []})", "");
    EXPECT_EQ(legacyClip.clipSourceOffset, 1.5f);
    EXPECT_EQ(legacyClip.clipFadeIn, 0.1f);
    EXPECT_FLOAT_EQ(legacyClip.weight[7], 0.5f);

    // Values that do not survive a save as they are: 0.001 and 1.0005 come back as 0 and 1, a
    // negative clipWeight becomes -1, and infinity, which JSON cannot express, becomes 0.
    EventPreset small;
    small.pitchVariation = 0.001f;
    small.shape = 5;
    CopyUtf8ToFixed(small.pinnedFile, "/a/b.wav");
    small.clipPitchRate = 1.0005f;
    small.clipWeight = -0.5f;
    small.duration = INFINITY;
    const EventPreset back = ReadRecipeJson(WriteRecipeJson(small), "");
    EXPECT_EQ(back.pitchVariation, 0.0f);
    EXPECT_EQ(back.clipPitchRate, 1.0f);
    EXPECT_EQ(back.clipWeight, -1.0f);
    EXPECT_EQ(back.duration, 0.0f);
    EXPECT_STREQ(back.pinnedFile, "b.wav");  // file name only
}

TEST(PresetFiles, VersionsWarnOnNewer)
{
    struct Case {
        const char* json;
        int version;
        bool warns;
    };
    // "formatVersion" decides whenever it is present, even as 0, which is why the "version": 5
    // beside it gives no warning. "version" counts only on its own.
    for (const Case& c : {Case{R"({"formatVersion": 2})", 2, true}, Case{R"({"formatVersion": 0, "version": 5})", 0, false},
                          Case{R"({"version": 3})", 3, true}, Case{R"({})", 0, false}}) {
        testing::internal::CaptureStderr();
        // No case expects -9, so a match shows that the reader sets the output even when the text
        // holds no version key.
        int32_t version = -9;
        ReadRecipeJson(c.json, "/r/new.zkrecipe", nullptr, &version);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(version, c.version) << c.json;
        EXPECT_EQ(!err.empty(), c.warns) << c.json;
        if (c.warns)
            EXPECT_EQ(err, "Recipe '/r/new.zkrecipe' was saved by a newer version (format " + std::to_string(c.version) +
                               ", this build supports 1). Loading what we can.\n");
    }
    testing::internal::CaptureStderr();
    // The second element is a number, not an object. It still becomes an event with default
    // values, so the events after such an element would keep their positions.
    const ChainPreset chain = ReadChainJson(R"({"formatVersion": 3, "events": [{"duration": 4}, 7]})", "/c/n.zkchain");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Chain '/c/n.zkchain' was saved by a newer version (format 3, this build supports 1). Loading what we can.\n");
    ASSERT_EQ(chain.events.size(), 2u);
    EXPECT_EQ(chain.events[0].syncOffset, 0.0f);  // no half-duration default in chains
    EXPECT_EQ(chain.events[1].body.shape, 1);
    EXPECT_FLOAT_EQ(chain.events[1].body.weight[3], 0.5f);
    EXPECT_TRUE(ReadChainJson(R"({"events": 4})", "").events.empty());
}

TEST(PresetFiles, ChainStoresPinnedFilesOnlyForBeds)
{
    // The spot's shape 0 makes the writer leave its file out; only the shape 6 event's files reach
    // the text, cut down to their names.
    ChainEvent spot;
    spot.body.shape = 0;
    spot.body.pinnedFiles = {"/a/x.wav"};
    ChainEvent bed;
    bed.body.shape = 6;
    bed.body.pinnedFiles = {"/a/y.wav", "/a/z.wav"};
    const std::string text = WriteChainJson("G", {spot, bed});
    EXPECT_EQ(text.find("x.wav"), std::string::npos);
    EXPECT_NE(text.find("\"pinnedFileIds\": [\n      ]"), std::string::npos);  // empty companions written
    const ChainPreset back = ReadChainJson(text, "");
    EXPECT_TRUE(back.events[0].body.pinnedFiles.empty());
    EXPECT_EQ(back.events[1].body.pinnedFiles, (std::vector<std::string>{"y.wav", "z.wav"}));
}

// A pinned file named in Latin-1 keeps its bytes through any number of saves and loads, so it
// still matches its name on disk.
TEST(PresetFiles, FileNamesThatAreNotUtf8KeepTheirBytes)
{
    EventPreset clip;
    clip.shape = 5;
    CopyUtf8ToFixed(clip.pinnedFile, "/sfx/Caf\xE9.wav");
    ChainEvent bed;
    bed.body.shape = 6;
    // The literal is split after \xA0 because a hex escape takes every hex digit that follows, and
    // "bed" consists of nothing else. The lone bytes E9, A0 and FC are not valid UTF-8 here.
    bed.body.pinnedFiles = {"/sfx/Caf\xE9 \xA0" "bed.wav", "/sfx/gr\xFCn.wav"};
    std::string recipeText = WriteRecipeJson(clip), chainText = WriteChainJson("G", {bed});
    // Each round reads what the previous one wrote, so a byte changed by either the writer or the
    // reader would show up in a later round.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const EventPreset recipe = ReadRecipeJson(recipeText, "");
        EXPECT_STREQ(recipe.pinnedFile, "Caf\xE9.wav");
        const ChainPreset chain = ReadChainJson(chainText, "");
        ASSERT_EQ(chain.events.size(), 1u);
        EXPECT_EQ(chain.events[0].body.pinnedFiles, (std::vector<std::string>{"Caf\xE9 \xA0" "bed.wav", "gr\xFCn.wav"}));
        if (round > 0) {  // the first save read back adds the empty id companions
            EXPECT_EQ(WriteRecipeJson(recipe), recipeText);
            EXPECT_EQ(WriteChainJson("G", chain.events), chainText);
        }
        recipeText = WriteRecipeJson(recipe);
        chainText = WriteChainJson("G", chain.events);
    }
}

// A skipped "pinnedFiles" element takes its id, fingerprint, size, loop and weight with it.
TEST(PresetFiles, SkippedPinnedFileTakesItsCompanions)
{
    // Elements 1 and 2, an empty text and a number, are skipped. Every companion list must lose
    // the same two places, or "d.wav" would get the id, loop and weight of another file.
    const EventPreset p = ReadRecipeJson(
        R"({"shape": 6, "pinnedFiles": ["a.wav", "", 5, "d.wav"],
            "pinnedFileIds": ["ida", "idb", "idc", "idd"],
            "pinnedFileHashes": ["1", "2", "3", "4"], "pinnedFileSizes": ["10", "20", "30", "40"],
            "bedLayerLoop": [0, 1, 1, 0], "bedLayerWeight": [0.1, 0.2, 0.3, 0.4]})",
        "");
    EXPECT_EQ(p.pinnedFiles, (std::vector<std::string>{"a.wav", "d.wav"}));
    EXPECT_EQ(p.pinnedFileIds, (std::vector<std::string>{"ida", "idd"}));
    EXPECT_EQ(p.bedLayerLoop, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(p.bedLayerWeight, (std::vector<float>{0.1f, 0.4f}));
    FileRef ref;
    // Reading also enters the files in the global registry. Fingerprint 4 and size 40 come from
    // place 3 of their lists; had the companions not moved together, "d.wav" would carry 2 and 20
    // from place 1.
    ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), "idd", ref));
    EXPECT_EQ(ref.fingerprint, 4u);
    EXPECT_EQ(ref.size, 40u);
    EXPECT_EQ(ref.location, "d.wav");
}
