/*
 * Moves RGBA pictures between image files, GPU textures and the window's back buffer, always with
 * four bytes per pixel and no row padding. Loading decodes a file into a vector and hands that to
 * the GL device for a texture. The screenshot path runs the other way: back buffer, bilinear
 * scaling to a fixed width, PNG encoding in memory, then a temporary file committed over the
 * target. The one piece of shared state is the pending path in appState, which the screenshot step
 * consumes.
 */
#include "app/image_textures.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>

#include "base/atomic_file.h"
#include "model/app_state.h"
#include "platform/gl_device.h"

bool LoadImageRgba(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height)
{
    int w = 0, h = 0, channels = 0;
    // The final 4 makes stb_image expand or convert every file to RGBA; channels receives the
    // file's own count and plays no part in the size below.
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) return false;
    pixels.assign(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    width = w;
    height = h;
    return true;
}

ImTextureID LoadImageTexture(const char* path, float* width, float* height)
{
    if (!path || !*path || !GlDeviceReady()) return ImTextureID_Invalid;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!LoadImageRgba(path, pixels, w, h)) return ImTextureID_Invalid;
    const ImTextureID tex = CreateTextureFromPixels(pixels.data(), w, h);
    if (tex != ImTextureID_Invalid) {
        if (width) *width = float(w);
        if (height) *height = float(h);
    }
    return tex;
}

void ReleaseImageTexture(ImTextureID texture) { ReleaseTexture(texture); }

namespace {

// stb_image_write may deliver the PNG in several pieces, so each call appends to the vector passed
// as context.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool EncodePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height)
{
    if (path.empty() || !rgba || width == 0 || height == 0) return false;
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(AppendBytes, &png, int(width), int(height), 4, rgba, int(width * 4)) || png.empty())
        return false;
    const std::string tmp = MakeTempPath(path);
    FILE* f = OpenFileUtf8(tmp, "wb");
    if (!f) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose flushes buffered bytes and can fail even after a full fwrite, so both results count
    // before the commit.
    if (std::fclose(f) != 0 || !written) {
        std::remove(tmp.c_str());
        return false;
    }
    return CommitTempFile(tmp, path);
}

int ScreenshotHeight(int sourceWidth, int sourceHeight)
{
    if (sourceWidth < 1) return 1;
    // Widened before multiplying so the product cannot overflow int. A 1280x720 source gives 720 *
    // 400 / 1280 = 225.
    const long long h = (long long)sourceHeight * kScreenshotWidth / sourceWidth;
    return h < 1 ? 1 : int(h);
}

void ResampleBilinear(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh)
{
    for (int y = 0; y < dh; y++) {
        // Pixel centres are mapped, not corners: from 720 rows to 225, y = 0 gives 0.5 * 3.2 - 0.5
        // = 1.1, a blend of 90% row 1 and 10% row 2.
        const double fy = (y + 0.5) * sh / dh - 0.5;
        int y0 = int(std::floor(fy));
        double wy = fy - std::floor(fy);
        // Enlarging puts the first centres above row 0: from 2 rows to 4, y = 0 gives -0.25, which
        // becomes plain row 0.
        if (y0 < 0) { y0 = 0; wy = 0; }
        if (y0 > sh - 1) y0 = sh - 1;
        if (wy < 0) wy = 0;
        const int y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
        for (int x = 0; x < dw; x++) {
            const double fx = (x + 0.5) * sw / dw - 0.5;
            int x0 = int(std::floor(fx));
            double wx = fx - std::floor(fx);
            if (x0 < 0) { x0 = 0; wx = 0; }
            if (x0 > sw - 1) x0 = sw - 1;
            if (wx < 0) wx = 0;
            const int x1 = x0 + 1 < sw ? x0 + 1 : sw - 1;
            const uint8_t* p00 = src + (size_t(y0) * sw + x0) * 4;
            const uint8_t* p01 = src + (size_t(y0) * sw + x1) * 4;
            const uint8_t* p10 = src + (size_t(y1) * sw + x0) * 4;
            const uint8_t* p11 = src + (size_t(y1) * sw + x1) * 4;
            uint8_t* o = dst + (size_t(y) * dw + x) * 4;
            for (int c = 0; c < 4; c++) {
                const double top = p00[c] * (1 - wx) + p01[c] * wx;
                const double bottom = p10[c] * (1 - wx) + p11[c] * wx;
                // The weights sum to 1, so the result stays within 0 to 255 and adding 0.5 before
                // truncation rounds it.
                o[c] = uint8_t(top * (1 - wy) + bottom * wy + 0.5);
            }
        }
    }
}

void SaveScreenshot()
{
    const std::string path = appState.pendingScreenshotPath;
    appState.pendingScreenshotPath.clear();
    if (path.empty()) return;
    std::vector<uint8_t> frame;
    int w = 0, h = 0;
    if (!ReadBackBuffer(frame, w, h) || w < 1 || h < 1) return;
    const int dh = ScreenshotHeight(w, h);
    std::vector<uint8_t> shot(size_t(kScreenshotWidth) * dh * 4);
    ResampleBilinear(frame.data(), w, h, shot.data(), kScreenshotWidth, dh);
    for (size_t i = 3; i < shot.size(); i += 4) shot[i] = 255;
    EncodePng(path, shot.data(), kScreenshotWidth, uint32_t(dh));
}
