#pragma once

// Real-window frames of one side panel: the panel drawn in a borderless window at (20, 20),
// read back for pixel checks, and the pixel helpers the panel window tests share.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "imgui.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "ui/panels/ui_layout.h"

namespace zktest {

inline int R(uint32_t p) { return (p >> 24) & 0xFF; }
inline int G(uint32_t p) { return (p >> 16) & 0xFF; }
inline int B(uint32_t p) { return (p >> 8) & 0xFF; }

// One channel of a colour drawn with alpha a over an opaque background.
inline int Over(int fg, int bg, int a) { return (fg * a + bg * (255 - a) + 127) / 255; }

// Pixels of the image within tol, in each channel, of the packed colour drawn with alpha a over bg.
inline int CountOver(const CapturedImage& img, ImU32 colour, int a, ImU32 bg, int tol)
{
    const int r = Over(int(colour & 0xFF), int(bg & 0xFF), a);
    const int g = Over(int((colour >> 8) & 0xFF), int((bg >> 8) & 0xFF), a);
    const int b = Over(int((colour >> 16) & 0xFF), int((bg >> 16) & 0xFF), a);
    int n = 0;
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint32_t p = img.Pixel(x, y);
            if (std::abs(R(p) - r) <= tol && std::abs(G(p) - g) <= tol && std::abs(B(p) - b) <= tol) n++;
        }
    return n;
}

// Renders `frames` frames of a panel layout.sidePanelWidth x layout.panelHeight at (20, 20) in a
// window 40 px larger each way, writing the last as name.png in a scratch folder.
inline bool RenderSidePanel(const char* name, const UILayout& layout, int frames,
                            const std::function<void(ImDrawList*, const UILayout&)>& draw, CapturedImage& img,
                            std::string& error)
{
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(layout.sidePanelWidth, layout.panelHeight));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        draw(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    const std::string png = (MakeScratchDir(name) / (std::string(name) + ".png")).string();
    return RenderGuiFrames(int(layout.sidePanelWidth) + 40, int(layout.panelHeight) + 40, frames, body, img, png, error);
}

}  // namespace zktest
