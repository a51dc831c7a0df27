// The keep-above line of trace mode in the real program, driven with the window's own mouse
// events: its tag says what it does, a drag that starts on the tag moves the line and keeps the
// side, and a click on the tag flips the side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/timeline/trace_lanes.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// Ten seconds of reading with trace events at heights 0.2, 0.5 and 0.9.
void FillTrace(TraceAnalysis& t)
{
    t = TraceAnalysis{};
    t.valid = 1;
    t.analysisFps = 10;
    t.durationSec = 20;
    t.frames.assign(201, TraceFrame());
    for (size_t i = 0; i < t.frames.size(); ++i) t.frames[i].time = float(i) / 10.0f;
    for (float time : {2.0f, 5.0f, 9.0f}) {
        TraceEvent e;
        e.time = time;
        e.sliceHeight = time / 10.0f;
        t.events.push_back(e);
    }
}

bool ShowsText(zktest::ProgramDriver& program, const std::string& part)
{
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text.find(part) != std::string::npos) return true;
    return false;
}

TEST(TraceLanesWindow, TheKeepTagDragsTheLineAndAClickFlipsTheSide)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        FillTrace(appState.trace);
        appState.traceKeepAbove = false;
        appState.opticalDetail = 0.6f;  // events 0 and 1 pass
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.activeTab = SideTab_Trace;
    }));
    zktest::DrawnItem block;
    ASSERT_TRUE(program.WaitForItem("##traceBlock", block));
    const float energyTop = block.rect.Min.y, energyH = 0.6f * block.rect.GetHeight();
    const float tagX = block.rect.Max.x - 6;
    auto keepY = [&] {
        float level = 0;
        program.OnProgram([&] { level = appState.opticalDetail; });
        return energyTop + (1 - level) * energyH;
    };
    struct Keep {
        bool inverted = false;
        float level = 0;
        size_t passing = 0;
    };
    auto read = [&] {
        Keep k;
        program.OnProgram([&] {
            k.inverted = appState.traceKeepAbove;
            k.level = appState.opticalDetail;
            k.passing = PassingTraceEvents(appState, appState.trace).size();
        });
        return k;
    };

    // Hovering the tag says what a click and a drag do.
    ASSERT_TRUE(program.MoveMouse(tagX, keepY()));
    ASSERT_TRUE(program.Frames(4));
    EXPECT_TRUE(ShowsText(program, "drag to move the line")) << "the tag's tooltip";

    // A drag from the tag moves the line; the side kept stays.
    const float y0 = keepY();
    ASSERT_TRUE(program.Drag(tagX, y0, tagX, energyTop + 0.7f * energyH, 10));
    ASSERT_TRUE(program.Frames(2));
    Keep k = read();
    EXPECT_FALSE(k.inverted) << "a drag that started on the tag flipped the side";
    EXPECT_NEAR(k.level, 0.3f, 0.05f);
    EXPECT_EQ(k.passing, 1u) << "only the lowest event lies below the lowered line";

    // A click on the tag flips the side and leaves the line.
    ASSERT_TRUE(program.ClickAt(tagX, keepY()));
    ASSERT_TRUE(program.Frames(2));
    const Keep flipped = read();
    EXPECT_TRUE(flipped.inverted);
    EXPECT_FLOAT_EQ(flipped.level, k.level);
    EXPECT_EQ(flipped.passing, 2u);

    ASSERT_TRUE(program.OnProgram([] {
        appState.trace = TraceAnalysis{};
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
