// The start with a big library index in the real window: the index is read behind the first
// frames, which keep coming with a progress line, and the library shows on its tab once read.
// ZK_LIBRARY_LOAD_ROWS sets the rows of the index (1000000 for the size users reported).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "library/library_manager.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

int IndexRows()
{
    const char* rows = std::getenv("ZK_LIBRARY_LOAD_ROWS");
    return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 400000;
}

// An index of short file lines (a path and a name), as an old scan of a large collection left it.
void WriteBigIndex(const fs::path& path, int rows)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "# Zelkora SFX Library v11\n# folder: /sfx/Big Load\n# files: %d\n", rows);
    for (int i = 0; i < rows; ++i)
        std::fprintf(out, "/sfx/Big Load/c%03d/door_%07d.wav\tdoor_%07d\n", i % 700, i, i);
    std::fclose(out);
}

const SoundLibrary* FindLibrary(const std::string& name)
{
    auto it = std::find_if(libraryManager.libraries.begin(), libraryManager.libraries.end(),
                           [&](const SoundLibrary& l) { return l.name == name; });
    return it == libraryManager.libraries.end() ? nullptr : &*it;
}

TEST(LibraryLoadWindow, TheWindowDrawsWhileABigIndexLoadsAndTheLibraryShowsWhenRead)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const int rows = IndexRows();
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path index = fs::path(AppDataFolder()) / "Big Load.zklib";
    WriteBigIndex(index, rows);
    libraryManager.libraries.clear();  // what an earlier test of the process left

    zktest::ProgramDriver program;
    program.waitForLibraries = false;
    ASSERT_TRUE(program.Start()) << "the first frames come while the index is read";

    // Frames go on while the read runs: the footer says so, and the library is not in yet.
    std::atomic<int> framesWhileLoading{0};
    program.EveryFrame([&] {
        if (!FindLibrary("Big Load")) framesWhileLoading++;
    });
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Loading libraries", 30)) << "the progress line shows";
    bool buildWaits = false;
    ASSERT_TRUE(program.OnProgram([&] { buildWaits = libraryManager.loading.load(); }));
    if (buildWaits) {
        // Build needs the libraries: its button says they load instead of offering to add sounds.
        EXPECT_TRUE(zktest::WaitForDrawnText(program, "Loading\xE2\x80\xA6", 1));
    }

    // The read ends and the library comes in at a frame start, whole.
    size_t files = 0;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            const SoundLibrary* big = FindLibrary("Big Load");
            if (big) files = big->files.size();
            return big && !libraryManager.loading.load();
        },
        100000, 120));
    program.EveryFrame(nullptr);
    EXPECT_EQ(files, size_t(rows));
    EXPECT_GE(framesWhileLoading.load(), 2) << "frames were drawn before the library was in";
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Big Load", 60)) << "the library shows on its tab";

    EXPECT_EQ(program.Quit(), 0);
    std::error_code ec;
    fs::remove(index, ec);
    libraryManager.libraries.clear();
}

}  // namespace
