// The UI root's export watch: a dying export thread becomes a failed export, a finished one is
// joined and held for 0.8 s before its completion callback runs, and an exit asked for during the
// export waits for all of that.
#include "ui/panels/export_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell_hooks.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/ui_root.h"

namespace {

// Steps WatchExport with made-up clock values, so the hold can be tested to a twentieth of a
// second without waiting. The fixture puts the global exportState into the state of a running
// export, whose completion callback notes "complete" in order and reports the outcome. The tests
// then end that export through a dying thread or by setting exportDone, and read what is left in
// exportState and appState. The last test runs DrawUI frames instead, so it shifts the stored
// finish time rather than passing a time. All of this state outlives a test, which is why teardown
// joins the thread and drops the callbacks.
struct ExportWatch : ::testing::Test {
    std::vector<std::string> order;

    void SetUp() override
    {
        ExportState& e = exportState;
        e.exporting.store(true);
        e.exportDone.store(false);
        e.exportFailed.store(false);
        e.errorFlag.store(false);
        e.errorText[0] = 0;
        e.exportFinishTime = 0.0;
        e.closeAfterExport = false;
        e.onExportComplete = [this] {
            order.push_back("complete");
            ReportExportOutcome();
        };
        appState.statusMessage.clear();
        appState.closeRequested = false;
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test before the watch has joined the thread, so the join is
        // made here, ahead of the flag resets. Tests that start no thread reach it with an
        // unstarted handle.
        JoinThreadHandle(exportState.thread);
        exportState.exporting.store(false);
        exportState.exportDone.store(false);
        // The callback captures this fixture, which is gone after the test, so it must not stay in
        // the global state.
        exportState.onExportComplete = nullptr;
        shellHooks = ShellHooks{};
    }
    // Polls for up to 1000 sleeps of 2 ms, about two seconds. ASSERT_TRUE needs a function
    // returning void and leaves only this one, not the calling test.
    static void WaitForFlag(const std::atomic<bool>& flag)
    {
        for (int i = 0; i < 1000 && !flag.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(flag.load());
    }
};

TEST_F(ExportWatch, AThreadDyingWithoutATextEndsTheExportAsAnInternalError)
{
    // The exception's text is empty on purpose: the watch then has to supply "internal error"
    // itself.
    auto* job = new std::function<void()>([] { throw std::runtime_error(""); });
    ExportState& e = exportState;
    ASSERT_TRUE(StartHeapFunctionThread(e.thread, ExportThreadStackBytes, job,
                                        {&e.errorFlag, e.errorText, sizeof e.errorText}));
    WaitForFlag(e.errorFlag);

    testing::internal::CaptureStdout();
    WatchExport(5.0);
    WatchExport(5.1);  // the fault is taken once
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[BgTask] Export FAILED - internal error\n");
    EXPECT_EQ(e.exportStatusText.Get(), "Export FAILED - internal error");
    EXPECT_TRUE(e.exportFailed.load());
    EXPECT_FALSE(e.thread.started) << "joined once the failure was seen";

    // The failure was first seen at 5.0, so the hold ends at 5.8: 5.75 is still inside and 5.85 is
    // past it. Had the call at 5.1 restarted the hold, it would last until 5.9 and the checks
    // after 5.85 would fail.
    WatchExport(5.75);
    EXPECT_TRUE(e.exporting.load()) << "held for 0.8 s";
    EXPECT_TRUE(order.empty());
    WatchExport(5.85);
    EXPECT_FALSE(e.exporting.load());
    EXPECT_EQ(order, std::vector<std::string>{"complete"});
    EXPECT_EQ(appState.statusMessage, "Export failed - internal error");
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 10.0f);
    EXPECT_EQ(e.exportFinishTime, 0.0);
}

TEST_F(ExportWatch, AFinishedJobIsHeldThenCompletedAndACloseAskedMeanwhileFollows)
{
    ExportState& e = exportState;
    e.exportProgress.store(0.4f);
    e.closeAfterExport = true;
    // With neither end flag set, a call leaves the export running. The end is first seen at 2.0,
    // so 2.75 is still held and 2.85 completes.
    WatchExport(1.0);
    EXPECT_TRUE(e.exporting.load());
    e.exportDone.store(true);  // the job's last write
    WatchExport(2.0);
    EXPECT_FLOAT_EQ(e.exportProgress.load(), 1.0f) << "a full bar while held";
    WatchExport(2.75);
    EXPECT_FALSE(appState.closeRequested);
    WatchExport(2.85);
    EXPECT_FALSE(e.exporting.load());
    EXPECT_FALSE(e.exportDone.load());
    EXPECT_EQ(appState.statusMessage, "Export complete");
    EXPECT_TRUE(appState.closeRequested);
    EXPECT_FALSE(e.closeAfterExport);
    // SetUp does not reset the progress, so the test puts a value back itself.
    e.exportProgress.store(-1.0f);
}

// Through the whole frame: Exit during an export closes the window only after the export has
// ended and its completion has run.
TEST_F(ExportWatch, ExitDuringAnExportClosesOnlyAfterItsEnd)
{
    zktest::ImGuiHarness gui;
    // No events, no unsaved changes and no open prompt, so that only the export can hold the close
    // back.
    activeProject.events.clear();
    appState.dirty = false;
    appState.unsavedPrompt = 0;
    shellHooks.closeMainWindow = [this] { order.push_back("close"); };
    auto frames = [&](int n) {
        for (int i = 0; i < n; i++) gui.Frame(DrawUI);
    };
    frames(1);
    appState.closeRequested = true;
    frames(3);
    EXPECT_TRUE(order.empty()) << "the export is still running";

    exportState.exportDone.store(true);
    frames(2);
    EXPECT_TRUE(order.empty()) << "held for 0.8 s after the end";
    // The hold is measured from this time, so moving it back by a second ends the 0.8 s without
    // sleeping.
    exportState.exportFinishTime -= 1.0;
    frames(2);
    EXPECT_EQ(order, (std::vector<std::string>{"complete", "close"}));
}

}  // namespace
