// The bus lanes in a real window: blocks with waveforms in their bus colours, a hidden bus's strip
// and a Clip's fades, kept as a PNG beside the tests, with a pixel check of a block's lane colour.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "audio/mix_engine.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "pixel_checks.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "timeline_project_fixture.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/timeline/timeline_colors.h"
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
            for (int i = 0; i < 2048; ++i) v.peakEnvelope[i] = i < 1024 ? 0.9f * std::exp(-float(i) / 300.0f) * (0.6f + 0.4f * std::sin(float(i) * 0.3f)) : 0.0f;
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
}

}  // namespace
