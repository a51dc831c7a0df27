/*
 * Drives the timeline through simulated frames and mouse input, with no real window. Each test
 * starts from the same global project and application state, then draws frames, looks up the drawn
 * items by label and turns times into mouse positions from their rectangles. Because those
 * rectangles come from drawn items, a frame has to run before a position is asked for.
 */
#pragma once

// A headless timeline: a fresh project and application state, a host window and the helpers
// that turn times into screen positions of the drawn track.
#include <gtest/gtest.h>

#include <cstring>

#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "timeline_project_fixture.h"
#include "ui/panels/ui_layout.h"
#include "ui/timeline/timeline.h"

class TimelineTest : public ::testing::Test {
protected:
    zktest::ImGuiHarness gui{ImVec2(1100, 600)};
    UILayout layout;

    void SetUp() override
    {
        // GetIO works on the current context, so this harness's context must be selected first.
        ImGui::SetCurrentContext(gui.Context());
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        Project& p = activeProject;
        {
            // The lock covers just the clearing of the layers and is released at the end of this
            // block.
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.clear();
        }
        p.events.clear();
        p.scenes.clear();
        p.totalDuration = 60.0f;
        // One frame lasts 0.04 s at this rate, which is the grid that scrubbing tests snap to.
        p.fps = 25.0f;
        p.startTC = 0.0f;
        p.dropFrame = 0;
        ClearUndoHistory();
        AppState& s = appState;
        s.playhead = 0;
        s.playing = false;
        s.viewStart = 0;
        s.viewLength = 30;
        // -1 marks an In or Out point as not set.
        s.workAreaIn = s.workAreaOut = -1;
        s.workAreaDrag = 0;
        s.selection.clear();
        s.selectedEvent = -1;
        s.laneMode = 0;
        s.drawMode = false;
        s.drawViewSaved = false;
        s.eventLaneExpanded = false;
        s.activeTab = SideTab_Events;
        s.trace = TraceAnalysis{};
        s.importedMarkers = ImportedMarkers{};
        s.traceImportRequested = false;
        s.traceContextEvents.clear();
        s.selectedTraceEvents.clear();
        s.selectedImportedMarkers.clear();
        s.traceClickKind = s.traceClickIndex = -1;
        s.traceContextMarkers.clear();
        s.opticalDetail = 0.0f;  // every trace event passes the line
        s.traceKeepAbove = true;
        s.busyWork.busy.store(false);
        layout.windowWidth = 1000;
        layout.titleBarHeight = 20;
        layout.timelineHeight = 420;
    }

    void Body() { zktest::DrawTimelineInMainWindow(layout); }
    // Kept as a function object so that tests can also hand it to harness calls such as ClickItem,
    // which take the drawing code as an argument.
    std::function<void()> body = [this] { Body(); };

    void Frames(int n = 1)
    {
        for (int i = 0; i < n; ++i) gui.Frame(body);
    }

    const zktest::DrawnItem& Item(const char* label)
    {
        const zktest::DrawnItem* item = gui.FindItem(label);
        EXPECT_NE(item, nullptr) << label;
        // A missing label fails the test but does not stop it, so callers still get a valid
        // reference to this empty item.
        static zktest::DrawnItem none;
        return item ? *item : none;
    }

    // Screen x of a time on the track (the ruler spans the track).
    float X(float t)
    {
        const ImRect r = Item("##ruler").rect;
        // Uses the view as it is now: with start 0 and length 30, time 15 falls in the middle of
        // the ruler.
        return (t - appState.viewStart) / appState.viewLength * r.GetWidth() + r.Min.x;
    }
    float RulerY() { return Item("##ruler").rect.GetCenter().y; }
    float EventLaneY() { return Item("##markerlane").rect.GetCenter().y; }

    // Press at a, move to b in steps, release.
    void Drag(ImVec2 a, ImVec2 b, int steps = 6, int button = 0)
    {
        gui.MoveMouse(a);
        Frames();
        gui.MouseButton(button, true);
        Frames();
        for (int i = 1; i <= steps; ++i) {
            // One frame per step lets the timeline see the pointer travel. The last step has a
            // ratio of 1 and lands on b.
            gui.MoveMouse(ImVec2(a.x + (b.x - a.x) * float(i) / float(steps), a.y + (b.y - a.y) * float(i) / float(steps)));
            Frames();
        }
        gui.MouseButton(button, false);
        Frames(2);
    }

    int AddTestEvent(float time, int shape, float duration, float syncOffset = 0.0f)
    {
        const int i = AddEvent(activeProject, time, shape, 0.5f);
        Event& e = activeProject.events[i];
        // Set after AddEvent, so the event has exactly the requested values whatever AddEvent
        // filled in. The returned index is what selection calls expect.
        e.time = time;
        e.duration = duration;
        e.syncOffset = syncOffset;
        return i;
    }
};
