#pragma once

// Finding and clicking the panels' items in the headless harness.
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

}  // namespace zktest
