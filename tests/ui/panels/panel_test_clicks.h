#pragma once

// Finding and clicking the panels' items in the headless harness, and reading what was drawn
// under them.
#include <functional>
#include <string>

#include "support/imgui_harness.h"

namespace zktest {

// Clicks the first item of the last frame whose label ends with tail (icon labels lead with a
// glyph the label does not keep); false when there is none.
inline bool ClickItemEndingWith(ImGuiHarness& h, const std::string& tail, const std::function<void()>& body)
{
    for (const DrawnItem& item : h.Items())
        if (item.label.size() >= tail.size() && item.label.compare(item.label.size() - tail.size(), tail.size(), tail) == 0) {
            h.Click(item.rect.GetCenter(), body);
            return true;
        }
    return false;
}

// True when the last frame drew a vertex of the colour inside the item's rectangle (a button's
// fill, for one): which style an item was drawn in.
inline bool ItemDrawnWith(const ImGuiHarness& h, const std::string& label, ImU32 colour)
{
    const DrawnItem* item = h.FindItem(label);
    const ImDrawData* data = h.LastDrawData();
    if (!item || !data) return false;
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour && item->rect.Contains(v.pos)) return true;
    return false;
}

}  // namespace zktest
