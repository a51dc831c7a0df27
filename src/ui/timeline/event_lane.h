#pragma once

// Pure parts of the event lane: the packing of events into rows and the hit test of a press.
#include <cstdint>
#include <functional>
#include <vector>

struct Event;

// The status line of a drag refused because the selection holds an event linked to a scene.
inline constexpr const char* kSceneLinkedMoveText = "Events linked to a scene stay with their scene";

// Row of every event when the lane is expanded: first fit by time; returns the row count.
int32_t PackEventRows(const std::vector<Event>& events, std::vector<int32_t>& rowOfEvent);

// The event a press at pointer x hits: the sync marker nearest within 10 px (ties keep the lower
// index), else the primary selected event when its span contains the time, else the
// highest-index event whose span contains it; -1 none. inRow filters by row (expanded lane).
int32_t EventLaneHit(const std::vector<Event>& events, float pointerX, float pointerTime, int32_t primary,
                     const std::function<float(float)>& timeToX, const std::function<bool(int32_t)>& inRow);
