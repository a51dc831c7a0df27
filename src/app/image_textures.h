#pragma once

// Pictures for the GUI and PNG pictures of the window: decoding image files into RGBA pixels,
// turning them into GPU textures, encoding PNG files, and the screenshot step of the frame.
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"

// Decodes any image file stb_image understands into RGBA pixels (rows top to bottom, no padding).
bool LoadImageRgba(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height);

// A texture from an image file, or 0 when the path is missing, no GL device exists yet or the
// file cannot be decoded. Writes the size outputs only on success. The caller releases it.
ImTextureID LoadImageTexture(const char* path, float* width, float* height);
void ReleaseImageTexture(ImTextureID texture);

// Writes RGBA pixels as a PNG file, through a temporary that replaces the target only when the
// whole file was written. True on success.
bool EncodePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height);

// Screenshots are 400 pixels wide; the height keeps the aspect (integer division), at least 1.
inline constexpr int kScreenshotWidth = 400;
int ScreenshotHeight(int sourceWidth, int sourceHeight);

// Bilinear resampling of RGBA pixels: for output row y the source row is
// (y + 0.5) * sh / dh - 0.5, clamped; columns likewise; each channel rounded.
void ResampleBilinear(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh);

// Called by the frame after the GUI is drawn and before the picture is shown, when the
// application state's pendingScreenshotPath is set: reads the back buffer, scales it to 400
// pixels wide with every alpha 255 and writes the PNG. Takes the pending path first, so a
// failure is not retried; failures leave no file and no message.
void SaveScreenshot();
