#pragma once

// The trace tab's card for one source of events (the picture read or imported markers): badge
// and title, status lines or a progress row, and the card's action button.
#include <functional>
#include <optional>
#include <string>

#include "imgui.h"

struct SourceCard {
    std::string title;
    std::string badge;
    ImU32 badgeColor = 0;
    std::string id;  // makes the card's widget ids unique
    bool clearable = false, clearable2 = false;
    bool active = true;
    bool toggleable = false;
    std::string line1, line2, line3;
    std::optional<std::string> actionLabel;
    bool actionEnabled = true;
    float progress = -1.0f;  // 0..1 while work runs; negative hides the progress row
    std::optional<std::string> clearTooltip;
    std::function<void()> onToggle, onClear, onAction;
};

// Where the tab puts the card: the tab window's screen origin, the card's top (window
// coordinates), its size and the tab's metrics.
struct SourceCardGeometry {
    ImVec2 origin;
    float top = 0, width = 0, height = 0;
    float padding = 0, lineHeight = 0, progressHeight = 0, buttonHeight = 0;
    ImDrawList* drawList = nullptr;
};

// The progress row's parts: the percent text, the bar's width and its filled width (0 when the
// fill would be half a pixel or less).
struct ProgressRow {
    std::string percent;
    float barWidth = 0;
    float fillWidth = 0;
};
ProgressRow LayoutProgressRow(float cardWidth, float padding, float progress,
                              const std::function<float(const std::string&)>& measure);

void DrawSourceCard(const SourceCardGeometry& geometry, float cardX, const SourceCard& card);
