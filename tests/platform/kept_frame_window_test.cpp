// The kept frame in the real window: a dialog that opens in the middle of a later frame draws the
// frame shown before it again, pixel for pixel, whatever the later frame draws meanwhile; and the
// frames after it draw as they would have without it.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/main_window.h"
#include "platform/sdl_window.h"
#include "support/gui_window_fixture.h"

namespace {

constexpr int kWidth = zktest::kGuiWindowWidth, kHeight = zktest::kGuiWindowHeight;

std::vector<uint8_t> ReadBackBuffer() { return zktest::ReadGuiWindowPixels(); }

// A frame's content: `rects` coloured cells (many make buffers larger than the frame before),
// a window with text (the font atlas) and a clipped child.
void DrawContent(int rects, int seed)
{
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    for (int i = 0; i < rects; i++) {
        const float x = float((i * 7 + seed * 13) % kWidth), y = float((i * 3 + seed * 5) % kHeight);
        bg->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 2), IM_COL32((i * 37 + seed) & 255, (i * 11) & 255, seed * 60 & 255, 255));
    }
    ImGui::SetNextWindowPos(ImVec2(float(20 + seed % 7 * 30), 40));
    ImGui::SetNextWindowSize(ImVec2(260, 180));
    ImGui::Begin("Frame");
    ImGui::Text("frame %d with %d cells", seed, rects);
    ImGui::BeginChild("clipped", ImVec2(200, 60), true);
    for (int i = 0; i < 10; i++) ImGui::Text("line %d of frame %d", i, seed);
    ImGui::EndChild();
    ImGui::End();
}

// Draws a whole frame as the frame loop does; keep says whether it is kept. Returns its pixels.
std::vector<uint8_t> DrawFrame(int rects, int seed, bool keep)
{
    BeginGuiFrame();
    DrawContent(rects, seed);
    ImGui::Render();
    RenderGuiDrawData();
    std::vector<uint8_t> pixels = ReadBackBuffer();
    if (keep) KeepDrawnFrame();
    SwapBackBuffer(mainWindow);
    return pixels;
}

using KeptFrameWindow = zktest::GuiWindowTest;

TEST_F(KeptFrameWindow, ADialogOpenedInALaterFrameDrawsTheFrameShownBeforeIt)
{
    // Each step: the frame drawn (and whether it is kept), then the next frame with its own
    // content, in whose middle the kept frame is drawn again: it must show the last kept frame.
    struct Step {
        int rects, seed;
        bool keep;
        int nextRects;
        const char* what;
    };
    const Step steps[] = {
        {50, 1, true, 40000, "the next frame draws far more than the kept one"},
        {40000, 2, true, 10, "the next frame draws far less"},
        {3000, 3, true, 3000, "the same amount again"},
        {200, 4, false, 500, "a frame not drawn anew keeps the one before"},
        {60000, 5, true, 60000, "a frame as large as a film's"},
    };
    for (int i = 0; i < 3; i++) DrawFrame(10, 0, true);  // the font atlas settles
    std::vector<uint8_t> shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<uint8_t> drawn = DrawFrame(step.rects, step.seed, step.keep);
        if (step.keep) shown = drawn;

        BeginGuiFrame();
        DrawContent(step.nextRects, step.seed + 100);
        RenderKeptFrame();
        EXPECT_TRUE(ReadBackBuffer() == shown) << "the kept frame drawn in the next frame's middle";
        RenderKeptFrame();
        EXPECT_TRUE(ReadBackBuffer() == shown) << "and drawn a second time in the same frame";
        ImGui::Render();
        RenderGuiDrawData();
        const std::vector<uint8_t> next = ReadBackBuffer();
        SwapBackBuffer(mainWindow);

        // The frame the dialog opened in draws as the same frame does without a dialog.
        const std::vector<uint8_t> again = DrawFrame(step.nextRects, step.seed + 100, false);
        EXPECT_TRUE(next == again) << "the frame around the dialog drew as without it";
    }
}

}  // namespace
