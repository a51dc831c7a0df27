// Files dropped onto the window: the rules that sort one drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/drop_target.h"
#include "support/test_env.h"

namespace {

TEST(DropRules, ExtensionOfAPath)
{
    struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/a/b/clip.WAV", "WAV"}, {"/a/b.d/clip", ""},  {"C:\\x.y\\clip", ""}, {"/a/archive.tar.gz", "gz"},
        {"/a/.hidden", "hidden"}, {"/a/name.", ""},     {"plain", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PathExtension(c.path), c.ext) << c.path;
}

// Gives each test a fresh DropState and a scratch directory with two real folders. The files that
// P names are not created here, so they are sorted by name alone, while Hits.wav can be told from
// audio only by looking at the disk.
class Drop : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = zktest::MakeScratchDir("drop");
        std::filesystem::create_directories(dir / "Hits.wav");  // a folder that looks like audio
        std::filesystem::create_directories(dir / "Foley");
    }
    std::string P(const char* name) const { return (dir / name).string(); }
    std::filesystem::path dir;
    DropState state;
};

TEST_F(Drop, EachPathTakesTheFirstRuleThatMatches)
{
    const std::vector<std::string> paths = {
        P("first.MOV"),     // a: video, any case
        P("second.mp4"),    // a: the later video wins
        P("cut.zktrace"),   // b
        P("CUT.ZKTRACE"),   // b needs the exact case: ignored (e)
        P("Hits.wav"),      // c: the folder rule comes before the audio rule
        P("Foley"),         // c
        P("door.WAV"),      // d
        P("rain.flac"),     // d
        P("notes.txt"),     // e
        P("old.wmv"),       // e: not a video for drops
    };
    // One drop can fill several fields: video and trace hold a single path each, folders and audio
    // files are lists in the order dropped. The last argument is the Alt state, stored here
    // because the drop has audio.
    EXPECT_TRUE(ApplyDrop(state, paths, 120.5f, 300.0f, true));
    EXPECT_EQ(state.videoToLoad, P("second.mp4"));
    EXPECT_EQ(state.droppedTracePath, P("cut.zktrace"));
    EXPECT_EQ(state.droppedFolders, (std::vector<std::string>{P("Hits.wav"), P("Foley")}));
    EXPECT_EQ(state.droppedAudioFiles, (std::vector<std::string>{P("door.WAV"), P("rain.flac")}));
    EXPECT_TRUE(state.dropAltHeld);
    EXPECT_FLOAT_EQ(state.dropPointX, 120.5f);
    EXPECT_FLOAT_EQ(state.dropPointY, 300.0f);
}

TEST_F(Drop, OnlyOtherTypesTakeNothing)
{
    // Set beforehand, so that the false passed below would show if it overwrote the flag.
    state.dropAltHeld = true;
    EXPECT_FALSE(ApplyDrop(state, {P("a.txt"), P("b.pdf"), P("c.ZKTRACE")}, 0, 0, false));
    EXPECT_TRUE(state.videoToLoad.empty());
    EXPECT_TRUE(state.droppedTracePath.empty());
    EXPECT_TRUE(state.droppedFolders.empty());
    EXPECT_TRUE(state.droppedAudioFiles.empty());
    EXPECT_TRUE(state.dropAltHeld) << "Alt is recorded only for drops with audio";
    // Each is named with the reason, for the status line.
    EXPECT_EQ(state.refusedDrops, (std::vector<std::string>{"a.txt (not audio, a video, a trace or a folder)",
                                                            "b.pdf (not audio, a video, a trace or a folder)",
                                                            "c.ZKTRACE (not audio, a video, a trace or a folder)"}));
    // An empty drop takes nothing either, so the result is false again.
    EXPECT_FALSE(ApplyDrop(state, {}, 0, 0, false));
}

TEST_F(Drop, LaterDropsAppendAndTheAltOfTheLastAudioDropCounts)
{
    EXPECT_TRUE(ApplyDrop(state, {P("a.wav")}, 0, 0, true));
    // This drop has audio, so its false replaces the true of the first, while its paths join those
    // already waiting.
    EXPECT_TRUE(ApplyDrop(state, {P("b.aiff"), P("Foley")}, 0, 0, false));
    EXPECT_EQ(state.droppedAudioFiles, (std::vector<std::string>{P("a.wav"), P("b.aiff")}));
    EXPECT_EQ(state.droppedFolders.size(), 1u);
    EXPECT_FALSE(state.dropAltHeld);
    EXPECT_TRUE(ApplyDrop(state, {P("picture.mkv")}, 0, 0, true));
    EXPECT_FALSE(state.dropAltHeld) << "a drop without audio leaves the Alt flag alone";
}

TEST(DropRules, EveryListedExtensionInAnyCase)
{
    for (const char* e : {"mp4", "MOV", "m4v", "Avi", "mkv", "webm", "MXF"}) EXPECT_TRUE(IsVideoExtension(e)) << e;
    for (const char* e : {"wav", "AIF", "aiff", "flac", "Ogg", "mp3", "w64", "CAF"}) EXPECT_TRUE(IsAudioExtension(e)) << e;
    for (const char* e : {"wmv", "mpg", "", "zktrace"}) EXPECT_FALSE(IsVideoExtension(e)) << e;
    // The whole extension has to match: wave is refused although it begins with wav.
    for (const char* e : {"m4a", "aac", "", "wave"}) EXPECT_FALSE(IsAudioExtension(e)) << e;
}

}  // namespace
