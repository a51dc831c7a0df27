/*
 * Draws the peaks held in the shared audition state as vertical lines mirrored about the middle of
 * the box, or a waiting text while that state has no usable peaks for this hit.
 */
#include "ui/panels/sound_preview_strip.h"

#include <algorithm>

#include "app/theme.h"
#include "library/audition_player.h"
#include "library/material_search.h"

// The overview only; choosing a stretch on it comes with the audition strip of the trace tab.
void DrawSoundPreviewStrip(ImDrawList* dl, ImVec2 pos, ImVec2 size, const MaterialHit& hit)
{
    PollAuditionLoad();
    const AuditionState& a = auditionState;
    const float midY = pos.y + size.y * 0.5f;
    if (a.path != hit.path || !a.loaded || a.peaks.empty()) {
        dl->AddText(ImVec2(pos.x + 4, midY - ImGui::GetFontSize() * 0.5f), themePalette[Theme::textDisabled],
                    "reading\xE2\x80\xA6");
        return;
    }
    const int columns = std::max(int(size.x), 1);
    const ImU32 color = themePalette.WithAlpha(Theme::accent, 180);
    for (int c = 0; c < columns; ++c) {
        // Picks one peak per pixel column by proportion: with 100 columns and 400 peaks, column 25
        // reads peak 100.
        const size_t at = std::min(a.peaks.size() - 1, size_t(float(c) / float(columns) * float(a.peaks.size())));
        const float h = std::clamp(a.peaks[at], 0.0f, 1.0f) * size.y * 0.5f;
        dl->AddLine(ImVec2(pos.x + float(c), midY - h), ImVec2(pos.x + float(c), midY + h + 1.0f), color);
    }
}
