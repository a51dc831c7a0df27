#include "ui/panels/project_tab.h"

#include <algorithm>
#include <cstdio>

#include "app/busy_work.h"
#include "app/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "ui/panels/bus_list_ops.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// What the rows of one frame record for the list operations after them.
struct BusRowFrame {
    float rowTop[kMaxBusses] = {};
    float rowBottom[kMaxBusses] = {};
    int heldGrip = -1;
    int duplicateIndex = -1;
    int removeIndex = -1;
    bool dragAtStart = false;
};

int dragSourcePosition = -1;

void SectionHeading(const char* text)
{
    ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", text);
    ImGui::Dummy(ImVec2(0, 4));
}

void DrawNormalizeSwitch(float frameHeight)
{
    Project& project = activeProject;
    const float width = frameHeight + (float)(int)(ImGui::CalcTextSize("Normalize").x + 0.99999f) + 6;
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 4 - width));
    bool on = project.normalizeLUFS != 0;
    if (ImGui::Checkbox("Normalize##s", &on)) {
        project.normalizeLUFS = on ? 1 : 0;
        liveMixEngine.normaliseToTargets = project.normalizeLUFS;
        appState.dirty = true;  // the switch is saved with the project
        if (!project.layers.empty()) RelayoutAfterEdit();
    }
}

// One bus row's first line: grip, name and the row menu, in an outline of the bus's colour.
void DrawBusRow(int position, int busIndex, BusRowFrame& frame, float contentWidth, float frameHeight)
{
    TrackLayout& layout = activeProject.trackLayout;
    Bus& bus = layout.busses[busIndex];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushID(busIndex);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    frame.rowTop[position] = top.y;

    ImGui::SetCursorScreenPos(ImVec2(top.x + 4, top.y + 3));
    ImGui::InvisibleButton("##grip", ImVec2(12, frameHeight));
    if (ImGui::IsItemActive()) frame.heldGrip = position;
    const ImVec2 g = ImGui::GetItemRectMin();
    for (int i = 0; i < 3; ++i)
        draw->AddLine(ImVec2(g.x + 2, g.y + frameHeight * 0.3f + i * 4), ImVec2(g.x + 10, g.y + frameHeight * 0.3f + i * 4),
                      themePalette[Theme::textDisabled]);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(bus.name);

    const char* menuGlyph = "\xEF\x85\x81";  // U+F141
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), contentWidth - frameHeight - 4));
    if (ImGui::Button(menuGlyph, ImVec2(frameHeight, frameHeight))) ImGui::OpenPopup("##busmenu");
    if (ImGui::BeginPopup("##busmenu")) {
        if (ImGui::MenuItem("Duplicate", nullptr, false, layout.busCount < kMaxBusses)) frame.duplicateIndex = busIndex;
        if (ImGui::MenuItem("Remove", nullptr, false, layout.busCount > 1)) frame.removeIndex = busIndex;
        ImGui::EndPopup();
    }
    const float bottom = ImGui::GetCursorScreenPos().y + 3;
    frame.rowBottom[position] = bottom;
    ImU32 colour = (LaneColor(bus.colorIdx) & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 0x8C);
    draw->AddRect(top, ImVec2(top.x + contentWidth, bottom), colour, 4.0f);
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 3));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
}

void DrawTrackLayoutSection(float contentWidth, float frameHeight)
{
    TrackLayout& layout = activeProject.trackLayout;
    BusRowFrame frame;
    frame.dragAtStart = dragSourcePosition >= 0;
    const int busCount = std::clamp(layout.busCount, 0, kMaxBusses);
    const float left = ImGui::GetCursorScreenPos().x, right = left + contentWidth;
    for (int p = 0; p < busCount; ++p) DrawBusRow(p, BusAtOrderPosition(layout, p), frame, contentWidth, frameHeight);

    int target = -1;
    if (frame.dragAtStart && busCount > 0) {
        const float mouseY = ImGui::GetIO().MousePos.y;
        target = 0;
        for (int p = 0; p < busCount; ++p)
            if ((frame.rowTop[p] + frame.rowBottom[p]) * 0.5f < mouseY) target = p + 1;
        float y;
        if (target == 0)
            y = frame.rowTop[0] - 3;
        else if (target < busCount)
            y = (frame.rowBottom[target - 1] + frame.rowTop[target]) * 0.5f;
        else
            y = frame.rowBottom[busCount - 1] + 3;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(left + 3, y), ImVec2(right - 3, y), themePalette[Theme::accent], 2.5f);
    }
    if (layout.busCount < kMaxBusses && ImGui::Button("+ Add bus")) AddBus();

    if (frame.heldGrip >= 0) {
        dragSourcePosition = frame.heldGrip;
    } else {
        if (frame.dragAtStart && target >= 0) MoveBusInDisplayOrder(dragSourcePosition, target);
        dragSourcePosition = -1;
    }
    if (frame.duplicateIndex >= 0) DuplicateBus(frame.duplicateIndex);
    if (frame.removeIndex >= 0) RemoveBus(frame.removeIndex);
}

}  // namespace

float ProjectLabelWidth(float contentWidth, float fontSize)
{
    return std::min(contentWidth - 140.0f, std::max(8.0f * fontSize, 120.0f));
}

void DrawSectionDivider(float contentWidth)
{
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + contentWidth, p.y), themePalette.WithAlpha(Theme::border, 0x50));
    ImGui::Dummy(ImVec2(0, 6));
}

void DrawProjectSettings(float contentWidth, float fontSize)
{
    (void)ProjectLabelWidth(contentWidth, fontSize);
    const float frameHeight = ImGui::GetFrameHeight();
    const bool locked = IsBusy();
    ImGui::BeginDisabled(locked);
    SectionHeading("Track Layout");
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Button("Layouts \xEF\x83\x97");  // U+F0D7; the saved layouts popup opens from here
    DrawNormalizeSwitch(frameHeight);
    ImGui::Dummy(ImVec2(0, 6));
    DrawTrackLayoutSection(contentWidth, frameHeight);
    ImGui::EndDisabled();
}

void DrawProjectTab(ImDrawList* drawList, const UILayout& layout)
{
    ImGui::BeginChild("##project_tab", ImVec2(layout.sidePanelWidth, layout.panelHeight), 0,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    drawList->AddRectFilled(origin, ImVec2(origin.x + layout.sidePanelWidth, origin.y + layout.panelHeight),
                            themePalette[Theme::panelBg]);
    const bool fontPushed = PushFontIfLoaded(appState.fonts.fontDefault);
    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::TextColored(PaletteColor(Theme::textMuted), "PROJECT");
    ImGui::SetCursorPos(ImVec2(16, 30));
    ImGui::BeginChild("##projectscroll", ImVec2(layout.sidePanelWidth - 32, layout.panelHeight - 38));
    DrawProjectSettings(layout.sidePanelWidth - 32, layout.fontSize);
    ImGui::EndChild();
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
