// Real frames under Xvfb: the program's own screenshot option, and the GL services the frame uses.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <SDL.h>

#include "platform/main_window.h"
#include "base/paths.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/sdl_window.h"
#include "support/gl_capture.h"
#include "support/program_run.h"
#include "support/test_env.h"

namespace {

// Runs the program in a home of its own; returns the exit code and, in log, its session log.
int RunZelkora(const std::string& hint, const std::vector<std::string>& args, std::string& log)
{
    const zktest::ProgramHome home = zktest::MakeProgramHome(hint);
    const int rc = zktest::RunProgramIn(home, args, (home.root / "output.txt").string());
    log = zktest::ReadText(home.SessionLog()) + zktest::ReadText(home.root / "output.txt");
    return rc;
}

struct Rgb {
    int r, g, b;
};

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Rgb At(int x, int y) const
    {
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
    int Alpha(int x, int y) const { return px[(size_t(y) * w + x) * 4 + 3]; }
};

bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The desktop's scaling ("Xft.dpi" in the X resources) sets the UI scale: the window opens at
// 1280 x 720 units of 1.5 pixels and draws the same layout. (Called from the screenshot test, so
// that no other run of the program sees the changed resources.)
void CheckDesktopScalingFromTheXResources()
{
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
    ASSERT_NE(x11, nullptr);
    using OpenDisplay = void* (*)(const char*);
    using DefaultRoot = unsigned long (*)(void*);
    using ChangeProperty = int (*)(void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int);
    using DeleteProperty = int (*)(void*, unsigned long, unsigned long);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto root = reinterpret_cast<DefaultRoot>(dlsym(x11, "XDefaultRootWindow"));
    auto change = reinterpret_cast<ChangeProperty>(dlsym(x11, "XChangeProperty"));
    auto remove = reinterpret_cast<DeleteProperty>(dlsym(x11, "XDeleteProperty"));
    auto flush = reinterpret_cast<Close>(dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    ASSERT_TRUE(open && root && change && remove && flush && close);
    // The connection stays open while the program runs: a virtual X server forgets its
    // properties when its last client leaves.
    void* display = open(nullptr);
    ASSERT_NE(display, nullptr);
    constexpr unsigned long kResourceManager = 23, kString = 31;  // predefined atoms
    const char* resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    change(display, root(display), kResourceManager, kString, 8, 0, reinterpret_cast<const unsigned char*>(resources),
           int(std::strlen(resources)));
    flush(display);

    const auto dir = zktest::MakeScratchDir("shot15");
    const std::string png = (dir / "window.png").string();
    std::string log;
    const int rc = RunZelkora("home15", {"--screenshot", png, "--frames", "3"}, log);
    remove(display, root(display), kResourceManager);
    close(display);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("[UI] uiScale=1.50, autoFontPreset=Medium"), std::string::npos) << log;
    int w = 0, h = 0, channels = 0;
    ASSERT_TRUE(stbi_info(png.c_str(), &w, &h, &channels));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 225) << "1920 x 1080 pixels keep the 16:9 window";
}

TEST(ProgramWindow, ScreenshotOptionShowsTheTitleBarAndItsGlyphs)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto dir = zktest::MakeScratchDir("shot");
    const std::string png = (dir / "window.png").string();
    std::string log;
    ASSERT_EQ(RunZelkora("home", {"--screenshot", png, "--frames", "4"}, log), 0) << log;
    EXPECT_NE(log.find("[UI] uiScale=1.00, autoFontPreset=Medium"), std::string::npos) << log;

    Picture pic;
    int channels = 0;
    stbi_uc* data = stbi_load(png.c_str(), &pic.w, &pic.h, &channels, 4);
    ASSERT_NE(data, nullptr);
    pic.px.assign(data, data + size_t(pic.w) * pic.h * 4);
    stbi_image_free(data);
    // A 1280 x 720 window at 96 DPI, scaled to 400 pixels wide.
    ASSERT_EQ(pic.w, 400);
    ASSERT_EQ(pic.h, 225);
    EXPECT_EQ(pic.Alpha(0, 0), 255);

    const Rgb titleBar{24, 24, 27};   // palette entry 1 before any theme is chosen
    const ImU32 bar = InitialThemePalette()[6];  // the transport bar
    const Rgb transport{int(bar & 0xFF), int((bar >> 8) & 0xFF), int((bar >> 16) & 0xFF)};
    const Rgb mutedText{155, 155, 165};  // entry 17: the caption text when not hovered
    EXPECT_TRUE(Near(pic.At(100, 5), titleBar, 1)) << "title bar";
    EXPECT_TRUE(Near(pic.At(300, 1), titleBar, 1)) << "title bar";
    EXPECT_TRUE(Near(pic.At(290, 100), transport, 1)) << "transport bar, between the timecode and the monitor";
    EXPECT_TRUE(Near(pic.At(200, 222), titleBar, 1)) << "footer";

    // The logo glyph at the start of the caption: our mark, an octagon with straight sides around
    // a cut-out Z, in the muted text colour (the icon font's glyph at the same code point is a
    // pointed shape, so its outline columns are short).
    int left = 400, right = -1, top = 225, bottom = -1;
    bool mutedColour = false;
    auto bright = [&](int x, int y) { return pic.At(x, y).r >= 120; };
    for (int y = 1; y <= 11; y++)
        for (int x = 2; x <= 11; x++)
            if (bright(x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                mutedColour = mutedColour || Near(pic.At(x, y), mutedText, 12);
            }
    ASSERT_GE(right - left, 3) << "no logo glyph in the caption";
    ASSERT_GE(bottom - top, 3) << "no logo glyph in the caption";
    int leftSide = 0, rightSide = 0;
    for (int y = top; y <= bottom; y++) leftSide += bright(left, y), rightSide += bright(right, y);
    EXPECT_GE(leftSide, 3) << "the logo's left side";
    EXPECT_GE(rightSide, 3) << "the logo's right side";
    EXPECT_TRUE(mutedColour) << "the caption is drawn in the muted text colour";
    // "Zelkora" follows it: brighter strokes over the title bar.
    int brightest = 0;
    for (int y = 2; y <= 10; y++)
        for (int x = 13; x <= 30; x++) brightest = std::max(brightest, pic.At(x, y).r);
    EXPECT_GT(brightest, titleBar.r + 50) << "no caption text";
    // Between the caption text and the tab strip nothing is drawn (an untitled project has no name).
    for (int x = 60; x < 130; x += 7) EXPECT_TRUE(Near(pic.At(x, 6), titleBar, 1)) << x;
    // The labelled tab strip runs right-aligned up to the caption buttons: label strokes over a wide
    // span, not seven squares of glyphs.
    int labelLeft = 400, labelRight = -1;
    for (int y = 3; y <= 9; y++)
        for (int x = 130; x < 345; x++)
            if (pic.At(x, y).r >= 120) labelLeft = std::min(labelLeft, x), labelRight = std::max(labelRight, x);
    ASSERT_GE(labelRight - labelLeft, 150) << "no labelled tab strip";
    // The selected tab, Events, is the leftmost; the accent bar along its bottom edge is bluish
    // where the title bar is grey, and no other tab has one.
    auto accentish = [&](int x, int y) {
        const Rgb c = pic.At(x, y);
        return c.b >= c.r + 6 && c.r >= titleBar.r + 30;
    };
    int barLeft = 400, barRight = -1;
    for (int y = 10; y <= 14; y++)
        for (int x = 100; x < 400; x++)
            if (accentish(x, y)) barLeft = std::min(barLeft, x), barRight = std::max(barRight, x);
    ASSERT_GE(barRight - barLeft, 8) << "no accent bar under the selected tab";
    EXPECT_LE(std::abs(barLeft - labelLeft), 8) << "the bar starts under the leftmost tab";
    EXPECT_LT(barRight, labelLeft + 45) << "only the Events tab is marked";

    CheckDesktopScalingFromTheXResources();
}

// What already stands at the path is no proof: a picture that could not be written fails the run.
TEST(ProgramWindow, ScreenshotThatCannotBeWrittenFailsTheRun)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto dir = zktest::MakeScratchDir("shotfail");
    // A name so long that no temporary can be made beside it, left by an earlier run.
    const std::string earlier = (dir / (std::string(248, 'p') + ".png")).string();
    std::ofstream(earlier) << "earlier picture";
    // A folder where the picture should go.
    const std::string folder = (dir / "shot.png").string();
    std::filesystem::create_directory(folder);
    for (const std::string& png : {earlier, folder}) {
        std::string log;
        EXPECT_EQ(RunZelkora("shotfail", {"--screenshot", png, "--frames", "2"}, log), 1) << log;
        EXPECT_NE(log.find("the screenshot could not be written"), std::string::npos) << log;
    }
    EXPECT_TRUE(zktest::ReadText(earlier) == "earlier picture") << "the earlier picture stays";
}

TEST(ProgramWindow, BadOptionsEndAtOnce)
{
    std::string log;
    EXPECT_EQ(RunZelkora("opts", {"--frames", "zero"}, log), 2);
    EXPECT_EQ(RunZelkora("opts", {"--screenshot"}, log), 2);
}

TEST(GlServices, DrawCallbacksSwitchBetweenPointAndLinearSampling)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ImTextureID tex = ImTextureID_Invalid;
    auto body = [&] {
        if (tex == ImTextureID_Invalid) {
            ASSERT_TRUE(InitGlServices());
            const uint8_t pixels[8] = {0, 0, 0, 255, 255, 255, 255, 255};  // black, white
            tex = CreateTextureFromPixels(pixels, 2, 1);
            ASSERT_NE(tex, ImTextureID_Invalid);
        }
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->AddCallback(BindPointSamplerCallback, nullptr);
        dl->AddImage(ImTextureRef(tex), ImVec2(0, 0), ImVec2(100, 20));
        dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        dl->AddCallback(BindLinearSamplerCallback, nullptr);
        dl->AddImage(ImTextureRef(tex), ImVec2(0, 30), ImVec2(100, 50));
        dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    };
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderGuiFrames(120, 60, 2, body, img, "", error)) << error;
    CleanupDeviceGL();  // the test's context is gone; the services only forget it
    EXPECT_FALSE(GlDeviceReady());
    auto red = [&](int x, int y) { return int(img.Pixel(x, y) >> 24); };
    // Point sampling: a hard edge in the middle.
    EXPECT_EQ(red(30, 10), 0);
    EXPECT_EQ(red(45, 10), 0);
    EXPECT_EQ(red(55, 10), 255);
    // Linear sampling: a ramp between the two texel centres.
    EXPECT_GT(red(45, 40), 60);
    EXPECT_LT(red(45, 40), 160);
    EXPECT_GT(red(55, 40), 100);
    EXPECT_LT(red(55, 40), 200);
    EXPECT_LT(red(30, 40), red(45, 40));
}

}  // namespace
