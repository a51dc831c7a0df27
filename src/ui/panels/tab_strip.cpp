/*
 * Sizes, animates and draws the side tab buttons in the title bar, and draws the panel of the
 * active tab. PrepareTabStrip decides whether the labels fit, moves the shared tabStripExpansion
 * towards that state and returns the strip's left edge; DrawTabStrip then draws with the same
 * value, so it should run after the preparation in a frame. Both skip the mixer tab while the
 * mixer is pinned and must use the same font, padding and right edge, or the computed edge and the
 * drawn buttons drift apart.
 */
#include "ui/panels/tab_strip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "session/update_check.h"
#include "model/app_state.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/project_sounds.h"
#include "ui/panels/project_tab.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/settings_tab.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/trace_tab.h"
#include "ui/panels/ui_root.h"

// 1 means full labels, 0 compact buttons, and values between occur while the strip is moving.
float tabStripExpansion = 1.0f;

namespace {

struct TabEntry {
    const char* label;
    int tab;
};

// In drawing order: the strip grows leftwards from its right end.
constexpr TabEntry kTabs[] = {
    {ICON_TAB_SETTINGS "  Settings", SideTab_Settings}, {ICON_TAB_EXPORT "  Export", SideTab_Export},
    {ICON_TAB_LIBRARY "  Library", SideTab_Library},    {ICON_TAB_MIXER "  Mixer", SideTab_Mixer},
    {ICON_TAB_TRACE "  Trace", SideTab_Trace},          {ICON_TAB_PROJECT "  Project", SideTab_Project},
    {ICON_TAB_EVENTS "  Events", SideTab_Events},
};

// Taken off the available room while the prompt is shown, so its appearance alone can collapse the
// labels.
constexpr float kPromptReserve = 210.0f;

bool TabShown(int tab, bool mixerPinned) { return !(mixerPinned && tab == SideTab_Mixer); }

bool MixerPinned() { return appState.mixerPinned; }

}  // namespace

// Covers a share of the remaining distance per frame: at 0.02 s the share is 0.26, so 0 moves
// towards 1 as 0.26, then about 0.45. Frame time is capped at 0.025 s, which limits a jump after a
// slow frame to 0.325 of the distance.
float StepTabStripExpansion(float current, float target, float frameSeconds)
{
    const float step = std::min(13.0f * std::min(frameSeconds, 0.025f), 1.0f);
    float next = current + step * (target - current);
    // Without this snap the value would keep creeping closer, and the caller's exact comparison
    // would report an animation for much longer.
    if (std::fabs(next - target) < 0.004f) next = target;
    return next;
}

float PrepareTabStrip(float W, float F, float titleBarHeight, float rightInset, float captionLeft, bool promptShown,
                      float frameSeconds)
{
    const bool pinned = MixerPinned();
    // Labels must be measured in the font DrawTabStrip draws them with.
    PushUiFont(appState.fonts.fontSmall);
    const float pad = 0.9f * F;
    float labelled = 0;
    int count = 0;
    for (const TabEntry& e : kTabs) {
        if (!TabShown(e.tab, pinned)) continue;
        labelled += MeasureTextWidth(e.label) + 2 * pad;
        count++;
    }
    ImGui::PopFont();
    // A compact tab is as wide as the rounded title bar height: at 32 px, seven tabs take 224 px
    // and six, with the mixer pinned, 192.
    const float compact = float(count) * std::round(titleBarHeight);
    const float right = W - 12.0f - rightInset;
    // With right 1050 and captionLeft 300 the room is 734, or 524 with the prompt; labels needing
    // 600 px fit in the first case and collapse in the second.
    const float room = right - captionLeft - 16.0f - (promptShown ? kPromptReserve : 0.0f);
    const float target = labelled > room ? 0.0f : 1.0f;
    tabStripExpansion = StepTabStripExpansion(tabStripExpansion, target, frameSeconds);
    // This overwrites the flag instead of adding to it, so a value set earlier in the frame is
    // lost.
    uiAnimating = tabStripExpansion != target;
    // Blends the two widths: right 1050, compact 224, labelled 600 and expansion 0.5 give 1050 -
    // 412 = 638.
    return right - (compact + (labelled - compact) * tabStripExpansion);
}

float DrawTabStrip(float W, float F, float titleBarHeight, float rightInset, ImDrawList* drawList)
{
    const bool pinned = MixerPinned();
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::buttonHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, themePalette[Theme::button]);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    PushUiFont(appState.fonts.fontSmall);
    SideTabStrip strip;
    strip.fullLabels = TabStripLabelsShown(tabStripExpansion);
    strip.padding = 0.9f * F;
    strip.collapsedWidth = std::round(titleBarHeight);
    // Starts at the right end, the same edge PrepareTabStrip computes.
    strip.x = W - 12.0f - rightInset;
    strip.y = 0;
    strip.height = titleBarHeight;
    strip.drawList = drawList;
    strip.expansion = tabStripExpansion;
    const ImU32 badge = themePalette[63];
    for (const TabEntry& e : kTabs) {
        if (!TabShown(e.tab, pinned)) continue;
        DrawSideTabButton(strip, e.label, e.tab, true);
        // ImGui reports the rectangle of the last item, so this must directly follow the button.
        const ImVec2 max = ImGui::GetItemRectMax(), min = ImGui::GetItemRectMin();
        // The record is tested first because the version comparison dereferences it. Dismissing
        // one version does not hide the bell for a different one.
        if (e.tab == SideTab_Settings && updateAvailableRecord &&
            updateAvailableRecord->version != appState.dismissedUpdateVersion) {
            const float size = ImGui::GetFontSize() * 0.7f;
            const float glyphHeight = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, ICON_BELL).y;
            drawList->AddText(ImGui::GetFont(), size, ImVec2(max.x - 12, min.y + glyphHeight - 6), badge, ICON_BELL);
        }
        // The library tab counts the project's sounds that cannot be found.
        if (e.tab == SideTab_Library && !projectSounds.empty()) {
            char count[16];
            std::snprintf(count, sizeof count, "%d", int(projectSounds.size()));
            const float size = ImGui::GetFontSize() * 0.7f;
            const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, count);
            // Placed by its measured width, so a longer number grows to the left and still ends 6
            // px inside the button.
            drawList->AddText(ImGui::GetFont(), size, ImVec2(max.x - ts.x - 6, min.y + ts.y - 6), badge, count);
        }
    }
    ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    return strip.x;
}

// The pinned state comes in as an argument here and is not read from the application state.
void DrawActiveTab(ImDrawList* drawList, const UILayout& layout, bool mixerPinned)
{
    switch (appState.activeTab) {
    case SideTab_Trace: DrawTraceTab(drawList, layout); break;
    case SideTab_Library: DrawLibraryPanel(drawList, layout); break;
    case SideTab_Mixer:
        // A pinned mixer has no tab button, yet activeTab may still name it; the events tab is
        // drawn in its place. Unknown tab values end there too.
        if (mixerPinned) DrawEventsTab(drawList, layout);
        else DrawMixerTab(drawList, layout);
        break;
    case SideTab_Export: DrawExportTab(drawList, layout); break;
    case SideTab_Settings: DrawSettingsTab(drawList, layout); break;
    case SideTab_Project: DrawProjectTab(drawList, layout); break;
    default: DrawEventsTab(drawList, layout); break;
    }
}
