// The transport bar and the footer read meters, progress and status texts that the audio
// thread, the busy worker, the export thread and the scan thread write meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/footer.h"
#include "ui/panels/transport_row.h"

namespace {

// A writer thread changes the meters, counters, flags and status texts without pause while this
// thread draws 120 frames of the transport row and the footer from them. What matters is that the
// two run at the same time without harm; the single check on the meter is only a sanity test of
// the result. The writer must be joined before the shared state is put back.
TEST(TransportRace, MetersProgressAndTextsAreReadWhileWorkersWriteThem)
{
    zktest::ImGuiHarness gui{ImVec2(1280, 300), 15.0f};
    UILayout layout;
    layout.windowWidth = 1280;
    layout.fontSize = 15;
    layout.transportHeight = 40;
    BusyWorkState& bw = appState.busyWork;
    // The label and buildRunning are set before the thread starts and stay untouched until it has
    // ended, so the two threads never meet on them.
    std::snprintf(bw.label, sizeof bw.label, "Building");
    bw.buildRunning = true;
    // The meters take the engine's peaks only while it plays.
    liveMixEngine.playing.store(1);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i++) {
            liveMixEngine.masterPeak[0] = float(i % 100) / 100;
            liveMixEngine.masterPeak[1] = float(i % 50) / 50;
            liveMixEngine.limiterReduction = float(i % 20) / 100;
            liveMixEngine.renderedLayerCount.store(i);
            bw.eventsDone.store(i % 10);
            bw.eventsTotal.store(10);
            // The divisors 3, 5 and 7 share no factor, so every 105 passes the three flags go
            // through all their combinations.
            bw.busy.store(i % 3 == 0);
            exportState.exporting.store(i % 5 == 0);
            // A new string on each pass makes the reader meet a text that is being replaced.
            exportState.exportStatusText.Set("Writing stem " + std::to_string(i));
            libraryManager.scanning.store(i % 7 == 0);
            libraryManager.scanFolderName.Set("/sounds/folder " + std::to_string(i));
        }
    });
    for (int frame = 0; frame < 120; frame++)
        gui.Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 300));
            ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
            DrawTransportRow(layout);
            DrawFooter(1280, 276, 24);
            ImGui::End();
        });
    // The writer holds references to locals of this test, so it has to end before they do. Joining
    // first also keeps it from raising the flags again after the resets below.
    stop.store(true);
    writer.join();
    EXPECT_GE(transportMeters.meterLeft, 0.0f);

    bw.busy.store(false);
    bw.buildRunning = false;
    bw.label[0] = '\0';
    exportState.exporting.store(false);
    libraryManager.scanning.store(false);
    liveMixEngine.playing.store(0);
}

}  // namespace
