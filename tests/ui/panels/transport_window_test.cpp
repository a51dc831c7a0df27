// The transport bar and the footer in a real window: the Build button, the output meters and the
// export progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/shell/fonts.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/build_controls.h"
#include "ui/panels/footer.h"
#include "ui/panels/transport_row.h"

namespace {

int R(uint32_t p) { return (p >> 24) & 0xFF; }
int G(uint32_t p) { return (p >> 16) & 0xFF; }
int B(uint32_t p) { return (p >> 8) & 0xFF; }
bool Near(uint32_t p, ImU32 c, int tolerance)
{
    const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
    return std::abs(R(p) - r) <= tolerance && std::abs(G(p) - g) <= tolerance && std::abs(B(p) - b) <= tolerance;
}

// The meter colour as drawn over the dark bar's meter background (20, 20, 23).
ImU32 OverMeterBackground(ImU32 c)
{
    const float a = float((c >> IM_COL32_A_SHIFT) & 0xFF) / 255;
    auto mix = [&](int shift, int bg) { return ImU32(std::lround(float((c >> shift) & 0xFF) * a + bg * (1 - a))) << shift; };
    return mix(IM_COL32_R_SHIFT, 20) | mix(IM_COL32_G_SHIFT, 20) | mix(IM_COL32_B_SHIFT, 23) | IM_COL32_A_MASK;
}

// The main window over the whole capture, without padding or border, around draw.
void InMainWindow(float W, float H, const std::function<void()>& draw)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::PopStyleVar(2);
}

TEST(TransportWindow, TheBuildButtonAndTheMetersShow)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    activeProject.events.resize(2);
    libraryManager.libraries.emplace_back();
    liveMixEngine.masterPeak[0] = 0.5f;   // -6 dB: 7/8 of the meter, green
    liveMixEngine.masterPeak[1] = 0.95f;  // hot: red
    liveMixEngine.limiterReduction = 0.0f;
    liveMixEngine.playing.store(1);
    transportMeters = TransportMeters();
    appState.statusMessage = "Saved";
    appState.statusMessageTime = 30.0f;

    UILayout layout;
    layout.windowWidth = 1280;
    layout.fontSize = 15;
    layout.transportHeight = 40;
    BuildControlsGeometry g;
    auto body = [&] {
        InMainWindow(1280, 64, [&] {
            DrawTransportRow(layout);
            g = BuildControlsPlace(layout);
            DrawFooter(1280, 40, 24);
        });
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("transport") / "transport.png").string();
    const bool ok = zktest::RenderGuiFrames(1280, 64, 40, body, img, png, error);
    liveMixEngine.playing.store(0);
    liveMixEngine.masterPeak[0] = 0.0f;
    liveMixEngine.masterPeak[1] = 0.0f;
    activeProject.events.clear();
    libraryManager.libraries.clear();
    appState.statusMessageTime = 0;
    ASSERT_TRUE(ok) << error;

    // The Build button, enabled: the accent colour beside its label.
    const uint32_t build = img.Pixel(int(g.buildX + 4), int(g.y + g.height / 2));
    EXPECT_TRUE(Near(build, themePalette[Theme::accent], 12)) << std::hex << build;

    // The gain control: top meter (left) green up to 7/8 of its width, bottom meter (right) red.
    const float F = 15, width = std::max(5 * F, 60.0f), height = std::max(1.1f * F, 16.0f);
    const float left = std::floor(g.lockX - std::max(3 * F, 40.0f) - width);
    const float top = std::floor((40 - height) / 2);
    const uint32_t green = img.Pixel(int(left + 0.3f * width), int(top + 2));
    const uint32_t red = img.Pixel(int(left + 0.3f * width), int(top + height - 3));
    const uint32_t beyond = img.Pixel(int(left + 0.95f * width), int(top + 2));
    EXPECT_TRUE(Near(green, OverMeterBackground(themePalette[60]), 10)) << std::hex << green;
    EXPECT_TRUE(Near(red, OverMeterBackground(themePalette[62]), 10)) << std::hex << red;
    EXPECT_FALSE(Near(beyond, OverMeterBackground(themePalette[60]), 10)) << std::hex << beyond;
}

// The colour c at its alpha over the opaque colour bg.
ImU32 Over(ImU32 c, ImU32 bg)
{
    const float a = float((c >> IM_COL32_A_SHIFT) & 0xFF) / 255;
    auto mix = [&](int shift) {
        return ImU32(std::lround(float((c >> shift) & 0xFF) * a + float((bg >> shift) & 0xFF) * (1 - a))) << shift;
    };
    return mix(IM_COL32_R_SHIFT) | mix(IM_COL32_G_SHIFT) | mix(IM_COL32_B_SHIFT) | IM_COL32_A_MASK;
}

TEST(TransportWindow, AnExportShowsItsProgressBarAfterItsText)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    activeProject.events.clear();
    appState.statusMessageTime = 0;
    exportState.exporting.store(true);
    exportState.exportStatusText.Set("Writing stems");
    // Bar left edge: spinner (2 r + 8 after the 14 px inset), the text, 12 px.
    float barX = 0;
    const auto render = [&](float progress, const char* name) {
        exportState.exportProgress.store(progress);
        auto body = [&] {
            InMainWindow(640, 24, [&] {
                DrawFooter(640, 0, 24);
                PushUiFont(appState.fonts.fontSmall);
                barX = 14 + 0.7f * ImGui::GetFontSize() + 8 + ImGui::CalcTextSize("Writing stems").x + 12;
                ImGui::PopFont();
            });
        };
        zktest::CapturedImage img;
        std::string error;
        const std::string png = (zktest::MakeScratchDir("transport") / name).string();
        EXPECT_TRUE(zktest::RenderGuiFrames(640, 24, 3, body, img, png, error)) << error;
        return img;
    };
    const zktest::CapturedImage half = render(0.5f, "footer_export.png");
    const zktest::CapturedImage none = render(-1.0f, "footer_export_none.png");
    exportState.exporting.store(false);
    exportState.exportProgress.store(-1.0f);
    ASSERT_GT(half.width, 0);
    ASSERT_GT(none.width, 0);

    const ImU32 background = themePalette[Theme::panelBg];
    const ImU32 track = Over(themePalette.WithAlpha(Theme::controlBg, 120), background);
    const ImU32 fill = Over(themePalette.WithAlpha(Theme::textMuted, 200), track);
    const int y = 12;  // the footer's middle, inside the 3 px bar
    // Half of the 120 px bar filled, the rest the track, then the footer again.
    EXPECT_TRUE(Near(half.Pixel(int(barX + 30), y), fill, 12)) << std::hex << half.Pixel(int(barX + 30), y);
    EXPECT_TRUE(Near(half.Pixel(int(barX + 90), y), track, 12)) << std::hex << half.Pixel(int(barX + 90), y);
    EXPECT_TRUE(Near(half.Pixel(int(barX + 130), y), background, 12)) << std::hex << half.Pixel(int(barX + 130), y);
    EXPECT_FALSE(Near(fill, track, 12));
    // Without a progress value there is no bar.
    EXPECT_TRUE(Near(none.Pixel(int(barX + 30), y), background, 12)) << std::hex << none.Pixel(int(barX + 30), y);
}

}  // namespace
