/*
 * Draws the lower part of the single-event inspector: while the panner is open it replaces the
 * curve boxes and tools, and the mix row ends either view.
 */
#include "ui/panels/event_shaping_rows.h"

#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/curve_boxes.h"
#include "ui/panels/draw_mode_tools.h"
#include "ui/panels/event_mix_row.h"
#include "ui/panels/pan_pad.h"
#include "ui/panels/tool_column.h"

void DrawEventShapingRows(Event& e, int32_t index, const InspectorMetrics& m)
{
    // Taken before anything here moves the cursor.
    const float yNow = ImGui::GetCursorPosY();
    if (appState.pannerOpen) {
        DrawPannerArea(e, m);
        ImGui::SetCursorPos(ImVec2(m.p + m.w - m.b, m.p + m.b + m.s));
        DrawPlacementButton(e, index, m.b);
    } else {
        DrawCurveBoxes(e, index, m, yNow);
        DrawToolColumn(e, index, m);
        DrawDrawModeTools(e, index, m);
    }
    DrawEventMixRow(e, index, m);
}
