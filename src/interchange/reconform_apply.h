#pragma once
// Turning a reconform plan into events: returned clips without a print become locked Clip
// events on their track's bus; the events of a delivered print come back where the returned
// clips now lie, with their layer files pinned. One undo step.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interchange/reconform_plan.h"

struct Project;
struct TrackLayout;

struct BusReport {
    int32_t onMadeBus = 0;
    int32_t onHomeBus = 0;
    int32_t onTrackBus = 0;
    std::vector<std::string> madeBusNames;
};

struct AafBusContext {
    const ReconformPlan* plan = nullptr;
    TrackLayout* layout = nullptr;
    BusReport* report = nullptr;
};

using AddEventFunction = std::function<int32_t(float time, int32_t shape)>;

// Main thread, when reconformReady is set and nothing is busy.
void ApplyReconformPlan();
void RestoreEventsFromPlan(Project& project, const ReconformPlan& plan, const AddEventFunction& addEvent,
                           std::vector<int32_t>& restored, std::vector<int32_t>& clipImports, BusReport& report);
// Adds an event under the mix-engine lock; its index.
int32_t AddRestoredEvent(float time, int32_t shape);
// The bus id named after a returned track's group (made when missing); -1 for none.
int32_t BusForAafTrack(AafBusContext& context, const std::string& trackName);
// The distinct source files of the layers of event i, in layer order.
std::vector<std::string> DistinctLayerPaths(const std::vector<Layer>& layers, int32_t eventIndex);
// An entry that can become events: a returned clip with media, or a print with events.
bool ReconformEntryImportable(const ReconformPlanEntry& entry);
