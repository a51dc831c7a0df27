/*
 * Draws the rows for an event's keywords, library filter and pinned files, and changes the event
 * directly when one is edited or clicked. Each change sets the dirty flag. The keyword and filter
 * rows give way while the panner is open; the pinned row does not depend on it.
 */
#include "ui/panels/keyword_rows.h"

#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/keyword_field.h"
#include "ui/panels/style_scopes.h"

namespace {

// A one-line text that answers a left press while hovered.
bool ClickableLine(const ImVec4& color, const char* text, const char* tooltip)
{
    ImGui::TextColored(color, "%s", text);
    if (!ImGui::IsItemHovered()) return false;
    ShowStyledTooltip("%s", tooltip);
    return ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
}

}  // namespace

std::string PinnedFilesTooltip(const Event& event)
{
    std::string text = "Unpin all\n";
    for (const std::string& path : event.pinnedFiles) text += "  " + FileNameAfterSlash(path) + "\n";
    return text;
}

void DrawKeywordRows(Event& e, const InspectorMetrics& m)
{
    if (e.shape == ShapeType_Clip || e.shape == ShapeType_Bed) return;
    auto& events = activeProject.events;

    if (!appState.pannerOpen) {
        NextInspectorRow(m);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::windowBg));
        // The text is compared with a copy rather than trusting the field's result, so a change of
        // any origin, typed or completed, marks the project dirty.
        const std::string before = e.keywords;
        KeywordCompletionField("##evkeywords", "keywords\xE2\x80\xA6", e.keywords, sizeof e.keywords,
                               libraryManager.keywordIndex, m.w - m.b - m.s);
        if (before != e.keywords) appState.dirty = true;
        ImGui::PopStyleColor();

        if (e.libFilter[0]) {
            NextInspectorRow(m);
            // "~none~" is a reserved filter value and is shown as a message instead of as a
            // library name.
            const bool none = std::string_view(e.libFilter) == "~none~";
            const std::string text = none ? std::string(ICON_PALETTE "  No libraries assigned")
                                          : std::string(ICON_PALETTE "  ") + e.libFilter;
            const ImVec4 color = none ? ImVec4(0.8f, 0.5f, 0.5f, 0.6f) : PaletteColor(Theme::paletteBadge, 153);
            if (ClickableLine(color, text.c_str(), "Clear palette filter")) {
                // The clear applies to the whole selection, not just to the event shown; indices
                // outside the event list are skipped.
                for (int32_t i : appState.selection)
                    if (i >= 0 && i < int32_t(events.size())) events[size_t(i)].libFilter[0] = '\0';
                appState.dirty = true;
            }
        }
    }

    if (!e.pinnedFiles.empty()) {
        NextInspectorRow(m);
        char text[64];
        std::snprintf(text, sizeof text, ICON_PIN " %d pinned", int(e.pinnedFiles.size()));
        if (ClickableLine(ImVec4(0.4f, 0.7f, 1.0f, 0.7f), text, PinnedFilesTooltip(e).c_str())) {
            // The paths, their ids and the flag are cleared together so that they keep agreeing.
            e.pinnedFiles.clear();
            e.pinnedFileIds.clear();
            e.hasPinnedFile = 0;
            appState.dirty = true;
        }
    }
}
