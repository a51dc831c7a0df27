#pragma once

// The events tab drawn in the headless harness for the inspector's tests: a 700 x 420 side
// window, the project and the state reset to three default busses and no selection, and helpers
// that find, click and drag the inspector's items.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file_dialog_hooks.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/events_tab.h"

namespace zktest {

inline Event InspectorEvent(int32_t shape, float time = 0.0f, float duration = 2.0f)
{
    Event e;
    e.shape = shape;
    e.time = time;
    e.duration = duration;
    return e;
}

// A mono 440 Hz tone of the given length in a fresh scratch folder; its path.
inline std::string WriteInspectorTone(const std::string& name, double seconds)
{
    const std::string path = (MakeScratchDir("inspector") / name).string();
    SoundSpec spec;
    spec.frames = long(seconds * 48000);
    spec.sample = Sine(440, 48000);
    WriteSound(path, spec);
    return path;
}

class InspectorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.scenes.clear();
        activeProject.trackLayout = TrackLayout();
        InitDefaultBuses(activeProject.trackLayout);
        activeProject.hasBuiltSound = 1;
        activeProject.muteGeneration = 0;
        liveMixEngine.voices.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.pannerOpen = false;
        appState.drawMode = false;
        appState.drawViewSaved = false;
        appState.dirty = false;
        appState.buildRequest = BuildRequest{};
        appState.busyWork.busy.store(false);
        appState.deferredRebuild.store(0);
        appState.statusMessage.clear();
        appState.fonts = UiFonts{};
        fileDialogHooks = FileDialogHooks{};
        ClearUndoHistory();
        layout.fontSize = 15;
        layout.panelHeight = 380;
        layout.inspectorWidth = 320;
        layout.eventListWidth = 320;
    }
    void TearDown() override
    {
        liveMixEngine.voices.clear();
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.scenes.clear();
        appState.selection.clear();
        appState.selectedEvent = -1;
        appState.pannerOpen = false;
        appState.busyWork.busy.store(false);
        fileDialogHooks = FileDialogHooks{};
    }

    void Select(std::initializer_list<int32_t> indices, int32_t shown)
    {
        appState.selection = indices;
        appState.selectedEvent = shown;
    }
    void SelectAll()
    {
        appState.selection.clear();
        for (int32_t i = 0; i < int32_t(activeProject.events.size()); i++) appState.selection.insert(i);
        appState.selectedEvent = 0;
    }
    std::function<void()> Body()
    {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 420));
            ImGui::Begin("side");
            DrawEventsTab(ImGui::GetWindowDrawList(), layout);
            ImGui::End();
        };
    }
    // Two frames, so new child windows lay out their items.
    void Show()
    {
        h.Frame(Body());
        h.Frame(Body());
    }
    const DrawnItem* Item(const std::string& label) const { return h.FindItem(label); }
    // Icon labels lead with a glyph: found by the identifier they end with.
    const DrawnItem* ItemEndingWith(const std::string& tail) const
    {
        for (const DrawnItem& item : h.Items())
            if (item.label.size() >= tail.size() && item.label.compare(item.label.size() - tail.size(), tail.size(), tail) == 0)
                return &item;
        return nullptr;
    }
    // Presses at from, moves to to over four frames and releases there.
    void Drag(ImVec2 from, ImVec2 to, int button = 0)
    {
        h.MoveMouse(from);
        h.Frame(Body());
        h.MouseButton(button, true);
        h.Frame(Body());
        for (int i = 1; i <= 4; i++) {
            h.MoveMouse(ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4));
            h.Frame(Body());
        }
        h.MouseButton(button, false);
        h.Frame(Body());
        h.Frame(Body());
    }
    void RightClick(ImVec2 at)
    {
        h.MoveMouse(at);
        h.Frame(Body());
        h.MouseButton(1, true);
        h.Frame(Body());
        h.MouseButton(1, false);
        h.Frame(Body());
    }

    ImGuiHarness h;
    UILayout layout;
};

}  // namespace zktest
