// Events and layers as JSON objects: key order, reading rules, path modes, and the bounds that
// keep every number read from a file finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/event.h"
#include "model/event_json.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "model/layer.h"
#include "model/layer_json.h"
#include "support/test_env.h"

namespace {

// The object is opened here and no JsonEndObject follows WriteEventJson, whereas WriteLayer ends
// its object after WriteLayerJson. Keep that difference in mind when changing either helper.
std::string WriteEvent(const Event& e, EventPathMode mode = EventPathMode::FullPath, const PathRemapTable* table = nullptr)
{
    JsonWriter w;
    JsonBeginObject(w);
    WriteEventJson(w, e, mode, table);
    return w.out;
}

std::string WriteLayer(const Layer& l, EventPathMode mode = EventPathMode::FullPath, bool withUid = false)
{
    JsonWriter w;
    JsonBeginObject(w);
    WriteLayerJson(w, l, mode, nullptr, withUid);
    JsonEndObject(w);
    return w.out;
}

// Returns the top-level keys in the order the parser holds them, so comparing the result with a
// list checks both the order and that no extra key was written.
std::vector<std::string> KeysOf(const std::string& text)
{
    const JsonValue root = ParseJson(text);
    std::vector<std::string> keys;
    for (const auto& m : root.members) keys.push_back(m.first.str());
    return keys;
}

// Starts from a default Event, so a key that is absent or refused shows up as the default value. A
// null folder means stored paths are not joined to a project folder, and userShapes is the count
// that a userShapeIdx must stay below.
Event ReadEvent(const std::string& json, int32_t userShapes = kAnyUserShapeCount, bool legacy = false,
                const std::string* folder = nullptr)
{
    Event e;
    ReadEventJson(e, ParseJson(json), folder, legacy, userShapes);
    return e;
}

Layer ReadLayer(const std::string& json, const std::string* folder = nullptr)
{
    Layer l;
    ReadLayerJson(l, ParseJson(json), folder);
    return l;
}

// Puts a step in the middle of the curve, so a round trip that loses the position of the values
// does not compare equal when a and b differ.
void FillCurve(float (&curve)[256], float a, float b)
{
    for (int i = 0; i < 256; i++) curve[i] = i < 128 ? a : b;
}

// Binary mode keeps the bytes the same on each platform. The stream is a temporary that closes at
// the end of its statement, so the content is on disk before the path is returned.
std::string MakeSoundFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

//-----------------------------------------------------------------------------
// Events
//-----------------------------------------------------------------------------

TEST(EventJson, DefaultSpotWritesOnlyTheAlwaysKeysInOrder)
{
    Event e;
    e.duration = 1.5f;
    e.spread = 0.0f;
    // Flags such as "locked" and "hero" are written even when zero, while "muted", the pin, pan,
    // scene and clip keys are missing because nothing set them. A new key that is written
    // unconditionally has to be added here at its exact place.
    const std::vector<std::string> expected = {"time",     "duration",      "spread",       "weightCenter", "intensityScale",
                                               "weightOffset", "syncOffset", "shape",       "intensityMode", "userShapeIdx",
                                               "locked",   "hero",          "fmtOverride",  "gain",         "alloy",
                                               "alloyMorph", "groupOverride", "keywords",   "weight",       "intensity"};
    const std::string text = WriteEvent(e);
    EXPECT_EQ(KeysOf(text), expected);
    EXPECT_NE(text.find("\"keywords\": \"\""), std::string::npos);
}

// Every field survives a write and a read, except what the format leaves out on purpose.
TEST(EventJson, RoundTripKeepsEveryWrittenField)
{
    Event e;
    e.time = 12.5f;
    e.duration = 3.25f;
    e.spread = 0.4f;
    e.weightCenter = 0.75f;
    e.intensityScale = 1.5f;
    e.weightOffset = -0.125f;
    e.syncOffset = 0.5f;
    // The clip fields below are written for a Clip but not for other shapes, so this shape is
    // needed for them to survive the round trip.
    e.shape = ShapeType_Clip;
    e.intensityMode = 2;
    e.userShapeIdx = 1;
    e.locked = 1;
    e.muted = 1;
    e.hero = 1;
    e.weightAny = 1;
    e.fmtOverride = 0;
    e.gain = 0.5f;
    e.alloy = 1;
    e.alloyMorph = 0.25f;
    e.pitchVariation = 0.3f;
    e.scaleTuneOverride = 2;
    e.fillLayers = 4;
    e.reverbSend = 0.6f;
    e.groupOverride = 7;
    // Without this flag the pan position set below is not kept, as the next test shows with panX.
    e.panManual = 1;
    e.panX = -0.5f;
    e.panY = 0.25f;
    e.panZ = 0.75f;
    // A crossfade is kept for a linked event. With no link set, the 12 below would come back as 1.
    e.sceneLink = 2;
    e.sceneCrossfade = 12;
    e.sceneFill = 1;
    CopyUtf8ToFixed(e.keywords, "door slam, wood");
    e.hasPinnedFile = 1;
    CopyUtf8ToFixed(e.pinnedFile, "/sfx/door.wav");
    e.pinnedFileId = "id-door";
    e.exactLayers = 1;
    e.pinnedFiles = {"/sfx/door.wav", "/sfx/door2.wav"};
    e.pinnedFileIds = {"id-door", "id-door2"};
    // Both bed lists run parallel to pinnedFiles, so they need two entries here. The 0.25 matters
    // as well, because a stored 0.5 is read back as -1.
    e.bedLayerLoop = {1, 0};
    e.bedLayerWeight = {0.25f, -1.0f};
    e.clipSourceOffset = 0.5f;
    e.clipSourceDuration = 2.0f;
    e.clipFadeIn = 0.125f;
    e.clipFadeOut = -1.0f;
    e.clipPitchRate = 1.5f;
    e.clipReverse = 1;
    e.clipWeight = 0.75f;
    CopyUtf8ToFixed(e.folder, "Doors");
    CopyUtf8ToFixed(e.libFilter, "Foley,Ambience");
    CopyUtf8ToFixed(e.presetName, "Heavy door");
    FillCurve(e.weight, 0.25f, 0.75f);
    FillCurve(e.intensity, 1.0f, 0.5f);
    // The reader ignores a "traceGain" array unless this flag comes with it.
    e.hasTraceGain = 1;
    FillCurve(e.traceGain, 0.125f, 0.375f);
    Event source;
    source.time = 1.0f;
    FillCurve(source.weight, 0.5f, 0.5f);
    FillCurve(source.intensity, 0.5f, 0.5f);
    // The same source is stored twice, which shows that the field is handled as a list of whole
    // events with curves of their own.
    e.bounceSource = {source, source};

    const Event back = ReadEvent(WriteEvent(e));
    EXPECT_TRUE(back == e) << WriteEvent(back);
}

TEST(EventJson, FieldsLeftOutComeBackAtTheirDefaults)
{
    // Each value here is one the writer drops, because it is too close to the default, negative,
    // or without the flag or shape it depends on. The reader then finds no key and leaves the
    // default, which is not zero for each field: panY returns as 1 and sceneCrossfade as 1.
    Event e;
    e.pitchVariation = 0.001f;
    e.panZ = 0.00005f;
    e.reverbSend = -0.5f;
    e.panX = 0.5f;  // not placed by hand
    e.sceneCrossfade = 9;  // not linked
    e.clipSourceOffset = 3.0f;  // not a Clip
    e.shape = ShapeType_Scatter;
    const Event back = ReadEvent(WriteEvent(e));
    EXPECT_EQ(back.pitchVariation, 0.0f);
    EXPECT_EQ(back.panZ, 0.0f);
    EXPECT_EQ(back.reverbSend, -1.0f);
    EXPECT_EQ(back.panX, 0.0f);
    EXPECT_EQ(back.panY, 1.0f);
    EXPECT_EQ(back.sceneCrossfade, 1);
    EXPECT_EQ(back.clipSourceOffset, 0.0f);
    EXPECT_EQ(back.shape, ShapeType_Spot);

    Event clip;
    clip.shape = ShapeType_Clip;
    // A rate this close to 1 is not worth a key and returns as exactly 1. The negative weight
    // below returns as -1, not as the -0.5 that was set.
    clip.clipPitchRate = 1.0005f;
    clip.clipWeight = -0.5f;
    const Event clipBack = ReadEvent(WriteEvent(clip));
    EXPECT_EQ(clipBack.clipPitchRate, 1.0f);
    EXPECT_EQ(clipBack.clipWeight, -1.0f);
}

TEST(EventJson, ReadingRules)
{
    // One row is a JSON text, the two reader settings and a check. The check is a std::function so
    // that each row can test different fields of the event.
    struct Case {
        const char* json;
        int32_t userShapes;
        bool legacy;
        std::function<void(const Event&)> check;
    };
    const int32_t any = kAnyUserShapeCount;
    // Kinds are strict: "sceneFill" takes the number 1 but not true. An index must be below the
    // shape count, so 3 falls back to -1 with three user shapes and is kept with four.
    const Case cases[] = {
        {R"({"stereo": true})", any, false, [](const Event& e) { EXPECT_EQ(e.fmtOverride, 1); }},
        {R"({"stereo": true, "fmtOverride": 5})", any, false, [](const Event& e) { EXPECT_EQ(e.fmtOverride, 1); }},
        {R"({"fmtOverride": -7})", any, false, [](const Event& e) { EXPECT_EQ(e.fmtOverride, -1); }},
        {R"({})", any, false, [](const Event& e) { EXPECT_EQ(e.fmtOverride, -1); }},
        {R"({"sceneFill": true})", any, false, [](const Event& e) { EXPECT_EQ(e.sceneFill, 0); }},
        {R"({"sceneFill": 1})", any, false, [](const Event& e) { EXPECT_EQ(e.sceneFill, 1); }},
        {R"({"userShapeIdx": 3})", 3, false, [](const Event& e) { EXPECT_EQ(e.userShapeIdx, -1); }},
        {R"({"userShapeIdx": 3})", 4, false, [](const Event& e) { EXPECT_EQ(e.userShapeIdx, 3); }},
        {R"({"shape": 2})", any, true,
         [](const Event& e) {
             // Shape numbers depend on the legacy flag: 2 is a Bloom with it and a Contour without
             // it. The legacy reading also turns alloy on when the file has no "alloy" key.
             EXPECT_EQ(e.shape, ShapeType_Bloom);
             EXPECT_EQ(e.alloy, 1);
         }},
        {R"({"shape": 2, "alloy": false})", any, true,
         [](const Event& e) {
             // An "alloy" key in the file wins over the value implied by the legacy shape number.
             EXPECT_EQ(e.shape, ShapeType_Bloom);
             EXPECT_EQ(e.alloy, 0);
         }},
        {R"({"shape": 2})", any, false, [](const Event& e) { EXPECT_EQ(e.shape, ShapeType_Contour); }},
        {R"({"shape": 4})", any, false, [](const Event& e) { EXPECT_EQ(e.shape, ShapeType_Spot); }},
        {R"({"shape": 7})", any, false, [](const Event& e) { EXPECT_EQ(e.shape, ShapeType_Spot); }},
        {R"({"shape": -1})", any, false, [](const Event& e) { EXPECT_EQ(e.shape, ShapeType_Spot); }},
        {R"({"shape": "6"})", any, false, [](const Event& e) { EXPECT_EQ(e.shape, ShapeType_Spot); }},
        // A Fill or a Bed draws its intensity by hand whatever the file says.
        {R"({"shape": 3, "intensityMode": 0})", any, false, [](const Event& e) { EXPECT_EQ(e.intensityMode, 2); }},
        {R"({"shape": 6, "intensityMode": 1})", any, false, [](const Event& e) { EXPECT_EQ(e.intensityMode, 2); }},
        {R"({"shape": 0, "intensityMode": 1})", any, false, [](const Event& e) { EXPECT_EQ(e.intensityMode, 1); }},
        {R"({"traceGain": [0.2]})", any, false, [](const Event& e) { EXPECT_EQ(e.traceGain[0], 0.0f); }},
        {R"({"hasTraceGain": true, "traceGain": [0.2]})", any, false,
         [](const Event& e) { EXPECT_FLOAT_EQ(e.traceGain[255], 0.2f); }},
        {R"({"placeSourceOffset": 1.5, "placeFadeIn": 0.25, "clipFadeOut": "x", "placeFadeOut": 0.5})", any, false,
         [](const Event& e) {
             // The "place" keys are second names for the "clip" keys, and the choice is made field
             // by field. "clipFadeOut" is present but is no number, so "placeFadeOut" supplies the
             // 0.5.
             EXPECT_EQ(e.clipSourceOffset, 1.5f);
             EXPECT_EQ(e.clipFadeIn, 0.25f);
             EXPECT_EQ(e.clipFadeOut, 0.5f);
             EXPECT_EQ(e.clipSourceDuration, 0.0f);
         }},
        {R"({"gain": 3, "intensityMode": 9, "fillLayers": 40, "sceneCrossfade": -4, "panY": -2})", any, false,
         [](const Event& e) {
             // Numbers outside a range go to the nearest bound and not to the default:
             // sceneCrossfade -4 becomes 0, although a missing key would give 1.
             EXPECT_EQ(e.gain, 1.0f);
             EXPECT_EQ(e.intensityMode, 2);
             EXPECT_EQ(e.fillLayers, 24);
             EXPECT_EQ(e.sceneCrossfade, 0);
             EXPECT_EQ(e.panY, -1.0f);
         }},
        {R"({"keywords": 12, "time": "5", "locked": 1})", any, false,
         [](const Event& e) {
             // Values of the wrong kind are not converted. The text "5" gives no time and the
             // number 1 does not set locked, which wants a JSON boolean.
             EXPECT_STREQ(e.keywords, "");
             EXPECT_EQ(e.time, 0.0f);
             EXPECT_EQ(e.locked, 0);
         }},
        {"[1, 2]", any, false,
         [](const Event& e) {
             // A root that is not an object leaves the event at its defaults, including the flat
             // 0.5 curve.
             EXPECT_EQ(e.duration, 1.0f);
             EXPECT_EQ(e.weight[0], 0.5f);
             EXPECT_EQ(e.userShapeIdx, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(ReadEvent(c.json, c.userShapes, c.legacy));
    }
}

// Numbers a file may hold that no later step can size a buffer from.
TEST(EventJson, NonFiniteAndAbsurdNumbersReadAsDefaultsOrBounds)
{
    // "-nan" ends what the reader takes of a text, so it stands last.
    const Event e = ReadEvent(R"({"time": 1e400, "duration": -1e400, "gain": 1e400, "syncOffset": -1e300,
        "reverbSend": 1e400, "alloyMorph": 1e39, "clipSourceDuration": 1e12, "clipFadeIn": -1e400,
        "clipFadeOut": 99999999, "clipPitchRate": 0, "weight": [1e400, 1e400, 0.25], "intensity": [0.1, -1e400],
        "spread": -nan})");
    // 1e400 overflows to infinity and is treated as if it were missing, while a finite number that
    // is too large is clamped. So time falls back to 0, but syncOffset -1e300 becomes
    // -kMaxProjectSeconds.
    EXPECT_EQ(e.time, 0.0f);
    EXPECT_EQ(e.duration, 1.0f);
    EXPECT_EQ(e.spread, 0.3f);
    EXPECT_EQ(e.gain, 1.0f);
    EXPECT_EQ(e.syncOffset, -kMaxProjectSeconds);
    EXPECT_EQ(e.reverbSend, -1.0f);
    // 1e39 is finite as a double but too large for a float, so clamping to 1 has to come before
    // the value is narrowed.
    EXPECT_EQ(e.alloyMorph, 1.0f);
    EXPECT_EQ(e.clipSourceDuration, kMaxProjectSeconds);
    EXPECT_EQ(e.clipFadeIn, -1.0f);
    EXPECT_EQ(e.clipFadeOut, kMaxProjectSeconds);
    // A stored rate of 0 must not come through as 0. The test leaves the exact lower bound open.
    EXPECT_GT(e.clipPitchRate, 0.0f);
    // An infinite entry is replaced by 0.5 at its own place, and the finite 0.25 after it keeps
    // its index.
    EXPECT_EQ(e.weight[0], 0.5f);
    EXPECT_EQ(e.weight[1], 0.5f);
    EXPECT_EQ(e.weight[2], 0.25f);
    EXPECT_EQ(e.intensity[1], 0.5f);
    // ASSERT stops at the first bad sample, where EXPECT could report up to 256 failures.
    for (int i = 0; i < 256; i++) ASSERT_TRUE(std::isfinite(e.weight[i]) && std::isfinite(e.intensity[i]));
}

TEST(EventJson, BedListsFollowThePinnedFiles)
{
    const Event five = ReadEvent(R"({"shape": 6,
        "pinnedFiles": ["/a.wav", "/b.wav", "/c.wav", "/d.wav", "/e.wav"],
        "pinnedFileIds": ["1", "2", "3", "4", "5", "6", "7"],
        "bedLayerLoop": [1, 0, 2.5, "x", 0.5],
        "bedLayerWeight": [0.5, 0.7, 2, -3, "x"]})");
    ASSERT_EQ(five.bedLayerWeight.size(), 5u);
    // A weight of exactly 0.5 reads as -1, and so do the negative -3 and the text "x". 0.7 is kept
    // and 2 is clamped to 1. The position plays no part, since 0.25 in first place survives the
    // round trip above.
    EXPECT_EQ(five.bedLayerWeight, (std::vector<float>{-1.0f, 0.7f, 1.0f, -1.0f, -1.0f}));
    // The flags come from numbers: 2.5 counts as set, while 0.5 and the text "x" count as clear.
    EXPECT_EQ(five.bedLayerLoop, (std::vector<uint8_t>{1, 0, 1, 0, 0}));
    // Seven ids were given for five files, and the two without a file are cut off so that both
    // lists share their indices.
    EXPECT_EQ(five.pinnedFileIds, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(five.hasPinnedFile, 1);

    const Event two = ReadEvent(R"({"pinnedFiles": ["/a.wav", 7, "/b.wav"], "bedLayerWeight": [0.5, 0.7, 2]})");
    // The number 7 is dropped from the list and "/b.wav" moves up to index 1. The weights are not
    // shifted with it, so "/b.wav" gets the second weight, 0.7, and the third is cut off.
    EXPECT_EQ(two.pinnedFiles, (std::vector<std::string>{"/a.wav", "/b.wav"}));
    EXPECT_EQ(two.bedLayerWeight, (std::vector<float>{-1.0f, 0.7f}));
}

TEST(EventJson, MissingPinnedIdsComeFromTheFilesContent)
{
    const auto dir = zktest::MakeScratchDir("pins");
    const std::string real = MakeSoundFile(dir / "real.wav", "RIFF pinned sound bytes");
    // The id list is shorter than the file list and its one entry is empty, so both ids have to be
    // filled in or left empty by the reader. The missing file has no content to take an id from
    // and keeps an empty one.
    const std::string json = R"({"pinnedFiles": [")" + real + R"(", "/missing/gone.wav"], "pinnedFileIds": [""]})";
    const Event e = ReadEvent(json);
    ASSERT_EQ(e.pinnedFileIds.size(), 2u);
    EXPECT_FALSE(e.pinnedFileIds[0].empty());
    EXPECT_TRUE(e.pinnedFileIds[1].empty());
    EXPECT_EQ(ReadEvent(json).pinnedFileIds[0], e.pinnedFileIds[0]);  // stable for the content
}

TEST(EventJson, SinglePinnedFileJoinsTheListUnlessClip)
{
    // The single pin is copied into the list while its own fields stay filled. A Clip, tested
    // next, keeps its one file out of the list.
    const Event spot = ReadEvent(R"({"shape": 0, "pinnedFile": "/sfx/hit.wav", "pinnedFileId": "id-hit"})");
    EXPECT_EQ(spot.pinnedFiles, (std::vector<std::string>{"/sfx/hit.wav"}));
    EXPECT_STREQ(spot.pinnedFile, "/sfx/hit.wav");
    EXPECT_EQ(spot.pinnedFileId, "id-hit");
    const Event clip = ReadEvent(R"({"shape": 5, "pinnedFile": "/sfx/hit.wav"})");
    EXPECT_TRUE(clip.pinnedFiles.empty());
    EXPECT_EQ(clip.hasPinnedFile, 1);
    // An empty path counts as no pin, and the id that came with it is dropped too.
    const Event empty = ReadEvent(R"({"pinnedFile": "", "pinnedFileId": "x"})");
    EXPECT_EQ(empty.hasPinnedFile, 0);
    EXPECT_TRUE(empty.pinnedFileId.empty());
}

TEST(EventJson, PathModes)
{
    Event e;
    e.hasPinnedFile = 1;
    CopyUtf8ToFixed(e.pinnedFile, "D:\\Sounds\\Rain\\rain_01.wav");
    e.pinnedFiles = {"a/b\\c.wav", "plain.wav", "/sfx/x.wav"};
    // Both kinds of slash end a folder name, whatever platform the test runs on, so "a/b\c.wav" is
    // cut down to "c.wav".
    const Event named = ReadEvent(WriteEvent(e, EventPathMode::FileName));
    EXPECT_STREQ(named.pinnedFile, "rain_01.wav");
    EXPECT_EQ(named.pinnedFiles, (std::vector<std::string>{"c.wav", "plain.wav", "x.wav"}));

    // The table is looked up by the full stored path. A path without an entry, such as
    // "plain.wav", is written as it is.
    PathRemapTable table{{"/sfx/x.wav", "Audio/x.wav"}};
    const Event remapped = ReadEvent(WriteEvent(e, EventPathMode::Project, &table));
    EXPECT_EQ(remapped.pinnedFiles[2], "Audio/x.wav");
    EXPECT_EQ(remapped.pinnedFiles[1], "plain.wav");

    // Reading in project mode: relative paths (also written on Windows) land in the folder.
    const std::string folder = zktest::MakeScratchDir("Work").string();
    const Event read = ReadEvent(R"({"pinnedFiles": ["Audio/rain.wav", "Audio\\wind.wav", "/abs/x.wav", ""],
                                    "pinnedFile": "C:\\old\\hit.wav"})",
                                 kAnyUserShapeCount, false, &folder);
    // Four texts go in and three paths come out, because the empty one is dropped. The path that
    // starts with a slash is not joined to the folder.
    EXPECT_EQ(read.pinnedFiles, (std::vector<std::string>{folder + "/Audio/rain.wav", folder + "/Audio/wind.wav", "/abs/x.wav"}));
    // A drive letter marks the path as absolute on each platform, so it gets forward slashes but
    // no folder in front.
    EXPECT_STREQ(read.pinnedFile, "C:/old/hit.wav");
    // Plain mode keeps the texts as stored.
    EXPECT_EQ(ReadEvent(R"({"pinnedFiles": ["Audio/rain.wav"]})").pinnedFiles[0], "Audio/rain.wav");
}

TEST(EventJson, BounceSourcesNestInTheSameMode)
{
    Event inner;
    inner.hasPinnedFile = 1;
    CopyUtf8ToFixed(inner.pinnedFile, "/deep/inner.wav");
    Event middle;
    middle.bounceSource = {inner};
    Event outer;
    outer.shape = ShapeType_Clip;
    // The sources are two levels deep, and the middle event is not a Clip, so nesting does not
    // depend on that shape. The path mode has to be passed down through each level for the
    // innermost pin to lose its folder.
    outer.bounceSource = {middle, middle};
    const Event back = ReadEvent(WriteEvent(outer, EventPathMode::FileName));
    ASSERT_EQ(back.bounceSource.size(), 2u);
    ASSERT_EQ(back.bounceSource[1].bounceSource.size(), 1u);
    EXPECT_STREQ(back.bounceSource[1].bounceSource[0].pinnedFile, "inner.wav");
}

//-----------------------------------------------------------------------------
// Layers
//-----------------------------------------------------------------------------

TEST(LayerJson, RoundTripOfFillAndAlloyLayers)
{
    Layer fill;
    fill.name = "rain loop";
    fill.filepath = "/sfx/rain.wav";
    fill.fileId = "id-rain";
    fill.sourceOffset = 0.5f;
    fill.sourceDuration = 8.0f;
    fill.startTime = 20.0f;
    fill.duration = 16.0f;
    fill.weight = 0.5f;
    fill.eventIdx = 3;
    fill.track = 4;
    fill.group = 1;
    fill.groupTrack = 2;
    // Mode 1 is needed for fillChunks to be kept. A layer read with mode 0 comes back with none.
    fill.procMode = 1;
    fill.fadeIn = 0.5f;
    fill.fadeOut = 1.0f;
    fill.audioSyncOffset = -0.25f;
    fill.xfadeOut = 1;
    fill.packRow = 3;
    fill.fmt = 2;
    fill.srcFmt = 1;
    fill.muted = 1;
    fill.foldPin = 2;
    fill.foldTarget = 5;
    fill.fillLoop = 1;
    fill.layerGain = 0.75f;
    fill.userVolume = 1.5f;
    fill.normGain = 2.0f;
    fill.pitchShift = -3.0f;
    fill.pitchVarShift = 0.5f;
    fill.deconOffset = 0.125f;
    fill.srcW = 0.25f;
    fill.support = 1;
    fill.hasIntGain = 1;
    for (int i = 0; i < 256; i++) fill.intGain[i] = float(i % 5) * 0.25f;
    fill.hasFillGain = 1;
    // This has to stay within the reader's upper bound of 2.8, or the comparison would fail on a
    // clamped value.
    for (int i = 0; i < 128; i++) fill.fillGain[i] = 2.5f;
    fill.hasDeconGain = 1;
    for (int i = 0; i < 32; i++) fill.deconGain[i] = 0.5f;
    fill.hasEqGains = 1;
    fill.eqGains[2] = 0.25f;
    // In each chunk the third number is no larger than the second, because the reader cuts it down
    // to that length.
    fill.fillChunks = {{0, 48000, 100}, {48000, 96000, 0}};

    Layer back = ReadLayer(WriteLayer(fill));
    // The text was written without a uid, so the one from the original is copied over before the
    // two layers are compared.
    back.uid = fill.uid;
    EXPECT_TRUE(back == fill) << WriteLayer(back);

    Layer alloy;
    // The alloy values below belong to this mode. In mode 0 the reader puts alloyMorph back to 1
    // and alloyAlgo back to 2.
    alloy.procMode = 3;
    alloy.alloyMorph = 0.5f;
    alloy.alloyAlgo = 1;
    alloy.alloyMid = {"/sfx/mid.wav", "id-mid", 0.25f, 1.5f, "mid"};
    alloy.alloyHigh = {"/sfx/high.wav", "id-high", 0.0f, 2.0f, "high"};
    alloy.alloyEnv = {"", "", 0.0f, 0.0f, ""};
    Layer alloyBack = ReadLayer(WriteLayer(alloy));
    alloyBack.uid = alloy.uid;
    EXPECT_TRUE(alloyBack == alloy) << WriteLayer(alloyBack);

    // With withUid set the uid comes first, which fixes the start of the key order.
    const std::vector<std::string> keys = KeysOf(WriteLayer(alloy, EventPathMode::FullPath, true));
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[0], "uid");
    EXPECT_EQ(keys[1], "name");
    EXPECT_EQ(keys[2], "filepath");
    EXPECT_EQ(keys[3], "sourceOffset");  // no "fileId" when empty
}

TEST(LayerJson, ReadingRules)
{
    // One row pairs a JSON text with a check of the layer read from it. No folder is passed, so
    // paths would stay as stored.
    struct Case {
        const char* json;
        std::function<void(const Layer&)> check;
    };
    // Two ways of refusing a number appear here. "fmt" 9 and "packRow" 5000 are clamped to 3 and
    // 1023, while "srcFmt" 4 is reset to -1.
    const Case cases[] = {
        {R"({"stereo": true})", [](const Layer& l) { EXPECT_EQ(l.fmt, 1); }},
        {R"({"fmt": -1, "stereo": false})", [](const Layer& l) { EXPECT_EQ(l.fmt, 0); }},
        {R"({"fmt": 9})", [](const Layer& l) { EXPECT_EQ(l.fmt, 3); }},
        {R"({"srcFmt": 4})", [](const Layer& l) { EXPECT_EQ(l.srcFmt, -1); }},
        {R"({"packRow": 5000})", [](const Layer& l) { EXPECT_EQ(l.packRow, 1023); }},
        {R"({"packRow": -7})", [](const Layer& l) { EXPECT_EQ(l.packRow, -1); }},
        {R"({})",
         [](const Layer& l) {
             EXPECT_EQ(l.packRow, -1);
             EXPECT_EQ(l.track, 0);
             EXPECT_EQ(l.fadeIn, 0.01f);
             EXPECT_EQ(l.alloyAlgo, 2);
         }},
        {R"({"userVolume": 3, "normGain": 0, "procMode": -2, "pitchShift": -nan})",
         [](const Layer& l) {
             // The clamp keeps normGain above zero, at 0.001. "-nan" gives pitchShift its lower
             // bound of -24, unlike the event's spread, which returns to its default.
             EXPECT_EQ(l.userVolume, 2.0f);
             EXPECT_EQ(l.normGain, 0.001f);
             EXPECT_EQ(l.pitchShift, -24.0f);
             EXPECT_EQ(l.procMode, 0);
         }},
        {R"({"intGain": [0, 1]})",
         [](const Layer& l) {
             // A short gain array is stretched by linear interpolation over the 256 samples: with
             // [0, 1], sample 51 is 51 / 255 = 0.2. Event curves differ, as they repeat their last
             // value.
             EXPECT_EQ(l.hasIntGain, 1);
             for (int i = 0; i < 256; i += 51) EXPECT_NEAR(l.intGain[i], i / 255.0f, 1e-6f);
             EXPECT_EQ(l.intGain[255], 1.0f);
         }},
        {R"({"intGain": [0.4]})", [](const Layer& l) { EXPECT_FLOAT_EQ(l.intGain[200], 0.4f); }},
        {R"({"intGain": [0.2, "s"]})",
         [](const Layer& l) {
             // A text among the gains counts as 1, so this ramp runs from 0.2 up to 1.
             EXPECT_FLOAT_EQ(l.intGain[0], 0.2f);
             EXPECT_FLOAT_EQ(l.intGain[255], 1.0f);
         }},
        {R"({"intGain": []})", [](const Layer& l) { EXPECT_EQ(l.hasIntGain, 0); }},
        {R"({"eqGains": [0, 2, 0.5, "x", 0.05]})",
         [](const Layer& l) {
             // Entries are clamped to 0.1 to 1, and one that is no number becomes 1. An array of
             // four, as in the next row, is ignored as a whole.
             EXPECT_EQ(l.hasEqGains, 1);
             EXPECT_EQ(std::vector<float>(l.eqGains, l.eqGains + 5), (std::vector<float>{0.1f, 1.0f, 0.5f, 1.0f, 0.1f}));
         }},
        {R"({"eqGains": [0.5, 0.5, 0.5, 0.5]})", [](const Layer& l) { EXPECT_EQ(l.hasEqGains, 0); }},
        {R"({"procMode": 1, "fillChunks": [{"s": -5, "l": 100, "x": 250}, 3, {"s": 1e12, "l": 10, "x": -1}]})",
         [](const Layer& l) {
             // The number 3 in the middle is no object, yet it still takes a place as a zero
             // chunk, so later chunks keep their index. The x of 250 is cut to the length of 100,
             // and a start of 1e12 stops at 268435456.
             ASSERT_EQ(l.fillChunks.size(), 3u);
             EXPECT_EQ(l.fillChunks[0], (FillChunk{0, 100, 100}));
             EXPECT_EQ(l.fillChunks[1], (FillChunk{0, 0, 0}));
             EXPECT_EQ(l.fillChunks[2], (FillChunk{268435456, 10, 0}));
         }},
        {R"({"procMode": 0, "fillChunks": [{"s": 1, "l": 1}], "alloyAlgo": 1, "alloyMorph": 0.2})",
         [](const Layer& l) {
             // Mode 0 discards chunks and alloy settings even when the file has them. Mode 3
             // without a stored "alloyAlgo", in the next row, gives 3 instead of 2.
             EXPECT_TRUE(l.fillChunks.empty());
             EXPECT_EQ(l.alloyAlgo, 2);
             EXPECT_EQ(l.alloyMorph, 1.0f);
         }},
        {R"({"procMode": 3})", [](const Layer& l) { EXPECT_EQ(l.alloyAlgo, 3); }},
        {R"({"duration": 1e400, "sourceDuration": 5e6, "fadeIn": -1e400, "weight": 1e400,
             "layerGain": -1e400, "intGain": [-1e400, 1e400], "startTime": -nan})",
         [](const Layer& l) {
             // Infinite numbers take the default of their field, which is 0 for duration and
             // weight, 0.01 for fadeIn and 1 for layerGain. The finite 5e6 is clamped to
             // kMaxProjectSeconds.
             EXPECT_EQ(l.startTime, 0.0f);
             EXPECT_EQ(l.duration, 0.0f);
             EXPECT_EQ(l.sourceDuration, kMaxProjectSeconds);
             EXPECT_EQ(l.fadeIn, 0.01f);
             EXPECT_EQ(l.weight, 0.0f);
             EXPECT_EQ(l.layerGain, 1.0f);
             for (float g : l.intGain) ASSERT_TRUE(g >= 0.0f && g <= 1.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(ReadLayer(c.json));
    }
}

TEST(LayerJson, SmallGainArraysAreIgnoredWhole)
{
    // Both texts are left open here and closed with "]}" at the call. They differ in length by one
    // entry, and the full one has 3.5 at index 3 to reach the upper bound.
    std::string short127 = "{\"fillGain\": [", full128 = "{\"fillGain\": [";
    for (int i = 0; i < 128; i++) {
        if (i < 127) short127 += std::string(i ? "," : "") + "0.5";
        full128 += std::string(i ? "," : "") + (i == 3 ? "3.5" : "0.5");
    }
    // A fillGain array one entry short is not stretched as intGain would be. The flag stays 0 and
    // the gains go unused.
    EXPECT_EQ(ReadLayer(short127 + "]}").hasFillGain, 0);
    const Layer l = ReadLayer(full128 + "]}");
    EXPECT_EQ(l.hasFillGain, 1);
    EXPECT_EQ(l.fillGain[3], 2.8f);
}

TEST(LayerJson, SourceObjectTakesTheRegistryIdOfAReadableFile)
{
    const auto dir = zktest::MakeScratchDir("proj");
    const std::string folder = dir.string();
    MakeSoundFile(dir / "a.wav", "alloy source bytes");
    LayerSourceRef found;
    // The relative path has to be joined to the folder first, since the id comes from a file that
    // can be opened there.
    ReadLayerSourceJson(ParseJson(R"({"filepath": "a.wav"})"), found, &folder);
    EXPECT_EQ(found.filepath, folder + "/a.wav");
    EXPECT_FALSE(found.fileId.empty());
    LayerSourceRef missing;
    ReadLayerSourceJson(ParseJson(R"({"filepath": "b.wav", "offset": 1e400})"), missing, &folder);
    EXPECT_TRUE(missing.fileId.empty());
    EXPECT_EQ(missing.offset, 0.0f);
    // A value that is not an object returns without resetting anything, so callers keep what the
    // reference held before.
    LayerSourceRef untouched{"keep", "k", 1.0f, 2.0f, "n"};
    ReadLayerSourceJson(ParseJson("[1]"), untouched, &folder);
    EXPECT_EQ(untouched.filepath, "keep");
}

TEST(LayerJson, FileNameModeWritesOnlyNames)
{
    Layer l;
    l.filepath = "D:\\Sfx\\Doors\\slam.wav";
    EXPECT_EQ(ReadLayer(WriteLayer(l, EventPathMode::FileName)).filepath, "slam.wav");
}

TEST(JsonCurve, ShortArraysRepeatTheirLastValue)
{
    float c[256];
    // The array starts uninitialised, so the reader must write each of the 256 samples. Two values
    // give 0.2 once and 0.9 for the rest.
    ReadJsonCurve(ParseJson("[0.2, 0.9]"), c);
    EXPECT_FLOAT_EQ(c[0], 0.2f);
    EXPECT_FLOAT_EQ(c[1], 0.9f);
    EXPECT_FLOAT_EQ(c[255], 0.9f);
    // A text or an empty array gives a flat 0.5 and overwrites the curve left by the call before.
    ReadJsonCurve(ParseJson("\"x\""), c);
    EXPECT_EQ(c[100], 0.5f);
    ReadJsonCurve(ParseJson("[]"), c);
    EXPECT_EQ(c[0], 0.5f);
    // A bad entry becomes 0.5 at its own index. The 3 is not clamped to 1 here and repeats to the
    // end.
    ReadJsonCurve(ParseJson("[0.1, \"x\", 3]"), c);
    EXPECT_FLOAT_EQ(c[1], 0.5f);
    EXPECT_FLOAT_EQ(c[200], 3.0f);
}

TEST(FileRefs, WrittenInIdOrderFromTheRegistry)
{
    JsonWriter none;
    // With no ids nothing is written, not even the key, so this needs no open object around it.
    WriteFileRefsJson(none, "fileRefs", {}, EventPathMode::FullPath, nullptr);
    EXPECT_TRUE(none.out.empty());

    // GetFileRegistry hands out shared state that outlives this test, so these ids must not match
    // ones that other tests register.
    RegisterFile(GetFileRegistry(), FileRef{"refs-b", "/sfx/Doors/b.wav", 0xabcull, 4096});
    RegisterFile(GetFileRegistry(), FileRef{"refs-a", "/sfx/Doors/a.wav", 0, 0});
    JsonWriter w;
    JsonBeginRootObject(w);
    WriteFileRefsJson(w, "fileRefs", {"refs-b", "refs-unknown", "refs-a"}, EventPathMode::FileName, nullptr);
    JsonEndRootObject(w);
    const JsonValue refs = JsonMember(ParseJson(w.out), "fileRefs");
    // The items are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(JsonArraySize(refs), 3);
    EXPECT_EQ(JsonMember(refs.items[0], "id").text, "refs-a");
    EXPECT_EQ(JsonMember(refs.items[0], "path").text, "a.wav");
    // A hash of 0 stands for an unknown one and is written as null. A known hash becomes a text of
    // 16 hex digits, so 0xabc is padded with 13 zeros.
    EXPECT_EQ(JsonMember(refs.items[0], "hash").kind, JsonKind::Null);
    EXPECT_EQ(JsonMember(refs.items[1], "hash").text, "0000000000000abc");
    EXPECT_EQ(JsonMember(refs.items[1], "size").text, "4096");
    EXPECT_EQ(JsonMember(refs.items[1], "path").text, "b.wav");
    // An id that the registry does not know still gets an entry. Its path is an empty text and its
    // size is null.
    EXPECT_EQ(JsonMember(refs.items[2], "id").text, "refs-unknown");
    EXPECT_EQ(JsonMember(refs.items[2], "path").kind, JsonKind::String);
    EXPECT_TRUE(JsonMember(refs.items[2], "path").text.empty());
    EXPECT_EQ(JsonMember(refs.items[2], "size").kind, JsonKind::Null);
}

}  // namespace
