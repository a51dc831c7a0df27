/*
 * Checks readers and lists that outlive a single call: the install id, the launcher order, audio
 * file facts, project descriptions and the recent projects. The tests that need files write them
 * first, call the reader, and in several cases change a file and call again to tell a kept answer
 * from a fresh one. The order of steps inside a test therefore matters, since an answer kept for
 * the run cannot be asked for anew.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "session/recent_projects.h"
#include "model/app_state.h"
#include "support/test_env.h"
#include "base/install_id.h"
#include "library/audio_file_info.h"

namespace fs = std::filesystem;

namespace {

// Writes silent 16-bit audio, enough for tests that look only at the header facts. A failed open
// ends this helper alone, not the test that called it.
void WriteWav(const fs::path& p, int channels, int rate, int frames)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The buffer counts single samples while sf_writef_short counts frames, so 1000 stereo frames
    // need 2000 values.
    std::vector<short> zeros(static_cast<size_t>(frames * channels));
    sf_writef_short(f, zeros.data(), frames);
    sf_close(f);
}

}  // namespace

// The id is made once per process, so one test covers the damaged file, the new id and the cache.
TEST(InstallId, DamagedFileIsReplacedAndTheIdIsKept)
{
    fs::path file = fs::path(AppDataFolder()) / "install_id";
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is on disk before the id
    // is asked for.
    std::ofstream(file) << "0123456789ABCDEF\n";  // upper case is not an id

    std::string id = GetInstallId();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Rules out an id made by merely lower-casing the damaged text.
    EXPECT_NE(id, "0123456789abcdef");
    std::string stored = zktest::ReadText(file);
    EXPECT_EQ(stored.substr(0, 16), id);
    EXPECT_TRUE(stored == id + "\n" || stored == id + "\r\n") << stored;

    std::ofstream(file) << "fedcba9876543210\n";
    EXPECT_EQ(GetInstallId(), id);  // read at most once per run
}

TEST(LauncherOrder, ListedNamesFirstThenTheRestIgnoringCase)
{
    fs::path dir = zktest::MakeScratchDir("launcher");
    // Blanks around a name are dropped, a repeated or unknown name adds nothing, and a line
    // starting with # is skipped. So b and a come first, and "#c" is sorted with the rest, before
    // "B" and "c"; "B" does not match the listed "b".
    std::ofstream(dir / "launcher_order.txt") << "# demo order\r\nb  \r\n\r\n#c\r\n\ta\nb\nmissing\n";
    EXPECT_EQ(ReadLauncherOrder({"a", "c", "B", "b", "#c"}, dir.string()),
              (std::vector<std::string>{"b", "a", "#c", "B", "c"}));
    // Without the file: only the case-insensitive order.
    EXPECT_EQ(ReadLauncherOrder({"beta", "Alpha", "alpha2"}, (dir / "none").string()),
              (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

TEST(AudioFileInfo, CachedUntilTheFileChanges)
{
    fs::path dir = zktest::MakeScratchDir("audioinfo");
    fs::path wav = dir / "a.wav";
    WriteWav(wav, 2, 44100, 1000);
    AudioFileInfo info;
    ASSERT_TRUE(CachedAudioFileInfo(wav.string(), info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.frames, 1000);

    WriteWav(wav, 1, 48000, 2500);  // new size: read again
    // The samples grow from 4000 to 5000 bytes, and the time is moved too, so the change does not
    // hang on how finely the disk keeps times.
    fs::last_write_time(wav, fs::last_write_time(wav) + std::chrono::seconds(2));
    ASSERT_TRUE(CachedAudioFileInfo(wav.string(), info));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 2500);

    fs::path text = dir / "notes.wav";
    std::ofstream(text) << "not audio";
    // Odd starting values show that a failed read leaves the caller's struct as it was.
    AudioFileInfo untouched{7, 8, 9};
    EXPECT_FALSE(CachedAudioFileInfo(text.string(), untouched));
    EXPECT_FALSE(CachedAudioFileInfo((dir / "missing.wav").string(), untouched));
    EXPECT_EQ(untouched.channels, 7);
    EXPECT_EQ(untouched.frames, 9);
}

TEST(ProjectDescription, ReadOnceAndOnlyFromAString)
{
    fs::path dir = zktest::MakeScratchDir("describe");
    struct Case
    {
        const char* file;
        const char* text;
        const char* want;
    };
    // One good file, then a number in place of the string, text that does not parse, and an array
    // as the root; the last three give an empty description.
    const Case cases[] = {
        {"a.zkproj", R"({"format":"Zelkora","projectDescription":"Chase scene, reel 3"})", "Chase scene, reel 3"},
        {"b.zkproj", R"({"projectDescription":5})", ""},
        {"c.zkproj", "not json at all", ""},
        {"d.zkproj", R"(["projectDescription"])", ""},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / c.file) << c.text;
        EXPECT_EQ(ReadProjectDescription((dir / c.file).string()), c.want) << c.file;
    }
    EXPECT_EQ(ReadProjectDescription((dir / "missing.zkproj").string()), "");

    // Kept for the run: a changed file is not read again.
    std::ofstream(dir / "a.zkproj") << R"({"projectDescription":"changed"})";
    EXPECT_EQ(ReadProjectDescription((dir / "a.zkproj").string()), "Chase scene, reel 3");
}

TEST(RecentProjects, MostRecentFirstAtMostTen)
{
    AppState state;
    AddRecentProject(state, "/p/A.zkproj");
    AddRecentProject(state, "/p/B.zkproj");
    AddRecentProject(state, "/p/A.zkproj");
    EXPECT_EQ(state.recentProjects, (std::vector<std::string>{"/p/A.zkproj", "/p/B.zkproj"}));

    // With A and B already there, 13 paths compete for ten places: 10 down to 1 stay, while 0, A
    // and B fall off the end.
    for (int i = 0; i < 11; ++i) AddRecentProject(state, "/p/" + std::to_string(i) + ".zkproj");
    ASSERT_EQ(state.recentProjects.size(), 10u);
    EXPECT_EQ(state.recentProjects.front(), "/p/10.zkproj");
    EXPECT_EQ(state.recentProjects.back(), "/p/1.zkproj");

    AppState untouched;
    // An empty path, one without a folder and one holding a line break are each refused.
    for (const char* bad : {"", "bare.zkproj", "/p/a\nb.zkproj"}) AddRecentProject(untouched, bad);
    EXPECT_TRUE(untouched.recentProjects.empty());
}
