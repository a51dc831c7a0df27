// The library and export tabs in a real window: an offline library row, the coverage bars, and
// the export tab's panel and primary button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/theme.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/library_tab.h"
#include "ui/timeline/timeline_colors.h"

namespace {

int R(uint32_t p) { return (p >> 24) & 0xFF; }
int G(uint32_t p) { return (p >> 16) & 0xFF; }
int B(uint32_t p) { return (p >> 8) & 0xFF; }

// Pixels of the image within tol of the colour in each channel.
int CountNear(const zktest::CapturedImage& img, int r, int g, int b, int tol)
{
    int n = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint32_t p = img.Pixel(x, y);
            if (std::abs(R(p) - r) <= tol && std::abs(G(p) - g) <= tol && std::abs(B(p) - b) <= tol) n++;
        }
    return n;
}

// A colour drawn with alpha a over an opaque background.
int Over(int fg, int bg, int a) { return (fg * a + bg * (255 - a) + 127) / 255; }

bool RenderSidePanel(const char* name, const std::function<void(const UILayout&)>& draw, zktest::CapturedImage& img,
                     std::string& error)
{
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 520;
    layout.sidePanelWidth = 480;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(480, 520));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        draw(layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    const std::string png = (zktest::MakeScratchDir(name) / (std::string(name) + ".png")).string();
    return zktest::RenderGuiFrames(520, 560, 20, body, img, png, error);
}

TEST(LibraryExportWindow, OfflineLibraryRowAndCoverageBars)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    libraryManager.scanning.store(false);
    libraryManager.libraries.clear();
    libraryManager.queuedFolders.clear();
    libraryManager.queuedFolderNames.clear();
    SoundLibrary foley;
    foley.name = "Foley";
    foley.folder = "/sfx/Foley";
    foley.enabled = true;
    for (int i = 0; i < 40; i++) {
        LibraryFile f;
        f.path = "/sfx/Foley/f" + std::to_string(i) + ".wav";
        f.name = "f" + std::to_string(i);
        f.bands = {0.05f, 0.2f, 1.0f, 0.4f, 0.1f};  // Mid is the peak: a full bar
        foley.files.push_back(f);
    }
    SoundLibrary archive;
    archive.name = "Archive";
    archive.folder = "/mnt/gone/Archive";
    archive.enabled = true;
    archive.folderMissing = true;
    libraryManager.libraries.push_back(foley);
    libraryManager.libraries.push_back(archive);

    zktest::CapturedImage img;
    std::string error;
    const bool ok = RenderSidePanel("library", [](const UILayout& l) { DrawLibraryPanel(ImGui::GetWindowDrawList(), l); },
                                    img, error);
    libraryManager.libraries.clear();
    ASSERT_TRUE(ok) << error;

    EXPECT_GT(CountNear(img, 40, 30, 22, 0), 2000);  // the offline row's fill
    // The Mid bar: its heat colour at alpha 200 over the panel, a tall column of it.
    const ImU32 bg = themePalette[Theme::panelBg];
    const ImU32 heat = HeatColor(0.5f);
    const int r = Over(int(heat & 0xFF), int(bg & 0xFF), 200);
    const int g = Over(int((heat >> 8) & 0xFF), int((bg >> 8) & 0xFF), 200);
    const int b = Over(int((heat >> 16) & 0xFF), int((bg >> 16) & 0xFF), 200);
    EXPECT_GT(CountNear(img, r, g, b, 3), 1500) << r << " " << g << " " << b;
}

TEST(LibraryExportWindow, ExportTabPanelAndPrimaryButton)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    appState.exportFormatAAF = true;
    zktest::CapturedImage img;
    std::string error;
    const bool ok = RenderSidePanel("export", [](const UILayout& l) { DrawExportTab(ImGui::GetWindowDrawList(), l); },
                                    img, error);
    ASSERT_TRUE(ok) << error;
    const ImU32 bg = themePalette[Theme::panelBg];
    EXPECT_GT(CountNear(img, int(bg & 0xFF), int((bg >> 8) & 0xFF), int((bg >> 16) & 0xFF), 0), 100000);
    // The footer's Export button: a run of one face colour, not the panel's, in the bottom band.
    const uint32_t panel = (bg & 0xFF) << 24 | ((bg >> 8) & 0xFF) << 16 | ((bg >> 16) & 0xFF) << 8 | 0xFF;
    int longest = 0;
    for (int y = 20 + 520 - 50; y < 20 + 520; y++) {
        int run = 0;
        for (int x = 21; x < 20 + 480; x++) {
            const uint32_t p = img.Pixel(x, y), left = img.Pixel(x - 1, y);
            run = (p == left && p != panel) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GT(longest, 60);
}

}  // namespace
