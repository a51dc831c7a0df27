// The event lane's kept pixels in the real program: after each kind of change (an edit, a
// selection, the pointer over a mark, a zoom, a scroll, a mute, the lane expanded, a resize,
// another theme, the project replaced, an undo) the frames that follow (the one laid out from the
// new inputs, the one that draws the kept pixels, and those shown from them) read back the same
// as the frame drawn with kept pixels switched off.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "platform/layer_cache.h"
#include "platform/main_window.h"
#include "render/layer_render.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/shell/theme.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_frame.h"
#include "ui/timeline/timeline_project_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
};

Picture ReadBack(zktest::ProgramDriver& program, const std::string& name = "zk_lane_copy")
{
    Picture p;
    const std::string path = (fs::temp_directory_path() / (name + ".png")).string();
    EXPECT_TRUE(program.SaveWindowPng(path, &p.rgba, &p.width, &p.height));
    return p;
}

// Pixels that differ within rows [y0, y1) (the lane and the rows around it) by more than
// tolerance in a channel.
int Differences(const Picture& a, const Picture& b, int y0, int y1, int tolerance = 0)
{
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.rgba[(size_t(y) * a.width + x) * 4 + c]) - int(b.rgba[(size_t(y) * a.width + x) * 4 + c])) >
                    tolerance) {
                    ++n;
                    break;
                }
    return n;
}

// An event whose marks and label show in the view.
Event& EventInView()
{
    for (Event& e : activeProject.events)
        if (e.time > appState.viewStart + 0.1f * appState.viewLength) return e;
    return activeProject.events.back();
}

// A random view of the 600 s project, from shortest to longest seconds long, and selected random
// events selected (the first of them the selected event).
void SeededViewAndSelection(std::mt19937& rng, float shortest, float longest, int selected)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    appState.viewLength = shortest + (longest - shortest) * unit(rng);
    appState.viewStart = (600.0f - appState.viewLength) * unit(rng);
    appState.selection.clear();
    const int n = int(activeProject.events.size());
    for (int k = 0; k < selected; ++k) appState.selection.insert(int(rng() % uint32_t(n)));
    appState.selectedEvent = appState.selection.empty() ? -1 : *appState.selection.begin();
}

// The program started without the update check or the launcher in front of the timeline.
bool StartQuietProgram(zktest::ProgramDriver& program)
{
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    return program.Start();
}

void StartProject(int events)
{
    zktest::BuildTimelineFixtureProject(events, events, 600.0f);
    appState.viewStart = 0.0f;
    appState.viewLength = 600.0f;
    appState.playhead = 0.0f;
    appState.eventLaneExpanded = false;
    appState.selection.clear();
    appState.selectedEvent = -1;
}

TEST(LaneCopyWindow, EveryKindOfChangeShowsAtOnceAndTheKeptPixelsMatchTheDrawnLane)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    int theme = 0;
    ASSERT_TRUE(program.OnProgram([&] { theme = themeIndex; }));
    // Many overlapping marks over a long view, labels running past the lane's right end.
    ASSERT_TRUE(program.OnProgram([] { StartProject(400); }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    ASSERT_TRUE(program.Frames(4));

    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    std::vector<Step> steps = {
        {"edit",
         [&] {
             program.OnProgram([] {
                 PushUndo();
                 ScopedEventEdit edit;
                 activeProject.events[10].time += 7.0f;
             });
         }},
        {"undo", [&] { program.OnProgram([] { Undo(); }); }},
        {"selection", [&] { program.OnProgram([] { appState.selection = {10, 11}; appState.selectedEvent = 10; }); }},
        {"hover",
         [&] {
             float t = 0;
             program.OnProgram([&] { t = activeProject.events[20].time; });
             program.MoveMouse(x(t), lane.rect.GetCenter().y);
         }},
        {"zoom", [&] { program.OnProgram([] { appState.viewLength = 120.0f; }); }},
        {"scroll", [&] { program.OnProgram([] { appState.viewStart = 33.0f; }); }},
        {"mute", [&] { program.OnProgram([] { ScopedEventEdit edit; EventInView().muted = 1; }); }},
        {"lock", [&] { program.OnProgram([] { ScopedEventEdit edit; EventInView().locked = 1; }); }},
        {"expand", [&] { program.OnProgram([] { appState.eventLaneExpanded = true; }); }},
        {"rename",
         [&] { program.OnProgram([] { ScopedEventEdit edit; std::snprintf(EventInView().keywords, 128, "glass"); }); }},
        {"resize", [&] { program.OnProgram([] { SDL_SetWindowSize(mainWindow, 1100, 680); }); }},
        {"theme", [&] { program.OnProgram([&] { SetThemeColors(theme == 3 ? 4 : 3); ApplyTheme(); }); }},
        {"project replaced", [&] { program.OnProgram([] { StartProject(300); }); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // A change that rebuilds the sound shows behind the busy overlay until the build ends.
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
        // The frame laid out from the new inputs, the one that keeps its pixels, two shown from them.
        std::vector<Picture> frames;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(program.Frames(1));
            frames.push_back(ReadBack(program));
        }
        bool kept = false;
        program.OnProgram([&] { kept = EventLaneShowsKeptPixels(); });
        EXPECT_TRUE(kept) << "the unchanged lane is laid out again";
        ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
        program.OnProgram([] { layerCachesOff = true; });
        ASSERT_TRUE(program.Frames(2));
        const Picture drawn = ReadBack(program, "zk_lane_copy_drawn");
        program.OnProgram([] { layerCachesOff = false; });
        const int y0 = int(lane.rect.Min.y) - 40, y1 = int(lane.rect.Max.y) + 40;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(Differences(frames[i], drawn, y0, y1), 0) << "frame " << i + 1 << " after the change";
        ASSERT_TRUE(program.Frames(2));
    }
    program.OnProgram([&] {
        SetThemeColors(theme);
        ApplyTheme();
        appState.eventLaneExpanded = false;
    });
}

// Views at seeded random sub-pixel positions and zooms, with random selections and edits: the
// marks' edges land anywhere between pixel centres, where the triangles past the kept pixels are
// picked by the rasteriser's rule. The kept lane reads back as the lane drawn.
TEST(LaneCopyWindow, KeptPixelsMatchTheDrawnLaneOverSeededRandomViews)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(500); }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(program.OnProgram([seed] {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            SeededViewAndSelection(rng, 20.0f, 600.0f, int(seed % 5) * 7);
            appState.eventLaneExpanded = seed % 4 == 0;
            const int n = int(activeProject.events.size());
            ScopedEventEdit edit;
            for (int k = 0; k < 5; ++k) {
                Event& e = activeProject.events[rng() % uint32_t(n)];
                e.time = std::clamp(e.time + (unit(rng) - 0.5f) * 3.0f, 0.0f, 599.0f);
                e.muted = rng() % 3 == 0;
                e.locked = rng() % 2;
            }
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
        ASSERT_TRUE(program.Frames(3));
        const Picture kept = ReadBack(program);
        bool shown = false;
        program.OnProgram([&] { shown = EventLaneShowsKeptPixels(); });
        EXPECT_TRUE(shown) << "the unchanged lane is laid out again";
        ASSERT_TRUE(program.WaitForItem("##markerlane", lane));
        program.OnProgram([] { layerCachesOff = true; });
        ASSERT_TRUE(program.Frames(2));
        const Picture drawn = ReadBack(program, "zk_lane_copy_drawn");
        program.OnProgram([] { layerCachesOff = false; });
        EXPECT_EQ(Differences(kept, drawn, int(lane.rect.Min.y) - 40, int(lane.rect.Max.y) + 40), 0);
    }
    program.OnProgram([] { appState.eventLaneExpanded = false; });
}

}  // namespace

namespace {

// The Weight and Intensity lanes kept the same way: over seeded random views, selections, curve
// strokes, mutes and draw mode, the frames shown from the kept pixels read back as the lanes drawn
// with kept pixels switched off, and a changed curve shows in the first frame after its change.
TEST(CurveLaneCopyWindow, KeptPixelsMatchTheDrawnLanesOverSeededRandomViewsAndEdits)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    zktest::DrawnItem weight, intensity;
    ASSERT_TRUE(program.WaitForItem("##wlane", weight));
    ASSERT_TRUE(program.WaitForItem("##ilane", intensity));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    const int y0 = int(std::min(weight.rect.Min.y, intensity.rect.Min.y)) - 20;
    const int y1 = int(std::max(weight.rect.Max.y, intensity.rect.Max.y)) + 20;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(program.OnProgram([seed] {
            std::mt19937 rng(seed);
            SeededViewAndSelection(rng, 20.0f, 300.0f, int(seed % 4) * 5);
            const int n = int(activeProject.events.size());
            ScopedEventEdit edit;
            for (int k = 0; k < 8; ++k) {
                Event& e = activeProject.events[rng() % uint32_t(n)];
                e.muted = rng() % 4 == 0;
                e.weightAny = rng() % 5 == 0;
            }
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
        ASSERT_TRUE(program.Frames(3));
        bool shown = false;
        program.OnProgram([&] { shown = CurveLanesShowKeptPixels(); });
        EXPECT_TRUE(shown) << "the unchanged lanes are laid out again";
        const Picture kept = ReadBack(program);

        // A stroke on a curve in view: the next frame shows it, and so do the kept pixels after it.
        ASSERT_TRUE(program.OnProgram([seed] {
            const float middle = appState.viewStart + 0.5f * appState.viewLength;
            Event* target = nullptr;
            for (Event& e : activeProject.events)
                if (e.time >= middle && e.shape != ShapeType_Clip && e.shape != ShapeType_Bed) {
                    target = &e;
                    break;
                }
            if (!target) target = &activeProject.events.back();
            for (int b = 0; b < 256; ++b) {
                float& w = target->weight[b];
                float& v = target->intensity[b];
                w = 0.5f + 0.45f * std::sin(float(b) * 0.2f + float(seed));
                v = 1.0f - w;
            }
        }));
        std::vector<Picture> after;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(program.Frames(1));
            after.push_back(ReadBack(program));
        }
        program.OnProgram([] { layerCachesOff = true; });
        ASSERT_TRUE(program.Frames(2));
        const Picture drawn = ReadBack(program, "zk_lane_copy_drawn");
        program.OnProgram([] { layerCachesOff = false; });
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(Differences(after[i], drawn, y0, y1), 0) << "frame " << i + 1 << " after the stroke";
        EXPECT_GT(Differences(kept, drawn, y0, y1), 0) << "the stroke changed nothing on screen";
    }
}

// Pixels of rows [y0, y1) left of column x1 that differ.
int DifferencesLeftOf(const Picture& a, const Picture& b, int y0, int y1, int x1)
{
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); ++y)
        for (int x = 0; x < std::min(a.width, x1); ++x)
            n += std::memcmp(&a.rgba[(size_t(y) * a.width + x) * 4], &b.rgba[(size_t(y) * a.width + x) * 4], 3) != 0;
    return n;
}

// Lanes of far more curves than a frame lays out in good time (hundreds of long overlapping
// events over the whole view) fill in over several frames, a band of columns each: every frame
// takes the fill further until it reaches the lanes' right edge, what a frame shows left of its
// edge is what the lanes drawn whole show, and a selection stepped in the middle of the fill shows
// in the lanes it ends with.
TEST(CurveLaneCopyWindow, LanesOfMoreCurvesThanAFrameDrawsFillInBandsAndEndAsTheLanesDrawn)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        StartProject(400);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        ScopedEventEdit edit;
        for (Event& e : activeProject.events) {
            e.duration = 40.0f + 80.0f * unit(rng);
            e.time = std::min(e.time, 600.0f - e.duration);
        }
    }));
    zktest::DrawnItem weight, intensity;
    ASSERT_TRUE(program.WaitForItem("##wlane", weight));
    ASSERT_TRUE(program.WaitForItem("##ilane", intensity));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
    ASSERT_TRUE(program.Frames(30));
    const int y0 = int(std::min(weight.rect.Min.y, intensity.rect.Min.y));
    const int y1 = int(std::max(weight.rect.Max.y, intensity.rect.Max.y));
    const float right = weight.rect.Max.x;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a new view" : "a selection stepped in the middle of the fill");
        std::vector<float> edges;  // the program's thread, frame by frame
        program.EveryFrame([&] { edges.push_back(CurveLanesDrawnTo()); });
        ASSERT_TRUE(program.OnProgram([round, &edges] {
            edges.clear();
            appState.viewStart = round == 0 ? 20.0f : 3.5f;
            appState.viewLength = round == 0 ? 560.0f : 590.0f;
        }));
        float edge = 0;
        ASSERT_TRUE(program.OnProgram([&] { edge = CurveLanesDrawnTo(); }));
        // Later frames only take the fill further: left of this edge the picture stays.
        const Picture early = ReadBack(program);
        if (round == 1)
            program.OnProgram([] {
                appState.selection = {3, 4};
                appState.selectedEvent = 3;
            });
        ASSERT_TRUE(program.WaitUntil([right] { return CurveLanesDrawnTo() >= right; }, 60, 30));
        ASSERT_TRUE(program.Frames(2));
        std::vector<float> seen;
        program.OnProgram([&] { seen = edges; });
        program.EveryFrame({});
        const Picture filled = ReadBack(program, "zk_fill_" + std::to_string(round));
        program.OnProgram([] { layerCachesOff = true; });
        ASSERT_TRUE(program.Frames(2));
        const Picture drawn = ReadBack(program, "zk_fill_drawn_" + std::to_string(round));
        program.OnProgram([] { layerCachesOff = false; });

        size_t bands = 0;
        for (size_t i = 0; i < seen.size() && seen[i] < right; ++i) {
            ++bands;
            if (i > 0) EXPECT_GT(seen[i], seen[i - 1]) << "frame " << i + 1 << " took the fill no further";
        }
        EXPECT_GE(bands, 3u) << "the lanes were filled in " << bands << " frames";
        EXPECT_LT(edge, right);
        if (round == 0) EXPECT_EQ(DifferencesLeftOf(early, drawn, y0, y1, int(edge) - 1), 0);
        EXPECT_EQ(Differences(filled, drawn, y0 - 20, y1 + 20), 0);
        EXPECT_GT(Differences(early, drawn, y0, y1), 0) << "the fill's frame showed the lanes whole";
    }
}

}  // namespace

namespace {

// Every layer gets a voice, its audio released as the program holds most of a film's: a waveform
// of its own, a Fill's with splice marks; every fifth not rendered yet (no overview: flat).
void GiveLayersVoices()
{
    MixEngine& engine = liveMixEngine;
    std::lock_guard<std::mutex> lock(engine.mutex);
    const Project& p = activeProject;
    engine.voices.clear();
    engine.voices.resize(p.layers.size());
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        MixVoice& v = engine.voices[i];
        const Layer& l = p.layers[i];
        v.layerIndex = int32_t(i);
        v.eventIndex = l.eventIdx;
        v.startTime = l.startTime;
        v.duration = l.duration;
        v.frameCount = int32_t(l.duration * 48000.0f);
        v.evicted = 1;
        v.unrendered = i % 5 == 0;
        if (!v.unrendered) {
            std::vector<float> overview(kVoiceOverviewSize);
            for (int k = 0; k < 2048; ++k) overview[k] = 0.5f + 0.45f * std::sin(float(k + 97 * int(i)) * 0.02f);
            SetVoiceOverview(v, overview.data());
        }
        if (l.eventIdx >= 0 && p.events[size_t(l.eventIdx)].shape == ShapeType_Fill) {
            v.spliceCount = 3;
            v.spliceTimes = {0.25f, 0.5f, 0.75f};
            v.spliceLengths = {0.02f, 0.02f, 0.02f};
        }
    }
}

// The first render of an unrendered voice whose block shows reaches it (its peaks arrive); false
// when none shows.
bool FirstRenderArrives(uint32_t seed)
{
    MixEngine& engine = liveMixEngine;
    uint32_t position = 0;
    FirstRender made;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        float x0, y0, x1, y1;
        // More than a few pixels of it in view, where its new peaks show.
        const float left = LastTimelineFrame().trackX, right = LastTimelineFrame().TrackRight();
        for (position = 0; position < engine.voices.size(); ++position) {
            const MixVoice& v = engine.voices[position];
            if (v.unrendered && LastBlockRect(v.layerIndex, x0, y0, x1, y1) && std::min(x1, right) - std::max(x0, left) > 6) break;
        }
        if (position == engine.voices.size()) return false;
        const MixVoice& stub = engine.voices[position];
        made.voice = std::make_unique<MixVoice>();
        MixVoice& v = *made.voice;
        v.layerIndex = stub.layerIndex;
        v.layerUid = stub.layerUid;
        v.eventIndex = stub.eventIndex;
        v.startTime = stub.startTime.load();
        v.duration = stub.duration;
        v.frameCount = stub.frameCount;
        std::vector<float> overview(kVoiceOverviewSize);
        for (int k = 0; k < 2048; ++k) overview[k] = 0.9f * std::fabs(std::sin(float(k) * 0.01f * float(seed)));
        SetVoiceOverview(v, overview.data());
    }
    engine.unrenderedVoices.fetch_add(1);  // the stub, as the load counts it
    return HandOverFirstRender(engine, position, made);
}

// The bus lanes' blocks kept the same way: over seeded random views, selections, mutes, moves (a
// rebuild that swaps the layers) and voices whose peaks arrive, the frames shown from the kept
// pixels read back as the lanes drawn with kept pixels switched off, and each edit shows in the
// first frame after it. Peaks that arrive (one a frame, or on the frame after the lanes were laid
// out anew) are drawn into the kept pixels where their blocks are: the lanes are not laid out again.
TEST(BusLaneCopyWindow, KeptPixelsMatchTheDrawnLanesOverSeededRandomViewsAndEdits)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    int theme = 0;
    ASSERT_TRUE(program.OnProgram([&] { theme = themeIndex; }));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    zktest::DrawnItem zone, weight, intensity;
    ASSERT_TRUE(program.WaitForItem("##tlzone", zone));
    ASSERT_TRUE(program.WaitForItem("##wlane", weight));
    ASSERT_TRUE(program.WaitForItem("##ilane", intensity));
    // The Weight and Intensity lanes' rows.
    const int c0 = int(std::min(weight.rect.Min.y, intensity.rect.Min.y)) - 20;
    const int c1 = int(std::max(weight.rect.Max.y, intensity.rect.Max.y)) + 20;
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    // Away from the blocks: the pointer's overlays are not what is compared here.
    program.MoveMouse(5, 5);
    auto rows = [&](int& y0, int& y1) {
        program.OnProgram([&] {
            y0 = int(LastTimelineFrame().busTop) - 20;
            y1 = int(LastTimelineFrame().lanesBottom) + 20;
        });
    };
    auto drawnWithoutKeptPixels = [&] {
        program.OnProgram([] { layerCachesOff = true; });
        program.Frames(2);
        const Picture drawn = ReadBack(program, "zk_bus_copy_drawn");
        program.OnProgram([] { layerCachesOff = false; });
        return drawn;
    };
    struct Edit {
        const char* name;
        std::function<bool(uint32_t)> apply;  // false: nothing to change in this view
        // Run after each of the frames that follow, one a frame, before the pictures are taken.
        std::vector<std::function<bool(uint32_t)>> then = {};
        bool patched = false;  // the frame after the last change shows the kept pixels, patched
    };
    const std::function<bool(uint32_t)> otherTheme = [](uint32_t seed) {
        SetThemeColors(int(seed) % kThemeCount);
        ApplyTheme();
        return true;
    };
    const std::vector<Edit> edits = {
        {"peaks arrive", [](uint32_t seed) { return FirstRenderArrives(seed); }, {}, true},
        {"peaks arrive frame after frame", [](uint32_t seed) { return FirstRenderArrives(seed); },
         {[](uint32_t seed) { return FirstRenderArrives(seed + 1); }, [](uint32_t seed) { return FirstRenderArrives(seed + 2); }},
         true},
        {"peaks arrive as the lanes are laid out anew", [=](uint32_t seed) { return otherTheme(seed + 1); },
         {[](uint32_t seed) { return FirstRenderArrives(seed); }}, true},
        {"selection",
         [](uint32_t seed) {
             float x0, y0, x1, y1;
             for (size_t i = seed; i < activeProject.layers.size(); ++i)
                 if (LastBlockRect(int32_t(i), x0, y0, x1, y1) && x1 - x0 > 6 &&
                     !appState.selection.count(activeProject.layers[i].eventIdx)) {
                     appState.selection.insert(activeProject.layers[i].eventIdx);
                     appState.selectedEvent = activeProject.layers[i].eventIdx;
                     return true;
                 }
             return false;
         }},
        {"mute",
         [](uint32_t seed) {
             float x0, y0, x1, y1;
             for (size_t i = seed * 7; i < activeProject.layers.size(); ++i) {
                 const int32_t e = activeProject.layers[i].eventIdx;
                 if (LastBlockRect(int32_t(i), x0, y0, x1, y1) && x1 - x0 > 6 && !activeProject.events[size_t(e)].muted) {
                     ScopedEventEdit edit;
                     activeProject.events[size_t(e)].muted = 1;
                     return true;
                 }
             }
             return false;
         }},
        {"theme", otherTheme},
        {"voices released", [](uint32_t) {
             // A residency pass that lets go of voices gives the list a new generation.
             std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
             liveMixEngine.voices.NoteIdentityChanged();
             return true;
         }},
    };
    std::vector<int> applied(edits.size(), 0);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(program.OnProgram([seed] {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            SeededViewAndSelection(rng, 10.0f, 200.0f, int(seed % 4) * 5);
            const int n = int(activeProject.events.size());
            ScopedEventEdit edit;
            for (int k = 0; k < 6; ++k) {
                Event& e = activeProject.events[rng() % uint32_t(n)];
                e.muted = rng() % 3 == 0;
                if (seed % 3 == 0) e.time = std::clamp(e.time + (unit(rng) - 0.5f) * 4.0f, 0.0f, 599.0f);
            }
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
        ASSERT_TRUE(program.OnProgram([] { GiveLayersVoices(); }));
        ASSERT_TRUE(program.Frames(3));
        bool shown = false;
        program.OnProgram([&] { shown = BusLanesShowKeptPixels(); });
        EXPECT_TRUE(shown) << "the unchanged lanes are laid out again";
        int y0 = 0, y1 = 0;
        rows(y0, y1);
        Picture before = ReadBack(program);
        EXPECT_EQ(Differences(before, drawnWithoutKeptPixels(), y0, y1), 0);
        for (size_t k = 0; k < edits.size(); ++k) {
            const Edit& edit = edits[k];
            SCOPED_TRACE(edit.name);
            ASSERT_TRUE(program.Frames(3));
            before = ReadBack(program);
            // Whether each frame from the last change on showed the kept pixels, and patched them.
            std::vector<std::pair<bool, bool>> kept;
            bool armed = false;
            program.EveryFrame([&] {
                if (armed) kept.push_back({BusLanesShowKeptPixels(), BusLanesPatchedKeptPixels()});
            });
            bool changed = false;
            ASSERT_TRUE(program.OnProgram([&] {
                changed = edit.apply(seed);
                armed = edit.then.empty();
            }));
            for (size_t t = 0; changed && t < edit.then.size(); ++t)
                ASSERT_TRUE(program.OnProgram([&] {
                    changed = edit.then[t](seed);
                    armed = t + 1 == edit.then.size();
                }));
            if (!changed) {
                program.EveryFrame({});
                continue;
            }
            ++applied[k];
            std::vector<Picture> after;
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(program.Frames(1));
                after.push_back(ReadBack(program));
            }
            program.EveryFrame({});
            if (edit.patched) {
                ASSERT_FALSE(kept.empty());
                EXPECT_TRUE(kept[0].first && kept[0].second) << "the lanes were laid out again for new peaks";
            }
            program.OnProgram([&] { shown = BusLanesShowKeptPixels(); });
            EXPECT_TRUE(shown) << "the lanes are laid out again after they held still";
            const Picture drawn = drawnWithoutKeptPixels();
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_EQ(Differences(after[i], drawn, y0, y1), 0) << "frame " << i + 1 << " after the edit";
            if (std::string(edit.name) != "voices released" && std::string(edit.name) != "theme")
                EXPECT_GT(Differences(before, drawn, y0, y1), 0) << "the edit changed nothing on screen";
        }
    }
    for (size_t k = 0; k < edits.size(); ++k) EXPECT_GE(applied[k], 4) << edits[k].name << " had nothing to change";
    program.OnProgram([theme] {
        SetThemeColors(theme);
        ApplyTheme();
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    });
}

// A film's voices become ready with hundreds of blocks in view: the first frame copies the
// waveforms of some of them and draws the others plain, the rest come in over the next frames,
// and the lanes end shown from the kept pixels exactly as drawn without them.
TEST(BusLaneCopyWindow, FirstWaveformsArriveOverFramesAndEndAsTheFullDraw)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    zktest::DrawnItem zone;
    ASSERT_TRUE(program.WaitForItem("##tlzone", zone));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    program.MoveMouse(5, 5);
    ASSERT_TRUE(program.OnProgram([] {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    }));
    ASSERT_TRUE(program.Frames(3));
    int y0 = 0, y1 = 0, wide = 0;
    program.OnProgram([&] {
        y0 = int(LastTimelineFrame().busTop) - 20;
        y1 = int(LastTimelineFrame().lanesBottom) + 20;
        float a, b, c, d;
        for (size_t i = 0; i < activeProject.layers.size(); ++i) wide += LastBlockRect(int32_t(i), a, b, c, d) && c - a >= 2;
    });
    ASSERT_GT(wide, 200);
    const Picture plain = ReadBack(program, "zk_bus_first_plain");

    ASSERT_TRUE(program.OnProgram([] { GiveLayersVoices(); }));
    ASSERT_TRUE(program.Frames(1));
    int copies = 0;
    bool pending = false;
    program.OnProgram([&] {
        copies = WholeLooksCopies();
        pending = WaveformCopiesPending();
    });
    EXPECT_TRUE(pending);
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, wide) << "the first frame copied every waveform in view";
    ASSERT_TRUE(program.WaitUntil([] { return !WaveformCopiesPending(); }, 600, 60));
    program.OnProgram([&] { copies = WholeLooksCopies(); });
    EXPECT_EQ(copies, wide);
    ASSERT_TRUE(program.Frames(3));
    bool shown = false;
    program.OnProgram([&] { shown = BusLanesShowKeptPixels(); });
    EXPECT_TRUE(shown);
    const Picture rest = ReadBack(program, "zk_bus_first_rest");
    EXPECT_GT(Differences(rest, plain, y0, y1), 0) << "no waveform came";
    program.OnProgram([] { layerCachesOff = true; });
    ASSERT_TRUE(program.Frames(2));
    const Picture drawn = ReadBack(program, "zk_bus_first_drawn");
    program.OnProgram([] { layerCachesOff = false; });
    EXPECT_EQ(Differences(rest, drawn, y0, y1), 0);
    program.OnProgram([] {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    });
}

// The selection stepped by key (Down) from one event, and from every event: each step shows in
// the frames right after it as the bus and curve lanes drawn with kept pixels switched off, and a
// step from one event to the next keeps their pixels (the blocks and curves in view are not laid
// out and drawn again).
TEST(BusLaneCopyWindow, SelectionSteppedByKeyShowsAtOnceOverTheKeptPixels)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    zktest::DrawnItem zone, weight, intensity;
    ASSERT_TRUE(program.WaitForItem("##tlzone", zone));
    ASSERT_TRUE(program.WaitForItem("##wlane", weight));
    ASSERT_TRUE(program.WaitForItem("##ilane", intensity));
    // The Weight and Intensity lanes' rows.
    const int c0 = int(std::min(weight.rect.Min.y, intensity.rect.Min.y)) - 20;
    const int c1 = int(std::max(weight.rect.Max.y, intensity.rect.Max.y)) + 20;
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    program.MoveMouse(5, 5);
    struct Start {
        const char* name;
        bool everyEvent;
        float viewLength;
    };
    const Start starts[] = {{"one event", false, 40.0f}, {"every event", true, 40.0f}, {"one event, long view", false, 250.0f}};
    int stepsInPlace = 0;
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        ASSERT_TRUE(program.OnProgram([&] {
            appState.viewLength = start.viewLength;
            appState.viewStart = 100.0f;
            const Event& first = EventInView();
            const int32_t index = int32_t(&first - activeProject.events.data());
            appState.selection.clear();
            if (start.everyEvent)
                for (int32_t i = 0; i < int32_t(activeProject.events.size()); ++i) appState.selection.insert(i);
            else appState.selection.insert(index);
            appState.selectedEvent = index;
        }));
        ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
        ASSERT_TRUE(program.OnProgram([] { GiveLayersVoices(); }));
        ASSERT_TRUE(program.Frames(3));
        int y0 = 0, y1 = 0;
        program.OnProgram([&] {
            y0 = int(LastTimelineFrame().busTop) - 20;
            y1 = int(LastTimelineFrame().lanesBottom) + 20;
        });
        for (int step = 0; step < 4; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // The blocks' waveforms are copied over a few frames: the step comes once the lanes held still.
            int keptRun = 0;
            ASSERT_TRUE(program.WaitUntil(
                [&] { return (keptRun = BusLanesShowKeptPixels() && CurveLanesShowKeptPixels() ? keptRun + 1 : 0) >= 10; }, 200, 60))
                << "the lanes never held still";
            const Picture before = ReadBack(program);
            int32_t selectedBefore = -1;
            float viewBefore = 0.0f;
            program.OnProgram([&] {
                selectedBefore = appState.selectedEvent;
                viewBefore = appState.viewStart;
            });
            // Whether each frame from the key's press on showed the lanes' kept pixels.
            std::vector<char> kept;
            program.EveryFrame([&] { kept.push_back(BusLanesShowKeptPixels() && CurveLanesShowKeptPixels()); });
            ASSERT_TRUE(program.PressKey(SDLK_DOWN));
            std::vector<Picture> after;
            after.push_back(ReadBack(program));
            ASSERT_TRUE(program.Frames(1));
            after.push_back(ReadBack(program));
            program.EveryFrame({});
            int32_t selectedAfter = -1;
            size_t count = 0;
            bool viewHeld = false;
            program.OnProgram([&] {
                selectedAfter = appState.selectedEvent;
                count = appState.selection.size();
                viewHeld = appState.viewStart == viewBefore;
            });
            ASSERT_NE(selectedAfter, selectedBefore) << "Down did not step the selection";
            EXPECT_EQ(count, 1u);
            // A step to an event reaching past the view scrolls it, and the first step's texts may
            // grow the font atlas: then the blocks are laid out anew.
            if (step > 0 && viewHeld) {
                ++stepsInPlace;
                EXPECT_EQ(std::count(kept.begin(), kept.end(), 0), 0) << "the lanes were laid out again for a selection step";
            }
            program.OnProgram([] { layerCachesOff = true; });
            ASSERT_TRUE(program.Frames(2));
            const Picture drawn = ReadBack(program, "zk_bus_copy_drawn");
            program.OnProgram([] { layerCachesOff = false; });
            ASSERT_TRUE(program.Frames(1));
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(Differences(after[i], drawn, y0, y1), 0) << "frame " << i + 1 << " after the step";
                EXPECT_EQ(Differences(after[i], drawn, c0, c1), 0) << "curve lanes, frame " << i + 1 << " after the step";
            }
            EXPECT_GT(Differences(before, drawn, y0, y1), 0) << "the step changed nothing on screen";
        }
    }
    EXPECT_GE(stepsInPlace, 5) << "too few steps left the view where it was";
    program.OnProgram([] {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    });
}

// An event dragged along its lane by one of its blocks: each step of the drag patches the kept
// lanes where the event's blocks were and are (the blocks in view are not laid out and drawn
// again), and the lanes read back as drawn with kept pixels switched off.
TEST(BusLaneCopyWindow, DraggedEventPatchesTheKeptPixelsAndShowsAsTheLanesDrawn)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
    program.MoveMouse(5, 5);
    ASSERT_TRUE(program.OnProgram([] {
        appState.viewStart = 100.0f;
        appState.viewLength = 40.0f;
        GiveLayersVoices();
    }));
    int keptRun = 0;
    ASSERT_TRUE(program.WaitUntil([&] { return (keptRun = BusLanesShowKeptPixels() ? keptRun + 1 : 0) >= 10; }, 200, 60))
        << "the lanes never held still";
    // The event of a block in view, selected: a press on its sync mark in the event lane arms
    // the move.
    float x = 0, y = 0;
    int y0 = 0, y1 = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        const TimelineFrame& f = LastTimelineFrame();
        float bx0, by0, bx1, by1;
        for (size_t i = 0; i < activeProject.layers.size() && x == 0; ++i)
            if (LastBlockRect(int32_t(i), bx0, by0, bx1, by1) && bx1 - bx0 > 30 && bx0 > f.trackX + 40) {
                const int32_t e = activeProject.layers[i].eventIdx;
                appState.selection = {e};
                appState.selectedEvent = e;
                x = f.TimeToX(activeProject.events[size_t(e)].time);
                y = f.eventTop + 0.5f * f.eventHeight;
            }
        y0 = int(f.busTop) - 20;
        y1 = int(f.lanesBottom) + 20;
    }));
    ASSERT_GT(x, 0.0f) << "no block to drag in view";
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.PressAt(x, y));
    ASSERT_TRUE(program.Frames(2));
    const Picture before = ReadBack(program);
    std::vector<std::pair<bool, bool>> kept;  // each frame of the drag: kept pixels shown, patched
    program.EveryFrame([&] { kept.push_back({BusLanesShowKeptPixels(), BusLanesPatchedKeptPixels()}); });
    for (int step = 1; step <= 6; ++step) {
        ASSERT_TRUE(program.MoveMouse(x + 7.0f * float(step), y));
        ASSERT_TRUE(program.Frames(1));
    }
    program.EveryFrame({});
    const Picture after = ReadBack(program);
    program.OnProgram([] { layerCachesOff = true; });
    ASSERT_TRUE(program.Frames(2));
    const Picture drawn = ReadBack(program, "zk_bus_drag_drawn");
    program.OnProgram([] { layerCachesOff = false; });
    ASSERT_TRUE(program.ReleaseAt(x + 42.0f, y));
    EXPECT_EQ(Differences(after, drawn, y0, y1), 0);
    EXPECT_GT(Differences(before, drawn, y0, y1), 0) << "the drag moved nothing on screen";
    // The move's first step may lay the lanes out once (its undo step and the moved voices'
    // new order give the blocks new looks); every step after it patches them.
    ASSERT_GT(kept.size(), 8u);
    const long patched = std::count_if(kept.begin() + 5, kept.end(), [](const auto& k) { return k.first && k.second; });
    const long laidOut = std::count_if(kept.begin() + 5, kept.end(), [](const auto& k) { return !k.first; });
    EXPECT_GE(patched, 3) << "the drag's steps did not patch the kept lanes";
    EXPECT_EQ(laidOut, 0) << "the lanes were laid out again during the drag";
    program.OnProgram([] {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    });
}

// Scrolls and zooms as the hand makes them (the wheel over the lanes, with Shift, the view moved
// along and back): the event, curve and bus lanes in the frames right after each step read back
// as drawn with kept pixels switched off, and no lane is laid out twice for one picture (the frame
// that keeps its pixels reuses the last frame's layout). A view moved along moves the bus lanes'
// kept pixels: what stayed in view was drawn where it stood before, so its edges' smoothing may
// round a level apart from the lanes drawn anew (no more: a block's corners move by exact pixels).
TEST(BusLaneCopyWindow, ScrollStepsShowAsTheLanesDrawnAndLayEachViewOutOnce)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { StartProject(300); }));
    zktest::DrawnItem zone;
    ASSERT_TRUE(program.WaitForItem("##tlzone", zone));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy; }, 600, 60));
    ASSERT_TRUE(program.OnProgram([] {
        appState.viewLength = 40.0f;
        appState.viewStart = 100.0f;
        const Event& first = EventInView();
        appState.selection = {int32_t(&first - activeProject.events.data())};
        appState.selectedEvent = *appState.selection.begin();
    }));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy && !appState.busyWork.backdropRequested; }, 600, 60));
    ASSERT_TRUE(program.OnProgram([] { GiveLayersVoices(); }));
    ASSERT_TRUE(program.Frames(3));
    float laneX = 0, laneY = 0;
    program.OnProgram([&] {
        const TimelineFrame& f = LastTimelineFrame();
        laneX = f.trackX + 0.5f * f.trackW;
        laneY = 0.5f * (f.busTop + f.lanesBottom);
    });
    uint32_t windowId = 0;
    program.OnProgram([&] { windowId = SDL_GetWindowID(mainWindow); });
    program.MoveMouse(5, 5);
    // Input queued for the next frame, so that every frame from the step on is read back.
    auto push = [&](SDL_Event e) {
        program.OnProgram([e]() mutable {
            e.common.timestamp = SDL_GetTicks();
            SDL_PushEvent(&e);
        });
    };
    auto wheel = [&](int notches) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = windowId;
        e.wheel.y = notches;
        e.wheel.preciseY = float(notches);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        push(e);
    };
    auto none = [] {};
    struct Step {
        const char* name;
        std::function<void()> before, make, after;
        bool viewMoves;  // false: the wheel may scroll the bus rows or zoom
    };
    std::vector<Step> steps = {
        {"wheel down over the lanes", [&] { program.MoveMouse(laneX, laneY); }, [&] { wheel(-1); }, none, false},
        {"shift-wheel down", [&] { program.HoldModifier(SDLK_LSHIFT, KMOD_LSHIFT, true); }, [&] { wheel(-1); },
         [&] { program.HoldModifier(SDLK_LSHIFT, KMOD_NONE, false); }, false},
        {"wheel back up", none, [&] { wheel(2); }, none, false},
        {"view moved along", [&] { program.MoveMouse(5, 5); }, [&] { program.OnProgram([] { appState.viewStart += 7.3f; }); },
         none, true},
        {"view moved back", none, [&] { program.OnProgram([] { appState.viewStart -= 3.1f; }); }, none, true},
    };
    // Moves of seeded lengths either way, from a fraction of a pixel to most of the view.
    std::mt19937 rng(82);
    for (int k = 0; k < 6; ++k) {
        const float fraction = std::uniform_real_distribution<float>(0.002f, 0.8f)(rng) * (k % 2 ? -1.0f : 1.0f);
        steps.push_back({"seeded move", none, [fraction, &program] {
                             program.OnProgram([fraction] { appState.viewStart += fraction * appState.viewLength; });
                         },
                         none, true});
    }
    int viewMoves = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        int keptRun = 0;
        ASSERT_TRUE(program.WaitUntil(
            [&] {
                const bool kept = EventLaneShowsKeptPixels() && BusLanesShowKeptPixels() && CurveLanesShowKeptPixels();
                return (keptRun = kept ? keptRun + 1 : 0) >= 6;
            },
            200, 60))
            << "the lanes never held still";
        const Picture before = ReadBack(program);
        uint32_t relayouts = 0;
        float viewBefore = 0;
        uint32_t shiftsBefore = 0, shiftsAfter = 0;
        program.OnProgram([&] {
            relayouts = LayerCacheRelayouts();
            shiftsBefore = LayerCacheShifts();
            viewBefore = appState.viewStart;
        });
        step.make();
        // The blocks a jump brings into view get their waveforms over a few frames: the frames
        // compared are those from the last arrival on (the one laid out, the one that keeps its
        // pixels, two shown from them).
        std::vector<Picture> after;
        for (int frames = 0; after.size() < 4; ++frames) {
            ASSERT_LT(frames, 120) << "the waveforms in view never all came";
            ASSERT_TRUE(program.Frames(1));
            bool pending = false;
            program.OnProgram([&] { pending = WaveformCopiesPending(); });
            if (pending) after.clear();
            else after.push_back(ReadBack(program));
        }
        step.after();
        int y0 = 0, y1 = 0;
        bool moved = false;
        uint32_t relayoutsAfter = 0;
        program.OnProgram([&] {
            y0 = int(LastTimelineFrame().eventTop) - 20;
            y1 = int(LastTimelineFrame().lanesBottom) + 20;
            moved = appState.viewStart != viewBefore;
            relayoutsAfter = LayerCacheRelayouts();
            shiftsAfter = LayerCacheShifts();
        });
        const bool movedKept = shiftsAfter != shiftsBefore;
        if (step.viewMoves) {
            EXPECT_TRUE(moved) << "the view stayed where it was";
            EXPECT_TRUE(movedKept) << "the bus lanes were drawn anew rather than their kept pixels moved";
            viewMoves += moved;
        }
        EXPECT_EQ(relayoutsAfter, relayouts) << "a lane was laid out again for a picture it had laid out";
        program.OnProgram([] { layerCachesOff = true; });
        ASSERT_TRUE(program.Frames(2));
        const Picture drawn = ReadBack(program, "zk_scroll_copy_drawn");
        program.OnProgram([] { layerCachesOff = false; });
        ASSERT_TRUE(program.Frames(1));
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(Differences(after[i], drawn, y0, y1, movedKept ? 1 : 0), 0) << "frame " << i + 1 << " after the step";
        EXPECT_GT(Differences(before, drawn, y0, y1), 0) << "the step changed nothing on screen";
    }
    EXPECT_EQ(viewMoves, 8);
    program.OnProgram([] {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    });
}

}  // namespace
