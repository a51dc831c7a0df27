// The library and export tabs in a real window: an offline library row, the coverage bars, and
// the export tab's panel and primary button.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/shell/theme.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/panel_window_capture.h"
#include "ui/timeline/timeline_colors.h"

namespace {

using zktest::CountOver;

UILayout PanelLayout()
{
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 520;
    layout.sidePanelWidth = 480;
    return layout;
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
    const bool ok = zktest::RenderSidePanel("library", PanelLayout(), 20, DrawLibraryPanel, img, error);
    libraryManager.libraries.clear();
    ASSERT_TRUE(ok) << error;

    const ImU32 bg = themePalette[Theme::panelBg];
    EXPECT_GT(CountOver(img, IM_COL32(40, 30, 22, 255), 255, bg, 0), 2000);  // the offline row's fill
    // The Mid bar: its heat colour at alpha 200 over the panel, a tall column of it.
    EXPECT_GT(CountOver(img, HeatColor(0.5f), 200, bg, 3), 1500);
}

TEST(LibraryExportWindow, ExportTabPanelAndPrimaryButton)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    appState.exportFormatAAF = true;
    zktest::CapturedImage img;
    std::string error;
    const bool ok = zktest::RenderSidePanel("export", PanelLayout(), 20, DrawExportTab, img, error);
    ASSERT_TRUE(ok) << error;
    const ImU32 bg = themePalette[Theme::panelBg];
    EXPECT_GT(CountOver(img, bg, 255, bg, 0), 100000);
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
