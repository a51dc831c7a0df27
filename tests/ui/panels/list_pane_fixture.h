#pragma once

// A small project for the list pane tests: events out of time order in the event vector, the
// pane drawn alone in a window of the harness.
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/document_fixture.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/list_pane.h"

namespace zktest {

struct EventSpec {
    float time;
    const char* folder;
    int32_t shape = ShapeType_Fill;
};

inline void ResetListPane()
{
    ResetDocument();
    activeProject.muteGeneration = 0;
    liveMixEngine.soloVoice.store(-1);
    AppState& s = appState;
    s.collapsedFolders.clear();
    s.folderInEdit.clear();
    s.selectedScene = -1;
    s.renamingScene = false;
    s.workAreaIn = s.workAreaOut = -1.0f;
    s.auditionLayer = s.lastAuditionedLayer = s.scrollToLayer = -1;
    s.materialFace = false;
    s.materialPanelFocused = false;
    s.drawMode = false;
    s.drawViewSaved = false;
    s.playing = false;
    s.busyWork.busy.store(false);
    s.fonts = UiFonts{};
    s.eventListOrder.clear();
    s.eventLayerCounts.clear();
    std::fill(std::begin(s.summaryKey), std::end(s.summaryKey), -1);  // the next summary refresh recounts
}

inline void MakeEvents(std::initializer_list<EventSpec> specs)
{
    for (const EventSpec& spec : specs) {
        Event e;
        e.time = spec.time;
        e.shape = spec.shape;
        std::strncpy(e.folder, spec.folder, sizeof e.folder - 1);
        activeProject.events.push_back(e);
    }
}

inline UILayout PaneLayout(float inspectorWidth = 0, float height = 600)
{
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = height;
    layout.inspectorWidth = inspectorWidth;
    layout.eventListWidth = 420;
    return layout;
}

// The pane alone in a window at the origin.
inline std::function<void()> PaneBody(const UILayout& layout)
{
    return [layout] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(460, 640));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawListPane(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
}

// The rectangles of the laid-out items with this label, in layout order.
inline std::vector<ImRect> ItemRects(const ImGuiHarness& h, const std::string& label)
{
    std::vector<ImRect> out;
    for (const DrawnItem& item : h.Items())
        if (item.label == label) out.push_back(item.rect);
    return out;
}

// Lets the double-click window pass so that the next click is a single one.
inline void Idle(ImGuiHarness& h, const std::function<void()>& body, int frames = 30)
{
    for (int i = 0; i < frames; ++i) h.Frame(body);
}

}  // namespace zktest
