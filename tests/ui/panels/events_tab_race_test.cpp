// The mute button against a stand-in audio thread that try-locks the engine mutex and reads
// the voices, and a worker that appends voices under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "ui/panels/events_tab.h"

namespace {

// Runs three threads over the mix engine's voices: one reads them under a try-lock, one appends
// fifty under the lock, and the test thread draws the tab and clicks the mute button, which
// updates the same voices. The final checks are simple; the point is the overlapping access while
// the clicks run. The voices, project and selection are globals, so they are set up before the
// threads start and cleared after both have joined.
TEST(EventsTabRace, MuteClicksWhileTheAudioThreadReadsVoices)
{
    activeProject.events.assign(1, Event{});
    activeProject.layers.assign(1, Layer{});
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
        MixVoice v;
        v.eventIndex = 0;
        v.layerIndex = 0;
        liveMixEngine.voices.push_back(v);
    }
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.fonts = UiFonts{};

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, mutedSeen{0};
    std::thread audio([&] {
        while (!stop.load()) {
            // A taken lock is skipped, not waited for, so this loop never blocks. The count of
            // reads shows that it did get in.
            if (!liveMixEngine.mutex.try_lock()) continue;
            int muted = 0;
            for (const MixVoice& v : liveMixEngine.voices) muted += v.muted;
            liveMixEngine.mutex.unlock();
            reads += 1;
            mutedSeen += muted;
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < 50; i++) {
            std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
            MixVoice v;
            v.eventIndex = 0;
            v.layerIndex = 0;
            liveMixEngine.voices.push_back(v);
        }
    });

    zktest::ImGuiHarness h;
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 300;
    layout.inspectorWidth = 320;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 400));
        ImGui::Begin("side");
        DrawEventsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
    h.Frame(body);
    h.Frame(body);
    const std::string label = std::string(ShapeIcon(ShapeType_Spot)) + "##shapemute";
    // An even number of clicks brings the event back to unmuted, which the checks after the join
    // depend on. Each click also draws frames while the other threads run.
    for (int i = 0; i < 6; i++) ASSERT_TRUE(h.ClickItem(label, body));
    worker.join();
    // On a loaded machine the stand-in audio thread may not have run yet: let it read once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Must come before the join, since the reading loop ends only on this flag.
    stop = true;
    audio.join();
    EXPECT_EQ(activeProject.muteGeneration % 2, 0u);
    EXPECT_EQ(activeProject.events[0].muted, 0);
    EXPECT_GT(reads.load(), 0);
    {
        // The worker's voices are still in the engine and would otherwise leak into the next test.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    }
    activeProject.events.clear();
    activeProject.layers.clear();
    appState.selection.clear();
    appState.selectedEvent = -1;
}

}  // namespace
