// The mixer panel: strip layout, names, rename, mute and solo, sends, placement bypass and the
// pinned header's quality switch.
#include <gtest/gtest.h>

#include <cstring>

#include "session/prefs.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/picture_output.h"
#include "support/imgui_harness.h"
#include "ui/panels/mixer_tab.h"

namespace {

// Checks the layout arithmetic alone, so no ImGui context is needed. The scroll offset is passed
// by reference and corrected by the call, which is why each case sets it to an out-of-range value
// first.
TEST(MixerStripLayout, WideRowNarrowRowAndScrollClamp)
{
    float scroll = 50.0f;
    // Three busses, no reference, wide: four strips, master 9 px after the last bus.
    MixerStripLayout wide = LayoutMixerStrips(3, false, 100.0f, 600.0f, scroll);
    EXPECT_FALSE(wide.narrow);
    // A wide row has nothing to scroll, so the 50 left over from before must be pulled back to 0.
    EXPECT_EQ(scroll, 0.0f);
    // Two 3 px gaps between the busses and 9 px before the master leave 585 of the 600 px, so each
    // of the four strips gets 146.25.
    EXPECT_NEAR(wide.width, (600.0f - (2 * 3 + 9)) / 4, 1e-4);
    EXPECT_NEAR(wide.masterX - (100.0f + 2 * wide.pitch + wide.width), 9.0f, 1e-4);

    // Sixteen busses and a reference in a narrow section: 46 px strips, busses scroll behind
    // fixed reference and master strips.
    scroll = 1e6f;
    MixerStripLayout narrow = LayoutMixerStrips(16, true, 0.0f, 300.0f, scroll);
    EXPECT_TRUE(narrow.narrow);
    EXPECT_EQ(narrow.width, 46.0f);
    // Two fixed 46 px strips with their 3 and 6 px gaps take 101 px, and another 3 px parts them
    // from the busses: 196 px stay visible.
    EXPECT_EQ(narrow.visibleWidth, 300.0f - (2 * 46 + 3 + 6) - 3);
    // Sixteen strips at a 49 px pitch need 784 px, 588 more than are visible, and that is also the
    // furthest scroll allowed.
    EXPECT_EQ(narrow.overflow, 16 * 49.0f - narrow.visibleWidth);
    EXPECT_EQ(scroll, narrow.overflow);
    EXPECT_EQ(narrow.fixedBase, narrow.visibleWidth + 3);
    // 199 + 49 + 6 gives 254, so the 46 px master ends exactly at the section's right edge, 300.
    EXPECT_EQ(narrow.masterX, narrow.fixedBase + 49 + 6);
    // NaN fails every ordered comparison, so a plain min/max clamp could let it through and spoil
    // every later position; it has to come back as 0.
    scroll = NAN;
    LayoutMixerStrips(16, true, 0.0f, 300.0f, scroll);
    EXPECT_EQ(scroll, 0.0f);
}

TEST(MixerStripNames, RefThenCutOnCharacterBoundaries)
{
    // Text widths depend on the current font, so the limits are measured inside a frame and not
    // written as fixed pixel numbers.
    zktest::ImGuiHarness h;
    h.Frame([] {
        const float refWidth = ImGui::CalcTextSize("Ref").x;
        EXPECT_EQ(FitStripName("Reference", true, refWidth + 1), "Ref");
        EXPECT_EQ(FitStripName("Reference", true, 1000), "Reference");
        // The extra half pixel absorbs rounding, while being too little for a fifth letter.
        std::string cut = FitStripName("Atmosphere", false, ImGui::CalcTextSize("Atmo..").x + 0.5f);
        EXPECT_EQ(cut, "Atmo..");
        // Even when nothing fits, the first character and the dots are kept, so a strip is not
        // left without a name.
        EXPECT_EQ(FitStripName("Atmosphere", false, 1), "A..");
        // "Ääää": never half a character before the dots.
        std::string u = FitStripName("\xC3\x84\xC3\x84\xC3\x84\xC3\x84", false, ImGui::CalcTextSize("\xC3\x84..").x + 0.5f);
        EXPECT_EQ(u, "\xC3\x84..");
        EXPECT_STREQ(PlacementBypassLabel(1000), "Placement");
        EXPECT_STREQ(PlacementBypassLabel(ImGui::CalcTextSize("Place").x), "Place");
        // Unlike a strip name, this label has no shortest form to fall back on: null means that no
        // text fits.
        EXPECT_EQ(PlacementBypassLabel(0.5f), nullptr);
    });
}

// The panel works on globals, so SetUp puts back the ones these tests change most; a test that
// touches others, such as the picture output, resets them itself.
class MixerPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        activeProject.trackLayout = TrackLayout();
        for (int i = 0; i < 16; ++i) {
            liveMixEngine.busGain[i] = 1.0f;
            liveMixEngine.busMute[i] = 0;
            liveMixEngine.busSolo[i] = 0;
            // A send of 0.2 is neither empty nor full, so a click on the bar shows up as a clear
            // change.
            liveMixEngine.reverbSettings.sends[i] = 0.2f;
        }
        liveMixEngine.reverbSettings.enabled = 1;
        mixerPanel = MixerPanelState();
        appState.dirty = false;
        layout.panelHeight = 420;
        layout.sidePanelWidth = 900;
        layout.videoWidth = 900;
    }
    void Draw(bool pinned = false)
    {
        // Fixed position and size keep item rectangles the same from frame to frame, so a point
        // taken from one frame can be clicked in a later one.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 500));
        ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
        if (pinned)
            DrawMixerPanel(ImGui::GetWindowDrawList(), layout, layout.videoWidth, true);
        else
            DrawMixerTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
    UILayout layout;
    zktest::ImGuiHarness h;
};

TEST_F(MixerPanelTest, RenameEnterCommitsEscapeKeepsButMarksChanged)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    // busOrder maps a strip's place to its bus index. The name field's id carries the bus index,
    // while the mute, solo, send and fader ids carry the strip's place.
    const int bus = activeProject.trackLayout.busOrder[0];
    const zktest::DrawnItem* name = h.FindItem("##mixname" + std::to_string(bus));
    ASSERT_NE(name, nullptr);
    const ImVec2 at = name->rect.GetCenter();
    h.Click(at, body);
    // Two clicks at the same spot in quick succession make the double-click that opens the rename
    // field.
    h.Click(at, body);
    EXPECT_EQ(mixerPanel.renameBus, bus);
    // The field needs a frame to appear and take the keyboard before characters are sent to it.
    h.Frame(body);
    h.Chars("Foley");
    h.Frame(body);
    h.PressKey(ImGuiKey_Enter, body);
    EXPECT_STREQ(activeProject.trackLayout.busses[bus].name, "Foley");
    EXPECT_EQ(mixerPanel.renameBus, -1);
    EXPECT_TRUE(appState.dirty);

    appState.dirty = false;
    // Thirty frames are half a second, against ImGui's default of 0.3 s; without the wait these
    // clicks could be counted together with the earlier ones.
    for (int i = 0; i < 30; ++i) h.Frame(body);  // past the double-click time
    h.Click(at, body);
    h.Click(at, body);
    EXPECT_EQ(mixerPanel.renameBus, bus);
    h.Frame(body);
    h.Chars("X");
    h.Frame(body);
    h.PressKey(ImGuiKey_Escape, body);
    EXPECT_STREQ(activeProject.trackLayout.busses[bus].name, "Foley");
    EXPECT_EQ(mixerPanel.renameBus, -1);
    // Leaving the field sets the flag even though the name is unchanged, so dirty does not prove
    // that a name differs.
    EXPECT_TRUE(appState.dirty);
}

TEST_F(MixerPanelTest, MuteSoloAndSendsInertWhileReverbOff)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    EXPECT_NE(h.DrawnText().find("Reverb"), std::string::npos);  // each bus strip's send label
    const int bus = activeProject.trackLayout.busOrder[1];
    ASSERT_TRUE(h.ClickItem("M##m1", body));
    ASSERT_TRUE(h.ClickItem("S##s1", body));
    EXPECT_EQ(liveMixEngine.busMute[bus].load(), 1);
    EXPECT_EQ(liveMixEngine.busSolo[bus].load(), 1);
    EXPECT_FALSE(appState.dirty);  // mutes and solos are not part of the project
    EXPECT_EQ(h.FindItem("S##s3"), nullptr);  // the master strip has no solo

    // Send bar: a click at its right end sets the send to about 1.
    const zktest::DrawnItem* send = h.FindItem("##send1");
    ASSERT_NE(send, nullptr);
    // One pixel inside, because ImGui's hit test excludes the right edge itself; the send
    // therefore lands just short of 1 and is checked against 0.9.
    const ImVec2 right(send->rect.Max.x - 1, send->rect.GetCenter().y);
    h.Click(right, body);
    EXPECT_GT(liveMixEngine.reverbSettings.sends[bus].load(), 0.9f);
    EXPECT_TRUE(appState.dirty);

    liveMixEngine.reverbSettings.enabled = 0;
    // Set back from about 1, so that the click below would visibly change the value if the bar
    // still reacted.
    liveMixEngine.reverbSettings.sends[bus] = 0.2f;
    // Items are looked up in the last drawn frame, so the switched-off state must be drawn before
    // the bar can be missing.
    h.Frame(body);
    EXPECT_EQ(h.FindItem("##send1"), nullptr);
    h.Click(right, body);
    EXPECT_EQ(liveMixEngine.reverbSettings.sends[bus].load(), 0.2f);
}

TEST_F(MixerPanelTest, PlacementBypassRemembersAndRestores)
{
    auto body = [&] { Draw(); };
    SetSpatialSettings(appState, 0.6f, 1.0f);
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("##placeByp3", body));
    EXPECT_EQ(appState.spatialAmount, 0.0f);
    EXPECT_EQ(appState.spatialDiffuse, 0.0f);
    // The engine holds its own copy of the amount, and the bypass has to reach it as well as the
    // app state.
    EXPECT_EQ(liveMixEngine.spatialAmount.load(), 0.0f);
    ASSERT_TRUE(h.ClickItem("##placeByp3", body));
    EXPECT_FLOAT_EQ(appState.spatialAmount, 0.6f);
    EXPECT_EQ(appState.spatialDiffuse, 1.0f);

    // Nothing remembered at amount 0: the restore gives full placement.
    mixerPanel = MixerPanelState();
    // With the panel state fresh and the amount already 0, the toggle counts as a restore with no
    // remembered value to use.
    SetSpatialSettings(appState, 0.0f, 0.0f);
    TogglePlacementBypass(3);
    EXPECT_EQ(appState.spatialAmount, 1.0f);
}

TEST_F(MixerPanelTest, FaderDoubleClickResetsAndIgnoresTheHeldClick)
{
    auto body = [&] { Draw(); };
    const int bus = activeProject.trackLayout.busOrder[0];
    // Starts away from unity, so the reset to 1 can be told from a fader that was not touched.
    liveMixEngine.busGain[bus] = 0.25f;
    h.Frame(body);
    const zktest::DrawnItem* fader = h.FindItem("##fader0");
    ASSERT_NE(fader, nullptr);
    const ImVec2 low(fader->rect.GetCenter().x, fader->rect.Max.y - 20);
    h.Click(low, body);
    h.MoveMouse(low);
    h.Frame(body);
    // Pressed by hand and not through Click, so the button stays down while the mouse moves; this
    // press completes the double-click and resets the gain.
    h.MouseButton(0, true);
    h.Frame(body);
    EXPECT_EQ(liveMixEngine.busGain[bus].load(), 1.0f);
    h.MoveMouse(ImVec2(low.x, low.y - 30));
    h.Frame(body);
    EXPECT_EQ(liveMixEngine.busGain[bus].load(), 1.0f);  // held second click moves nothing
    h.MouseButton(0, false);
    h.Frame(body);
    // Releasing the button ends the hold: -1 means no strip is ignoring its drag, so the next
    // press can move a fader again.
    EXPECT_EQ(mixerPanel.fader.resetFaderStrip, -1);
}

TEST_F(MixerPanelTest, PinnedQualitySwitchAndPanelIds)
{
    auto body = [&] { Draw(true); };
    pictureOutputPrefs.pictureQuality = 0;
    pictureManager.pictureOutputActive = true;
    h.Frame(body);
    EXPECT_NE(h.DrawnText().find("NATIVE"), std::string::npos);
    ASSERT_TRUE(h.ClickItem("##picturequality", body));
    EXPECT_EQ(pictureOutputPrefs.pictureQuality, 1);
    // The click changed the value, but the label is only checked after another frame has drawn it.
    h.Frame(body);
    EXPECT_NE(h.DrawnText().find("DRAFT"), std::string::npos);
    ASSERT_TRUE(h.ClickItem("##picturequality", body));
    EXPECT_EQ(pictureOutputPrefs.pictureQuality, 0);

    EXPECT_EQ(h.DrawnText().find("dropped"), std::string::npos);  // nothing dropped yet
    pictureManager.pictureOutputActive = false;

    h.Frame([&] { Draw(false); });
    EXPECT_EQ(h.FindItem("##picturequality"), nullptr);
}

// Vertices of the last frame in exactly this colour.
int VerticesOfColour(const zktest::ImGuiHarness& h, ImU32 colour)
{
    int n = 0;
    // The comparison includes alpha, so faded edges of the same colour are not counted.
    for (const ImDrawList* list : h.LastDrawData()->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer) n += v.col == colour;
    return n;
}

TEST_F(MixerPanelTest, PinnedPanelFlashesItsOutlineForAThirdOfASecondAndSavesTheQuality)
{
    auto body = [&] { Draw(true); };
    pictureManager.pictureOutputActive = true;
    h.Frame(body);
    const ImU32 accent = themePalette[Theme::accent];
    // Other parts of the panel may use the accent colour too, so the outline is detected as an
    // increase over this count, not as a count above zero.
    const int plain = VerticesOfColour(h, accent);
    double now = 0.0;
    h.Frame([&] {
        // ImGui's clock advances at the start of a frame, so the end time is set inside the frame
        // and before the panel is drawn, which makes the outline appear in this very frame.
        now = ImGui::GetTime();
        mixerPanel.mixerFlashUntil = now + 0.3;
        body();
    });
    EXPECT_GT(VerticesOfColour(h, accent), plain);  // the outline
    for (int i = 0; i < 20; i++) h.Frame(body);     // a third of a second at 60 frames a second
    EXPECT_EQ(VerticesOfColour(h, accent), plain);

    pictureOutputPrefs.pictureQuality = 0;
    ASSERT_TRUE(h.ClickItem("##picturequality", body));
    // Cleared in memory only, so a 1 after loading can come from nowhere but the stored
    // preferences.
    pictureOutputPrefs.pictureQuality = 0;
    LoadPrefs();  // what the switch wrote
    EXPECT_EQ(pictureOutputPrefs.pictureQuality, 1);
    pictureOutputPrefs.pictureQuality = 0;
    pictureManager.pictureOutputActive = false;
}

}  // namespace
