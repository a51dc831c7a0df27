// The mixer panel in the real program, driven with the window's own mouse and keys: renaming a
// bus on its strip (Enter, Escape, an emptied name), mute and solo, the send and placement
// controls, the reverb's power, space drag and knobs, the scrolling of many busses, the panel
// pinned in the video area, and the faders' drags and double clicks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/mix_engine.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "session/picture_output.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/mixer_tab.h"

namespace {

constexpr double kWait = 30;

std::string BusName(zktest::ProgramDriver& program, int bus)
{
    std::string name;
    program.OnProgram([&] { name = activeProject.trackLayout.busses[bus].name; });
    return name;
}

bool Dirty(zktest::ProgramDriver& program)
{
    bool dirty = false;
    program.OnProgram([&] { dirty = appState.dirty; });
    return dirty;
}

float ReadFloat(zktest::ProgramDriver& program, float (*read)())
{
    float value = 0;
    program.OnProgram([&] { value = read(); });
    return value;
}

int ReadFlag(zktest::ProgramDriver& program, uint8_t (*read)())
{
    int value = -1;
    program.OnProgram([&] { value = read(); });
    return value;
}

// A drag along the middle of an item from one share of its width to another.
bool DragAcross(zktest::ProgramDriver& program, const std::string& label, float from, float to)
{
    zktest::DrawnItem item;
    if (!program.WaitForItem(label, item)) return false;
    const float y = item.rect.GetCenter().y, w = item.rect.GetWidth();
    return program.Drag(item.rect.Min.x + from * w, y, item.rect.Min.x + to * w, y);
}

std::string PrefsText()
{
    std::ifstream in(std::filesystem::path(AppDataFolder()) / "com.zelkora.prefs");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MixerInputsWindow, StripsReverbAndPinnedHeaderDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        ReverbSettings& rv = liveMixEngine.reverbSettings;
        rv.enabled.store(1);
        rv.macro.store(0.5f);
        rv.size.store(0.5f);
        rv.preDelay.store(0.05f);
        for (int i = 0; i < 3; i++) {
            liveMixEngine.busMute[i].store(0);
            liveMixEngine.busSolo[i].store(0);
            rv.sends[i].store(0.0f);
        }
        liveMixEngine.masterMute.store(0);
        SetSpatialSettings(appState, 0.6f, 1.0f);
        appState.dirty = false;
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Mixer"));
    zktest::DrawnItem item;
    ASSERT_TRUE(program.WaitForItem("##mixname0", item));

    // A double click on a bus name opens its editor with the name selected: typing replaces it
    // and Enter stores it.
    ASSERT_TRUE(program.Click("##mixname0", 2));
    ASSERT_TRUE(program.WaitForItem("##mixrn0", item));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.TypeText("Drums"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.WaitUntil([] { return mixerPanel.renameBus == -1; }, 10, kWait));
    EXPECT_EQ(BusName(program, 0), "Drums");
    EXPECT_TRUE(Dirty(program));

    // Escape puts back the name the editor opened with, and still marks the project changed.
    struct Rename {
        const char* what;
        int key;           // pressed after typing, or 0: a click on the panel's title
        const char* typed;  // after the select-all of the first frame
    };
    for (const Rename& r : {Rename{"Escape", SDLK_ESCAPE, "Zzz"}, Rename{"an emptied name", 0, ""}}) {
        SCOPED_TRACE(r.what);
        // An open event lane: what Cancel would close first were the Escape to reach the key map.
        ASSERT_TRUE(program.OnProgram([] {
            appState.dirty = false;
            appState.eventLaneExpanded = true;
        }));
        ASSERT_TRUE(program.Click("##mixname0", 2));
        ASSERT_TRUE(program.WaitForItem("##mixrn0", item));
        ASSERT_TRUE(program.Frames(2));
        if (r.typed[0]) ASSERT_TRUE(program.TypeText(r.typed));
        else ASSERT_TRUE(program.PressKey(SDLK_BACKSPACE));
        if (r.key) ASSERT_TRUE(program.PressKey(r.key));
        else ASSERT_TRUE(program.ClickAt(item.rect.Min.x + 2, item.rect.Min.y - 14));
        ASSERT_TRUE(program.WaitUntil([] { return mixerPanel.renameBus == -1; }, 10, kWait));
        EXPECT_EQ(BusName(program, 0), "Drums");
        bool laneOpen = false;
        ASSERT_TRUE(program.OnProgram([&] { laneOpen = appState.eventLaneExpanded; }));
        EXPECT_TRUE(laneOpen) << "the key was the field's, not a Cancel";
    }

    // Mute and solo flip their flag on each click and leave the project unchanged.
    struct Toggle {
        const char* button;
        uint8_t (*read)();
    };
    const Toggle toggles[] = {
        {"M##m0", [] { return liveMixEngine.busMute[0].load(); }},
        {"S##s1", [] { return liveMixEngine.busSolo[1].load(); }},
        {"M##m3", [] { return liveMixEngine.masterMute.load(); }},
    };
    ASSERT_TRUE(program.OnProgram([] { appState.dirty = false; }));
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.button);
        ASSERT_TRUE(program.Click(t.button));
        ASSERT_TRUE(program.Frames(1));
        EXPECT_EQ(ReadFlag(program, t.read), 1);
        ASSERT_TRUE(program.Click(t.button));
        ASSERT_TRUE(program.Frames(1));
        EXPECT_EQ(ReadFlag(program, t.read), 0);
    }
    EXPECT_FALSE(Dirty(program));
    ASSERT_TRUE(program.FindItem("M##m3", item));
    EXPECT_FALSE(program.FindItem("S##s3", item)) << "the master has no solo";

    // The send bar follows the pointer along it.
    ASSERT_TRUE(DragAcross(program, "##send0", 0.1f, 0.75f));
    EXPECT_NEAR(ReadFloat(program, [] { return liveMixEngine.reverbSettings.sends[0].load(); }), 0.75f, 0.05f);

    // Placement: the bypass keeps both values and brings them back; the diffuse toggle flips;
    // the amount bar follows the pointer.
    auto amount = [] { return appState.spatialAmount; };
    auto diffuse = [] { return appState.spatialDiffuse; };
    ASSERT_TRUE(program.Click("##placeByp3"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadFloat(program, amount), 0.0f);
    EXPECT_EQ(ReadFloat(program, diffuse), 0.0f);
    ASSERT_TRUE(program.Click("##placeByp3"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_FLOAT_EQ(ReadFloat(program, amount), 0.6f);
    EXPECT_FLOAT_EQ(ReadFloat(program, diffuse), 1.0f);
    ASSERT_TRUE(program.Click("##diffuseTog3"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadFloat(program, diffuse), 0.0f);
    ASSERT_TRUE(DragAcross(program, "##placeAmt3", 0.5f, 0.25f));
    EXPECT_NEAR(ReadFloat(program, amount), 0.25f, 0.05f);

    // Reverb: dragging the space view by half its width moves the macro a quarter and the room
    // follows the presets; a knob dragged up 50 px rises by a fifth; a double click resets it.
    ASSERT_TRUE(DragAcross(program, "##rvspaceMx", 0.25f, 0.75f));
    EXPECT_NEAR(ReadFloat(program, [] { return liveMixEngine.reverbSettings.macro.load(); }), 0.75f, 0.01f);
    EXPECT_NEAR(ReadFloat(program, [] { return liveMixEngine.reverbSettings.size.load(); }), 0.75f, 0.02f)
        << "the Cathedral row";
    ASSERT_TRUE(program.WaitForItem("##kSize", item));
    const ImVec2 knob = item.rect.GetCenter();
    const float sizeBefore = ReadFloat(program, [] { return liveMixEngine.reverbSettings.size.load(); });
    ASSERT_TRUE(program.Drag(knob.x, knob.y, knob.x, knob.y - 50));
    EXPECT_NEAR(ReadFloat(program, [] { return liveMixEngine.reverbSettings.size.load(); }), sizeBefore + 0.2f, 0.02f);
    ASSERT_TRUE(program.Click("##kPreDly", 2));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_FLOAT_EQ(ReadFloat(program, [] { return liveMixEngine.reverbSettings.preDelay.load(); }), 0.015f);
    // Off, the knobs and the space view ignore the mouse; the power button still works.
    ASSERT_TRUE(program.Click("##rvPower"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadFlag(program, [] { return liveMixEngine.reverbSettings.enabled.load(); }), 0);
    const float sizeOff = ReadFloat(program, [] { return liveMixEngine.reverbSettings.size.load(); });
    ASSERT_TRUE(program.Drag(knob.x, knob.y, knob.x, knob.y - 50));
    ASSERT_TRUE(program.Click("##kSize", 2));
    EXPECT_EQ(ReadFloat(program, [] { return liveMixEngine.reverbSettings.size.load(); }), sizeOff);
    EXPECT_FALSE(program.FindItem("##send0", item)) << "the send bars are inert while the reverb is off";
    ASSERT_TRUE(program.Click("##rvPower"));
    ASSERT_TRUE(program.Frames(1));
    EXPECT_EQ(ReadFlag(program, [] { return liveMixEngine.reverbSettings.enabled.load(); }), 1);

    // Sixteen busses do not fit: the wheel over them scrolls by one strip, the thumb to the end.
    ASSERT_TRUE(program.OnProgram([] {
        TrackLayout& layout = activeProject.trackLayout;
        while (layout.busCount < 16) {
            const int n = layout.busCount;
            layout.busses[n] = layout.busses[0];
            layout.busses[n].busId = layout.nextBusId++;
            layout.busOrder[n] = n;
            layout.busCount++;
        }
    }));
    ASSERT_TRUE(program.WaitForItem("##busscroll", item));
    zktest::DrawnItem first, second;
    ASSERT_TRUE(program.FindItem("##mixname0", first));
    ASSERT_TRUE(program.FindItem("##mixname1", second));
    const float pitch = second.rect.Min.x - first.rect.Min.x;
    ASSERT_TRUE(program.Wheel(item.rect.GetCenter().x, item.rect.Min.y - 100, -1));
    EXPECT_NEAR(ReadFloat(program, [] { return mixerPanel.busScroll; }), pitch, 0.5f);
    ASSERT_TRUE(program.Drag(item.rect.Min.x + 10, item.rect.GetCenter().y, item.rect.Max.x + 20, item.rect.GetCenter().y));
    const float end = ReadFloat(program, [] { return mixerPanel.busScroll; });
    EXPECT_GT(end, pitch * 5) << "the thumb dragged to the end";
    ASSERT_TRUE(program.Wheel(item.rect.GetCenter().x, item.rect.Min.y - 100, -1));
    EXPECT_EQ(ReadFloat(program, [] { return mixerPanel.busScroll; }), end) << "the scroll stops at the last bus";
    ASSERT_TRUE(program.FindItem("##mixname15", item));
    zktest::DrawnItem bar;
    ASSERT_TRUE(program.FindItem("##busscroll", bar));
    // The last strip ends one gap (3 px) short of the view, as the overflow counts a pitch per bus.
    EXPECT_NEAR(item.rect.Max.x, bar.rect.Max.x - 3, 1.0f) << "the last bus ends at the edge of the view";

    // Pinned in the video area: the Mixer tab's key flashes the panel instead of switching tabs,
    // and the quality label flips and is saved at once.
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        appState.mixerPinned = true;
        pictureOutputPrefs.pictureQuality = 0;
    }));
    ASSERT_TRUE(program.WaitForItem("##picturequality", item));
    double before = 0;
    ASSERT_TRUE(program.OnProgram([&] { before = ImGui::GetTime(); }));
    ASSERT_TRUE(program.PressKey(SDLK_4, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(1));
    bool flashing = false, events = false;
    ASSERT_TRUE(program.OnProgram([&] {
        // Set to 0.3 s after the key's frame (which a loaded machine may already have passed).
        flashing = mixerPanel.mixerFlashUntil >= before + 0.3;
        events = appState.activeTab == SideTab_Events;
    }));
    EXPECT_TRUE(flashing);
    EXPECT_TRUE(events);
    ASSERT_TRUE(program.Click("##picturequality"));
    ASSERT_TRUE(program.WaitUntil([] { return pictureOutputPrefs.pictureQuality == 1; }, 5, kWait));
    EXPECT_NE(PrefsText().find("pictureQuality=1"), std::string::npos);

    // The picture-back button names itself on hover; a click hands the picture back to the main
    // window.
    ASSERT_TRUE(program.OnProgram([] { pictureOutputPrefs.pictureExternal = true; }));
    ASSERT_TRUE(program.WaitForItem("##pictureback", item));
    ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Picture to main window"));
    ASSERT_TRUE(program.Click("##pictureback"));
    EXPECT_TRUE(program.WaitUntil([] { return !pictureOutputPrefs.pictureExternal; }, 5, kWait)) << "the picture is back";
    EXPECT_NE(PrefsText().find("pictureExternal=0"), std::string::npos);

    ASSERT_TRUE(program.OnProgram([] {
        appState.mixerPinned = false;
        pictureOutputPrefs.pictureQuality = 0;
        pictureOutputPrefs.pictureExternal = false;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

// The fader's law back from a position of its travel (0 dB at 80 % where there is headroom).
float GainAt(float p, float maxGain)
{
    const float maxDb = 20.0f * std::log10(maxGain), unity = maxDb > 0.5f ? 0.8f : 1.0f;
    if (p <= 0.001f) return 0.0f;
    const float db = (p < unity || maxDb <= 0.5f) ? (p / unity - 1.0f) * 60.0f : (p - unity) / (1.0f - unity) * maxDb;
    return std::pow(10.0f, db / 20.0f);
}

TEST(MixerInputsWindow, FadersKeepTheGrabAndADoubleClickResetsThem)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        for (int i = 0; i < 3; i++) liveMixEngine.busGain[i].store(1.0f);
        liveMixEngine.masterGain.store(1.0f);
        appState.dirty = false;
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Mixer"));
    zktest::DrawnItem fader, master;
    ASSERT_TRUE(program.WaitForItem("##fader0", fader));
    ASSERT_TRUE(program.WaitForItem("##fader3", master));
    const float cx = fader.rect.GetCenter().x, top = fader.rect.Min.y, h = fader.rect.GetHeight();
    auto busGain = [] { return liveMixEngine.busGain[0].load(); };
    // The cap of a bus at 0 dB sits at 80 % of the travel.
    const float capY = top + h * 0.2f;

    // A press away from the cap, held still, keeps the gain: the pointer's offset from the cap is
    // kept, so the cap never jumps to it; moving up a tenth of the travel then adds a tenth.
    struct Drag {
        const char* what;
        float from, to;  // y in shares of the travel from the top
        float gain;
    };
    const Drag drags[] = {
        {"press below the cap, held still", 0.7f, 0.7f, 1.0f},
        {"up a tenth of the travel", 0.7f, 0.6f, GainAt(0.9f, 2.0f)},
        {"down past the bottom", 0.5f, 1.5f, 0.0f},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        ASSERT_TRUE(program.OnProgram([] {
            liveMixEngine.busGain[0].store(1.0f);
            appState.dirty = false;
        }));
        ASSERT_TRUE(program.Drag(cx, top + d.from * h, cx, top + d.to * h, 6));
        EXPECT_NEAR(ReadFloat(program, busGain), d.gain, 0.01f);
        EXPECT_TRUE(Dirty(program));
    }
    EXPECT_EQ(ReadFloat(program, busGain), 0.0f) << "the very bottom is silence exactly";
    EXPECT_TRUE(zktest::ShowsText(program, "-inf"));

    // A double click puts the fader back at 0 dB and marks the project changed; the second
    // click's button, still held and moved, does not move it until released.
    ASSERT_TRUE(program.OnProgram([] { appState.dirty = false; }));
    ASSERT_TRUE(program.ClickAt(cx, capY + 0.3f * h));
    ASSERT_TRUE(program.Drag(cx, capY + 0.3f * h, cx, capY + 0.5f * h, 6));
    EXPECT_FLOAT_EQ(ReadFloat(program, busGain), 1.0f);
    EXPECT_TRUE(Dirty(program));
    ASSERT_TRUE(program.Drag(cx, capY, cx, capY + 0.1f * h, 6));
    EXPECT_NEAR(ReadFloat(program, busGain), GainAt(0.7f, 2.0f), 0.01f) << "after the release the fader drags again";

    // The master's top is +3.52 dB.
    ASSERT_TRUE(program.Drag(master.rect.GetCenter().x, master.rect.Min.y + 0.2f * h, master.rect.GetCenter().x,
                             master.rect.Min.y - 0.5f * h, 6));
    EXPECT_NEAR(ReadFloat(program, [] { return liveMixEngine.masterGain.load(); }), 1.5f, 0.001f);

    ASSERT_TRUE(program.OnProgram([] {
        for (int i = 0; i < 3; i++) liveMixEngine.busGain[i].store(1.0f);
        liveMixEngine.masterGain.store(1.0f);
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
