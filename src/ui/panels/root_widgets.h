#pragma once

// Small pieces of the UI root and the settings tab: the side tab buttons, the recent-project
// date, centred text and link of the about overlay, and the audio driver choices. The start-up
// step runner is RunInitStep (app/program_entry.h).
#include <string>
#include <vector>

#include "audio/audio_device_manager.h"
#include "imgui.h"

// The tab strip's values, owned by the UI root and shared by its tab buttons.
struct SideTabStrip {
    bool fullLabels = true;
    float padding = 0;           // horizontal padding of a button
    float collapsedWidth = 0;    // width of a button without label
    float x = 0;                 // right edge of the free space; each button takes its width from it
    float y = 0;
    float height = 0;
    ImDrawList* drawList = nullptr;
    float expansion = 1.0f;      // 0..1, animated by the UI root
};

// One tab button of the strip ("icon  name" labels). A click selects the tab, or Events when
// it is already active; switching to Trace empties the selection first.
void DrawSideTabButton(SideTabStrip& strip, const char* label, int tab, bool enabled);

// "%b %d, %Y  %H:%M" of the file's last change in local time, with English month names under
// any locale; empty when the file cannot be read. Cached for the whole run, empty ones too.
const std::string& RecentProjectDate(const std::string& path);
// Tests: forget the cache.
void ClearRecentProjectDates();

void DrawCenteredText(float availableWidth, const char* text, ImU32 color);
// An underlined link centred in the width; true in the frame it was pressed.
bool DrawCenteredLink(float availableWidth, ImDrawList* drawList, const char* text, ImU32 color, ImU32 hoverColor);

// The audio driver choices of the settings tab, in the order listed: PulseAudio, ALSA, JACK.
std::vector<AudioApiId> SupportedAudioApis();

// The colour with its alpha replaced (0..255): the low 24 bits kept, the alpha in the high byte.
inline ImU32 WithAlpha(ImU32 color, int alpha)
{
    return (color & ~IM_COL32_A_MASK) | (ImU32(alpha & 0xFF) << IM_COL32_A_SHIFT);
}

// A rectangle outline with corner rounding 5 and thickness 1.4 in the colour with its alpha
// replaced (0..255).
void DrawRoundedOutline(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImU32 color, int alpha);
// A full-width selectable row labelled "icon  label##r<rowId>"; true when clicked.
bool IconRowSelectable(const char* icon, const char* label, bool selected, int rowId);
