// The frame of the real window serves the busy work: a job that waits for the copy of the window
// behind its overlay starts once the frame has captured it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/busy_work.h"
#include "app/frame_loop.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/sdl_window.h"
#include "support/gl_capture.h"
#include "ui/panels/ui_root.h"

TEST(BusyWorkWindow, AJobStartsAfterTheFrameCapturedTheBackdrop)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    std::string error;
    ASSERT_TRUE(InitVideo(error)) << error;
    mainWindow = CreateMainWindow("Zelkora test", 1280, 720, error);
    ASSERT_NE(mainWindow, nullptr) << error;
    ASSERT_TRUE(CreateDeviceGL(mainWindow, error)) << error;
    ShowMainWindow(mainWindow);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(InitGuiBackends(mainWindow));
    mainLoopRunning = true;

    std::atomic<bool> ran{false};
    StartBusyWork("Rebuilding cache", [&] { ran = true; }, false, -1.0f);
    BusyWorkState& bw = appState.busyWork;
    ASSERT_TRUE(bw.busy.load());
    ASSERT_TRUE(bw.backdropRequested);

    RenderFrame();
    EXPECT_FALSE(bw.backdropRequested) << "the frame took the copy";
    EXPECT_NE(bw.backdropTexture, ImTextureID_Invalid);
    // Until the job ends; the bound only ends a failing run (a loaded machine runs it late).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bw.busy.load() && std::chrono::steady_clock::now() < giveUp) {
        RenderFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ran.load()) << "the worker started after the capture";
    EXPECT_FALSE(bw.busy.load()) << "and the job ended";

    mainLoopRunning = false;
    JoinBusyWorker(bw);
    ShutdownGuiBackends();
    ImGui::DestroyContext(ctx);
    ReleaseCaptureTexture();
    bw.backdropTexture = ImTextureID_Invalid;
    CleanupDeviceGL();
    DestroyMainWindow(mainWindow);
    mainWindow = nullptr;
    ShutdownVideo();
}
