#pragma once

// A real window with the program's GL device and the GUI's back ends, for tests that draw and
// read frames themselves (640 x 400), and a read-back of its back buffer.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/main_window.h"
#include "platform/sdl_window.h"
#include "support/gl_capture.h"

namespace zktest {

inline constexpr int kGuiWindowWidth = 640, kGuiWindowHeight = 400;

// The back buffer as it stands: RGBA, bottom row first.
inline std::vector<uint8_t> ReadGuiWindowPixels()
{
    std::vector<uint8_t> pixels(size_t(kGuiWindowWidth) * kGuiWindowHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kGuiWindowWidth, kGuiWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

struct GuiWindowTest : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    void SetUp() override
    {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display";
        std::string error;
        ASSERT_TRUE(InitVideo(error)) << error;
        mainWindow = CreateMainWindow("Zelkora test", kGuiWindowWidth, kGuiWindowHeight, error);
        ASSERT_NE(mainWindow, nullptr) << error;
        ASSERT_TRUE(CreateDeviceGL(mainWindow, error)) << error;
        ShowMainWindow(mainWindow);
        ctx = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(InitGuiBackends(mainWindow));
    }
    void TearDown() override
    {
        if (!ctx) return;
        ReleaseKeptFrame();
        ShutdownGuiBackends();
        ImGui::DestroyContext(ctx);
        CleanupDeviceGL();
        DestroyMainWindow(mainWindow);
        mainWindow = nullptr;
        ShutdownVideo();
    }
};

}  // namespace zktest
