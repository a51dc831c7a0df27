// Frames drawn again only where they changed, in the real window: on many seeded sequences of
// small changes (a moving line, a hover highlight, text that grows and shrinks, a window that
// moves, a picture whose pixels change under the same quad, a sampler switch, content appearing
// and going), each frame drawn through the partial path shows, pixel for pixel, what the same
// frame drawn whole shows. A part of the frame kept in a texture, going between drawn and kept,
// is drawn again within its own rows.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/layer_cache.h"
#include "platform/main_window.h"
#include "platform/partial_redraw.h"
#include "platform/sdl_window.h"
#include "support/gui_window_fixture.h"

namespace {

constexpr int kWidth = zktest::kGuiWindowWidth, kHeight = zktest::kGuiWindowHeight;
constexpr int kPicW = 32, kPicH = 24;

std::vector<uint8_t> ReadBackBuffer() { return zktest::ReadGuiWindowPixels(); }

// The rendered frame drawn through the partial path and then whole, and swapped: how the partial
// path drew it, and the pixels where the two differ.
struct PartialAndWhole {
    bool drawnWhole = false;  // the partial path drew it whole
    uint64_t redrawn = 0;     // pixels it drew again
    int rects = 0;            // rectangles it drew them in
    size_t differ = 0;
};

PartialAndWhole DrawPartialAndWhole()
{
    PartialAndWhole result;
    const uint64_t pixelsBefore = partialRedrawStats.pixels, wholeBefore = partialRedrawStats.whole;
    RenderGuiDrawData();
    result.redrawn = partialRedrawStats.pixels - pixelsBefore;
    result.drawnWhole = partialRedrawStats.whole != wholeBefore;
    result.rects = partialRedrawStats.lastRects;
    const std::vector<uint8_t> partial = ReadBackBuffer();
    partialRedrawOff = true;
    RenderGuiDrawData();
    const std::vector<uint8_t> whole = ReadBackBuffer();
    partialRedrawOff = false;
    SwapBackBuffer(mainWindow);
    for (size_t p = 0; p < whole.size(); p += 4) result.differ += std::memcmp(&whole[p], &partial[p], 4) != 0;
    return result;
}

// What one frame shows; each field is changed now and then by the sequence.
struct Scene {
    float line = 200;        // a playhead, drawn with a grid line far from it
    int hovered = -1;        // a highlighted row
    int textLength = 5;      // the first window's title text
    float windowX = 300;     // the second window's place
    int cells = 200;         // background cells (many: buffers past 64k vertices)
    int cellShift = 0;       // the cells' colours
    bool pointSampler = false;
    bool second = true;      // the second window is shown
    uint8_t picture = 0;     // the streaming picture's pixels
    int part = 0;            // a part drawn: 0 not, 1 as triangles, 2 from a texture
};

void DrawScene(const Scene& s, ImTextureID picture)
{
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    for (int i = 0; i < s.cells; i++) {
        const float x = float((i * 7) % kWidth), y = float((i * 3) % kHeight);
        const int c = i + (i % 5 == 0 ? s.cellShift : 0);
        bg->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + 2), IM_COL32((c * 37) & 255, (c * 11) & 255, 90, 255));
    }
    // A part of the list that comes and goes among the commands, drawn now as triangles, now from
    // a texture under a state of its own that it restores, as a timeline part switches between
    // drawn and kept: the commands after it keep their looks.
    const ImVec2 partMin(400, 300), partMax(520, 380);
    if (s.part == 1) {
        bg->AddRectFilled(partMin, partMax, IM_COL32(30, 140, 200, 255));
        bg->AddRectFilled(ImVec2(420, 320), ImVec2(480, 350), IM_COL32(220, 220, 60, 160));
    } else if (s.part == 2) {
        bg->AddCallback(BindPointSamplerCallback, nullptr);
        bg->AddImage(ImTextureRef(picture), partMin, partMax);
        bg->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    bg->AddLine(ImVec2(610, 0), ImVec2(610, float(kHeight)), IM_COL32(90, 90, 90, 255), 1.0f);
    bg->AddLine(ImVec2(s.line, 0), ImVec2(s.line, float(kHeight)), IM_COL32(255, 200, 40, 255), 1.5f);
    // A sampler switched in place: the commands after it keep their looks and draw otherwise
    // (a corner of the font atlas, magnified).
    bg->AddCallback(s.pointSampler ? BindPointSamplerCallback : BindLinearSamplerCallback, nullptr);
    bg->AddImage(ImTextureRef(picture), ImVec2(20, 330), ImVec2(20 + kPicW * 3, 330 + kPicH * 2));
    bg->AddImage(ImGui::GetIO().Fonts->TexRef, ImVec2(140, 320), ImVec2(300, 390), ImVec2(0, 0), ImVec2(0.05f, 0.05f));
    bg->AddCallback(ImDrawCallback_ResetRenderState, nullptr);

    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(240, 280));
    ImGui::Begin("List");
    ImGui::TextUnformatted(std::string(size_t(s.textLength), 'x').c_str());
    for (int i = 0; i < 12; i++) {
        char label[32];
        std::snprintf(label, sizeof label, "row %d", i);
        ImGui::Selectable(label, i == s.hovered);
    }
    ImGui::End();
    if (s.second) {
        ImGui::SetNextWindowPos(ImVec2(s.windowX, 60));
        ImGui::SetNextWindowSize(ImVec2(200, 120));
        ImGui::Begin("Moving");
        ImGui::Text("at %.0f", s.windowX);
        ImGui::End();
    }
}

// A band of the window kept as a timeline part keeps its pixels, among the window's own triangles
// drawn with the same clip rectangle before and after it.
LayerCache bandPart;

// Cells that stay as they are, under what changes.
void DrawCells(ImDrawList* bg)
{
    for (int i = 0; i < 600; i++) {
        const float x = float((i * 13) % kWidth), y = float((i * 29) % kHeight);
        bg->AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 3), IM_COL32((i * 37) & 255, (i * 11) & 255, 90, 255));
    }
}

// A filled box in a command of its own (its clip rectangle is the box).
void AddBoxCommand(ImDrawList* bg, ImVec2 min, ImVec2 max, ImU32 color)
{
    bg->PushClipRect(min, max);
    bg->AddRectFilled(min, max, color);
    bg->PopClipRect();
}

void DrawBandFrame(float markX)
{
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    DrawCells(bg);
    const ImVec2 min(0, 150), max(float(kWidth), 190);
    std::vector<uint8_t> key;
    PutKeyBytes(key, &markX, 1);
    if (!ShowKeptLayer(bandPart, bg, min, max, IM_COL32(20, 30, 40, 255), key)) {
        ImDrawList* list = BeginLayerCache(bandPart, bg, min, max, IM_COL32(20, 30, 40, 255));
        for (int k = 0; k < 8; k++)
            list->AddRectFilled(ImVec2(markX + float(k) * 40, 155), ImVec2(markX + float(k) * 40 + 12, 185),
                                IM_COL32(220, 180, 60, 200));
        EndLayerCache(bandPart, bg);
    }
    bg->AddLine(ImVec2(0, 300), ImVec2(float(kWidth), 300), IM_COL32(200, 200, 200, 255), 1.0f);
}

// Leaves the program's drawing as it found it.
struct PartialRedrawWindow : zktest::GuiWindowTest {
    void TearDown() override
    {
        partialRedrawOff = false;
        zktest::GuiWindowTest::TearDown();
    }
};

TEST_F(PartialRedrawWindow, EachFrameDrawnWhereItChangedShowsWhatItShowsDrawnWhole)
{
    const ImTextureID picture = CreateStreamingTexture(kPicW, kPicH);
    ASSERT_NE(picture, ImTextureID_Invalid);
    std::vector<uint8_t> pixels(size_t(kPicW) * kPicH * 4);
    uint64_t partialFrames = 0, rectsPartial = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        Scene s;
        s.cells = seed % 2 ? 200 : 30000;
        for (int frame = 0; frame < 40; ++frame) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " frame " << frame);
            switch (rng() % 10) {
            case 0: s.line = rng() % 2 ? s.line + float(rng() % 5) + 0.5f : float(200 + rng() % 300); break;
            case 1: s.hovered = int(rng() % 14) - 1; break;
            case 2: s.textLength = 1 + int(rng() % 30); break;
            case 3: s.windowX = float(200 + rng() % 300); break;
            case 4: s.cellShift++; break;
            case 5: s.pointSampler = !s.pointSampler; break;
            case 6: s.second = !s.second; break;
            case 7: s.picture = uint8_t(rng()); break;
            case 8: s.part = int(rng() % 3); break;
            default: break;  // the same frame again
            }
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + s.picture);
            ASSERT_TRUE(UpdateStreamingTexture(picture, pixels.data(), kPicW, kPicH));
            BeginGuiFrame();
            DrawScene(s, picture);
            ImGui::Render();
            const PartialAndWhole drawn = DrawPartialAndWhole();
            if (!drawn.drawnWhole) {
                partialFrames++;
                rectsPartial += uint64_t(drawn.rects);
            }
            ASSERT_EQ(drawn.differ, 0u) << "pixels the partial frame drew otherwise";
        }
    }
    ReleaseTexture(picture);
    // Most frames changed a little: they must have taken the partial path.
    EXPECT_GT(partialFrames, 120u);
    EXPECT_GT(rectsPartial, 0u);
}

// A part whose inputs change now and then is drawn into the frame for two frames, then shown from
// its kept pixels: each of those frames is drawn again within the part's rows alone (the window's
// own triangles around it, drawn with the same clip rectangle, did not change), and shows what the
// frame drawn whole shows.
TEST_F(PartialRedrawWindow, APartGoingBetweenDrawnAndKeptIsDrawnAgainWithinItsRowsAlone)
{
    std::mt19937 rng(7);
    float markX = 20;
    int transitions = 0;
    bool wasCopied = false;
    // The band's 40 rows, and the row each side a triangle's edge may reach.
    const uint64_t bandPixels = uint64_t(kWidth) * (40 + 2);
    for (int frame = 0; frame < 48; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        if (frame % 6 == 5) markX = float(10 + rng() % 300);
        BeginGuiFrame();
        DrawBandFrame(markX);
        ImGui::Render();
        const PartialAndWhole drawn = DrawPartialAndWhole();
        KeepChangedLayerCaches(ImGui::GetDrawData());
        const uint64_t redrawn = drawn.redrawn;
        const bool drawnWhole = drawn.drawnWhole;
        ASSERT_EQ(drawn.differ, 0u) << "pixels the partial frame drew otherwise";
        // The first frames lay out the part and fill the copy.
        if (frame >= 4) {
            EXPECT_FALSE(drawnWhole);
            EXPECT_LE(redrawn, bandPixels) << (bandPart.copied ? "kept" : "drawn");
        }
        transitions += frame >= 4 && bandPart.copied != wasCopied;
        wasCopied = bandPart.copied;
    }
    // Each change of the part's inputs: from kept to drawn, and back.
    EXPECT_GE(transitions, 10);
}

// A row across the window and a column crossing it change in the same frame: the frame is drawn
// again within the two of them, not within the box that holds both (most of the window), and
// shows what the frame drawn whole shows.
TEST_F(PartialRedrawWindow, ARowAndAColumnChangingTogetherAreDrawnAgainWithinThemAlone)
{
    const ImVec2 rowMin(0, 100), rowMax(float(kWidth), 120), columnMin(300, 40), columnMax(330, 380);
    const uint64_t rowAndColumn = uint64_t(kWidth) * 20 + 30 * 340;
    for (int frame = 0; frame < 8; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const int shade = 60 + 20 * frame;
        BeginGuiFrame();
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        DrawCells(bg);
        AddBoxCommand(bg, rowMin, rowMax, IM_COL32(shade, 80, 80, 200));
        AddBoxCommand(bg, columnMin, columnMax, IM_COL32(80, shade, 80, 200));
        ImGui::Render();
        const PartialAndWhole drawn = DrawPartialAndWhole();
        ASSERT_EQ(drawn.differ, 0u) << "pixels the partial frame drew otherwise";
        if (frame >= 2) {
            EXPECT_FALSE(drawn.drawnWhole);
            EXPECT_LE(drawn.redrawn, rowAndColumn + rowAndColumn / 8);
        }
    }
}

// Many changes in one frame that overlap every way (a row across the window, a column, boxes
// across both, as a selection step changes the lanes): seeded, each such frame shows what the
// frame drawn whole shows, and is drawn again within about what changed, never whole.
TEST_F(PartialRedrawWindow, ManyOverlappingChangesAreDrawnAgainWithinThem)
{
    struct Box {
        ImVec2 min, max;
    };
    auto draw = [](const std::vector<Box>& boxes, int shade) {
        BeginGuiFrame();
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        DrawCells(bg);
        for (size_t k = 0; k < boxes.size(); ++k)
            AddBoxCommand(bg, boxes[k].min, boxes[k].max, IM_COL32(shade, 40 + 10 * int(k), 80, 160));
        ImGui::Render();
    };
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::vector<Box> boxes;
        const float rowY = float(40 + rng() % 300), columnX = float(40 + rng() % 560);
        boxes.push_back({ImVec2(0, rowY), ImVec2(float(kWidth), rowY + 10)});
        boxes.push_back({ImVec2(columnX, 20), ImVec2(columnX + 12, 380)});
        const int more = 4 + int(rng() % 14);
        for (int k = 0; k < more; ++k) {
            // Near the row or the column, most of them across it.
            const bool byRow = rng() % 2;
            const float x = byRow ? float(rng() % 600) : columnX - 20 + float(rng() % 40);
            const float y = byRow ? rowY - 20 + float(rng() % 30) : float(rng() % 360);
            boxes.push_back({ImVec2(x, y), ImVec2(x + 8 + float(rng() % 40), y + 8 + float(rng() % 30))});
        }
        uint64_t changed = 0;
        for (const Box& b : boxes) changed += uint64_t((b.max.x - b.min.x) * (b.max.y - b.min.y));
        for (int frame = 0; frame < 3; ++frame) {
            draw(boxes, 60 + 60 * frame);
            const PartialAndWhole drawn = DrawPartialAndWhole();
            ASSERT_EQ(drawn.differ, 0u) << "pixels the partial frame drew otherwise, frame " << frame;
            if (frame == 2) {
                EXPECT_FALSE(drawn.drawnWhole);
                EXPECT_LE(drawn.redrawn, 4 * changed) << "changed " << changed;
            }
        }
    }
}

// A row changing across twenty columns that change too would be cut into splinters between
// them: it takes the columns in instead, and the frame still shows what it shows drawn whole.
TEST_F(PartialRedrawWindow, ARowAcrossManyChangedColumnsTakesThemIn)
{
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const int shade = 60 + 40 * frame;
        BeginGuiFrame();
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        DrawCells(bg);
        for (int k = 0; k < 20; ++k)  // drawn before the row
            AddBoxCommand(bg, ImVec2(float(10 + 31 * k), 150), ImVec2(float(20 + 31 * k), 250), IM_COL32(80, shade, 80, 200));
        AddBoxCommand(bg, ImVec2(0, 195), ImVec2(float(kWidth), 205), IM_COL32(shade, 80, 80, 200));
        ImGui::Render();
        const PartialAndWhole drawn = DrawPartialAndWhole();
        ASSERT_EQ(drawn.differ, 0u) << "pixels the partial frame drew otherwise";
        if (frame >= 2) {
            EXPECT_FALSE(drawn.drawnWhole);
            EXPECT_LE(drawn.redrawn, uint64_t(kWidth) * 100);
        }
    }
}

}  // namespace
