// The spectral coverage column: its hash, its cache key and its sums.
#include <gtest/gtest.h>

#include "ui/shell/fonts.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/library_coverage.h"
#include "ui/panels/style_scopes.h"

namespace {

// Builds libraries in memory and checks the spectral coverage column from its hash up to its
// layout. Library() turns a list of band arrays into a library with one file per array.
// CoverageKey() reduces the list to a number, and UpdateCoverage() recomputes a CoverageCache when
// the set has changed and reports whether it did. The cached bands then go through
// CoverageBarHeight() to become pixels. The last test needs a live ImGui frame, because text can
// be measured only with a loaded font.
SoundLibrary Library(const std::string& folder, std::initializer_list<std::array<float, 5>> bands)
{
    SoundLibrary l;
    l.folder = folder;
    l.name = folder;
    for (const auto& b : bands) {
        LibraryFile f;
        f.bands = b;
        l.files.push_back(f);
    }
    return l;
}

TEST(Coverage, Fnv1aOfKnownTexts)
{
    EXPECT_EQ(HashStringFnv1a(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(HashStringFnv1a("a"), 0xaf63dc4c8601ec8cull);
}

TEST(Coverage, KeyFollowsEnableCountAndOrder)
{
    LibraryManager m;
    m.libraries.push_back(Library("/a", {{1, 0, 0, 0, 0}}));
    m.libraries.push_back(Library("/b", {{0, 1, 0, 0, 0}}));
    m.libraries[1].enabled = false;
    const uint64_t key = CoverageKey(m);
    EXPECT_NE(key, 0u);
    LibraryManager changed;
    // The list is copied afresh from m before the next change, so the keys compared differ by one
    // change at a time.
    changed.libraries = m.libraries;
    changed.libraries[1].enabled = true;
    EXPECT_NE(CoverageKey(changed), key);
    changed.libraries = m.libraries;
    changed.libraries[0].files.push_back(LibraryFile{});
    EXPECT_NE(CoverageKey(changed), key);
    changed.libraries = {m.libraries[1], m.libraries[0]};  // the disabled one moves up
    EXPECT_NE(CoverageKey(changed), key);
    // Zero is the key of an empty list, which is why a filled list must not hash to it above.
    EXPECT_EQ(CoverageKey(LibraryManager{}), 0u);
}

TEST(Coverage, SumsCountEnabledPresentLibrariesOnlyAndFollowAToggle)
{
    LibraryManager m;
    // The two files add up to {1, 2, 0, 0, 0.0001}. Divided by the peak of 2, that gives 0.5 for
    // the first band and 1 for the second.
    m.libraries.push_back(Library("/a", {{0.5f, 1, 0, 0, 0}, {0.5f, 1, 0, 0, 0.0001f}}));
    m.libraries.push_back(Library("/b", {{4, 0, 0, 0, 0}}));
    m.libraries.push_back(Library("/gone", {{0, 0, 9, 0, 0}}));
    m.libraries[1].enabled = false;
    // The 9 in this library would be the peak if it were counted, and would push the other bands
    // down.
    m.libraries[2].folderMissing = true;
    CoverageCache c;
    ASSERT_TRUE(UpdateCoverage(c, m));
    EXPECT_EQ(c.coverageFiles, 2);
    EXPECT_EQ(c.coverageLibraries, 1);
    EXPECT_FLOAT_EQ(c.coverageBands[1], 1.0f);
    EXPECT_FLOAT_EQ(c.coverageBands[0], 0.5f);
    EXPECT_FLOAT_EQ(c.coverageBands[2], 0.0f);
    EXPECT_FALSE(UpdateCoverage(c, m));  // same set: nothing recomputed
    m.libraries[1].enabled = true;
    ASSERT_TRUE(UpdateCoverage(c, m));
    EXPECT_EQ(c.coverageFiles, 3);
    // With /b counted the first band is 1 + 4 = 5 and becomes the new peak, so it now reads 1.
    EXPECT_FLOAT_EQ(c.coverageBands[0], 1.0f);

    // A tiny share still shows 2 px; an empty band none; nothing is raised without a library.
    EXPECT_FLOAT_EQ(CoverageBarHeight(c.coverageBands[4], 100, true), 2.0f);
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.0f, 100, true), 0.0f);
    // Without a library the 2 px minimum does not apply: 0.001 of 100 px stays 0.1.
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.001f, 100, false), 0.1f);
    EXPECT_FLOAT_EQ(CoverageBarHeight(0.5f, 100, true), 50.0f);
}

// In the default window's library panel (575 px) and in a wider one, with the panels' font of
// every size preset, the title fits the column and every band label fits under its bar.
TEST(Coverage, TitleAndBandLabelsFitTheColumnInEveryPreset)
{
    zktest::ImGuiHarness h;
    // The fonts are global, so they are put back at the end for the tests that follow.
    const UiFonts saved = appState.fonts;
    appState.fonts = UiFonts{};
    testing::internal::CaptureStdout();
    LoadFonts(appState.fonts, zktest::ExeDir().string(), 1.0f);
    testing::internal::GetCapturedStdout();
    for (const int preset : {0, 1, 2}) {
        ApplyFontSizePreset(appState.fonts, preset);
        h.Frame([&] {
            FontScope font(PopupFont());
            for (const float W : {575.0f, 900.0f}) {
                const float colW = CoverageColumnWidth(W);
                EXPECT_GE(colW, std::max(80.0f, 0.22f * W));
                EXPECT_LE(ImGui::CalcTextSize("SPECTRAL COVERAGE").x, colW) << preset << " " << W;
                // Five bars share the width with four gaps. In a column 126.5 px wide the gap is
                // 3.795 and a bar about 22.26, so a label may be just under 26.06 px: it can reach
                // into the gap but not touch its neighbour.
                const float sp = std::max(1.5f, 0.03f * colW), barW = (colW - 4 * sp) / 5;
                for (const char* label : {"Sub", "Low", "Mid", "High", "Air"})
                    EXPECT_LT(ImGui::CalcTextSize(label).x, barW + sp) << label << " " << preset << " " << W;
            }
        });
    }
    appState.fonts = saved;
}

}  // namespace
