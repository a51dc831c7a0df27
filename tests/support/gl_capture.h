#pragma once

// Real frames for GUI tests: an SDL2 window with an OpenGL 3.3 core context (Mesa under Xvfb),
// the GUI's SDL2 and OpenGL 3 back-ends, and a read-back of the rendered pixels.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zktest {

struct CapturedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
    uint32_t Pixel(int x, int y) const;  // 0xRRGGBBAA
};

// True when a display is there to open a window on: one of this test process's own, started on
// the first call when the test script provides display services (see private_display.h).
bool DisplayAvailable();

// Renders `frames` GUI frames of `body` in a width x height window, reads the last one back
// and, when pngPath is not empty, writes it as a PNG. Returns false with a reason on failure.
bool RenderGuiFrames(int width, int height, int frames, const std::function<void()>& body,
                     CapturedImage& out, const std::string& pngPath, std::string& error);

}  // namespace zktest
