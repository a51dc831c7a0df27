/*
 * Rebuilds the global project, app state and mix engine as one repeatable scene, and draws the
 * timeline over the whole ImGui display. A test calls the builder first, overrides what it needs
 * in the same globals, then uses the draw function as the body of its frames. The built values
 * come from the arguments and loop indices, so equal arguments give equal contents.
 */
#pragma once

// A project that shows everything the timeline draws: every shape, scenes, a work area, drawn
// curves, and layers with voices. Shared by the window test and the benchmark.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "imgui.h"

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "ui/panels/ui_layout.h"
#include "ui/timeline/timeline.h"

namespace zktest {

// One frame's body: the main window without padding, and the timeline in it.
inline void DrawTimelineInMainWindow(const UILayout& layout)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    // Begin has already read the padding, so popping here keeps it off any window the timeline
    // opens inside.
    ImGui::PopStyleVar();
    DrawTimeline(ImGui::GetWindowDrawList(), layout);
    ImGui::End();
}

// eventCount events spread over the project (at least the seven shapes), layerCount layers.
inline void BuildTimelineFixtureProject(int eventCount, int layerCount, float totalDuration)
{
    Project& p = activeProject;
    AppState& s = appState;
    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
    p.events.clear();
    p.layers.clear();
    p.scenes.clear();
    p.totalDuration = totalDuration;
    p.fps = 25;
    eventCount = std::max(eventCount, 7);
    // One step stays free at both ends: 7 events in 30 s are 3.75 s apart, from 3.75 to 26.25.
    const float step = totalDuration / float(eventCount + 1);
    for (int i = 0; i < eventCount; ++i) {
        const int shape = i % 7;
        const int idx = AddEvent(p, step * float(i + 1), shape, 0.5f);
        Event& e = p.events[idx];
        e.duration = std::max(step * 0.8f, 0.5f);
        // A block starts at time minus syncOffset, so a Bloom's time falls in its middle.
        e.syncOffset = shape == ShapeType_Bloom ? e.duration * 0.5f : 0.0f;
        std::snprintf(e.keywords, sizeof e.keywords, "%s", i % 3 == 0 ? "door slam" : "whoosh");
        e.intensityMode = 2;
        for (int k = 0; k < 256; ++k) {
            // The phase i makes neighbouring events differ; weight stays within 0.1 to 0.9 and
            // intensity within 0.05 to 0.95.
            e.weight[k] = 0.5f + 0.4f * std::sin(float(k) * 0.05f + float(i));
            e.intensity[k] = 0.5f + 0.45f * std::cos(float(k) * 0.03f + float(i));
        }
    }
    for (int i = 0; i < 3; ++i) {
        Scene sc;
        std::snprintf(sc.name, sizeof sc.name, "Scene %d", i + 1);
        sc.inTime = totalDuration * float(i) / 3.0f;
        sc.outTime = totalDuration * float(i + 1) / 3.0f;
        p.scenes.push_back(sc);
    }
    liveMixEngine.voices.clear();
    for (int i = 0; i < layerCount; ++i) {
        Layer l;
        // Layers wrap round the events: 28 layers over 7 events give four each.
        l.eventIdx = i % eventCount;
        const Event& e = p.events[l.eventIdx];
        l.startTime = e.time - e.syncOffset + 0.05f * float(i % 5);
        l.duration = e.duration;
        l.weight = float(i % 10) / 10.0f;
        l.group = i % 4;
        l.groupTrack = i % 3;
        p.layers.push_back(l);
    }
    // Voice i belongs to layer i, so the count must not pass the number of layers; 64 caps it for
    // large projects.
    liveMixEngine.voices.resize(std::min(layerCount, 64));
    for (size_t i = 0; i < liveMixEngine.voices.size(); ++i) {
        liveMixEngine.voices[i].eventIndex = p.layers[i].eventIdx;
        liveMixEngine.voices[i].startTime = p.layers[i].startTime;
        liveMixEngine.voices[i].layerIndex = int32_t(i);
    }
    s.workAreaIn = totalDuration * 0.2f;
    s.workAreaOut = totalDuration * 0.7f;
    s.viewStart = 0;
    s.viewLength = totalDuration;
    s.playhead = totalDuration * 0.4f;
    s.selection.clear();
    s.selectedEvent = -1;
    s.playing = false;
    s.drawMode = false;
    s.activeTab = SideTab_Events;
}

}  // namespace zktest
