// The style scopes leave the GUI's stacks as they found them on every path: nested, left by an
// exception, with the panels' fonts loaded or missing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/theme.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/style_scopes.h"

namespace {

struct StackSizes {
    int colors, vars, fonts;
    bool operator==(const StackSizes&) const = default;
};

StackSizes Stacks()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return {g.ColorStack.Size, g.StyleVarStack.Size, g.FontStack.Size};
}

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
        for (auto& set : appState.fonts.regularFontSet) set[0] = h.MainFont();
    }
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
                EXPECT_EQ(Stacks().fonts, before.fonts + (withFonts ? 2 : 0));
                throw std::runtime_error("left early");
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(Stacks(), before);
            ImGui::Button("hover me");
            ShowStyledTooltip("%s %d", "tip", 3);
            EXPECT_EQ(Stacks(), before);
            ImGui::End();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, StyleScopes, ::testing::Bool());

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
        const ImVec4 after = ImGui::GetStyleColorVec4(ImGuiCol_Button);
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(after), ImGui::ColorConvertFloat4ToU32(base));
        // The icon scope pads squarely from the vertical padding in force.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(9, 4));
        {
            IconButtonScope icon;
            EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 4.0f);
            EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 4.0f);
        }
        ImGui::PopStyleVar();
    });
    ResetThemePalette();
}

TEST(ThemePaletteTail, EntriesPastTheThemedOnesKeepTheirValuesUnderEveryTheme)
{
    ResetThemePalette();
    EXPECT_EQ(themePalette[Theme::heightFill], IM_COL32(84, 154, 146, 255));
    for (int theme = 0; theme < kThemeCount; theme++) {
        SetThemeColors(theme);
        EXPECT_EQ(themePalette[76], IM_COL32(84, 154, 146, 255)) << theme;
        EXPECT_EQ(themePalette[79], IM_COL32(140, 194, 250, 255)) << theme;
    }
    ResetThemePalette();
}

}  // namespace
