/*
 * Paints the footer into the parent window's draw list and then lays an empty child over the strip
 * to reserve its place. The left side shows one thing at a time, in a fixed order: export, live
 * block, library load, folder scan, then the status message. The right side is laid out from the
 * right edge inwards, the session counts first and the delivery fit to their left if there is
 * room. Progress is read afresh each frame from atomics that working threads can update. The text
 * and colour functions depend on nothing but their arguments.
 */
#include "ui/panels/footer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/shell/fonts.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "export/delivery_preview.h"
#include "export/export_state.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/live_block.h"

namespace {

constexpr float kInset = 14.0f;
constexpr float kExportBarWidth = 120.0f;

// Eight dots turning at 4 rad/s, fading from dot 0 to dot 7; returns where the text starts.
float DrawSpinner(ImDrawList* dl, float left, float midY, ImU32 color)
{
    // The radius follows the font: at 13 px it is 4.55, so the text starts 2 * 4.55 + 8 = 17.1 px
    // right of left.
    const float r = 0.35f * ImGui::GetFontSize();
    const float t = float(ImGui::GetTime());
    for (int i = 0; i < 8; i++) {
        const float a = i * 3.14159265f / 4 + 4 * t;
        // Multiplying before the integer division keeps the steps even: dot 0 gets 60, dot 3 gets
        // 60 + 585 / 7 = 143, dot 7 gets 255.
        const int alpha = 60 + i * 195 / 7;
        // The centre lies r to the right of left, so the ring starts at left. The colour's own
        // alpha is replaced, not scaled.
        dl->AddCircleFilled(ImVec2(left + r + r * std::cos(a), midY + r * std::sin(a)), 1.5f,
                            (color & ~IM_COL32_A_MASK) | (ImU32(alpha) << IM_COL32_A_SHIFT));
    }
    return left + 2 * r + 8;
}

void DrawLeftSide(ImDrawList* dl, ImVec2 o, float W, float h)
{
    const AppState& s = appState;
    const BusyWorkState& bw = s.busyWork;
    const float left = o.x + kInset, midY = o.y + h / 2;
    // Rounded down to a whole pixel, since text placed between pixels looks blurred.
    const float textY = std::floor(midY - ImGui::GetFontSize() / 2);
    if (exportState.exporting.load()) {
        const float x = DrawSpinner(dl, left, midY, themePalette[Theme::textMuted]);
        const std::string status = exportState.exportStatusText.Get();
        dl->AddText(ImVec2(x, textY), themePalette[Theme::textMuted], status.c_str());
        // Exports that report no progress (a negative value) show no bar.
        const float progress = exportState.exportProgress.load(std::memory_order_relaxed);
        if (progress >= 0.0f) {
            const float bx = x + ImGui::CalcTextSize(status.c_str()).x + 12.0f, by = midY - 1.5f;
            dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + kExportBarWidth, by + 3.0f),
                              themePalette.WithAlpha(Theme::controlBg, 120), 2.0f);
            // Clamped so that a value above 1 cannot run past the track; 0.5 fills 60 of the 120
            // px.
            const float fill = std::clamp(progress, 0.0f, 1.0f) * kExportBarWidth;
            if (fill > 0.0f)
                dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + fill, by + 3.0f), themePalette.WithAlpha(Theme::textMuted, 200),
                                  2.0f);
        }
        return;
    }
    if (LiveBlockActive()) {
        const float x = DrawSpinner(dl, left, midY, themePalette[Theme::accent]);
        const std::string text = LiveBlockProgressText(bw.label, bw.eventsDone.load(), bw.eventsTotal.load(),
                                                       liveMixEngine.renderedLayerCount.load());
        dl->AddText(ImVec2(x, textY), themePalette[Theme::accent], text.c_str());
        // The hint shows only while Esc can still have an effect: the work must be cancellable and
        // not yet finished.
        if (bw.cancellable && !bw.finished.load()) {
            const float w = ImGui::CalcTextSize("Esc to stop").x;
            dl->AddText(ImVec2(o.x + W - kInset - w, textY), themePalette.WithAlpha(Theme::textDisabled, 120), "Esc to stop");
        }
        return;
    }
    // An empty text means that no library is loading, so the checks below get their turn.
    if (const std::string loading = LibraryLoadStatus(libraryManager); !loading.empty()) {
        const float x = DrawSpinner(dl, left, midY, themePalette[Theme::textMuted]);
        dl->AddText(ImVec2(x, textY), themePalette[Theme::textMuted], loading.c_str());
        return;
    }
    if (libraryManager.scanning.load()) {
        const float x = DrawSpinner(dl, left, midY, themePalette[Theme::textMuted]);
        const std::string text = "Scanning folder: " + libraryManager.scanFolderName.Get();
        dl->AddText(ImVec2(x, textY), themePalette[Theme::textMuted], text.c_str());
        return;
    }
    if (s.statusMessageTime > 0 && !s.statusMessage.empty()) {
        const char* text = s.statusMessage.c_str();
        dl->AddText(ImVec2(left, textY), StatusMessageColor(text, StatusMessageAlpha(s.statusMessageTime)), text);
    }
}

void DrawRightSide(ImDrawList* dl, ImVec2 o, float W, float h)
{
    const AppState& s = appState;
    const Project& p = activeProject;
    const float textY = std::floor(o.y + h / 2 - ImGui::GetFontSize() / 2);
    const std::string counts = FooterCountsText(int(p.events.size()), s.projectSampleRate, p.fps);
    const float w = std::ceil(ImGui::CalcTextSize(counts.c_str()).x);
    const float countsX = o.x + W - kInset - w;
    dl->AddText(ImVec2(countsX, textY), themePalette[Theme::textDisabled], counts.c_str());

    DeliveryPreviewState& dp = deliveryPreview;
    // Without applied declarations, or while the signature still holds ~0u, the fit counts are not
    // used and only the session counts appear.
    if (dp.previewSignature == ~0u || !liveDeliveryFit.declarationsApplied) return;
    const DeliveryPreviewCounts& c = dp.counts;
    const bool heard = dp.monitorDelivery;
    const std::string summary = FitSummaryText(c.sessionTracks, c.deliveryTracks, c.folds, c.unplaced, heard);
    const ImVec2 size = ImGui::CalcTextSize(summary.c_str());
    const float x = countsX - 22 - size.x;
    // Keeps the first 180 px for the left side. With o.x = 0, counts 200 wide and a summary 90
    // wide, a width of 800 puts x at 586 - 22 - 90 = 474 and the summary shows; a width of 480
    // gives 154 and it is dropped.
    if (x <= o.x + 180) return;
    const ImVec2 min(x, textY), max(x + size.x, textY + size.y);
    // The summary is no ImGui item, so its hover is tested by hand. The child laid over the strip
    // is the window under the mouse, hence the ChildWindows flag; the window test also keeps
    // clicks on a popup above from counting.
    const bool hovered = ImGui::IsMouseHoveringRect(min, max, false) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
    ImU32 color;
    // Tracks that do not fit keep the warning colour even at rest; hovering or hearing the
    // delivery only makes it stronger.
    if (c.unplaced > 0) color = themePalette.WithAlpha(Theme::warningText, hovered || heard ? 255 : 190);
    else color = themePalette[hovered || heard ? Theme::text : Theme::textDisabled];
    dl->AddText(min, color, summary.c_str());
    if (!hovered) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        // The click works as a toggle on the state read at the start of this frame.
        if (heard) ClearHeardDeliveryFit();
        else SetMonitorDelivery(true, ImGui::GetTime());
    }
}

}  // namespace

// The groups are tested in order and the first match wins, so a text with both "failed" and
// "missing" is red.
ImU32 StatusMessageColor(const char* text, int alpha)
{
    if (std::strstr(text, "Error") || std::strstr(text, "failed") || std::strstr(text, "FAILED"))
        return IM_COL32(255, 120, 100, alpha);
    if (std::strstr(text, "missing") || std::strstr(text, "unreadable") || std::strstr(text, "sketch"))
        return IM_COL32(255, 200, 100, alpha);
    return IM_COL32(180, 220, 180, alpha);
}

// At 0.5 s or more the result is 200, at 0.25 s it is 100. The footer calls this only with time
// left, so the alpha does not go negative there.
int StatusMessageAlpha(float secondsLeft) { return int(std::min(secondsLeft * 2.0f, 1.0f) * 200.0f); }

std::string FooterCountsText(int events, int sampleRate, float fps)
{
    char text[96];
    // The rate is cut to whole kHz and the frame rate is rounded: 44100 reads as 44 kHz, 23.976 as
    // 24 fps.
    std::snprintf(text, sizeof text, "%d events   %d kHz   %.0f fps", events, sampleRate / 1000, fps);
    return text;
}

std::string FitSummaryText(int sessionTracks, int deliveryTracks, int folds, int unplaced, bool heard)
{
    const char* suffix = heard ? ",  Esc" : "";
    char text[128];
    // Tracks that do not fit outrank folds: 12, 10, 2 folds and 3 unplaced gives "12 → 10, 3 won't
    // fit", with no word of the folds.
    if (unplaced > 0)
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d, %d won't fit%s", sessionTracks, deliveryTracks, unplaced, suffix);
    else if (folds > 0)
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d, %d fold%s%s", sessionTracks, deliveryTracks, folds,
                      folds == 1 ? "" : "s", suffix);
    else
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d%s", sessionTracks, deliveryTracks, suffix);
    return text;
}

void DrawFooter(float W, float y, float h)
{
    const AppState& s = appState;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 wp = ImGui::GetWindowPos();
    // y is relative to the window, but draw lists take screen coordinates, so the window position
    // is added.
    const ImVec2 o(wp.x, wp.y + y);
    dl->AddRectFilled(o, ImVec2(o.x + W, o.y + h), themePalette[Theme::panelBg]);
    dl->AddLine(o, ImVec2(o.x + W, o.y), themePalette[Theme::border]);
    // Pushed before both sides are drawn, because they measure and place their text by the current
    // font.
    PushUiFont(s.fonts.fontSmall);
    DrawLeftSide(dl, o, W, h);
    DrawRightSide(dl, o, W, h);
    ImGui::SetCursorPos(ImVec2(0, y));
    ImGui::BeginChild("##footer", ImVec2(W, h), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // ImGui requires EndChild whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::PopFont();
}
