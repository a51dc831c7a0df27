/*
 * Takes a snapshot of the active project's bus layout, stores it under a name and has the whole
 * store written out. The project refers to a shape's home bus by id, while a template refers to it
 * by position, so the homes are translated on the way.
 */
#include "presets/bus_template_writes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/project.h"
#include "presets/bus_template_store.h"

void SaveLayoutAsTemplate(const char* name)
{
    if (!name || !name[0]) return;
    const TrackLayout& layout = activeProject.trackLayout;
    BusTemplate tmpl;
    tmpl.name = name;
    tmpl.busCount = layout.busCount;
    for (int i = 0; i < kMaxBusses; ++i) tmpl.busOrder[i] = layout.busOrder[i];
    for (int s = 0; s < 7; ++s) {
        // With bus ids 4, 7 and 9 in storage order, a home of 7 becomes index 1. A negative home,
        // or an id that is not found, becomes 0.
        const int index = layout.shapeHome[s] >= 0 ? FindBusById(layout, layout.shapeHome[s]) : -1;
        tmpl.shapeHome[s] = index >= 0 ? std::clamp(index, 0, std::max(tmpl.busCount - 1, 0)) : 0;
    }
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const Bus& bus = layout.busses[i];
        BusTemplateBus& out = tmpl.busses[i];
        std::memcpy(out.name, bus.name, sizeof out.name);
        out.targetLUFS = bus.targetLUFS;
        out.colorIdx = bus.colorIdx;
        out.trackGroupCount = bus.trackGroupCount;
        for (int g = 0; g < kMaxBusTrackGroups; ++g) out.trackGroups[g] = bus.trackGroups[g];
    }
    currentLayoutName = name;
    bool replaced = false;
    for (BusTemplate& existing : busTemplates)
        if (existing.name == tmpl.name) {
            // Assigning in place keeps the layout's position in the list and leaves one entry for
            // the name.
            existing = tmpl;
            replaced = true;
            break;
        }
    if (!replaced) busTemplates.push_back(tmpl);
    WriteBusTemplates();
}
