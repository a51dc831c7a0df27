// The footer's delivery-fit summary in the real program, driven with the window's own mouse and
// keys: the hand over it, a click that hears the fitted mix 0.4 s later, a second click and
// Escape that stop it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace fs = std::filesystem;

namespace {

constexpr double kWait = 30;
// The summary "2 → 1, 1 fold" as the drawn text reads back (a gap before the comma).
const std::string kSummary = "2 \xE2\x86\x92 1 , 1 fold";

struct Heard {
    bool monitoring = false, installed = false;
};

Heard ReadHeard(zktest::ProgramDriver& program)
{
    Heard h;
    program.OnProgram([&] {
        h.monitoring = deliveryPreview.monitorDelivery;
        h.installed = deliveryPreview.installedSignature != ~0u;
    });
    return h;
}

TEST(FooterWindow, TheFitSummaryIsHeardOnAClickAndStoppedByAClickOrEscape)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("footer_window");
    const fs::path door = zktest::WriteToneFile(scratch / "door.wav");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { appState.exportAAFSourceChannels = false; }));
    // Two doors that overlap on the first bus, which declares one mono track: one fold.
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Footer.zkproj",
                                         {{door, "door", 0, 0.5f, 1.0f}, {door, "door", 0, 0.8f, 1.0f}}, 6.0f))
        << "the project opens and its sound is rendered";
    ASSERT_TRUE(program.OnProgram([] {
        TrackLayout& t = activeProject.trackLayout;
        t.busses[0].trackGroups[0] = BusTrackGroup{1, 0, ""};
        t.busses[0].trackGroupCount = 1;
        ForceDeliveryPreview();
    }));
    ImRect summary;
    ASSERT_TRUE(zktest::FindDrawnText(program, kSummary, summary, true)) << "the footer shows how the session fits";
    const ImVec2 at = summary.GetCenter();

    // The pointer over it is the hand.
    ASSERT_TRUE(program.MoveMouse(at.x, at.y));
    ASSERT_TRUE(program.Frames(2));
    int cursor = -1;
    program.OnProgram([&] { cursor = ImGui::GetMouseCursor(); });
    EXPECT_EQ(cursor, ImGuiMouseCursor_Hand);

    // Each way of starting and stopping: a click hears the fit (installed a moment later), a
    // second click or Escape stops it at once.
    struct Way {
        const char* what;
        int key;  // 0: a click on the summary
        bool monitoring;
    };
    for (const Way& way : {Way{"click", 0, true}, Way{"second click", 0, false}, Way{"click", 0, true},
                           Way{"Escape", SDLK_ESCAPE, false}}) {
        SCOPED_TRACE(way.what);
        if (way.key) ASSERT_TRUE(program.PressKey(way.key));
        else ASSERT_TRUE(program.ClickAt(at.x, at.y));
        ASSERT_TRUE(program.Frames(1));
        Heard h = ReadHeard(program);
        EXPECT_EQ(h.monitoring, way.monitoring);
        EXPECT_FALSE(h.installed) << (way.monitoring ? "the fit is heard only after 0.4 s" : "stopped at once");
        EXPECT_EQ(zktest::ShowsText(program, kSummary + ", Esc"), way.monitoring);
        if (way.monitoring) {
            EXPECT_TRUE(program.WaitUntil([] { return deliveryPreview.installedSignature != ~0u; }, 600, kWait))
                << "the fitted mix is heard";
        }
    }
}

}  // namespace
