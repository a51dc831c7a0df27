// The trace tab's recipe preview button in the real program: with a recipe chosen whose preview
// file exists, a click plays the file (its channels averaged, its first minute) through the
// audition and a second click stops it; with a recipe that has none, the button is dimmed and a
// click plays nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "presets/preset_lists.h"
#include "presets/preset_saving.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/trace_recipe.h"
#include "ui/shell/theme.h"

namespace {

namespace fs = std::filesystem;

// The colour the button's glyph was drawn in, 0 when none was found inside the button.
ImU32 GlyphColour(zktest::ProgramDriver& program, const zktest::DrawnItem& button)
{
    for (const zktest::DrawnText& t : program.DrawnTexts())
        if (button.rect.Contains(t.rect.GetCenter())) return t.colour;
    return 0;
}

TEST(TraceRecipePreviewWindow, ThePreviewButtonPlaysAndStopsTheChosenRecipesPreview)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: run by hand with ZK_SANITIZE_ALL";
    const fs::path dir = zktest::MakeScratchDir("trace_recipe_preview_window");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Two markers make the footer's chooser usable; two recipes kept beside their files, the first
    // with a preview: 90 s of stereo at 8 kHz, 0.6 left and 0.2 right.
    std::string preview;
    ASSERT_TRUE(program.OnProgram([&] {
        appState.importedMarkers.markers.resize(2);
        appState.importedMarkers.markers[0].time = 2.5f;
        appState.importedMarkers.markers[1].time = 3.5f;
        EventPreset door, bare;
        std::snprintf(door.name, sizeof door.name, "Door slam");
        std::snprintf(bare.name, sizeof bare.name, "Bare");
        door.path = (dir / "Door slam.zkrecipe").string();
        bare.path = (dir / "Bare.zkrecipe").string();
        preview = RecipePreviewPath(door);
        RecipeList.insert(RecipeList.begin(), {door, bare});
        appState.activeTab = SideTab_Trace;
    }));
    zktest::SoundSpec spec;
    spec.channels = 2;
    spec.rate = 8000;
    spec.frames = 90 * 8000;
    spec.sample = [](int c, long) { return c == 0 ? 0.6f : 0.2f; };
    zktest::WriteSound(preview, spec);

    // The chooser is found by what it shows: no recipe yet, or the one chosen.
    auto choose = [&](const char* shown, const char* row) {
        ImRect chooser;
        return zktest::FindDrawnText(program, shown, chooser) &&
               program.ClickAt(chooser.Min.x + 4, chooser.GetCenter().y) && program.Frames(2) &&
               zktest::ClickItemById(program, row) && program.Frames(2);
    };
    struct Audition {
        int32_t length = 0, rate = 0;
        float first = 0;
    };
    auto audition = [&] {
        Audition a;
        program.OnProgram([&] {
            a.length = liveMixEngine.auditionLength.load();
            a.rate = liveMixEngine.auditionSampleRate.load();
            const std::vector<float>& b = liveMixEngine.auditionBuffers[liveMixEngine.auditionFront.load() & 1];
            a.first = b.empty() ? 0.0f : b[0];
        });
        return a;
    };
    zktest::DrawnItem button;
    auto clickButton = [&] {
        return zktest::FindItemById(program, "##pv", button) &&
               program.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y) && program.Frames(3);
    };

    ASSERT_TRUE(choose("Apply a recipe", "##r0"));
    ASSERT_TRUE(program.OnProgram([] { ASSERT_EQ(traceRecipeIndex, 0); }));
    ASSERT_TRUE(zktest::FindItemById(program, "##pv", button));
    ASSERT_TRUE(program.MoveMouse(button.rect.GetCenter().x, button.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Preview recipe"));
    EXPECT_EQ(GlyphColour(program, button), themePalette[Theme::text]) << "a preview exists";

    ASSERT_TRUE(clickButton());
    Audition a = audition();
    EXPECT_EQ(a.length, 60 * 8000) << "the first minute";
    EXPECT_EQ(a.rate, 8000);
    EXPECT_NEAR(a.first, 0.4f, 1e-3f) << "the channels averaged";
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Stop preview"));
    ASSERT_TRUE(clickButton());
    EXPECT_EQ(audition().length, 0) << "the second click stops it";
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Preview recipe"));

    // A recipe without a preview: the glyph dimmed, a click plays nothing.
    ASSERT_TRUE(choose("Door slam", "##r1"));
    ASSERT_TRUE(zktest::FindItemById(program, "##pv", button));
    EXPECT_EQ(GlyphColour(program, button), themePalette.WithAlpha(Theme::textDisabled, 96));
    ASSERT_TRUE(clickButton());
    EXPECT_EQ(audition().length, 0);

    ASSERT_TRUE(program.OnProgram([] {
        RecipeList.erase(RecipeList.begin(), RecipeList.begin() + 2);
        ChooseNoTraceRecipe();
        appState.importedMarkers.markers.clear();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
