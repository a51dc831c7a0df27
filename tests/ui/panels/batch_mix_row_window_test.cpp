// The batch editor's mix row in the real program, two events selected, driven with the window's
// own mouse: the gain drag shifts both by the same decibels (each stopping at 0 dB on its own), the
// pitch drag sets one common variation and unlocks, the bus button's menu shows a mixed selection
// with no checked bus and moves both (offering Auto only once one has a bus of its own), and the
// panner's pad places both at once, its right click one undo step even when nothing was by hand.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <functional>
#include <string>

#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

float Db(float gain) { return 20.0f * std::log10(gain); }

struct Pair {
    float gain[2] = {}, pitch[2] = {}, panX[2] = {}, panY[2] = {};
    int32_t bus[2] = {}, locked[2] = {}, manual[2] = {};
    size_t undo = 0;
};

Pair ReadPair()
{
    Pair s;
    for (int k = 0; k < 2; k++) {
        const Event& e = activeProject.events[size_t(k)];
        s.gain[k] = e.gain;
        s.pitch[k] = e.pitchVariation;
        s.panX[k] = e.panX;
        s.panY[k] = e.panY;
        s.bus[k] = e.groupOverride;
        s.locked[k] = e.locked;
        s.manual[k] = e.panManual;
    }
    s.undo = UndoStackSize();
    return s;
}

// Two locked Spot events at -6 and -12 dB with pitch variations 0.25 and 0.75, the first on the
// first bus, the second on the second, both selected.
void ShowTwoEvents(bool pannerOpen, bool explicitBus)
{
    NewProject();
    Project& p = activeProject;
    p.totalDuration = 20.0f;
    const float gains[2] = {0.501f, 0.251f}, pitches[2] = {0.25f, 0.75f};
    for (int k = 0; k < 2; k++) {
        AddEvent(p, 2.0f + 5.0f * float(k), ShapeType_Spot, 0.5f);
        Event& e = p.events.back();
        e.gain = gains[k];
        e.pitchVariation = pitches[k];
        e.locked = 1;
        e.groupOverride = explicitBus ? p.trackLayout.busses[k].busId : -1;
    }
    appState.activeTab = SideTab_Events;
    appState.pannerOpen = pannerOpen;
    appState.selection = {0, 1};
    appState.selectedEvent = 0;
}

TEST(BatchMixRowWindow, GainPitchBusAndPadActOnTheWholeSelection)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));

    struct Case {
        const char* name;
        bool pannerOpen, explicitBus;
        std::function<void(zktest::ProgramDriver&)> input;
        std::function<void(const Pair& before, const Pair& after)> check;
    };
    const auto dragItem = [](const char* id, float dx) {
        return [id, dx](zktest::ProgramDriver& p) {
            zktest::DrawnItem it;
            ASSERT_TRUE(zktest::FindItemById(p, id, it));
            const ImVec2 c = it.rect.GetCenter();
            ASSERT_TRUE(p.Drag(c.x, c.y, c.x + dx, c.y, 12));
        };
    };
    // Opens the bus menu and clicks the item whose label starts with item ("" for the second bus).
    const auto pickBus = [](std::string item) {
        return [item](zktest::ProgramDriver& p) {
            std::string name = item;
            if (name.empty()) ASSERT_TRUE(p.OnProgram([&] { name = activeProject.trackLayout.busses[1].name; }));
            ASSERT_TRUE(zktest::ClickItemById(p, "##batchbusmenu"));
            zktest::DrawnItem it;
            ASSERT_TRUE(p.WaitForItem(name, it)) << "no " << name << " in the bus menu";
            ASSERT_TRUE(p.Frames(1));
            ASSERT_TRUE(p.WaitForItem(name, it));
            ASSERT_TRUE(p.ClickAt(it.rect.GetCenter().x, it.rect.GetCenter().y));
        };
    };
    const Case cases[] = {
        {"the gain drag shifts both by the same decibels", false, false, dragItem("##batchgain", 40),
         [](const Pair& b, const Pair& a) {
             const float shift = Db(a.gain[0]) - Db(b.gain[0]);
             EXPECT_GT(shift, 2.0f);
             EXPECT_LT(shift, 4.5f);
             EXPECT_NEAR(Db(a.gain[1]) - Db(b.gain[1]), shift, 0.05f) << "the balance changed";
             EXPECT_EQ(a.locked[0], 1) << "the gain unlocked the event";
         }},
        {"a long gain drag stops the louder event at 0 dB and moves the other on", false, false,
         dragItem("##batchgain", 100),
         [](const Pair&, const Pair& a) {
             EXPECT_NEAR(Db(a.gain[0]), 0.0f, 0.01f);
             EXPECT_GT(Db(a.gain[1]), -6.0f) << "the quieter one stopped with the louder";
             EXPECT_LT(Db(a.gain[1]), -1.0f);
         }},
        {"the pitch drag sets one common variation and unlocks", false, false, dragItem("##batchpitch", -12),
         [](const Pair&, const Pair& a) {
             EXPECT_FLOAT_EQ(a.pitch[0], a.pitch[1]);
             EXPECT_NEAR(a.pitch[0] * 24.0f, 6.0f, 1.5f);
             EXPECT_EQ(a.locked[0], 0);
             EXPECT_EQ(a.locked[1], 0);
         }},
        {"a bus chosen for a mixed selection moves both and unlocks, one undo step", false, true, pickBus(""),
         [](const Pair& b, const Pair& a) {
             EXPECT_EQ(a.bus[0], a.bus[1]);
             EXPECT_EQ(a.bus[0], b.bus[1]);
             EXPECT_EQ(a.locked[0], 0);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"Auto (by shape) gives both back to their shape's bus", false, true, pickBus("Auto (by shape)"),
         [](const Pair& b, const Pair& a) {
             EXPECT_EQ(a.bus[0], -1);
             EXPECT_EQ(a.bus[1], -1);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"the pad drag places both by hand", true, false,
         [](zktest::ProgramDriver& p) {
             zktest::DrawnItem pad;
             ASSERT_TRUE(zktest::WaitForExactItem(p, "##batchspacepan", pad));
             const ImVec2 c = pad.rect.GetCenter();
             ASSERT_TRUE(p.Drag(c.x, c.y, c.x - pad.rect.GetWidth() * 0.25f, c.y, 8));
         },
         [](const Pair& b, const Pair& a) {
             for (int k = 0; k < 2; k++) {
                 EXPECT_TRUE(a.manual[k]);
                 EXPECT_NEAR(a.panX[k], -0.5f, 0.05f);
                 EXPECT_NEAR(a.panY[k], 0.0f, 0.05f);
             }
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
        {"a right click on the pad is one undo step even with nothing placed by hand", true, false,
         [](zktest::ProgramDriver& p) {
             zktest::DrawnItem pad;
             ASSERT_TRUE(zktest::WaitForExactItem(p, "##batchspacepan", pad));
             ASSERT_TRUE(p.ClickAt(pad.rect.GetCenter().x, pad.rect.GetCenter().y, 3));
         },
         [](const Pair& b, const Pair& a) {
             EXPECT_FALSE(a.manual[0]);
             EXPECT_EQ(a.undo, b.undo + 1);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(program.OnProgram([&] { ShowTwoEvents(c.pannerOpen, c.explicitBus); }));
        zktest::DrawnItem gain;
        ASSERT_TRUE(zktest::FindItemById(program, "##batchgain", gain)) << "no batch editor";
        Pair before;
        ASSERT_TRUE(program.OnProgram([&] { before = ReadPair(); }));
        c.input(program);
        ASSERT_TRUE(program.Frames(3));
        Pair after;
        ASSERT_TRUE(program.OnProgram([&] { after = ReadPair(); }));
        c.check(before, after);
    }

    // What the bus button and its menu show: a mixed selection reads as a dash with no bus
    // checked; Auto is offered only once an event has a bus of its own.
    for (bool explicitBus : {true, false}) {
        SCOPED_TRACE(explicitBus ? "explicit busses" : "busses by shape");
        ASSERT_TRUE(program.OnProgram([&] { ShowTwoEvents(false, explicitBus); }));
        ASSERT_TRUE(program.Frames(2));
        if (explicitBus) EXPECT_TRUE(zktest::WaitForDrawnText(program, "\xE2\x80\x94")) << "no dash for a mixed selection";
        ASSERT_TRUE(zktest::ClickItemById(program, "##batchbusmenu"));
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, 30));
        ASSERT_TRUE(program.Frames(2));
        zktest::DrawnItem it;
        EXPECT_EQ(program.FindItem("Auto (by shape)", it), explicitBus);
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(2));
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
