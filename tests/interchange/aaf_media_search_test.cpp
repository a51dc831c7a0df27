// Finding a returned AAF file's media on disk: the locator's own path, the file name beside the
// AAF file and in its media folders, then the index of the AAF file's folder; other machines'
// paths and network locations.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "aaf_read_fixture.h"
#include "interchange/aaf_reader.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// A sound file of a few samples: what the audio reader takes as media.
void Touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    const unsigned char wav[48] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0xbb, 0, 0, 0, 0x77, 1, 0,
                                   2,   0,   16,  0,   'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 0, 2, 0};
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(wav), sizeof wav);
}

int CountMessage(const AafImportSession& s, const std::string& text)
{
    return int(std::count(s.messages.begin(), s.messages.end(), text));
}

// One clip per source mob, each source with the given locators, on one track.
fs::path WriteLocatorSession(const fs::path& dir, const std::vector<std::vector<std::string>>& locators)
{
    aaffix::Builder b;
    fs::path aaf = dir / "Returned.aaf";
    EXPECT_TRUE(b.Open(aaf.string()));
    b.Composition("Returned");
    AafObject* seq = b.Sequence({});
    for (size_t i = 0; i < locators.size(); ++i) {
        AafMobId src = b.SourceMob("src" + std::to_string(i), locators[i]);
        AafAppendStrong(seq, aafpid::kSequenceComponents, b.Clip(b.ChainMob("clip" + std::to_string(i), src), 10));
    }
    b.Track("T", seq);
    EXPECT_TRUE(b.Save());
    return aaf;
}

AafImportSession Read(const fs::path& aaf)
{
    AafImportSession s;
    EXPECT_TRUE(ReadAAFSession(aaf.string(), (aaf.parent_path() / "extracted").string(), s));
    return s;
}

}  // namespace

TEST(AafMediaSearch, LocatorTextsToPaths)
{
    struct Case {
        const char* locator;
        const char* local;
        bool network;
    };
    const Case cases[] = {
        {"file:///C:/Sessions/Audio%20Files/Door.wav", "C:/Sessions/Audio Files/Door.wav", false},
        {"FILE://localhost/Volumes/Mix/Door.wav", "/Volumes/Mix/Door.wav", false},
        {"file:///Volumes/Mix/Door.wav", "/Volumes/Mix/Door.wav", false},
        {"file://C:/Door.wav", "C:/Door.wav", false},
        {"file://c%3a/Door.wav", "/c:/Door.wav", false},
        {"Audio%20Files/Door%2.wav%zz", "Audio Files/Door%2.wav%zz", false},
        {"file://server/share/Door.wav", "/server/share/Door.wav", true},
        {"smb://server/share/Door.wav", "smb://server/share/Door.wav", true},
        {"\\\\server\\share\\Door.wav", "\\\\server\\share\\Door.wav", true},
        {"//server/share/Door.wav", "//server/share/Door.wav", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator);
        std::string local = ParseFileURL(c.locator);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(IsNetworkLocator(c.locator, local), c.network);
    }
    EXPECT_EQ(FileNameKey("C:\\Media\\DOOR Slam.WAV"), "door slam.wav");
}

// Each kind of locator, with decoys where a wrong reading would find a file.
TEST(AafMediaSearch, OwnPathFirstThenTheFileNameBesideTheAaf)
{
    fs::path dir = zktest::MakeScratchDir("aafloc");
    fs::path elsewhere = zktest::MakeScratchDir("aafelsewhere");
    struct Case {
        const char* name;
        std::vector<std::string> locators;
        std::vector<fs::path> files;  // made before the read
        fs::path expected;            // empty: not found
    };
    const std::vector<Case> cases = {
        {"drive letter: only the name, beside the AAF",
         {"file:///C:/Sessions/Audio%20Files/Door.wav"},
         {dir / "C:" / "Sessions" / "Audio Files" / "Door.wav", dir / "Audio Files" / "Door.wav"},
         dir / "Audio Files" / "Door.wav"},
        {"posix absolute URL", {"file://" + (elsewhere / "Abs.wav").string()}, {elsewhere / "Abs.wav"}, elsewhere / "Abs.wav"},
        {"localhost URL", {"file://localhost" + (elsewhere / "Local.wav").string()}, {elsewhere / "Local.wav"},
         elsewhere / "Local.wav"},
        {"plain absolute path", {(elsewhere / "Plain.wav").string()}, {elsewhere / "Plain.wav"}, elsewhere / "Plain.wav"},
        {"relative with backslashes", {"Sub Folder\\Rel.wav"}, {dir / "Sub Folder" / "Rel.wav"}, dir / "Sub Folder" / "Rel.wav"},
        {"moved off another machine's volume", {"file:///Volumes/Mix/Vol.wav"}, {dir / "Vol.wav"}, dir / "Vol.wav"},
        {"a folder is no media", {"Folder.wav"}, {dir / "Folder.wav" / "inner.txt", dir / "Media" / "Folder.wav"},
         dir / "Media" / "Folder.wav"},
        {"a device is no media", {"/dev/null"}, {}, {}},
        {"second locator", {"file:///C:/gone/First.wav", "AAF Media/Second.wav"}, {dir / "AAF Media" / "Second.wav"},
         dir / "AAF Media" / "Second.wav"},
        {"folder names are exact, the index is not", {"Case.wav"}, {dir / "audio files" / "CASE.WAV"},
         dir / "audio files" / "CASE.WAV"},
    };
    std::vector<std::vector<std::string>> locators;
    for (const Case& c : cases) {
        locators.push_back(c.locators);
        for (const fs::path& f : c.files) Touch(f);
    }
    AafImportSession s = Read(WriteLocatorSession(dir, locators));
    ASSERT_EQ(s.clips.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(s.clips[i].mediaPath, cases[i].expected.string());
        EXPECT_FALSE(s.clips[i].embedded);
    }
    EXPECT_EQ(CountMessage(s, "external media for \"src7\" not found near its locator path or the AAF"), 1);
}

// Locators from another program are followed only to sound files the audio reader takes, and a
// relative one never out of the AAF file's folder; what is not found is looked for by its file
// name beside the AAF file only.
TEST(AafMediaSearch, LocatorsNeverReachOutsideFilesThatAreNotSounds)
{
    fs::path base = zktest::MakeScratchDir("aafconfine");
    fs::path dir = base / "Session";
    Touch(base / "outside" / "secret.wav");
    fs::create_directories(dir);
    std::ofstream(dir / "notes.wav") << "not a sound";
    std::ofstream(base / "text.wav") << "not a sound either";
    struct Case {
        const char* name;
        std::string locator;
        fs::path expected;  // empty: not found
    };
    const std::vector<Case> cases = {
        {"climbing out", "../outside/secret.wav", {}},
        {"climbing out, encoded", "%2e%2e/outside/secret.wav", {}},
        {"climbing out through a folder", "Media/../../outside/secret.wav", {}},
        {"far out", "../../../../../../../../etc/hostname", {}},
        {"a system file by URL", "file:///etc/passwd", {}},
        {"a process file", "/proc/self/environ", {}},
        {"an absolute file that is no sound", (base / "text.wav").string(), {}},
        {"a relative file that is no sound", "notes.wav", {}},
        {"a sound by its absolute path", (base / "outside" / "secret.wav").string(), base / "outside" / "secret.wav"},
    };
    std::vector<std::vector<std::string>> locators;
    for (const Case& c : cases) locators.push_back({c.locator});
    AafImportSession s = Read(WriteLocatorSession(dir, locators));
    ASSERT_EQ(s.clips.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(s.clips[i].mediaPath, cases[i].expected.string());
    }
}

// A session the program exported itself, read back after its media moved: into "Media" four
// folder levels down (found), five (not found), and under one name in two folders.
TEST(AafMediaSearch, MovedMediaIsFoundThroughTheIndex)
{
    fs::path dir = zktest::MakeScratchDir("aafmoved");
    AafWriteRequest r;
    r.aafPath = (dir / "Mix.aaf").string();
    for (int i = 0; i < 4; ++i) {
        r.essencePaths.push_back((dir / "Audio Files" / ("Clip " + std::to_string(i) + ".wav")).string());
        r.sourceNames.push_back("Clip " + std::to_string(i));
        r.clipStarts.push_back(i * 1000);
        r.clipLengths.push_back(500);
        r.essenceLengths.push_back(500);
        r.clipTracks.push_back(0);
    }
    r.trackNames = {"FX"};
    ASSERT_TRUE(WriteAAF(r));
    for (const std::string& p : r.essencePaths) Touch(p);
    AafImportSession s = Read(dir / "Mix.aaf");
    ASSERT_EQ(s.clips.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.clips[i].mediaPath, r.essencePaths[i]);

    fs::remove_all(dir / "Audio Files");
    const fs::path four = dir / "Media" / "a" / "b" / "c" / "Clip 0.wav";
    const fs::path five = dir / "Media" / "a" / "b" / "c" / "d" / "Clip 1.wav";
    Touch(four);
    Touch(five);
    const fs::path twice[] = {dir / "x" / "Clip 2.wav", dir / "y" / "z" / "Clip 2.wav"};
    for (const fs::path& p : twice) Touch(p);
    Touch(dir / "Media" / "Clip 3.wav");
    // The walk meets one of the two copies first; that one is kept.
    fs::path firstMet;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename() == "Clip 2.wav") {
            firstMet = it->path();
            break;
        }

    AafImportSession moved = Read(dir / "Mix.aaf");
    ASSERT_EQ(moved.clips.size(), 4u);
    EXPECT_EQ(moved.clips[0].mediaPath, four.string());
    EXPECT_EQ(moved.clips[1].mediaPath, "");
    EXPECT_EQ(moved.clips[2].mediaPath, firstMet.string());
    EXPECT_EQ(moved.clips[3].mediaPath, (dir / "Media" / "Clip 3.wav").string());
    EXPECT_EQ(CountMessage(moved, "external media for \"Clip 1\" not found near its locator path or the AAF"), 1);
}

// Network locations are never followed: one message per read, the name looked for beside the AAF.
// Clips of one missing source search once and report once.
TEST(AafMediaSearch, NetworkLocatorsAndRepeatedSources)
{
    fs::path dir = zktest::MakeScratchDir("aafnet");
    fs::path elsewhere = zktest::MakeScratchDir("aafnetelse");
    Touch(elsewhere / "Remote.wav");
    Touch(dir / "Audio Files" / "Net.wav");
    // "//" + an absolute path is a UNC name on the machine that wrote it, though it would open here.
    fs::path aaf = WriteLocatorSession(dir, {{"/" + (elsewhere / "Remote.wav").string()},
                                             {"file://server/share/Net.wav"},
                                             {"\\\\server\\share\\Gone.wav"}});
    AafImportSession s = Read(aaf);
    ASSERT_EQ(s.clips.size(), 3u);
    EXPECT_EQ(s.clips[0].mediaPath, "");
    EXPECT_EQ(s.clips[1].mediaPath, (dir / "Audio Files" / "Net.wav").string());
    EXPECT_EQ(s.clips[2].mediaPath, "");
    EXPECT_EQ(CountMessage(s, "media locators point at a network location - not followed; media looked for beside the AAF only"), 1);

    fs::path dir2 = zktest::MakeScratchDir("aafrepeat");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir2 / "Repeat.aaf").string()));
    b.Composition("Repeat");
    AafMobId src = b.SourceMob("Missing", {"Missing.wav"});
    AafMobId master = b.ChainMob("Missing clip", src);
    b.Track("T", b.Sequence({b.Clip(master, 10), b.Clip(master, 10), b.Clip(src, 10)}));
    ASSERT_TRUE(b.Save());
    AafImportSession r = Read(dir2 / "Repeat.aaf");
    ASSERT_EQ(r.clips.size(), 3u);
    EXPECT_EQ(CountMessage(r, "external media for \"Missing\" not found near its locator path or the AAF"), 1);
    // The third clip names the source mob directly: its clip name comes from the cache.
    EXPECT_EQ(r.clips[2].clipName, "Missing clip");
    EXPECT_EQ(r.clips[2].sourceName, "Missing");
}
