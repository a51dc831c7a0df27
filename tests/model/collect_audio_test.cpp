// Collecting a project's sounds into its "Audio" folder: names, reuse of earlier copies (only
// when the bytes agree), files already inside, missing files; the save folder; file ids listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text_utils.h"
#include "model/collect_audio.h"
#include "model/project_test_util.h"

namespace fs = std::filesystem;
using zktest::ReadText;
using zktest::WriteBytes;

namespace {

// Each test gets an empty global document plus a scratch folder holding the project folder "Film".
// Sources written outside Film have to be copied in, and those under Film/Audio are already
// inside.
struct CollectAudioTest : zktest::DocumentTest {
    fs::path dir;
    fs::path project;
    void SetUp() override
    {
        // An override replaces the base version, so without this call events and layers left by an
        // earlier test would add their own sources to the collection.
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("collect");
        project = dir / "Film";
        fs::create_directories(project);
    }
    void UseSources(const std::vector<std::string>& paths)
    {
        activeProject.layers.clear();
        for (const std::string& path : paths) {
            Layer l;
            l.filepath = path;
            activeProject.layers.push_back(l);
        }
    }
    // The table maps a source's full path to its path relative to the project, with forward
    // slashes. A source that was not collected has no entry, so the tests ask for absence with
    // count.
    PathRemapTable Collect() { return CollectProjectAudio(activeProject, project.string()); }
};

TEST_F(CollectAudioTest, SameNamesFromTwoFoldersAndRepeatedSaves)
{
    const std::string a = (dir / "a" / "hit.wav").string(), b = (dir / "b" / "hit.wav").string();
    WriteBytes(a, "first hit");
    WriteBytes(b, "second hit, other sound");
    // The layers name b first, yet a gets the plain name and b the number, so names are not handed
    // out in layer order.
    UseSources({b, a});
    PathRemapTable table = Collect();
    EXPECT_EQ(table[a], "Audio/hit.wav");
    EXPECT_EQ(table[b], "Audio/hit_2.wav");
    EXPECT_EQ(ReadText(project / "Audio" / "hit.wav"), "first hit");
    EXPECT_EQ(ReadText(project / "Audio" / "hit_2.wav"), "second hit, other sound");

    // On the second pass b again finds hit.wav holding other bytes and moves on to hit_2.wav,
    // which now equals it. The unchanged write time shows that the file was left alone.
    const auto stamp = fs::last_write_time(project / "Audio" / "hit_2.wav");
    table = Collect();
    EXPECT_EQ(table[a], "Audio/hit.wav");
    EXPECT_EQ(table[b], "Audio/hit_2.wav");
    EXPECT_EQ(fs::last_write_time(project / "Audio" / "hit_2.wav"), stamp);  // reused, not copied again
    EXPECT_EQ(std::distance(fs::directory_iterator(project / "Audio"), fs::directory_iterator()), 2);
}

TEST_F(CollectAudioTest, AnEarlierFileOfTheNameIsReusedOnlyWithTheSameBytes)
{
    // Same size, same first and last 64 KiB: the fingerprint cannot tell them apart.
    std::string body(300 * 1024, 'x');
    const std::string source = (dir / "src" / "long.wav").string();
    WriteBytes(source, body);
    // Byte 153600 lies after the first 65536 bytes and before the last 65536, which start at
    // 307200 - 65536 = 241664.
    body[150 * 1024] = 'y';
    WriteBytes(project / "Audio" / "long.wav", body);
    // This is the premise of the test: if the fingerprints differed, the long_2.wav result below
    // would prove nothing about comparing the bytes.
    ASSERT_TRUE(SameFileFingerprint(source, (project / "Audio" / "long.wav").string()));
    EXPECT_FALSE(SameFileContent(source, (project / "Audio" / "long.wav").string()));

    const std::string same = (dir / "src" / "same.wav").string();
    WriteBytes(same, "identical");
    WriteBytes(project / "Audio" / "same.wav", "identical");
    WriteBytes(project / "Audio" / "other.wav", "something else");
    // Both other.wav and other_2.wav are taken by different sounds, so the search for a name has
    // to go on to other_3.wav.
    WriteBytes(project / "Audio" / "other_2.wav", "something else again");
    const std::string other = (dir / "src" / "other.wav").string();
    WriteBytes(other, "the project's own");

    UseSources({source, same, other});
    PathRemapTable table = Collect();
    EXPECT_EQ(table[source], "Audio/long_2.wav");
    EXPECT_TRUE(ReadText(project / "Audio" / "long_2.wav") == ReadText(source));
    EXPECT_EQ(table[same], "Audio/same.wav");
    EXPECT_EQ(table[other], "Audio/other_3.wav");
    EXPECT_EQ(ReadText(project / "Audio" / "other.wav"), "something else");  // never overwritten
}

TEST_F(CollectAudioTest, FilesInsideMissingFilesAndNamesWithoutExtension)
{
    // The file sits in a subfolder of Audio and has to keep "Foley" in its relative path. It is
    // neither flattened into Audio nor copied there.
    const std::string inside = (project / "Audio" / "Foley" / "step.wav").string();
    WriteBytes(inside, "step");
    const std::string gone = (dir / "gone.wav").string();
    const std::string n1 = (dir / "x" / "noise").string(), n2 = (dir / "y" / "noise").string(),
                      n3 = (dir / "z" / "noise").string();
    WriteBytes(n1, "1");
    WriteBytes(n2, "2");
    WriteBytes(n3, "3");
    UseSources({inside, gone, n1, n2, n3});
    PathRemapTable table = Collect();
    EXPECT_EQ(table[inside], "Audio/Foley/step.wav");
    // A source that does not exist gets no entry, and RemapPath then gives its path back
    // unchanged, so the reference to it is not lost.
    EXPECT_EQ(table.count(gone), 0u);
    EXPECT_EQ(RemapPath(table, gone), gone);
    EXPECT_EQ(table[n1], "Audio/noise");
    EXPECT_EQ(table[n2], "Audio/noise_2");
    EXPECT_EQ(table[n3], "Audio/noise_3");
    EXPECT_FALSE(fs::exists(project / "Audio" / "step.wav"));
}

// Sources come from three more places: an event's single pinned file, the pinned list of an event
// nested in bounceSource, and the alloyMid file of a layer whose procMode is 3.
TEST_F(CollectAudioTest, EventAndAlloySourcesAreCollectedToo)
{
    const std::string pinned = (dir / "p" / "pinned.wav").string(), deep = (dir / "p" / "deep.wav").string(),
                      mid = (dir / "p" / "mid.wav").string();
    WriteBytes(pinned, "pinned");
    WriteBytes(deep, "deep");
    WriteBytes(mid, "mid");
    Event e;
    e.hasPinnedFile = 1;
    CopyUtf8ToFixed(e.pinnedFile, pinned);
    Event source;
    source.pinnedFiles = {deep};
    e.bounceSource = {source};
    activeProject.events = {e};
    Layer alloy;
    alloy.procMode = 3;
    alloy.alloyMid.filepath = mid;
    Layer plain;
    plain.alloyHigh.filepath = (dir / "p" / "ignored.wav").string();  // not an Alloy layer
    // The file is really written, so its absence from the table can only come from the layer's
    // processing mode and not from a missing file.
    WriteBytes(plain.alloyHigh.filepath, "ignored");
    activeProject.layers = {alloy, plain};
    PathRemapTable table = Collect();
    EXPECT_EQ(table[pinned], "Audio/pinned.wav");
    EXPECT_EQ(table[deep], "Audio/deep.wav");
    EXPECT_EQ(table[mid], "Audio/mid.wav");
    EXPECT_EQ(table.count(plain.alloyHigh.filepath), 0u);
}

TEST_F(CollectAudioTest, SaveFolderIsNamedAfterTheProject)
{
    const fs::path work = dir / "Work";
    fs::create_directories(work);
    const std::string first = PrepareSavePaths((work / "Trailer.zkproj").string());
    EXPECT_EQ(first, (work / "Trailer" / "Trailer.zkproj").string());
    EXPECT_TRUE(fs::is_directory(work / "Trailer"));
    // A path that already lies in its own folder comes back as it is. Otherwise every further save
    // would nest one folder deeper.
    EXPECT_EQ(PrepareSavePaths(first), first);
    EXPECT_FALSE(fs::exists(work / "Trailer" / "Trailer"));
}

TEST(CollectFileRefsTest, IdsOfLayersEventsAndBannedFiles)
{
    Layer l;
    l.fileId = "L";
    l.alloyEnv.fileId = "E";  // listed whatever the processing
    Event e;
    e.pinnedFileId = "P";
    e.pinnedFileIds = {"B", "", "A"};
    Event deep;
    // The expected set lacks "deep": ids of events nested in bounceSource are not listed, although
    // the files of such events are collected. Empty ids are dropped from both the event's list and
    // the banned list.
    deep.pinnedFileId = "deep";
    e.bounceSource = {deep};
    const std::set<std::string> ids = CollectFileRefs({l}, {e}, {"Z", ""});
    EXPECT_EQ(ids, (std::set<std::string>{"A", "B", "E", "L", "P", "Z"}));
}

}  // namespace
