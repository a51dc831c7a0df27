// The bus lanes in a real window: blocks with waveforms in their bus colours, a hidden bus's strip
// and a Clip's fades, kept as a PNG beside the tests, with a pixel check of a block's lane colour.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>

#include "audio/mix_engine.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "model/event_edits.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "pixel_checks.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/window_steps.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "timeline_project_fixture.h"
#include "platform/gui_backend.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_state.h"

namespace {

using zktest::At;
using zktest::Rgb;

TEST(BusLanesWindow, BlocksWaveformsHiddenBusAndClipFades)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    Project& p = activeProject;
    zktest::BuildTimelineFixtureProject(7, 0, 30.0f);
    p.trackLayout = TrackLayout();
    for (int b = 0; b < 3; ++b) p.trackLayout.busses[b].laneCount = 2;
    for (bool& shown : appState.busLanesShown) shown = true;
    appState.busLanesShown[1] = false;  // bus 1 keeps only its strip
    appState.colorByWeight = false;
    appState.laneMode = 0;
    appState.audioFocus = false;
    timelineLanes = TimelineLaneState{};
    p.hasBuiltSound = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        p.layers.clear();
        liveMixEngine.voices.clear();
        for (int e = 0; e < 7; ++e) {
            p.events[size_t(e)].groupOverride = e % 3;
            Layer l;
            l.eventIdx = e;
            l.startTime = 1.0f + 4.0f * float(e);
            l.duration = 3.5f;
            l.groupTrack = e % 2;
            if (p.events[size_t(e)].shape == ShapeType_Clip) {
                l.fadeIn = 0.8f;
                l.fadeOut = 1.2f;
            }
            p.layers.push_back(l);
            MixVoice v;
            v.layerIndex = e;
            v.eventIndex = e;
            v.duration = l.duration;
            v.frameCount = 1000;
            v.startTime = l.startTime;
            // A decaying burst in the first half, silence after it.
            std::vector<float> overview(kVoiceOverviewSize);
            for (int i = 0; i < 2048; ++i) overview[i] = i < 1024 ? 0.9f * std::exp(-float(i) / 300.0f) * (0.6f + 0.4f * std::sin(float(i) * 0.3f)) : 0.0f;
            SetVoiceOverview(v, overview.data());
            liveMixEngine.voices.push_back(v);
        }
    }
    SelectEvent(appState, 3);  // a Fill on bus 0 (its override), drawn at full alpha

    UILayout layout;
    layout.windowWidth = 1000;
    layout.panelHeight = 100;
    layout.timelineHeight = 460;
    auto body = [&] { zktest::DrawTimelineInMainWindow(layout); };
    const std::filesystem::path dir = zktest::ExeDir() / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "bus_lanes.png").string();
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderGuiFrames(1000, 600, 4, body, img, png, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(png));

    // Layer 3's block: its silent second half shows the lane colour of bus 0 over the lane.
    float x0, y0, x1, y1;
    ASSERT_TRUE(LastBlockRect(3, x0, y0, x1, y1));
    const int px = int(x0 + 0.8f * (x1 - x0)), py = int(0.5f * (y0 + y1)) + 2;
    const Rgb block = At(img, px, py);
    const Rgb lane = At(img, px, int(y0) - 3 > 0 ? int(y0) - 3 : int(y1) + 3);  // beside it, no block
    const ImU32 c = LaneColor(p.trackLayout.busses[0].colorIdx);
    const float a = 200.0f / 255.0f;
    const Rgb expect = {int(float(c & 0xFF) * a + float(lane.r) * (1 - a)), int(float((c >> 8) & 0xFF) * a + float(lane.g) * (1 - a)),
                        int(float((c >> 16) & 0xFF) * a + float(lane.b) * (1 - a))};
    EXPECT_NEAR(block.r, expect.r, 24);
    EXPECT_NEAR(block.g, expect.g, 24);
    EXPECT_NEAR(block.b, expect.b, 24);
    // The burst in its first half is brighter than the silent half (the waveform).
    const Rgb wave = At(img, int(x0 + 0.02f * (x1 - x0)) + 2, int(0.5f * (y0 + y1)));
    EXPECT_GT(wave.r + wave.g + wave.b, block.r + block.g + block.b + 60);
    // Layers of the hidden bus are not drawn.
    EXPECT_FALSE(LastBlockRect(1, x0, y0, x1, y1));

    // The hand-made voices have no audio: the program a later test starts must not inherit them.
    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
    p.layers.clear();
    liveMixEngine.voices.clear();
    p.hasBuiltSound = 0;
    appState.busLanesShown[1] = true;
}


// Blocks at fractional places, in the lanes and across their edges, drawn as the program draws
// them (a waveform shares the lanes' draw call where that keeps only pixels of its block) and as a
// block's own clip rectangle alone would keep them: the two pictures differ only in pixels of the
// blocks themselves, in the column or row the renderer's cut of a block's own rectangle to whole
// pixels loses, and the program's takes a fraction of the draw calls.
TEST(BusLanesWindow, WaveformsSharingTheLanesCallLookAsUnderTheirOwnClip)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // Whole-pixel lanes: a block's own scissor then never keeps pixels the lanes' does not (the
    // fill, drawn under the lanes' clip, covers none of those).
    const ImVec4 lanes(21.0f, 30.0f, 600.0f, 330.0f);
    float quiet[256], loud[256];
    for (int i = 0; i < 256; ++i) {
        quiet[i] = 0.3f + 0.2f * std::sin(float(i) * 0.05f);
        loud[i] = 0.5f + 0.5f * std::sin(float(i) * 0.11f);
    }
    struct Block {
        ImVec2 p, size;
        bool loud;
    };
    std::vector<Block> blocks;
    uint32_t seed = 69;
    auto unit = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int row = 0; row < 15; ++row) {
        const float y = 24.0f + float(row) * 21.37f, h = 13.0f + 2.5f * float(row % 3);
        for (float x = 5.0f + 20.0f * unit(); x < 610.0f; x += 25.0f + 40.0f * unit()) {
            const float w = 6.0f + 50.0f * unit();
            blocks.push_back({ImVec2(x, y), ImVec2(w, h), row % 4 == 3});
            x += w;
        }
    }
    int sharedCalls = 0, ownCalls = 0;
    // What each block's own clip rectangle keeps (its rectangle within the lanes, cut to pixels).
    std::vector<ScissorPixels> ownPixels(blocks.size());
    auto draw = [&](bool ownClip, int& calls) {
        return [&, ownClip] {
            for (size_t k = 0; k < blocks.size(); ++k) {
                const Block& b = blocks[k];
                // The block cut to pixels as a whole (corner down, size down), within the lanes.
                const float cx = std::floor(b.p.x), cy = std::floor(b.p.y);
                const float x0 = std::max(cx, lanes.x), y0 = std::max(cy, lanes.y);
                ownPixels[k] = ScissorOfClipRect(x0, y0, std::max(x0, std::min(cx + std::floor(b.size.x), lanes.z)),
                                                 std::max(y0, std::min(cy + std::floor(b.size.y), lanes.w)));
            }
            ImDrawList* dl = ImGui::GetBackgroundDrawList();
            dl->PushClipRect(ImVec2(lanes.x, lanes.y), ImVec2(lanes.z, lanes.w), true);
            const int before = dl->CmdBuffer.Size;
            for (const Block& b : blocks) {
                const ImVec2 q(b.p.x + b.size.x, b.p.y + b.size.y);
                // A selected block's fill is opaque: drawing it again under its own clip changes no pixel.
                if (ownClip) {
                    dl->AddRectFilled(b.p, q, IM_COL32(60, 90, 160, 255));
                    const ImVec2 corner(std::floor(b.p.x), std::floor(b.p.y));
                    dl->PushClipRect(corner, ImVec2(corner.x + std::floor(b.size.x), corner.y + std::floor(b.size.y)), true);
                }
                DrawLayerBlock(dl, b.p, b.size, IM_COL32(60, 90, 160, 255), b.loud ? loud : quiet, 256, 0.0f, 0.0f, false,
                               0.0f, 1.0f, false, true, 1.0f);
                if (ownClip) dl->PopClipRect();
            }
            calls = dl->CmdBuffer.Size - before;
            dl->PopClipRect();
        };
    };
    zktest::CapturedImage shared, own;
    std::string error;
    ASSERT_TRUE(zktest::RenderGuiFrames(640, 360, 2, draw(false, sharedCalls), shared, "", error)) << error;
    ASSERT_TRUE(zktest::RenderGuiFrames(640, 360, 2, draw(true, ownCalls), own, "", error)) << error;
    // Quiet waveforms keep clear of their blocks' edges and all share the lanes' call; loud ones
    // reach the edges of their blocks (rows 3, 7 and 11) and some keep their own clip.
    EXPECT_LT(sharedCalls * 3, ownCalls) << sharedCalls << " calls";
    EXPECT_GT(ownCalls, int(blocks.size()));

    int differing = 0, strays = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            if (shared.Pixel(x, y) == own.Pixel(x, y)) continue;
            ++differing;
            // The pixel must lie inside a block, outside what the block's own scissor keeps.
            bool explained = false;
            for (size_t k = 0; k < blocks.size(); ++k) {
                const Block& b = blocks[k];
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                if (!(cx > b.p.x && cx < b.p.x + b.size.x && cy > b.p.y && cy < b.p.y + b.size.y)) continue;
                explained = x == ownPixels[k].x1 || y == ownPixels[k].y1;
            }
            strays += !explained;
        }
    EXPECT_EQ(strays, 0) << differing << " pixels differ";
    // Some blocks' own scissor loses a column the waveform reaches; it is drawn now.
    EXPECT_GT(differing, 0);
}

}  // namespace

// The bus lanes in the real program, driven with the window's own mouse and keys on a project
// opened from disk with its sound rendered: a click on a block selects its event, Shift selects a
// range, a click on empty lanes clears, a band selects the events of the blocks it touches and
// shows the events tab, a right click selects and opens the block menu, Ctrl auditions the layer
// alone and ends that audition again, a bus header hides and shows its lanes, a sound dragged
// from the material search onto the lanes becomes a Clip in one undo step, the Clip's fade
// handle and edges drag its fade, its end and its start, audio focus fits the focused lanes to the
// area; with lanes that overflow, the wheel and the scrollbar scroll them; with nothing to build
// for want of a library, the guidance's link shows the library tab.
TEST(BusLanesWindow, ClicksBandsMenusHeadersAndDropsDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    const fs::path scratch = zktest::MakeScratchDir("bus_lanes_window");
    const fs::path door = scratch / "door.wav", wind = scratch / "wind.wav", gust = scratch / "gust.wav";
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(220.0, 48000);
    zktest::WriteSound(door.string(), spec);
    spec.frames = 6 * 48000;
    zktest::WriteSound(wind.string(), spec);
    spec.sample = zktest::Noise(0.3);
    zktest::WriteSound(gust.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Doors at 1 s and 3 s on the first bus, a wind over 2..8 s on the second; saved and opened.
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Lanes.zkproj",
                                         {{door, "", 0, 1.0f, 1.0f}, {door, "", 0, 3.0f, 1.0f}, {wind, "", 1, 2.0f, 6.0f}}, 12.0f))
        << "the project opens and its sound is rendered";
    ASSERT_TRUE(program.OnProgram([] {
        appState.viewStart = 0;
        appState.viewLength = 12;
        appState.activeTab = SideTab_Library;
    }));
    ASSERT_TRUE(program.Frames(3));

    struct Box {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        float cx() const { return 0.5f * (x0 + x1); }
        float cy() const { return 0.5f * (y0 + y1); }
    };
    auto block = [&](int32_t layer) {
        Box b;
        bool drawn = false;
        program.OnProgram([&] { drawn = LastBlockRect(layer, b.x0, b.y0, b.x1, b.y1); });
        EXPECT_TRUE(drawn) << "layer " << layer << " is not drawn";
        return b;
    };
    auto selected = [&] {
        std::set<int32_t> out;
        program.OnProgram([&] { out = std::set<int32_t>(appState.selection.begin(), appState.selection.end()); });
        return out;
    };
    auto withModifier = [&](int key, int mod, const std::function<bool()>& input) {
        ASSERT_TRUE(program.HoldModifier(key, mod, true));
        ASSERT_TRUE(input());
        ASSERT_TRUE(program.HoldModifier(key, 0, false));
        ASSERT_TRUE(program.Frames(2));
    };
    const Box b0 = block(0), b1 = block(1), b2 = block(2);
    zktest::DrawnItem zone;
    ASSERT_TRUE(program.WaitForItem("##tlzone", zone));
    const float emptyY = b2.y1 + 6 < zone.rect.Max.y ? b2.y1 + 6 : b0.y0 - 3;  // below the wind's lane, no block

    // Clicks on blocks: plain, Shift; then on empty lanes.
    ASSERT_TRUE(program.ClickAt(b1.cx(), b1.cy()));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(selected(), (std::set<int32_t>{1}));
    withModifier(SDLK_LSHIFT, KMOD_LSHIFT, [&] { return program.ClickAt(b2.cx(), b2.cy()); });
    EXPECT_EQ(selected(), (std::set<int32_t>{1, 2})) << "Shift selects the range in time order";
    ASSERT_TRUE(program.ClickAt(0.5f * (b1.x1 + b2.x0), emptyY));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(selected().empty()) << "a click on empty lanes clears the selection";

    // A band from empty space over both doors selects their events and shows the events tab.
    ASSERT_TRUE(program.Drag(b0.x0 - 8, b0.cy(), b1.cx(), b1.cy()));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(selected(), (std::set<int32_t>{0, 1}));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.selectedEvent, 0);
        EXPECT_EQ(appState.activeTab, SideTab_Events);
    }));

    // A right click on the wind selects it and opens the block menu; Escape closes it and leaves the selection.
    ASSERT_TRUE(program.ClickAt(b2.cx(), b2.cy(), 3));
    ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, 30)) << "no block menu";
    EXPECT_EQ(selected(), (std::set<int32_t>{2}));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    EXPECT_TRUE(program.WaitUntil([] { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, 30));
    EXPECT_EQ(selected(), (std::set<int32_t>{2}));

    // Ctrl-click auditions the wind alone from its start; a second Ctrl-click ends the solo. Ctrl
    // stays held between the clicks, which come a few frames apart: the six-second audition must
    // not end by itself first where frames are slow (under a sanitizer).
    ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, KMOD_LCTRL, true));
    ASSERT_TRUE(program.ClickAt(b2.cx(), b2.cy()));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(std::set<int32_t>(appState.selection.begin(), appState.selection.end()), (std::set<int32_t>{2}));
        EXPECT_EQ(appState.auditionLayer, 2);
        const int32_t solo = liveMixEngine.soloVoice;
        ASSERT_GE(solo, 0);
        EXPECT_EQ(liveMixEngine.voices[size_t(solo)].layerIndex, 2);
        EXPECT_TRUE(appState.playing);
    }));
    ASSERT_TRUE(program.ClickAt(b2.cx(), b2.cy()));
    ASSERT_TRUE(program.HoldModifier(SDLK_LCTRL, 0, false));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(int32_t(liveMixEngine.soloVoice), -1);
        EXPECT_EQ(appState.auditionLayer, -1);
    }));
    ASSERT_TRUE(program.PressKey(SDLK_SPACE));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.playing; }, 10, 30));

    // The first bus's header hides its lanes (its doors are not drawn) and shows them again.
    for (bool shown : {false, true}) {
        ASSERT_TRUE(program.Click("##gtog0"));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_EQ(appState.busLanesShown[0], shown);
            float x0, y0, x1, y1;
            EXPECT_EQ(LastBlockRect(0, x0, y0, x1, y1), shown);
        }));
    }

    // A result of the material search dragged onto the lanes at 10 s becomes a Clip of that file
    // there, in one undo step.
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([] { appState.materialFace = true; }));
    ASSERT_TRUE(program.Frames(3));  // the face searches once for the selected event
    ASSERT_TRUE(program.OnProgram([&] {
        MaterialHit hit;
        hit.path = gust.string();
        hit.name = "gust";
        hit.duration = 3.0f;
        materialSearch.results = {hit};
        materialSearch.selectedResult = 0;
        undo = UndoStackSize();
    }));
    zktest::DrawnItem row;
    ASSERT_TRUE(program.WaitForItem("##fh0", row));
    float dropX = 0;
    ASSERT_TRUE(program.OnProgram([&] { dropX = TimeToX(9.0f); }));
    ASSERT_TRUE(program.Drag(row.rect.GetCenter().x, row.rect.GetCenter().y, dropX, emptyY, 16));
    ASSERT_TRUE(program.Frames(3));
    int32_t clip = -1;
    ASSERT_TRUE(program.OnProgram([&] {
        const Project& p = activeProject;
        ASSERT_EQ(p.events.size(), 4u) << "the drop made no event";
        clip = 3;
        EXPECT_EQ(p.events[3].shape, ShapeType_Clip);
        // The Clip plays the dropped file (its copy in the project's audio folder).
        EXPECT_EQ(fs::path(p.events[3].pinnedFile).filename(), "gust.wav") << "the Clip is not of the dropped file";
        EXPECT_NEAR(p.events[3].time - p.events[3].syncOffset, 9.0f, 0.2f);
        EXPECT_EQ(UndoStackSize(), undo + 1);
        appState.materialFace = false;
    }));
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            for (size_t i = 0; i < activeProject.layers.size(); ++i)
                if (activeProject.layers[i].eventIdx == clip) {
                    float x0, y0, x1, y1;
                    return LastBlockRect(int32_t(i), x0, y0, x1, y1) && !appState.busyWork.busy.load();
                }
            return false;
        },
        600, 60))
        << "the Clip's block is not drawn";
    int32_t clipLayer = -1;
    ASSERT_TRUE(program.OnProgram([&] {
        for (size_t i = 0; i < activeProject.layers.size(); ++i)
            if (activeProject.layers[i].eventIdx == clip) clipLayer = int32_t(i);
    }));
    const Box c = block(clipLayer);

    // Its fade-in handle (the block's top left corner) drags the fade in; its right edge drags its end.
    float fadeIn0 = 0, duration0 = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        fadeIn0 = activeProject.events[size_t(clip)].clipFadeIn;
        duration0 = activeProject.events[size_t(clip)].duration;
    }));
    float halfSecond = 0;
    ASSERT_TRUE(program.OnProgram([&] { halfSecond = TimeToX(0.5f) - TimeToX(0.0f); }));
    ASSERT_TRUE(program.Drag(c.x0 + 3, c.y0 + 2, c.x0 + 3 + halfSecond, c.y0 + 2));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[size_t(clip)];
        EXPECT_GT(e.clipFadeIn, fadeIn0 + 0.3f) << "the fade handle did not drag the fade in";
        EXPECT_NEAR(e.duration, duration0, 1e-3f);
    }));
    ASSERT_TRUE(program.Drag(c.x1 - 1, c.cy(), c.x1 - 1 - 2 * halfSecond, c.cy()));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[size_t(clip)];
        EXPECT_NEAR(e.duration, duration0 - 1.0f, 0.1f) << "the right edge did not trim the Clip";
        EXPECT_EQ(UndoStackSize(), undo + 3) << "each drag is one undo step";
    }));

    // Its left edge trims its start: the file is read from later on and the end stays put.
    float offset0 = 0, start0 = 0, end0 = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[size_t(clip)];
        offset0 = e.clipSourceOffset;
        start0 = e.time - e.syncOffset;
        end0 = start0 + e.duration;
    }));
    const Box trimmed = block(clipLayer);
    ASSERT_TRUE(program.Drag(trimmed.x0 + 1, trimmed.cy(), trimmed.x0 + 1 + halfSecond, trimmed.cy()));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[size_t(clip)];
        EXPECT_NEAR(e.clipSourceOffset, offset0 + 0.5f, 0.1f) << "the left edge did not move the file's start";
        EXPECT_NEAR(e.time - e.syncOffset, start0 + 0.5f, 0.1f);
        EXPECT_NEAR(e.time - e.syncOffset + e.duration, end0, 0.02f) << "the end moved";
        const Layer& l = activeProject.layers[size_t(clipLayer)];
        EXPECT_NEAR(l.startTime, e.time - e.syncOffset, 0.02f);
        EXPECT_NEAR(l.duration, e.duration, 0.02f);
        EXPECT_EQ(UndoStackSize(), undo + 4);
    }));

    // Audio focus (A) on the wind fits its lane to the whole area; A again gives the lanes back.
    ASSERT_TRUE(program.ClickAt(b2.cx(), b2.cy()));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_EQ(selected(), (std::set<int32_t>{2}));
    ASSERT_TRUE(program.PressKey(SDLK_a));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_TRUE(appState.audioFocus); }));
    {
        const Box focused = block(2);
        EXPECT_GT(focused.y1 - focused.y0, 0.8f * zone.rect.GetHeight()) << "the focused lane does not fill the area";
        EXPECT_LT(focused.y0 - zone.rect.Min.y, 4.0f) << "the focused lane is not at the top";
        float x0, y0, x1, y1;
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_FALSE(LastBlockRect(0, x0, y0, x1, y1) && y1 > zone.rect.Min.y && y0 < zone.rect.Max.y)
                << "a lane without focused layers is shown";
        }));
    }
    ASSERT_TRUE(program.PressKey(SDLK_a));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FALSE(appState.audioFocus); }));
    EXPECT_NEAR(block(2).y0, b2.y0, 1.0f);

    // Lanes that overflow the area: the wheel over them scrolls them (down, then back to the top)
    // and leaves the zoom alone.
    float view = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        for (int b = 0; b < 3; ++b) activeProject.trackLayout.busses[b].laneCount = 6;
        view = appState.viewLength;
    }));
    ASSERT_TRUE(program.Frames(2));
    for (int notches : {-2, 2}) {
        SCOPED_TRACE(notches);
        ASSERT_TRUE(program.Wheel(zone.rect.GetCenter().x, zone.rect.GetCenter().y, notches));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            if (notches < 0) EXPECT_GT(timelineLanes.trackScroll, 0.0f) << "the wheel did not scroll the lanes";
            else EXPECT_EQ(timelineLanes.trackScroll, 0.0f);
            EXPECT_EQ(appState.viewLength, view) << "the wheel zoomed";
        }));
    }

    // The scrollbar's thumb dragged to the bottom scrolls as far as the wheel can; dragged back up, to the top.
    zktest::DrawnItem bar;
    ASSERT_TRUE(program.WaitForItem("##tlvscroll", bar));
    float wheelMost = 0;
    ASSERT_TRUE(program.Wheel(zone.rect.GetCenter().x, zone.rect.GetCenter().y, -200));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] { wheelMost = timelineLanes.trackScroll; }));
    ASSERT_GT(wheelMost, 0.0f);
    ASSERT_TRUE(program.Wheel(zone.rect.GetCenter().x, zone.rect.GetCenter().y, 200));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.Drag(bar.rect.GetCenter().x, bar.rect.Min.y + 6, bar.rect.GetCenter().x, bar.rect.Max.y + 40));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_NEAR(timelineLanes.trackScroll, wheelMost, 0.5f) << "the thumb does not reach the end"; }));
    float thumbDown = 0;
    ASSERT_TRUE(program.OnProgram([&] { thumbDown = timelineLanes.trackScroll; }));
    ASSERT_TRUE(program.Drag(bar.rect.GetCenter().x, bar.rect.Max.y - 6, bar.rect.GetCenter().x, bar.rect.Min.y - 40));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(timelineLanes.trackScroll, 0.0f) << "from " << thumbDown; }));

    // With events but nothing built and no sound library (the palette the sounds were placed from
    // removed), the guidance's "Library" link shows the library tab.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        while (!libraryManager.libraries.empty()) RemoveLibrary(libraryManager, 0, false);
        AddEvent(activeProject, 2.0f, ShapeType_Spot, 0.3f);
        appState.activeTab = SideTab_Events;
    }));
    ASSERT_TRUE(program.Click("##liblink"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_EQ(appState.activeTab, SideTab_Library); }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}
