// The style scopes leave the GUI's stacks as they found them on every path: nested, left by an
// exception, with the panels' fonts loaded or missing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/shell/fonts.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/style_scopes.h"

namespace {

// Compares the sizes of ImGui's colour, style variable and font stacks before and after scopes
// open and close, then checks which fonts and colours the scopes really put in force. The scopes
// read two globals, the fonts in appState and themePalette, so tests that change them put them
// back for the tests that follow. The last tests need no GUI: they hold the palette to a table of
// built-in colours and check that its tail is left alone by each theme.
struct StackSizes {
    int colors, vars, fonts;
    bool operator==(const StackSizes&) const = default;
};

// Reads the current ImGui context, so a harness must be alive. The sizes count entries only: a
// scope that popped one entry and pushed another would still compare equal.
StackSizes Stacks()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return {g.ColorStack.Size, g.StyleVarStack.Size, g.FontStack.Size};
}

// All the scopes are open together at the button and close in reverse order of declaration when
// the function returns. In the run without fonts the last one is given the emphasis font of an
// empty UiFonts, and must still leave the font stack balanced.
void OpenEveryScope()
{
    AccentButtonScope a;
    ComboScope b;
    DangerItemScope c;
    NoDropTargetScope d;
    IconButtonScope e;
    FlatButtonScope f;
    SecondaryButtonScope g;
    PrimaryButtonScope h;
    PopupScope i;
    TooltipScope j;
    FontScope k(appState.fonts.fontEmphasis);
    ImGui::Button("inside");
}

// The parameter says whether fonts are loaded. The fonts are restored in TearDown rather than in
// the test body, so this happens also when an ASSERT leaves the body early, and the global does
// not go on pointing at the harness's font.
class StyleScopes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        saved_ = appState.fonts;
        ResetThemePalette();
    }
    void TearDown() override { appState.fonts = saved_; }
    UiFonts saved_;
};

TEST_P(StyleScopes, EveryScopeNestedOrThrownThroughLeavesTheStacksBalanced)
{
    zktest::ImGuiHarness h;
    const bool withFonts = GetParam();
    appState.fonts = UiFonts{};
    if (withFonts) {
        ASSERT_TRUE(h.FontsLoaded());
        appState.fonts.fontDefault = appState.fonts.fontEmphasis = h.MainFont();
        // Only the first slot of each regular set is filled, the one the tooltip scope pushes; the
        // bold sets stay as a new UiFonts has them.
        for (auto& set : appState.fonts.regularFontSet) set[0] = h.MainFont();
    }
    // A preset of -3 cannot index a font set, so the scopes also have to stay balanced when the
    // stored preset is out of range.
    for (int preset : {-3, 1, 9}) {
        appState.fonts.fontSizePreset = preset;
        h.Frame([&] {
            ImGui::Begin("w");
            const StackSizes before = Stacks();
            OpenEveryScope();
            EXPECT_EQ(Stacks(), before);
            try {
                PopupScope popup;
                IconButtonScope icon;
                TooltipScope tip;
                // The popup and tooltip scopes push one font each and the icon scope none, which
                // makes 2 with fonts loaded. With fonts missing nothing may be pushed, or the
                // matching pop would be uneven.
                EXPECT_EQ(Stacks().fonts, before.fonts + (withFonts ? 2 : 0));
                throw std::runtime_error("left early");
            } catch (const std::runtime_error&) {
            }
            // Unwinding has run the three destructors by the time the handler is entered, so the
            // sizes must be back already.
            EXPECT_EQ(Stacks(), before);
            ImGui::Button("hover me");
            ShowStyledTooltip("%s %d", "tip", 3);
            EXPECT_EQ(Stacks(), before);
            ImGui::End();
        });
    }
}

// Bool() runs the test twice, first with the fonts missing and then with them loaded.
INSTANTIATE_TEST_SUITE_P(Fonts, StyleScopes, ::testing::Bool());

// The panels' base font is the first font of the active set (bold or regular), the emphasis font
// its third; the popup scope pushes the base font and the tooltip scope the regular first font.
TEST(PanelFonts, PopupScopeAndPanelsUseTheFirstFontOfTheActiveSet)
{
    zktest::ImGuiHarness h;
    const UiFonts saved = appState.fonts;
    appState.fonts = UiFonts{};
    testing::internal::CaptureStdout();
    LoadFonts(appState.fonts, zktest::ExeDir().string(), 1.0f);
    testing::internal::GetCapturedStdout();
    UiFonts& f = appState.fonts;
    for (const bool bold : {false, true}) {
        for (const int preset : {0, 1, 2}) {
            f.boldFonts = bold;
            ApplyFontSizePreset(f, preset);
            // Points at the first font of the chosen preset's set, so set[0] is the base font and
            // set[2] the emphasis font.
            ImFont* const* set = bold ? f.boldFontSet[preset] : f.regularFontSet[preset];
            ASSERT_NE(set[0], nullptr);
            EXPECT_EQ(PopupFont(), set[0]) << bold << preset;
            EXPECT_EQ(EmphasisFont(), set[2]) << bold << preset;
            h.Frame([&] {
                {
                    PopupScope popup;
                    EXPECT_EQ(ImGui::GetFont(), set[0]);
                    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kFontSizes[preset][0]);
                }
                // The popup scope has closed with its block, so the font seen here is the
                // tooltip's own. In the bold pass it still has to come from the regular set.
                TooltipScope tip;
                EXPECT_EQ(ImGui::GetFont(), f.regularFontSet[preset][0]);
            });
        }
    }
    // A missing first font falls back to the set's second.
    f.boldFonts = false;
    ApplyFontSizePreset(f, 1);
    ImFont* first = f.regularFontSet[1][0];
    // The slot is emptied after the preset was applied, and the preset is not applied again.
    // PopupFont must therefore look at the set when it is called, not return a font chosen
    // earlier.
    f.regularFontSet[1][0] = nullptr;
    EXPECT_EQ(PopupFont(), f.regularFontSet[1][1]);
    f.regularFontSet[1][0] = first;
    appState.fonts = saved;
}

// Colours are compared in packed 32-bit form because the palette stores them so, while ImGui's
// style holds floats. Each inner scope has to cover the outer one's button colour and uncover it
// again when it closes.
TEST(StyleScopeColors, ReadThePaletteAtEveryPushAndRestoreInReverseOrder)
{
    zktest::ImGuiHarness h;
    ResetThemePalette();
    h.Frame([&] {
        const ImVec4 base = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        {
            PrimaryButtonScope primary;
            EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Button)),
                      themePalette[Theme::primaryButton]);
            {
                SecondaryButtonScope secondary;
                EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Button)),
                          themePalette[Theme::frameBg]);
            }
            EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Button)),
                      themePalette[Theme::primaryButton]);
            // A theme change shows at the next push.
            SetThemeColors(2);
            AccentButtonScope accent;
            EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Button)),
                      themePalette[Theme::accent]);
        }
        // The theme changed while the primary scope was open. Closing it still brings back the
        // colour saved at its push, because ImGui keeps the old value on its stack and does not
        // read the palette again.
        const ImVec4 after = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(after), ImGui::ColorConvertFloat4ToU32(base));
        // The icon scope pads squarely from the vertical padding in force.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(9, 4));
        {
            IconButtonScope icon;
            // The two paddings in force differ, 9 across and 4 down, so a 4 here shows that the
            // horizontal value was taken from the vertical one.
            EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 4.0f);
            EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 4.0f);
        }
        ImGui::PopStyleVar();
    });
    ResetThemePalette();
}

// The built-in palette as the panels are drawn with it before any theme is set.
constexpr unsigned char kBuiltInPalette[kThemePaletteSize][4] = {
    {14, 14, 16, 255},    {24, 24, 27, 255},    {32, 32, 36, 255},    {30, 30, 33, 255},     // 0-3
    {12, 12, 14, 255},    {12, 12, 14, 255},    {24, 24, 27, 255},    {4, 5, 8, 255},        // 4-7
    {20, 20, 26, 242},    {6, 8, 12, 255},      {24, 24, 27, 255},    {14, 14, 16, 255},     // 8-11
    {14, 14, 16, 255},    {32, 32, 36, 255},    {52, 52, 58, 255},    {44, 44, 48, 255},     // 12-15
    {230, 230, 232, 255}, {155, 155, 165, 255}, {95, 95, 105, 255},   {17, 17, 19, 255},     // 16-19
    {200, 207, 218, 255}, {130, 137, 150, 255}, {225, 230, 240, 255}, {165, 172, 185, 255},  // 20-23
    {36, 36, 40, 255},    {42, 42, 47, 255},    {48, 48, 54, 255},    {28, 28, 33, 255},     // 24-27
    {38, 38, 43, 255},    {200, 200, 206, 255}, {13, 13, 15, 128},    {155, 155, 165, 255},  // 28-31
    {168, 168, 178, 255}, {20, 20, 22, 255},    {41, 36, 51, 255},    {56, 48, 71, 255},     // 32-35
    {179, 158, 217, 255}, {155, 85, 8, 200},    {155, 85, 8, 200},    {135, 72, 2, 200},     // 36-39
    {32, 12, 0, 200},     {255, 255, 255, 240}, {200, 180, 50, 200},  {220, 200, 70, 220},   // 40-43
    {180, 162, 45, 200},  {60, 60, 40, 200},    {255, 255, 255, 240}, {255, 100, 100, 220},  // 44-47
    {178, 51, 51, 255},   {204, 64, 64, 255},   {153, 46, 46, 255},   {77, 20, 20, 255},     // 48-51
    {230, 153, 51, 255},  {180, 140, 220, 220}, {255, 200, 50, 200},  {102, 191, 166, 255},  // 52-55
    {255, 255, 255, 200}, {80, 160, 255, 255},  {90, 160, 230, 255},  {140, 210, 255, 255},  // 56-59
    {0, 200, 160, 160},   {220, 180, 40, 180},  {220, 60, 40, 200},   {0, 180, 220, 255},    // 60-63
    {220, 160, 40, 255},  {255, 80, 60, 255},   {255, 200, 80, 255},  {220, 140, 80, 255},   // 64-67
    {100, 160, 220, 255}, {110, 185, 120, 255}, {180, 185, 200, 255}, {80, 120, 180, 50},    // 68-71
    {80, 80, 80, 255},    {170, 115, 220, 160}, {70, 70, 70, 120},    {140, 90, 195, 255},   // 72-75
    {84, 154, 146, 255},  {120, 192, 182, 255}, {96, 162, 232, 255},  {140, 194, 250, 255},  // 76-79
};

// The row number in the table is the palette index, so a new entry placed in the middle shifts
// every row after it. The reset comes first because another test may have left a theme set.
TEST(ThemePaletteDefaults, EveryEntryHoldsItsBuiltInColour)
{
    ResetThemePalette();
    for (int e = 0; e < kThemePaletteSize; e++) {
        const unsigned char* c = kBuiltInPalette[e];
        EXPECT_EQ(themePalette[e], IM_COL32(c[0], c[1], c[2], c[3])) << "entry " << e;
    }
    ResetThemePalette();
}

TEST(ThemePaletteTail, EntriesPastTheThemedOnesKeepTheirValuesUnderEveryTheme)
{
    ResetThemePalette();
    EXPECT_EQ(themePalette[Theme::heightFill], IM_COL32(84, 154, 146, 255));
    // Themes are set one over another with no reset between them, so a tail entry changed by one
    // theme is not hidden by a fresh palette. Entries 76 and 79 are the first and last of the
    // tail.
    for (int theme = 0; theme < kThemeCount; theme++) {
        SetThemeColors(theme);
        EXPECT_EQ(themePalette[76], IM_COL32(84, 154, 146, 255)) << theme;
        EXPECT_EQ(themePalette[79], IM_COL32(140, 194, 250, 255)) << theme;
    }
    ResetThemePalette();
}

}  // namespace
