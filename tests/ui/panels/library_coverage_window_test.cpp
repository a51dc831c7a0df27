// The library tab's spectral coverage column in the real program: a library switched off with its
// row's checkbox leaves the bars and the count line at once, and switched on again comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/paths.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/library_coverage.h"
#include "ui/panels/library_rows.h"

namespace {

namespace fs = std::filesystem;

// Runs the whole program with two made-up libraries and clicks a row's checkbox, then reads the
// result both from the globals and from the drawn text. OnProgram() carries the code that touches
// the program's own state, while clicks and frames are driven from the test. The libraries are put
// in place before the Library tab is opened, and the two steps then switch the same library off
// and on again, so the second step relies on the first.
TEST(LibraryCoverageWindow, ALibrarySwitchedOffLeavesTheBarsAndTheCountAtOnce)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    const fs::path root = fs::path(AppDataFolder()) / "coverage";
    // "Bright" (shown first) holds one file of air, "Deep" two files of sub.
    ASSERT_TRUE(program.OnProgram([&] {
        libraryManager.libraries.clear();
        for (const char* name : {"Deep", "Bright"}) {
            fs::create_directories(root / name);
            SoundLibrary l;
            l.name = name;
            l.folder = (root / name).string();
            l.enabled = true;
            const bool deep = std::string(name) == "Deep";
            for (int k = 0; k < (deep ? 2 : 1); k++) {
                LibraryFile f;
                f.path = (root / name / ("f" + std::to_string(k) + ".wav")).string();
                // Deep adds up to 2 in the first band and Bright to 1 in the last, so scaled to
                // the peak they read 1.0 and 0.5.
                f.bands[deep ? 0 : 4] = 1.0f;
                l.files.push_back(f);
            }
            libraryManager.libraries.push_back(l);
        }
        // A fresh row state has no selection. A checkbox click inside a selection switches the
        // whole selection, which would take Deep along with Bright.
        libraryRows = LibraryRowsState();
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "SPECTRAL COVERAGE"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "3 files, 2 palettes"));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FLOAT_EQ(libraryCoverage.coverageBands[0], 1.0f);
        EXPECT_FLOAT_EQ(libraryCoverage.coverageBands[4], 0.5f);
    }));

    struct Step {
        bool enabled;
        const char* count;
        float air;
    };
    for (const Step& s : {Step{false, "2 files, 1 palette", 0.0f}, Step{true, "3 files, 2 palettes", 0.5f}}) {
        SCOPED_TRACE(s.count);
        zktest::DrawnItem box;
        bool found = false;
        // The first item whose label ends in "##en" is the checkbox of the top row. Rows are
        // sorted by name, so that is Bright, although it is at index 1 of the list.
        for (const zktest::DrawnItem& it : program.Items())
            if (!found && it.label.size() >= 4 && it.label.compare(it.label.size() - 4, 4, "##en") == 0) {
                box = it;
                found = true;
            }
        ASSERT_TRUE(found) << "no row checkbox";
        ASSERT_TRUE(program.ClickAt(box.rect.GetCenter().x, box.rect.GetCenter().y));
        // One frame is all the column gets to catch up; waiting longer would hide a late update.
        ASSERT_TRUE(program.Frames(1));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_EQ(libraryManager.libraries[1].enabled, s.enabled) << "the click did not reach Bright's checkbox";
            EXPECT_FLOAT_EQ(libraryCoverage.coverageBands[4], s.air);
            // Deep stays the peak in both steps, so its bar must not move when Bright goes or
            // returns.
            EXPECT_FLOAT_EQ(libraryCoverage.coverageBands[0], 1.0f);
        }));
        EXPECT_TRUE(zktest::ShowsText(program, s.count)) << "the count line did not follow on the next frame";
    }

    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
