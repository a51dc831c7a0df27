// The program at its smallest window size (960 x 540), looked at as drawn: on the mixer tab and
// on a selected event's inspector no two runs of text cover each other, and a box's title is not
// crossed by the guide line of the rows it shares the box with. The pictures are kept in the
// screenshots folder beside the tests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "platform/main_window.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Pairs of text runs whose rectangles overlap by more than a pixel each way, as "a | b".
std::vector<std::string> Overlaps(const std::vector<zktest::DrawnText>& runs, float top, float bottom)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < runs.size(); i++)
        for (size_t j = i + 1; j < runs.size(); j++) {
            const ImRect& a = runs[i].rect;
            const ImRect& b = runs[j].rect;
            if (a.Min.y < top || b.Min.y < top || a.Max.y > bottom || b.Max.y > bottom) continue;
            const float w = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x);
            const float h = std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y);
            if (w > 1 && h > 1 && !runs[i].text.empty() && !runs[j].text.empty())
                out.push_back(runs[i].text + " | " + runs[j].text);
        }
    return out;
}

const zktest::DrawnText* Find(const std::vector<zktest::DrawnText>& runs, const char* text)
{
    for (const zktest::DrawnText& run : runs)
        if (run.text == text) return &run;
    return nullptr;
}

// Boxes whose title shares the box with rows of labels: the title, the top row's label and the
// label of the row below it.
struct TitledRows {
    const char* title;
    const char* topRow;
    const char* nextRow;
};
constexpr TitledRows kTitledRows[] = {{"WEIGHT", "Air", "High"}};

TEST(SmallWindow, NoTextCoversOtherTextAtTheMinimumSize)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path dir = zktest::ExeDir() / "screenshots";
    fs::create_directories(dir);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        {
            ScopedEventEdit edit;
            AddEvent(activeProject, 1.0f, ShapeType_Bloom, 0.5f);
        }
        SelectEvent(appState, 0);
        SDL_SetWindowSize(mainWindow, 960, 540);
    }));
    ASSERT_TRUE(program.Frames(10));

    int titledSeen = 0;
    struct Face {
        const char* name;
        int tab;
    };
    for (const Face& face : {Face{"mixer", SideTab_Mixer}, Face{"events", SideTab_Events}}) {
        SCOPED_TRACE(face.name);
        ASSERT_TRUE(program.OnProgram([&] { appState.activeTab = face.tab; }));
        ASSERT_TRUE(program.Frames(8));
        int w = 0, h = 0;
        ASSERT_TRUE(program.SaveWindowPng((dir / (std::string("small_window_") + face.name + ".png")).string(), nullptr, &w, &h));
        // The side panel's band: below the title bar, above the transport row (where "Spot" is).
        const std::vector<zktest::DrawnText> runs = program.DrawnTexts();
        float panelBottom = float(h);
        for (const zktest::DrawnText& run : runs)
            if (run.text.size() >= 4 && run.text.compare(run.text.size() - 4, 4, "Spot") == 0 && run.rect.Min.x < 100)
                panelBottom = run.rect.Min.y - 4;
        for (const std::string& pair : Overlaps(runs, 40, panelBottom)) ADD_FAILURE() << pair;
        // A box title over band rows stays inside the top row: above the guide line that runs
        // halfway between the top row's label and the next one.
        for (const TitledRows& box : kTitledRows) {
            const zktest::DrawnText* title = Find(runs, box.title);
            const zktest::DrawnText* top = Find(runs, box.topRow);
            const zktest::DrawnText* next = Find(runs, box.nextRow);
            if (!title || !top || !next) continue;
            SCOPED_TRACE(box.title);
            const float line = 0.5f * (top->rect.GetCenter().y + next->rect.GetCenter().y);
            EXPECT_LT(title->rect.Max.y, line) << box.title << " is crossed by the line under " << box.topRow;
            EXPECT_GT(title->rect.Min.y, top->rect.Min.y - top->rect.GetHeight()) << box.title << " left its row";
            titledSeen++;
        }
    }
    EXPECT_EQ(titledSeen, int(std::size(kTitledRows))) << "a titled box was not drawn";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
