/*
 * Paints the card of the folder being scanned and a row for each folder still waiting, at computed
 * positions rather than through ImGui's layout. DrawScanCard loads the counters, progress and
 * folder name from the manager anew each frame, and its cancel button does no more than lower the
 * scanning flag. DrawScanQueue walks queuedFolderNames, which runs parallel to queuedFolders, so
 * RemoveQueuedFolder erases the same index from both. The equaliser and the pulsing border are
 * computed from ImGui's clock alone and keep no state.
 */
#include "ui/panels/library_scan_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/library_manager.h"
#include "ui/timeline/timeline_colors.h"

namespace {

constexpr const char* kCrossIcon = "\xEF\x80\x8D";  // U+F00D

// The id is appended to the icon to form the label, so it has to begin with ## to stay invisible.
// pressed is overwritten on each call.
void SmallIconButton(const char* id, bool& pressed)
{
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    PushCardIconButtonColors();
    pressed = ImGui::SmallButton((std::string(kCrossIcon) + id).c_str());
    // Three: the button colour pushed here and the two from PushCardIconButtonColors. A colour
    // added there must be counted here too.
    ImGui::PopStyleColor(3);
}

}  // namespace

float ScanBarFraction(float progress)
{
    // Written as a negated test because every comparison with NaN is false: progress <= 0 would
    // let NaN through.
    if (!(progress > 0.0f)) return 0.0f;  // NaN and negatives
    return std::min(progress, 1.0f);
}

void RemoveQueuedFolder(LibraryManager& manager, size_t i)
{
    // Each list is checked against its own length, so neither erase can run past the end.
    if (i < manager.queuedFolders.size()) manager.queuedFolders.erase(manager.queuedFolders.begin() + long(i));
    if (i < manager.queuedFolderNames.size())
        manager.queuedFolderNames.erase(manager.queuedFolderNames.begin() + long(i));
}

void PushCardIconButtonColors()
{
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette.WithAlpha(Theme::textDisabled, 128));
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette.WithAlpha(Theme::textMuted, 0xB3));
}

void DrawScanCard(LibraryManager& manager, float rowW)
{
    const float F = ImGui::GetFontSize(), frameH = ImGui::GetFrameHeight(), pad = 0.6f * F;
    const float cardH = 2.6f * F;
    const float t = float(ImGui::GetTime());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushID("##scancard");
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float mid = p.y + cardH / 2.0f, textTop = mid - F / 2.0f;
    const ImVec2 max(p.x + rowW, p.y + cardH);
    draw->AddRectFilled(p, max, themePalette[Theme::cardBg], 4.0f);
    // The sine is mapped to 0..1 and then to an alpha of 40..75, one pulse taking about 2.5
    // seconds.
    const int pulse = int((std::sin(2.5f * t) * 0.5f + 0.5f) * 35.0f + 40.0f);
    draw->AddRect(p, max, themePalette.WithAlpha(Theme::textMuted, pulse), 4.0f, 0, 1.0f);

    ImGui::SetCursorScreenPos(ImVec2(p.x + pad, mid - frameH / 2.0f));
    // A disabled placeholder that fills the checkbox column; its value is a local and goes
    // nowhere.
    ImGui::BeginDisabled();
    bool unchecked = false;
    ImGui::Checkbox("##scen", &unchecked);
    ImGui::EndDisabled();

    const float x0 = p.x + pad + frameH + pad;
    for (int i = 0; i < 5; i++) {
        const float fi = float(i);
        // The sine contributes 0..0.5 and each bar adds another 0.25, so neighbours differ in
        // colour. fmod wraps the sum: bar 4 starts at 1.0 and therefore runs from 0 to 0.5 again.
        const float heat = std::fmod((std::sin(0.8f * fi + 0.9f * t) * 0.5f + 0.5f) * 0.5f + 0.25f * fi, 1.0f);
        // Replaces only the alpha of the heat colour.
        const ImU32 color = (HeatColor(heat) & ~IM_COL32_A_MASK) | (ImU32(0xB4) << IM_COL32_A_SHIFT);
        // Two sines of different speed are weighted 0.35 and 0.65, which add up to 1, so the
        // height stays within 2..12 pixels.
        const float h = ((std::sin(1.3f * fi * 1.7f + 6.8f * t) * 0.5f + 0.5f) * 0.35f +
                         (std::sin(1.3f * fi + 4.5f * t) * 0.5f + 0.5f) * 0.65f) * 10.0f + 2.0f;
        draw->AddRectFilled(ImVec2(x0 + 6 * fi, mid + 6 - h), ImVec2(x0 + 6 * fi + 4, mid + 6), color, 1.0f);
    }
    // 28 is the width of the equaliser: four steps of 6 plus a last bar of 4.
    const float textX = x0 + pad + 28.0f;

    const float cancelX = p.x + rowW - 0.45f * F - 18.0f;
    ImGui::SetCursorScreenPos(ImVec2(cancelX, textTop));
    bool cancel = false;
    SmallIconButton("##scancancel", cancel);
    if (cancel) manager.scanning.exchange(false);  // asks the scan thread to stop and report

    // The counts end a pad left of the cancel button, however many digits they grow to.
    char counts[32];
    // Two ints of at most 11 characters, the separator and the terminator need 26 bytes, so 32 is
    // enough.
    std::snprintf(counts, sizeof counts, "%d / %d", manager.scanDone.load(), manager.scanTotal.load());
    const float countsX = cancelX - (ImGui::CalcTextSize(counts).x + pad);
    draw->AddText(ImVec2(countsX, textTop), themePalette.WithAlpha(Theme::textDisabled, 0x64), counts);

    // The bar is placed from the right, so longer counts push it left and shorten the name, not
    // the bar.
    const float barX = countsX - pad - 80.0f, barY = mid - 1.5f;
    draw->AddRectFilled(ImVec2(barX, barY), ImVec2(barX + 80, barY + 3), themePalette.WithAlpha(Theme::controlBg, 0x78), 2.0f);
    const float q = ScanBarFraction(manager.scanProgress.load());
    if (q > 0.0f)
        draw->AddRectFilled(ImVec2(barX, barY), ImVec2(barX + 80 * q, barY + 3), themePalette.WithAlpha(Theme::textMuted, 0xC8),
                            2.0f);

    // A local copy keeps the text valid until it has been drawn.
    const std::string name = manager.scanFolderName.Get();
    draw->PushClipRect(ImVec2(textX, p.y), ImVec2(textX + std::max(30.0f, barX - textX - pad), p.y + cardH), true);
    draw->AddText(ImVec2(textX, textTop), themePalette[Theme::textMuted], name.c_str());
    draw->PopClipRect();

    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + cardH + 0.25f * F));
    ImGui::Dummy(ImVec2(0, 0));
}

void DrawScanQueue(LibraryManager& manager, float rowW)
{
    const float F = ImGui::GetFontSize(), frameH = ImGui::GetFrameHeight(), pad = 0.6f * F;
    const float cardH = 2.6f * F;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < manager.queuedFolderNames.size(); i++) {
        // The offset keeps these IDs apart from the plain indices that the library rows push in
        // the same window.
        ImGui::PushID(int(5000 + i));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float mid = p.y + cardH / 2.0f, textTop = mid - F / 2.0f;
        const ImVec2 max(p.x + rowW, p.y + cardH);
        draw->AddRectFilled(p, max, themePalette[Theme::panelBg], 4.0f);
        draw->AddRect(p, max, themePalette.WithAlpha(Theme::textDisabled, 0x1E), 4.0f, 0, 1.0f);

        ImGui::SetCursorScreenPos(ImVec2(p.x + pad, mid - frameH / 2.0f));
        ImGui::BeginDisabled();
        bool unchecked = false;
        ImGui::Checkbox("##qchk", &unchecked);
        ImGui::EndDisabled();

        const float x0 = p.x + pad + frameH + 0.45f * F;
        // Flat bars 3 pixels high stand where the active card has its moving equaliser.
        for (int b = 0; b < 5; b++)
            draw->AddRectFilled(ImVec2(x0 + 6.0f * float(b), mid + 3), ImVec2(x0 + 6.0f * float(b) + 4, mid + 6),
                                themePalette.WithAlpha(Theme::textDisabled, 0x32), 1.0f);
        const float textX = x0 + pad + 28.0f;

        const float removeX = p.x + rowW - 0.45f * F - (F + 4.0f);
        ImGui::SetCursorScreenPos(ImVec2(removeX, textTop));
        bool remove = false;
        SmallIconButton("##qrm", remove);
        if (remove) {
            RemoveQueuedFolder(manager, i);
            // The early return skips the PopID at the end of the loop, so the ID has to be popped
            // here to keep the stack balanced.
            ImGui::PopID();
            return;  // the rows below are drawn again from the next frame
        }
        const char* queued = "queued";
        const float queuedX = removeX - 0.4f * F - ImGui::CalcTextSize(queued).x;
        draw->AddText(ImVec2(queuedX, textTop), themePalette.WithAlpha(Theme::textDisabled, 0x46), queued);

        // The name may run up to the word on its right, but keeps at least 30 pixels in a narrow
        // panel.
        draw->PushClipRect(ImVec2(textX, p.y), ImVec2(textX + std::max(30.0f, queuedX - textX - 0.4f * F), p.y + cardH), true);
        draw->AddText(ImVec2(textX, textTop), themePalette.WithAlpha(Theme::textDisabled, 0x78),
                      manager.queuedFolderNames[i].c_str());
        draw->PopClipRect();

        ImGui::PopID();
        ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + cardH + 0.25f * F));
        ImGui::Dummy(ImVec2(0, 0));
    }
}
