#pragma once

#include <cstdint>
#include <vector>

#include "model/event.h"
#include "model/layer.h"
#include "model/track_layout.h"

struct Project;

// Assigning the layers of each bus to lanes so that no two layers on one lane overlap by more
// than 1 ms, keeping an event's layers together and hero events on the first lanes.

// Packs the layers whose group is busIndex; sets their groupTrack and track -1. Returns the
// number of lanes used (0 for a bus without layers).
int32_t PackBusLanes(const std::vector<Event>& events, std::vector<Layer>& layers, int32_t busIndex);
// Re-routes layers to their event's bus, packs every bus, numbers the output tracks, logs
// overlaps and bumps layoutGeneration when the packed layout changed. Holds the layers lock.
void RepackAllTracks(Project& project);
// Recounts every bus's laneCount from the lanes the layers already have.
void CountBusLanes(TrackLayout& layout, const std::vector<Layer>& layers);
// Logs layers that overlap their neighbour on an output track by more than 30 ms.
void ReportLaneOverlaps(const Project& project, const char* label);
