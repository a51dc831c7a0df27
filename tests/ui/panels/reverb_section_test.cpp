// The space macro's preset morph, its label and the knob handling of the reverb section.
#include <gtest/gtest.h>

#include "audio/reverb_settings.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/reverb_section.h"

namespace {

TEST(SpaceMacro, MorphsBetweenNeighbouringPresets)
{
    struct Case {
        float macro, size, decay, damping, preDelay, diffusion, modulation;
    } cases[] = {
        {0.125f, 0.2f, 0.05f, 0.2f, 0.005f, 0.55f, 0.125f},      // half way Booth to Room
        {0.5f, 0.6f, 0.35f, 0.2f, 0.015f, 0.7f, 0.3f},           // Warehouse
        {1.0f, 1.0f, 1.0f, 0.08f, 0.06f, 0.9f, 0.8f},            // Sky
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f},              // Booth
    };
    for (const Case& c : cases) {
        ReverbSettings s;
        s.macro = c.macro;
        MorphReverbFromMacro(s);
        EXPECT_NEAR(s.size.load(), c.size, 1e-5) << c.macro;
        EXPECT_NEAR(s.decay.load(), c.decay, 1e-5) << c.macro;
        EXPECT_NEAR(s.damping.load(), c.damping, 1e-5) << c.macro;
        EXPECT_NEAR(s.preDelay.load(), c.preDelay, 1e-6) << c.macro;
        EXPECT_NEAR(s.diffusion.load(), c.diffusion, 1e-5) << c.macro;
        EXPECT_NEAR(s.modulation.load(), c.modulation, 1e-5) << c.macro;
    }
}

TEST(SpaceMacro, LabelNamesTheNearestPresetAndOff)
{
    ReverbSettings s;
    char label[48];
    FormatSpaceLabel(s, label, sizeof label);
    EXPECT_STREQ(label, "Cathedral  65%");
    EXPECT_EQ(s.size.load(), 0.5f);  // the parameters keep their defaults until the macro moves
    s.enabled = 0;
    FormatSpaceLabel(s, label, sizeof label);
    EXPECT_STREQ(label, "Off");
    EXPECT_EQ(SpacePresetForMacro(1.0f), 4);
    EXPECT_EQ(SpacePresetForMacro(0.12f), 0);
}

// Draws the section in a window; returns the centre of the knob with this index.
void DrawSection(ReverbSettings& s)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("rv", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawReverbSection(draw, s, 10, 10, 300, 360);
    draw->PopClipRect();
    ImGui::End();
}

TEST(ReverbSection, KnobResetsDragsAndInertWhileOff)
{
    zktest::ImGuiHarness h;
    ReverbSettings s;
    s.preDelay = 0.1f;
    s.damping = 0.9f;
    auto body = [&] { DrawSection(s); };
    h.Frame(body);
    const zktest::DrawnItem* preDly = h.FindItem("##kPreDly");
    const zktest::DrawnItem* damp = h.FindItem("##kDamp");
    ASSERT_NE(preDly, nullptr);
    ASSERT_NE(damp, nullptr);
    const ImVec2 pd = preDly->rect.GetCenter(), dp = damp->rect.GetCenter();

    // Double-clicks: Pre-Dly returns to 15 ms, Damp to 0.5 (not its default 0.3).
    for (ImVec2 at : {pd, dp}) {
        h.Click(at, body);
        h.Click(at, body);
    }
    EXPECT_NEAR(s.preDelay.load(), 0.015f, 1e-6);
    EXPECT_NEAR(s.damping.load(), 0.5f, 1e-6);

    // A drag far upwards stops at the maximum.
    h.MoveMouse(dp);
    h.Frame(body);
    h.MouseButton(0, true);
    h.Frame(body);
    for (int i = 1; i <= 10; ++i) {
        h.MoveMouse(ImVec2(dp.x, dp.y - 60.0f * i));
        h.Frame(body);
    }
    h.MouseButton(0, false);
    h.Frame(body);
    EXPECT_EQ(s.damping.load(), 1.0f);

    // Off: the knobs ignore the mouse.
    s.enabled = 0;
    s.damping = 0.2f;
    h.Click(dp, body);
    h.Click(dp, body);
    EXPECT_EQ(s.damping.load(), 0.2f);
}

}  // namespace
