/*
 * Turns a frame format and a window size into the numbers the picture shader needs, and supplies
 * the shader source itself. ComputePictureConstants fills the colour rows, the letterbox
 * rectangle, the crop and the filter choice; its struct's eight vectors are in the same order as
 * the shader's C array, so the two must change together. The fragment shader maps a window pixel
 * through the view rectangle and the crop to a texture position, samples the planes there and
 * applies the rows.
 */
#include "picture/picture_colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Each row is three weights for Y, Cb and Cr plus an offset, taken on samples scaled to 0..1 of
// the highest code. The offsets have black level and chroma midpoint already folded in, so the
// shader needs just one dot product and one addition per channel.
void BuildColourRows(const PictureFrameFormat& f, float rowR[4], float rowG[4], float rowB[4])
{
    double kr = 0.2126, kb = 0.0722;
    if (f.matrix == 601) kr = 0.299, kb = 0.114;
    else if (f.matrix == 2020) kr = 0.2627, kb = 0.0593;
    double kg = 1.0 - kr - kb;
    int b = std::clamp(f.bitDepth, 8, 16);
    double maxCode = std::ldexp(1.0, b) - 1.0;
    double yOff, yRange, cRange, cMid;
    if (f.fullRange) {
        yOff = 0.0, yRange = 1.0, cRange = 1.0, cMid = std::ldexp(1.0, b - 1);
    } else {
        int s = b - 8;
        // At 8 bits luma 16 becomes 0 and 235 becomes 1, both over 255; at 10 bits s is 2, so the
        // same points are 64 and 940 over 1023.
        yOff = (16 << s) / maxCode, yRange = (219 << s) / maxCode, cRange = (224 << s) / maxCode, cMid = 128 << s;
    }
    double c0 = cMid / maxCode;
    double a = 1.0 / yRange, o = -yOff / yRange;
    double r[4] = {a, 0.0, 2 * (1 - kr) / cRange, o - 2 * (1 - kr) * c0 / cRange};
    double gb = 2 * kb * (1 - kb), gr = 2 * kr * (1 - kr);
    double g[4] = {a, -gb / (kg * cRange), -gr / (kg * cRange), o + (gb + gr) / kg * c0 / cRange};
    double bl[4] = {a, 2 * (1 - kb) / cRange, 0.0, o - 2 * (1 - kb) * c0 / cRange};
    for (int i = 0; i < 4; ++i) {
        rowR[i] = static_cast<float>(r[i]);
        rowG[i] = static_cast<float>(g[i]);
        rowB[i] = static_cast<float>(bl[i]);
    }
}

int ColourMatrixFor(int code, int height)
{
    if (code == 1) return 709;
    if (code == 5 || code == 6) return 601;
    if (code == 9 || code == 10) return 2020;
    // Other codes are decided by height: 480 lines give 601, 720 give 709.
    return height < 720 ? 601 : 709;
}

PictureConstants ComputePictureConstants(const PictureFrameFormat& f, int W, int H, int quality)
{
    PictureConstants k{};
    BuildColourRows(f, k.rowR, k.rowG, k.rowB);
    double aspect = f.cropWidth * f.pixelAspect / std::max(f.cropHeight, 1);
    double vw, vh;
    // A 1920 x 1080 picture with square pixels in a 1280 x 1024 window is wider than the window,
    // so it gets 1280 x 720 at y 152.
    if (aspect > static_cast<double>(W) / std::max(H, 1)) {
        vw = W, vh = W / aspect;
    } else {
        vw = aspect * H, vh = H;
    }
    // Whole pixels keep texel and pixel centres aligned at 1:1, which filter 0 relies on.
    vw = std::round(vw), vh = std::round(vh);
    k.view[0] = static_cast<float>(std::round((W - vw) * 0.5));
    k.view[1] = static_cast<float>(std::round((H - vh) * 0.5));
    k.view[2] = static_cast<float>(vw);
    k.view[3] = static_cast<float>(vh);
    double tw = std::max(f.textureWidth, 1), th = std::max(f.textureHeight, 1);
    k.crop[0] = static_cast<float>(f.cropWidth / tw);
    k.crop[1] = static_cast<float>(f.cropHeight / th);
    k.crop[2] = static_cast<float>(f.cropX / tw);
    k.crop[3] = static_cast<float>(f.cropY / th);
    auto size = [](float* out, double w, double h) {
        out[0] = static_cast<float>(w), out[1] = static_cast<float>(h);
        out[2] = static_cast<float>(w > 0 ? 1.0 / w : 0.0), out[3] = static_cast<float>(h > 0 ? 1.0 / h : 0.0);
    };
    size(k.lumaSize, f.textureWidth, f.textureHeight);
    if (f.layout == 2) size(k.chromaSize, f.chromaWidth, f.chromaHeight);
    else size(k.chromaSize, (f.textureWidth + 1) / 2, (f.textureHeight + 1) / 2);
    double scale = vw / std::max(f.cropWidth, 1);
    int filter;
    // Point sampling needs a match in both directions. 1920 shown at 1280 is 0.67 and takes the
    // box filter; at 1600 it is 0.83 and takes bicubic, or bilinear in Draft.
    if (std::fabs(scale - 1.0) < 0.001 && std::fabs(vh - f.cropHeight) < 0.5) filter = 0;
    else if (scale < 0.75) filter = 3;
    else filter = quality == 1 ? 1 : 2;
    k.params[0] = static_cast<float>(f.sampleScale);
    k.params[1] = f.layout == 2 ? 1.0f : 0.0f;
    k.params[2] = static_cast<float>(filter);
    k.params[3] = 0.0f;
    return k;
}

// params[3] makes the shader return black before it divides by the view size, which is zero here.
PictureConstants BlackPictureConstants()
{
    PictureConstants k{};
    k.params[3] = 1.0f;
    return k;
}

// Vertices 0, 1 and 2 land on (-1, 1), (3, 1) and (-1, -3), one triangle that covers the window
// without a vertex buffer.
const char* const kPictureVertexShader = R"(#version 330 core
void main()
{
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0);
}
)";

// Window y grows downwards in the constants (as the display does); gl_FragCoord grows upwards.
namespace {

// The filter and the plane layout are compiled in (PICTURE_FILTER, PICTURE_PLANAR): where the GPU
// is software, a branch runs both of its sides for every group of pixels, so a filter chosen at
// run time cost each pixel the taps of all four.
const char* const kFragmentBody = R"(
uniform vec4 C[8];
uniform float windowHeight;
uniform sampler2D tY;
uniform sampler2D tU;
uniform sampler2D tV;
out vec4 colour;

vec4 Linear(sampler2D t, vec2 uv) { return textureLod(t, uv, 0.0); }
vec4 Point(sampler2D t, vec2 uv, vec4 size)
{
    ivec2 p = clamp(ivec2(floor(uv * size.xy)), ivec2(0), ivec2(size.xy) - 1);
    return texelFetch(t, p, 0);
}

vec4 Tap(sampler2D t, vec2 uv, vec4 size, vec2 foot)
{
    const int mode = PICTURE_FILTER;
    if (mode == 0) return Point(t, uv, size);
    if (mode == 2) {
        vec2 sp = uv * size.xy;
        vec2 tp1 = floor(sp - 0.5) + 0.5;
        vec2 f = sp - tp1;
        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
        vec2 w3 = f * f * (-0.5 + 0.5 * f);
        vec2 w12 = w1 + w2;
        vec2 t0 = (tp1 - 1.0) * size.zw;
        vec2 t12 = (tp1 + w2 / w12) * size.zw;
        vec2 t3 = (tp1 + 2.0) * size.zw;
        vec2 xs[3] = vec2[3](vec2(t0.x, w0.x), vec2(t12.x, w12.x), vec2(t3.x, w3.x));
        vec2 ys[3] = vec2[3](vec2(t0.y, w0.y), vec2(t12.y, w12.y), vec2(t3.y, w3.y));
        vec4 sum = vec4(0.0);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) sum += Linear(t, vec2(xs[i].x, ys[j].x)) * xs[i].y * ys[j].y;
        return sum;
    }
    if (mode == 3) {
        vec2 d = foot * 0.25;
        return 0.25 * (Linear(t, uv + vec2(-d.x, -d.y)) + Linear(t, uv + vec2(d.x, -d.y)) +
                       Linear(t, uv + vec2(-d.x, d.y)) + Linear(t, uv + vec2(d.x, d.y)));
    }
    return Linear(t, uv);
}

void main()
{
    if (C[7].w > 0.5) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
    vec2 pos = vec2(gl_FragCoord.x, windowHeight - gl_FragCoord.y);
    vec2 p = (pos - C[4].xy) / C[4].zw;
    if (p.x < 0.0 || p.y < 0.0 || p.x >= 1.0 || p.y >= 1.0) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
    vec2 uv = p * C[3].xy + C[3].zw;
    vec2 foot = C[3].xy / C[4].zw;
    float y = Tap(tY, uv, C[5], foot).r;
    float cb, cr;
    if (PICTURE_PLANAR == 0) {
        vec4 c = Tap(tU, uv, C[6], foot);
        cb = c.r; cr = c.g;
    } else {
        cb = Tap(tU, uv, C[6], foot).r;
        cr = Tap(tV, uv, C[6], foot).r;
    }
    vec3 ycc = vec3(y, cb, cr) * C[7].x;
    vec3 rgb = vec3(dot(C[0].xyz, ycc) + C[0].w, dot(C[1].xyz, ycc) + C[1].w, dot(C[2].xyz, ycc) + C[2].w);
    colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

}  // namespace

// The #version line has to come first and the defines before the body that tests them. Filter 2
// merges the two middle bicubic weights of each axis into one fetch between texels, nine fetches
// in place of sixteen, and so depends on textures set to linear filtering.
std::string PictureFragmentShader(int filter, bool planar)
{
    char head[96];
    std::snprintf(head, sizeof head, "#version 330 core\n#define PICTURE_FILTER %d\n#define PICTURE_PLANAR %d\n",
                  std::clamp(filter, 0, 3), planar ? 1 : 0);
    return head + std::string(kFragmentBody);
}
