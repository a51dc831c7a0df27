// The palette, the seven themes and their transfer into the GUI style.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ui/shell/theme.h"
#include "support/imgui_harness.h"

namespace {

// Checks the global palette that SetThemeColors fills from a theme number, and its transfer into
// ImGui's style by ApplyTheme. The palette and themeIndex are shared state, so the fixture resets
// them before and after each test. The tests compare packed colours entry by entry, measure
// contrast ratios between text and surface entries, and read the style back once a theme has been
// set and then applied.
class Theme : public ::testing::Test {
protected:
    void SetUp() override { ResetThemePalette(); }
    void TearDown() override { ResetThemePalette(); }
};

ImU32 Rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }

TEST_F(Theme, ThemeZeroDiffersFromTheInitialPaletteOnlyWhereDocumented)
{
    // A copy by value, since SetThemeColors writes into themePalette itself.
    const ThemePalette initial = themePalette;
    EXPECT_EQ(themeIndex, 0);
    SetThemeColors(0);
    const std::set<int> expected = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 27, 28, 30, 34, 35, 38};
    std::set<int> differing;
    for (int i = 0; i < kThemePaletteSize; i++)
        if (themePalette[i] != initial[i]) differing.insert(i);
    // Set equality fails both ways: on an entry that changes without being listed, and on a listed
    // one that keeps its initial colour.
    EXPECT_EQ(differing, expected);
    EXPECT_EQ(themePalette[0], Rgba(17, 17, 19, 255));
    EXPECT_EQ(themePalette[4], Rgba(17, 17, 19, 150));
    EXPECT_EQ(themePalette[38], Rgba(170, 98, 15, 220));
    // Entry 75 is not in the expected set, so this is its initial colour too.
    EXPECT_EQ(themePalette[75], Rgba(140, 90, 195, 255));
}

TEST_F(Theme, TellingEntriesOfTheOtherThemes)
{
    struct {
        int theme, entry;
        ImU32 value;
    } cases[] = {
        {1, 0, Rgba(172, 170, 166, 255)}, {1, 16, Rgba(16, 16, 20, 255)},  {1, 10, Rgba(148, 146, 142, 255)},
        {2, 20, Rgba(75, 140, 220, 255)}, {2, 10, Rgba(32, 32, 34, 255)},  {3, 20, Rgba(232, 128, 28, 255)},
        {4, 0, Rgba(8, 8, 10, 255)},      {4, 22, Rgba(30, 245, 200, 255)}, {5, 8, Rgba(34, 34, 34, 245)},
        {6, 14, Rgba(16, 16, 16, 255)},   {6, 30, Rgba(25, 25, 25, 128)},
        // themes 3 to 6 leave the work-area band (entry 10) at its value from before
        {3, 10, Rgba(24, 24, 27, 255)},   {4, 10, Rgba(24, 24, 27, 255)},  {5, 10, Rgba(24, 24, 27, 255)},
        {6, 10, Rgba(24, 24, 27, 255)},
    };
    for (const auto& c : cases) {
        // Without this reset a theme would inherit entries from the case before. Theme 2 sets
        // entry 10 to 32, 32, 34, while the rows for themes 3 to 6 expect the initial 24, 24, 27.
        ResetThemePalette();
        SetThemeColors(c.theme);
        EXPECT_EQ(themeIndex, c.theme);
        EXPECT_EQ(themePalette[c.entry], c.value) << "theme " << c.theme << " entry " << c.entry;
    }
}

TEST_F(Theme, NumbersOutsideTheSevenChangeOnlyTheIndex)
{
    const ThemePalette before = themePalette;
    // 7 is the first number past the last theme and -3 lies below the first. No reset comes
    // between them, so a change made by one number would also show in the next pass.
    for (int n : {7, 9, -3}) {
        SetThemeColors(n);
        EXPECT_EQ(themeIndex, n);
        for (int i = 0; i < kThemePaletteSize; i++) EXPECT_EQ(themePalette[i], before[i]) << n << " entry " << i;
    }
}

// WCAG relative luminance, from 0 for black to 1 for white as the three weights add up to 1. Alpha
// is ignored, so a translucent entry is measured as if opaque.
double Luminance(ImU32 c)
{
    // Undoes the sRGB curve for one 8-bit channel. Values up to 10 take the linear branch (10 /
    // 255 = 0.0392); 17 gives 0.0667 and takes the power branch, about 0.0056.
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin((c >> IM_COL32_R_SHIFT) & 0xFF) + 0.7152 * lin((c >> IM_COL32_G_SHIFT) & 0xFF) +
           0.0722 * lin((c >> IM_COL32_B_SHIFT) & 0xFF);
}

// WCAG contrast ratio, the same in either argument order: 1 for equal colours, 1.05 / 0.05 = 21
// for black on white. The 0.05 also keeps the divisor above zero.
double Contrast(ImU32 a, ImU32 b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every theme keeps its texts readable on the surfaces they are drawn on, also the entries the
// themes do not name (derived from each theme's own background).
TEST_F(Theme, TextsStayReadableInEveryTheme)
{
    // -1 stands for the initial palette with no theme set, so it is held to the same limits.
    for (int t = -1; t < kThemeCount; t++) {
        ResetThemePalette();
        if (t >= 0) SetThemeColors(t);
        const ThemePalette& p = themePalette;
        for (int surface : {0, 1, 2, 3, 24, 27}) {
            EXPECT_GE(Contrast(p[16], p[surface]), 4.5) << "text on entry " << surface << ", theme " << t;
            EXPECT_GE(Contrast(p[17], p[surface]), 3.0) << "secondary text on entry " << surface << ", theme " << t;
            EXPECT_GE(Contrast(p[20], p[surface]), 2.0) << "accent on entry " << surface << ", theme " << t;
        }
        EXPECT_GT(Contrast(p[18], p[0]), 1.5) << "disabled text still shows, theme " << t;
    }
}

TEST_F(Theme, ApplyThemeWritesMetricsAndTheMappedColours)
{
    zktest::ImGuiHarness ui;
    // Copied before ApplyTheme runs, because GetStyle returns a reference to the live style.
    const ImVec4 titleBg = ImGui::GetStyle().Colors[ImGuiCol_TitleBg];
    SetThemeColors(3);
    ApplyTheme();
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(s.DisabledAlpha, 0.2f);
    EXPECT_EQ(s.WindowPadding.x, 0);
    EXPECT_EQ(s.FramePadding.x, 6);
    EXPECT_EQ(s.FramePadding.y, 3);
    EXPECT_EQ(s.ScrollbarSize, 10);
    EXPECT_EQ(s.GrabRounding, 3);
    struct {
        ImGuiCol col;
        int entry;
    } mapped[] = {{ImGuiCol_Text, 16},        {ImGuiCol_WindowBg, 0},        {ImGuiCol_SliderGrab, 20},
                  {ImGuiCol_TextLink, 20},    {ImGuiCol_ButtonActive, 21},   {ImGuiCol_Header, 27},
                  {ImGuiCol_ScrollbarBg, 30}, {ImGuiCol_Separator, 14},      {ImGuiCol_PopupBg, 8}};
    // Converting back to packed 8-bit colour allows an exact comparison, alpha included.
    for (const auto& m : mapped) EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[m.col]), themePalette[m.entry]) << m.col;
    EXPECT_EQ(s.Colors[ImGuiCol_ChildBg].w, 0.0f);
    EXPECT_EQ(s.Colors[ImGuiCol_NavCursor].w, 0.0f);
    const ImVec4 after = s.Colors[ImGuiCol_TitleBg];
    // Compared by component, as ImVec4 has no equality operator by default.
    EXPECT_TRUE(after.x == titleBg.x && after.y == titleBg.y && after.z == titleBg.z && after.w == titleBg.w)
        << "colours the palette does not name keep the library's";
}

}  // namespace
