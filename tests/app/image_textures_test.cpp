// Pictures: decoding, PNG files and the screenshot's scaling.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <filesystem>
#include <fstream>

#include "app/image_textures.h"
#include "support/test_env.h"

namespace {

TEST(Screenshot, IsFourHundredPixelsWideAndNeverEmpty)
{
    struct {
        // The height is 400 * h / w: 1080 * 400 / 1920 = 225, and 1080 * 400 / 960 = 450. For
        // 1280x2 that gives 0.625, which must still come out as one row.
        int w, h, expected;
    } cases[] = {{1920, 1080, 225}, {1280, 720, 225}, {1280, 2, 1}, {400, 1, 1}, {960, 1080, 450}};
    for (const auto& c : cases) EXPECT_EQ(ScreenshotHeight(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(Screenshot, BilinearResampling)
{
    // One black and one white pixel stretched to four: the ends keep their colour, the middle
    // samples are weighted a quarter and three quarters.
    const uint8_t src[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    uint8_t dst[16] = {};
    ResampleBilinear(src, 2, 1, dst, 4, 1);
    // Pixel centres are mapped: output x reads source position (x + 0.5) * 2 / 4 - 0.5, so -0.25,
    // 0.25, 0.75 and 1.25. The outer two clamp to the end pixels; the inner two give 63.75 and
    // 191.25, rounded to 64 and 191.
    const int expected[4] = {0, 64, 191, 255};
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(dst[x * 4], expected[x]) << x;
        EXPECT_EQ(dst[x * 4 + 3], 255);
    }
    // Shrinking a uniform picture keeps it uniform.
    std::vector<uint8_t> big(64 * 48 * 4);
    for (size_t i = 0; i < big.size(); i += 4) big[i] = 10, big[i + 1] = 20, big[i + 2] = 30, big[i + 3] = 40;
    std::vector<uint8_t> small(16 * 12 * 4);
    ResampleBilinear(big.data(), 64, 48, small.data(), 16, 12);
    for (size_t i = 0; i < small.size(); i += 4) {
        ASSERT_EQ(small[i], 10);
        ASSERT_EQ(small[i + 3], 40);
    }
}

TEST(Images, PngRoundTripKeepsAlphaAndJpegDecodesOpaque)
{
    const auto dir = zktest::MakeScratchDir("images");
    const std::string png = (dir / "t.png").string();
    // The second pixel is green with zero alpha: its colour survives only if nothing multiplies by
    // alpha on the way.
    const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 9, 8, 7, 6};
    ASSERT_TRUE(EncodePng(png, pixels, 2, 2));
    std::vector<uint8_t> back;
    int w = 0, h = 0;
    ASSERT_TRUE(LoadImageRgba(png, back, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, std::vector<uint8_t>(pixels, pixels + 16));
    // Has to run before the JPEG is written into the same folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "t.png") << "no temporary left behind";

    const std::string jpg = (dir / "t.jpg").string();
    const uint8_t rgb[4 * 4 * 3] = {};
    ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), 4, 4, 3, rgb, 90));
    ASSERT_TRUE(LoadImageRgba(jpg, back, w, h));
    // Alpha is every fourth byte from index 3, although the source had three channels. The buffer
    // still held the PNG's pixels before this load.
    for (size_t i = 3; i < back.size(); i += 4) EXPECT_EQ(back[i], 255);
}

TEST(Images, FailuresLeaveNothingBehind)
{
    const auto dir = zktest::MakeScratchDir("imgfail");
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_FALSE(EncodePng((dir / "missing" / "x.png").string(), px, 1, 1));
    EXPECT_FALSE(EncodePng((dir / "x.png").string(), px, 0, 1));
    // Checked before the test puts its own files here.
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(dir / "bad.png") << "not a picture";
    std::vector<uint8_t> out;
    int w = -1, h = -1;
    EXPECT_FALSE(LoadImageRgba((dir / "bad.png").string(), out, w, h));

    // Before the GL device exists there are no textures, and the size outputs stay untouched.
    float fw = -1, fh = -1;
    // A valid picture, so the failure below cannot come from decoding.
    ASSERT_TRUE(EncodePng((dir / "ok.png").string(), px, 1, 1));
    EXPECT_EQ(LoadImageTexture((dir / "ok.png").string().c_str(), &fw, &fh), ImTextureID_Invalid);
    EXPECT_EQ(fw, -1);
    EXPECT_EQ(fh, -1);
    EXPECT_EQ(LoadImageTexture(nullptr, &fw, &fh), ImTextureID_Invalid);
}

}  // namespace
