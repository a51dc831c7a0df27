/*
 * Centres an icon by its visible quad instead of its text box, trying slightly different font
 * sizes until the margins come out even on the pixel grid. PlaceCenteredGlyph does the search and
 * knows no font: it gets each quad through a callback. DrawCenteredGlyph supplies that callback
 * from the current font and draws the winner, and IconButton lays the result over an ordinary
 * button.
 */
#include "ui/panels/icon_glyph.h"

#include <cmath>

#include "imgui_internal.h"

GlyphPlacement PlaceCenteredGlyph(ImVec2 pos, ImVec2 size, float s0, ImVec2 framebufferScale,
                                  const std::function<bool(float, GlyphQuad&)>& lookup)
{
    // Ordered by distance from s0, so that among equally even sizes the one nearest the wanted
    // size wins.
    static const float kSteps[9] = {0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.0f, -1.0f};
    const float sx = framebufferScale.x > 0 ? framebufferScale.x : 1.0f;
    const float sy = framebufferScale.y > 0 ? framebufferScale.y : 1.0f;
    GlyphPlacement best;
    float bestError = 1e9f;
    for (int i = 0; i < 9; i++) {
        const float s = s0 + kSteps[i];
        GlyphQuad q;
        if (!lookup(s, q)) continue;
        // Example at scale 1: a box at 10, 24 wide, with a quad from 1 to 16 gives 13.5, rounded
        // to 14, so the margins are 5 and 4. At scale 2, 13.5 is already on the grid and both are
        // 4.5.
        const float ox = std::round(((size.x - (q.x1 - q.x0)) / 2 + pos.x - q.x0) * sx) / sx;
        const float oy = std::round(((size.y - (q.y1 - q.y0)) / 2 + pos.y - q.y0) * sy) / sy;
        const float e = std::fabs((ox + q.x0 - pos.x) - (pos.x + size.x - (ox + q.x1))) +
                        std::fabs((oy + q.y0 - pos.y) - (pos.y + size.y - (oy + q.y1)));
        // The small tolerance keeps float noise from replacing an earlier, equally good size.
        if (e < bestError - 0.0001f) {
            bestError = e;
            best = GlyphPlacement{i, s, ox, oy};
        }
        if (e < 0.0001f) break;
    }
    return best;
}

void DrawCenteredGlyph(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const char* glyph, ImU32 color, float fontSize)
{
    if (!glyph || !*glyph || (color & IM_COL32_A_MASK) == 0) return;
    ImFont* font = ImGui::GetFont();
    const float s0 = fontSize > 0 ? fontSize : ImGui::GetFontSize();
    unsigned int cp = 0;
    ImTextCharFromUtf8(&cp, glyph, nullptr);
    const ImWchar wc = ImWchar(cp & 0xFFFF);

    const ImFontGlyph* chosen = nullptr;
    const GlyphPlacement place = PlaceCenteredGlyph(
        pos, size, s0, ImGui::GetIO().DisplayFramebufferScale, [&](float s, GlyphQuad& q) {
            ImFontBaked* baked = font->GetFontBaked(s);
            // The lookup without fallback returns null for an absent glyph; the usual one would
            // centre the font's substitute character.
            const ImFontGlyph* g = baked ? baked->FindGlyphNoFallback(wc) : nullptr;
            if (!g) return false;
            q = GlyphQuad{g->X0, g->Y0, g->X1, g->Y1};
            return true;
        });
    if (place.candidate >= 0) {
        // Look the winner up again: baking a later candidate may have moved the glyph tables.
        chosen = font->GetFontBaked(place.size)->FindGlyphNoFallback(wc);
    }
    if (chosen) {
        drawList->AddImage(font->ContainerAtlas->TexRef, ImVec2(place.ox + chosen->X0, place.oy + chosen->Y0),
                           ImVec2(place.ox + chosen->X1, place.oy + chosen->Y1), ImVec2(chosen->U0, chosen->V0),
                           ImVec2(chosen->U1, chosen->V1), color);
        return;
    }
    const ImVec2 textSize = font->CalcTextSizeA(s0, FLT_MAX, 0.0f, glyph);
    drawList->AddText(font, s0, ImVec2((size.x - textSize.x) / 2 + pos.x, (size.y - textSize.y) / 2 + pos.y), color,
                      glyph);
}

bool IconButton(const char* id, const char* glyph, ImVec2 size, float fontSize)
{
    // Read before the button, which moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::Button(id, size);
    ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // GetStyleColorVec4 leaves out the global alpha, so it is applied here; otherwise the icon
    // would stay solid on a faded button.
    text.w *= ImGui::GetStyle().Alpha;
    DrawCenteredGlyph(ImGui::GetWindowDrawList(), p, size, glyph, ImGui::ColorConvertFloat4ToU32(text), fontSize);
    return pressed;
}
