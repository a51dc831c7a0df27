// The mixer panel in a real window: three busses with fake published peaks.
#include <gtest/gtest.h>

#include "app/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/mixer_tab.h"

namespace {

int R(uint32_t p) { return (p >> 24) & 0xFF; }
int G(uint32_t p) { return (p >> 16) & 0xFF; }
int B(uint32_t p) { return (p >> 8) & 0xFF; }

TEST(MixerWindow, LoudBusMeterIsHotQuietBusShowsOnlyItsTrackAndCap)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    mixerPanel = MixerPanelState();
    for (int i = 0; i < 3; ++i) {
        liveMixEngine.busGain[i] = 1.0f;
        liveMixEngine.busMute[i] = 0;
    }
    liveMixEngine.busPeakLeft[0] = 0.95f;
    liveMixEngine.busPeakRight[0] = 0.95f;
    liveMixEngine.busPeakLeft[2] = 0.0f;
    liveMixEngine.busPeakRight[2] = 0.0f;
    liveMixEngine.playing.store(1);
    appState.fonts = UiFonts{};
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 400;
    layout.sidePanelWidth = 900;

    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(900, 400));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawMixerTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("mixer") / "mixer.png").string();
    const bool ok = zktest::RenderGuiFrames(960, 460, 30, body, img, png, error);
    liveMixEngine.playing.store(0);
    liveMixEngine.busPeakLeft[0] = 0.0f;
    liveMixEngine.busPeakRight[0] = 0.0f;
    ASSERT_TRUE(ok) << error;

    // Strips: left 36, top 48, width (0.58 x 868 - 15) / 4, pitch + 3; faders 74..340.
    const float w = (0.58f * 868.0f - 15.0f) / 4.0f;
    const int cx0 = (int)(36 + w / 2), cx2 = (int)(36 + 2 * (w + 3) + w / 2);
    const uint32_t loud = img.Pixel(cx0, 300), quiet = img.Pixel(cx2, 300);
    EXPECT_GT(R(loud), G(loud) + 60) << std::hex << loud;  // meterHot
    EXPECT_LT(std::abs(R(quiet) - G(quiet)), 30) << std::hex << quiet;
    // Unity cap at 80 % of the travel: grey, brighter than the track beside it.
    const int capY = (int)(340 - 266 * 0.8f);
    const uint32_t cap = img.Pixel(cx2, capY - 7);
    EXPECT_LT(std::abs(R(cap) - B(cap)), 20);
    EXPECT_GT(R(cap), R(quiet) + 20) << std::hex << cap << " " << quiet;
}

}  // namespace
