// A layer left silent because its whole render would pass the budget is said on the status line
// after the render that left it so, once.

#include <gtest/gtest.h>

#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "render/cache_integrity.h"
#include "session/render_frame_duties.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

// Drives one stretched layer through a live cache rebuild under a lowered render limit and reads
// the shared status line after each run of the frame duties. The rebuild leaves the layer silent,
// and the next duties run reports it.
struct LongLayerStatus : zktest::DocumentTest {
    void TearDown() override
    {
        // The engine is a global, so a limit left at 1 MB would carry over into later tests in the
        // same process.
        liveMixEngine.layerRenderLimit = 0;
        zktest::DocumentTest::TearDown();
    }
};

}  // namespace

TEST_F(LongLayerStatus, ALayerLeftSilentForTheBudgetIsSaidOnTheStatusLine)
{
    const std::string path = (zktest::MakeScratchDir("long_layer") / "half_second.wav").string();
    zktest::SoundSpec spec;
    spec.frames = 24000;
    spec.sample = zktest::Sine(330.0, 48000);
    zktest::WriteSound(path, spec);

    Project& project = activeProject;
    project.events.assign(1, Event{});
    Layer alloy;
    alloy.name = "Long alloy";
    alloy.filepath = path;
    alloy.procMode = 3;
    alloy.fmt = 1;
    alloy.sourceDuration = 0.5f;
    // Half a second of source placed over 20 s is 960,000 frames at 48 kHz, so even two bytes a
    // frame would pass the 1,048,576-byte limit below.
    alloy.duration = 20.0f;
    alloy.eventIdx = 0;
    project.layers.assign(1, alloy);
    liveMixEngine.layerRenderLimit = uint64_t(1) << 20;

    appState.statusMessage.clear();
    RunRenderFrameDuties();  // nothing left silent yet
    EXPECT_EQ(appState.statusMessage.find("silent"), std::string::npos) << appState.statusMessage;
    // The rebuild must still return true: a layer over the budget is left silent and does not fail
    // the render.
    ASSERT_TRUE(RebuildLiveRenderCache(project, 48000, false, nullptr));
    RunRenderFrameDuties();
    EXPECT_NE(appState.statusMessage.find("1 long layer is silent"), std::string::npos) << appState.statusMessage;
    EXPECT_NE(appState.statusMessage.find("audio memory budget (1 MB)"), std::string::npos) << appState.statusMessage;
    // Emptied so that any text found after the next run can only come from that run.
    appState.statusMessage.clear();
    RunRenderFrameDuties();  // said once
    EXPECT_TRUE(appState.statusMessage.empty()) << appState.statusMessage;
}
