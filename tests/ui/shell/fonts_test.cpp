// Fonts and the UI scale: what each preset selects, the fall-backs, and that every icon the
// program draws has a glyph.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "platform/sdl_window.h"

namespace {

// Loads the real font files lying next to the test program and checks which face, size and merged
// glyphs end up in the roles of UiFonts. LoadFonts fills the sets for the presets, and
// ApplyFontSizePreset then points the roles at one of them according to boldFonts and the preset
// number. The title font is a global outside UiFonts. Two further tests cover a folder without
// fonts and the UI scale derived from the desktop's DPI setting.
std::string Face(const ImFont* f) { return f && !f->Sources.empty() ? f->Sources[0]->Name : "(none)"; }

class LoadedFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing logo font gives
        // this one message instead of a string of glyph errors.
        ASSERT_FALSE(FindFontFile(zktest::ExeDir().string(), "zk_logo").empty()) << "the logo font was not generated";
        testing::internal::CaptureStdout();
        LoadFonts(fonts, zktest::ExeDir().string(), 1.0f);
        log = testing::internal::GetCapturedStdout();
    }
    // Declared first because loading needs the ImGui context that the harness provides.
    zktest::ImGuiHarness ui;
    UiFonts fonts;
    std::string log;
};

TEST_F(LoadedFonts, FirstStartUsesTheBoldSetOfTheMediumPreset)
{
    EXPECT_EQ(log, "[UI] uiScale=1.00, autoFontPreset=Medium\n");
    EXPECT_EQ(fonts.fontSizePreset, 1);
    EXPECT_EQ(Face(fonts.fontDefault), "Roboto-Bold");
    EXPECT_FLOAT_EQ(fonts.fontDefault->LegacySize, 18);
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.fontDefault);
    EXPECT_EQ(Face(titleFont), "Roboto-Bold");
    EXPECT_FLOAT_EQ(titleFont->LegacySize, 42);
    // Merging adds a source to a font, so a single source means text glyphs only.
    EXPECT_EQ(titleFont->Sources.size(), 1u) << "the title font has no merged glyphs";
}

TEST_F(LoadedFonts, PresetsSelectFacesAndSizes)
{
    // Presets outside 0 to 2 are clamped: 7 becomes 2 and -1 becomes 0. Emphasis has the size of
    // normal text, so in the regular set only the heavier face sets it apart, and in the bold set
    // nothing does.
    struct {
        bool bold;
        int preset;
        int expectedPreset;
        float small, normal, emphasis, heading;
        const char* normalFace;
        const char* emphasisFace;
    } cases[] = {
        {false, 1, 1, 16, 18, 18, 22, "Roboto-Regular", "Roboto-Medium"},
        {false, 0, 0, 15, 17, 17, 21, "Roboto-Regular", "Roboto-Medium"},
        {false, 7, 2, 18, 20, 20, 26, "Roboto-Regular", "Roboto-Medium"},
        {true, -1, 0, 15, 17, 17, 21, "Roboto-Bold", "Roboto-Bold"},
        {true, 2, 2, 18, 20, 20, 26, "Roboto-Bold", "Roboto-Bold"},
    };
    for (const auto& c : cases) {
        // The flag has to be set before the call, which picks the regular or the bold set by it.
        fonts.boldFonts = c.bold;
        ApplyFontSizePreset(fonts, c.preset);
        EXPECT_EQ(fonts.fontSizePreset, c.expectedPreset);
        EXPECT_FLOAT_EQ(fonts.fontSmall->LegacySize, c.small);
        EXPECT_FLOAT_EQ(fonts.fontDefault->LegacySize, c.normal);
        EXPECT_FLOAT_EQ(fonts.fontEmphasis->LegacySize, c.emphasis);
        EXPECT_FLOAT_EQ(fonts.fontHeading->LegacySize, c.heading);
        EXPECT_EQ(Face(fonts.fontDefault), c.normalFace);
        EXPECT_EQ(Face(fonts.fontEmphasis), c.emphasisFace);
        EXPECT_EQ(Face(fonts.fontHeading), c.emphasisFace);
    }
    // Switching bold off and on keeps the preset.
    ApplyFontSizePreset(fonts, 0);
    fonts.boldFonts = false;
    ApplyFontSizePreset(fonts, fonts.fontSizePreset);
    EXPECT_EQ(fonts.fontSizePreset, 0);
    EXPECT_EQ(Face(fonts.fontDefault), "Roboto-Regular");
}

TEST_F(LoadedFonts, IconsAreMergedSmallerAndTheLogoComesFromOurFont)
{
    // The medium preset's normal size. Its sources are, in order, text, icons and logo; icons are
    // scaled to 0.78 of the text, 0.78 x 18 = 14.04, while the logo keeps the full 18.
    ImFont* f = fonts.regularFontSet[1][1];
    ASSERT_EQ(f->Sources.size(), 3u);
    EXPECT_EQ(Face(f), "Roboto-Regular");
    EXPECT_STREQ(f->Sources[1]->Name, "fa-solid-900");
    EXPECT_NEAR(f->Sources[1]->SizePixels, 14.04f, 1e-4f);
    EXPECT_STREQ(f->Sources[2]->Name, "zk_logo");
    EXPECT_FLOAT_EQ(f->Sources[2]->SizePixels, 18);

    ui.Frame([&] {
        ImFontBaked* baked = f->GetFontBaked(18);
        const ImFontGlyph* logo = baked->FindGlyph(ImWchar(kLogoCodepoint));
        ASSERT_NE(logo, nullptr);
        // ImGui takes a glyph from the first source that has it, and the icons come before the
        // logo. An icon font allowed to supply this code point would therefore hide the logo.
        EXPECT_EQ(logo->SourceIdx, 2u) << "the logo must not come from the icon font";
        EXPECT_TRUE(logo->Visible);
        EXPECT_GT(logo->X1 - logo->X0, 10.0f) << "the logo is about as wide as a capital letter pair";
        const ImFontGlyph* folder = baked->FindGlyph(0xF07B);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->SourceIdx, 1u);
    });
}

TEST_F(LoadedFonts, EveryIconTheProgramDrawsHasAGlyph)
{
    // Goes through both weights at all presets and sizes, because the glyphs are merged into each
    // font separately.
    for (int p = 0; p < kFontPresetCount; p++)
        for (int i = 0; i < kFontSizesPerPreset; i++)
            for (ImFont* font : {fonts.regularFontSet[p][i], fonts.boldFontSet[p][i]}) {
                ASSERT_NE(font, nullptr);
                for (uint32_t cp : kUsedIconCodepoints)
                    EXPECT_TRUE(font->IsGlyphInFont(ImWchar(cp))) << std::hex << cp << " in " << Face(font);
            }
    // The UTF-8 spellings name the same code points.
    const char* texts[] = {ICON_ZK_LOGO, ICON_FOLDER, ICON_FILE, ICON_ARROW_UP, ICON_HOUSE};
    // Compared by position, so this list must keep the order of the first entries in
    // kUsedIconCodepoints.
    for (size_t i = 0; i < std::size(texts); i++) {
        unsigned int cp = 0;
        ImTextCharFromUtf8(&cp, texts[i], nullptr);
        EXPECT_EQ(cp, kUsedIconCodepoints[i]);
    }
}

TEST(FontsMissing, BuiltInFontStandsInForEveryRole)
{
    zktest::ImGuiHarness ui;
    UiFonts fonts;
    // The global may still hold a pointer from an earlier test, and the check for null below must
    // not depend on that.
    titleFont = nullptr;
    testing::internal::CaptureStdout();
    LoadFonts(fonts, zktest::MakeScratchDir("nofonts").string(), 1.5f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[UI] uiScale=1.50, autoFontPreset=Medium\n");
    ASSERT_NE(fonts.fontDefault, nullptr);
    EXPECT_EQ(fonts.fontSmall, fonts.fontDefault);
    EXPECT_EQ(fonts.fontEmphasis, fonts.fontDefault);
    EXPECT_EQ(fonts.fontHeading, fonts.fontDefault);
    // The sets stay empty; only the roles point at the built-in font.
    EXPECT_EQ(fonts.regularFontSet[1][1], nullptr);
    EXPECT_EQ(titleFont, nullptr);
    // Choosing bold fonts without the bold face keeps the current fonts.
    ImFont* before = fonts.fontDefault;
    fonts.boldFonts = true;
    ApplyFontSizePreset(fonts, 2);
    EXPECT_EQ(fonts.fontDefault, before);
    ui.Frame([] { ImGui::TextUnformatted("drawn with the built-in font"); });
}

TEST(UiScale, FromTheDesktopsDpi)
{
    // A scale of 1 corresponds to 96 DPI, so 144 gives 1.5. A missing, unreadable or zero entry
    // parses as 0, which must fall back to 1 and not shrink the UI to nothing.
    struct {
        const char* resources;
        float dpi;
        float scale;
    } cases[] = {
        {"Xft.dpi:\t144\n", 144, 1.5f},
        {"Xft.antialias:\t1\nXft.dpi:\t96\nXft.hinting:\t1\n", 96, 1.0f},
        {"Xft.dpi: 120.5", 120.5f, 120.5f / 96},
        {"Xft.dpi:\t192\n", 192, 2.0f},
        {"Xcursor.size:\t24\n", 0, 1.0f},
        {"Xft.dpi:\tlarge\n", 0, 1.0f},
        {"Xft.dpi:\t0\n", 0, 1.0f},
        {"", 0, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(ParseXftDpi(c.resources), c.dpi) << c.resources;
        EXPECT_FLOAT_EQ(UiScaleFromDpi(ParseXftDpi(c.resources)), c.scale) << c.resources;
    }
    // A negative value cannot come from the table above, so the fall-back for it is checked
    // directly.
    EXPECT_FLOAT_EQ(UiScaleFromDpi(-96), 1.0f);
}

}  // namespace
