/*
 * Lays out and draws one source card from top to bottom: outline, heading, status lines or
 * progress row, and the action button pinned to the lower edge. Text and shapes go to the draw
 * list in screen coordinates, while the clickable widgets are placed by cursor position in window
 * coordinates, so both are derived from the same geometry. Clicks run the card's callbacks at
 * once, in the middle of drawing.
 */
#include "ui/panels/source_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

// Text widths come through the measure function, so the layout itself needs no GUI font. The
// percent text may exceed 100 while the fill may not: progress 1.5 gives "150%" and a full bar.
ProgressRow LayoutProgressRow(float cardWidth, float padding, float progress,
                              const std::function<float(const std::string&)>& measure)
{
    ProgressRow row;
    char text[32];
    // Converting NaN, infinity or a huge double to int is undefined, so the value is replaced or
    // limited first; 1e9 still fits a 32-bit int.
    const double percent = std::isfinite(progress) ? std::clamp(double(progress) * 100.0, -1e9, 1e9) : 0.0;
    // Rounds halves up: progress 0.125 is 12.5 percent and shows as "13%".
    std::snprintf(text, sizeof text, "%d%%", int(std::floor(percent + 0.5)));
    row.percent = text;
    // The bar takes what the text and an 8 px gap leave: a 200 px card with padding 12 and a 28 px
    // text gives 200 - 24 - 28 - 8 = 140.
    row.barWidth = std::clamp(cardWidth - 2 * padding - measure(row.percent) - 8, 40.0f, 200.0f);
    // NaN would pass through clamp unchanged, hence the separate test.
    const float filled = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    row.fillWidth = filled * row.barWidth > 0.5f ? filled * row.barWidth : 0.0f;
    return row;
}

namespace {

// Calling an empty std::function throws, so a card may leave any callback unset.
void Run(const std::function<void()>& callback)
{
    if (callback) callback();
}

// The y is measured from the card's top edge. A text wider than the given width would stick out on
// both sides, so callers shorten it first.
void CenteredText(ImDrawList* dl, ImVec2 cardMin, float width, float y, const std::string& text, ImU32 color)
{
    const float w = MeasureTextWidth(text);
    dl->AddText(ImVec2(cardMin.x + (width - w) / 2, cardMin.y + y), color, text.c_str());
}

}  // namespace

void DrawSourceCard(const SourceCardGeometry& g, float cardX, const SourceCard& card)
{
    ImDrawList* dl = g.drawList;
    const float p = g.padding, L = g.lineHeight, R = g.progressHeight, B = g.buttonHeight;
    const ImVec2 min(g.origin.x + cardX, g.origin.y + g.top);
    const ImVec2 max(min.x + g.width, min.y + g.height);
    dl->AddRect(min, max, themePalette.WithAlpha(Theme::textDisabled, 170), 5.0f, ImDrawFlags_None, 1.4f);

    // Heading: badge and title.
    const float badgeWidth = MeasureTextWidth(card.badge);
    const float titleWidth = MeasureTextWidth(card.title);
    // An inactive card keeps the badge's hue and replaces just its alpha with 90.
    const ImU32 badgeColor = card.active ? card.badgeColor
                                         : ((card.badgeColor & ~IM_COL32_A_MASK) | (ImU32(90) << IM_COL32_A_SHIFT));
    dl->AddText(ImVec2(min.x + p, min.y + p), badgeColor, card.badge.c_str());
    dl->AddText(ImVec2(min.x + p + badgeWidth + 8, min.y + p),
                card.active ? themePalette[Theme::text] : themePalette.WithAlpha(Theme::textDisabled, 140),
                card.title.c_str());
    if (card.toggleable) {
        ImGui::SetCursorPos(ImVec2(cardX + p, g.top + p - 2));
        const std::string id = "##srcTog" + card.id;
        if (ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0f, badgeWidth + 8 + titleWidth), L + 4)))
            Run(card.onToggle);
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Either flag brings up the same button, and both lead to onClear.
    if (card.clearable || card.clearable2) {
        ImGui::SetCursorPos(ImVec2(cardX + g.width - p - L, g.top + p - 2));
        FlatButtonScope flat;
        // Without vertical frame padding the button is as tall as its text and stays on the
        // heading line.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
        const std::string label = std::string(ICON_CLOSE "##srcClr") + card.id;
        if (ImGui::Button(label.c_str())) Run(card.onClear);
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (card.clearTooltip) ShowStyledTooltip("%s", card.clearTooltip->c_str());
        }
    }

    // Body block, centred in the room above the button.
    const bool progressShown = card.progress >= 0.0f;
    const bool secondRow = progressShown || !card.line2.empty();
    // Height of the body block. With L 16 and R 14 it is 14 for one line, 34 with a second row,
    // and 50 when line3 follows that row.
    float h = secondRow ? L + R + 4 : R;
    if (!card.line3.empty()) h += secondRow ? L : 4 + L;
    const float s = p + L + 12;
    // Half the spare height goes above the block; the max keeps it below the heading on a short
    // card. Height 160, padding 12, L 16, B 28 and h 34 give s = 40 and y1 = 40 + 34 / 2 = 57.
    const float y1 = s + std::max(0.0f, (g.height - p - B - 12 - s - h) / 2);
    const float y2 = y1 + R + 4;
    const float textWidth = g.width - 2 * p;
    {
        // The first line in the emphasis font in place of the panel's base font.
        const bool basePopped = PopupFont() != nullptr && ImGui::GetFont() == PopupFont();
        if (basePopped) ImGui::PopFont();
        // The push must come before the next line, because the text is both shortened and centred
        // by widths measured in the current font.
        const bool emphasis = PushFontIfLoaded(EmphasisFont());
        CenteredText(dl, min, g.width, y1, FitTextToWidth(card.line1, textWidth), themePalette[Theme::textMuted]);
        if (emphasis) ImGui::PopFont();
        if (basePopped) PushFontIfLoaded(PopupFont());
    }
    if (!progressShown && !card.line2.empty()) {
        CenteredText(dl, min, g.width, y2, FitTextToWidth(card.line2, textWidth), themePalette[Theme::textDisabled]);
    } else if (progressShown) {
        const ProgressRow row =
            LayoutProgressRow(g.width, p, card.progress, [](const std::string& t) { return MeasureTextWidth(t); });
        const float percentWidth = MeasureTextWidth(row.percent);
        // Centres the bar, the gap and the percent text as one group.
        const float x = min.x + (g.width - (row.barWidth + 8 + percentWidth)) / 2;
        const float barTop = min.y + y2 + 5;
        dl->AddRectFilled(ImVec2(x, barTop), ImVec2(x + row.barWidth, barTop + 4),
                          themePalette.WithAlpha(Theme::textDisabled, 40), 2.0f);
        if (row.fillWidth > 0)
            dl->AddRectFilled(ImVec2(x, barTop), ImVec2(x + row.fillWidth, barTop + 4),
                              themePalette.WithAlpha(Theme::accent, 200), 2.0f);
        dl->AddText(ImVec2(x + row.barWidth + 8, min.y + y2), themePalette[Theme::textDisabled], row.percent.c_str());
    }
    // Takes the second row's place when there is none, otherwise sits one line below it.
    if (!card.line3.empty())
        CenteredText(dl, min, g.width, secondRow ? y2 + L : y2, FitTextToWidth(card.line3, textWidth),
                     themePalette[Theme::textDisabled]);

    if (card.actionLabel) {
        const float buttonWidth = std::min(190.0f, g.width - 2 * p);
        ImGui::SetCursorPos(ImVec2(cardX + (g.width - buttonWidth) / 2, g.top + g.height - p - B));
        PrimaryButtonScope primary;
        // A disabled button never reports a click, so onAction cannot run while actionEnabled is
        // false.
        ImGui::BeginDisabled(!card.actionEnabled);
        const std::string label = *card.actionLabel + "##srcAct" + card.id;
        if (ImGui::Button(label.c_str(), ImVec2(buttonWidth, B))) Run(card.onAction);
        ImGui::EndDisabled();
    }
}
