#pragma once

// Reading colours back from captured window frames.
#include <cstdlib>

#include "support/gl_capture.h"

namespace zktest {

struct Rgb {
    int r, g, b;
};
inline Rgb At(const CapturedImage& img, int x, int y)
{
    const uint32_t p = img.Pixel(x, y);
    return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF)};
}
inline bool Near(Rgb a, Rgb b, int tol)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

}  // namespace zktest
