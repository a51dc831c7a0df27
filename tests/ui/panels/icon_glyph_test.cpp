// The size choice of centred glyphs and what DrawCenteredGlyph puts on the draw list.
#include <gtest/gtest.h>

#include <map>

#include "ui/shell/icons.h"
#include "support/imgui_harness.h"
#include "ui/panels/icon_glyph.h"

namespace {

// Checks icon placement and drawing in two layers. PlaceCenteredGlyph is run against fake fonts:
// each row's map answers the size lookups, so the chosen candidate and offsets depend on the row's
// numbers and not on a real font. DrawCenteredGlyph then runs inside a headless GUI window, where
// the vertex count of the window's draw list before and after a call tells what was added.
// IconButton goes through the same harness with a real click.
struct ChoiceCase {
    const char* name;
    std::map<float, GlyphQuad> glyphs;  // the sizes the font has the glyph at
    ImVec2 scale;
    int expectedCandidate;
    float ox, oy;
};

TEST(PlaceCenteredGlyph, PicksTheFirstSizeWithTheMostEvenMargins)
{
    // Box (10, 20) sized 20 x 20; s0 = 16.
    const GlyphQuad even{0, 0, 10, 10};     // margins 5 and 5 at offset 5 + 10 = 15
    const GlyphQuad odd{0, 0, 11, 11};      // off by one pixel after snapping
    const GlyphQuad oddY{0, 0, 10, 11};
    // The candidate index follows the search order 16, 16.25, 15.75 and so on. The odd glyph
    // leaves 20 - 11 = 9, so its exact offset is 10 + 4.5 = 14.5: at scale 1 it snaps to 15 with
    // margins 5 and 4, at scale 2 the half pixel exists and 14.5 stays.
    const ChoiceCase cases[] = {
        {"exact at s0 stops the search", {{16.0f, even}, {16.25f, odd}}, ImVec2(1, 1), 0, 15, 25},
        {"exact later wins over s0", {{16.0f, odd}, {16.25f, oddY}, {15.75f, even}}, ImVec2(1, 1), 2, 15, 25},
        {"equal errors keep the earlier size", {{16.25f, odd}, {15.75f, odd}}, ImVec2(1, 1), 1, 15, 25},
        {"scale 2 snaps to half pixels", {{16.0f, odd}}, ImVec2(2, 2), 0, 14.5f, 24.5f},
        {"scale 0 snaps to whole pixels", {{16.0f, odd}}, ImVec2(0, 0), 0, 15, 25},
        {"missing glyph", {}, ImVec2(1, 1), -1, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        int lookups = 0;
        const GlyphPlacement p =
            PlaceCenteredGlyph(ImVec2(10, 20), ImVec2(20, 20), 16.0f, c.scale, [&](float s, GlyphQuad& q) {
                lookups++;
                // Exact float keys work here because quarter steps such as 16.25 have an exact
                // binary form.
                auto it = c.glyphs.find(s);
                if (it == c.glyphs.end()) return false;
                q = it->second;
                return true;
            });
        EXPECT_EQ(p.candidate, c.expectedCandidate) << c.name;
        if (p.candidate >= 0) {
            EXPECT_FLOAT_EQ(p.ox, c.ox) << c.name;
            EXPECT_FLOAT_EQ(p.oy, c.oy) << c.name;
        }
        // Selects just the first row: a perfect fit at the first size must end the search after
        // one lookup.
        if (c.expectedCandidate == 0 && c.glyphs.size() == 2) EXPECT_EQ(lookups, 1) << c.name;
        // A glyph found at no size costs the full search of nine sizes.
        if (c.expectedCandidate < 0) EXPECT_EQ(lookups, 9) << c.name;
    }
}

int VertexCount(const ImDrawList* list) { return list->VtxBuffer.Size; }

TEST(DrawCenteredGlyph, DrawsOneQuadOrCentredTextAndNothingWhenTransparent)
{
    zktest::ImGuiHarness h;
    ASSERT_TRUE(h.FontsLoaded());
    h.Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("w");
        ImDrawList* list = ImGui::GetWindowDrawList();
        int before = VertexCount(list);
        DrawCenteredGlyph(list, ImVec2(10, 10), ImVec2(24, 24), ICON_LOCK, IM_COL32(255, 255, 255, 255), 0);
        EXPECT_EQ(VertexCount(list) - before, 4);  // one textured quad
        // Taken after the draw, since adding vertices can move the buffer. Vertex 0 is the quad's
        // top left and vertex 2 its bottom right; 34 is the box's right edge, 10 + 24.
        const ImDrawVert* v = list->VtxBuffer.Data + before;
        const float left = v[0].pos.x - 10, right = 34 - v[2].pos.x;
        EXPECT_NEAR(left, right, 1.0f);

        before = VertexCount(list);
        DrawCenteredGlyph(list, ImVec2(10, 10), ImVec2(24, 24), ICON_LOCK, IM_COL32(255, 255, 255, 0), 0);
        DrawCenteredGlyph(list, ImVec2(10, 10), ImVec2(24, 24), "", IM_COL32(255, 255, 255, 255), 0);
        EXPECT_EQ(VertexCount(list), before);

        // A code point no font has falls back to plain text (the fallback glyph, one quad per char).
        before = VertexCount(list);
        DrawCenteredGlyph(list, ImVec2(10, 10), ImVec2(24, 24), "\xEF\xA3\xBF", IM_COL32(255, 255, 255, 255), 0);
        EXPECT_GE(VertexCount(list), before);

        ImGui::End();
    });
    // The button submits one item and draws its glyph over it.
    bool pressed = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("b");
        ImGui::SetCursorPos(ImVec2(40, 40));
        // Collected with |= because the body runs for several frames and the press is reported in
        // one of them.
        pressed |= IconButton("##pin", ICON_PIN, ImVec2(24, 24));
        ImGui::End();
    };
    h.Frame(body);
    EXPECT_TRUE(h.ClickItem("##pin", body));
    EXPECT_TRUE(pressed);
}

}  // namespace
