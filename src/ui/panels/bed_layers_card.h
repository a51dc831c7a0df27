#pragma once

// The Bed event's file list in the inspector: one card per bed layer with its weight strip,
// loop and missing marks, a row menu (loop, replace, remove, show in file manager), a tooltip
// and reordering by dragging.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"

struct Event;

// "mono", "stereo", "quad", "5.1", "7.1"; "?" below 1; "multi" for other counts.
const char* ChannelCountLabel(int channels);

// Takes element `from` out and inserts it again at min(to, new length); nothing for an invalid
// from.
template <typename T>
void MoveListItem(std::vector<T>& list, int from, int to)
{
    if (from < 0 || from >= int(list.size())) return;
    T item = std::move(list[size_t(from)]);
    list.erase(list.begin() + from);
    const int at = std::clamp(to, 0, int(list.size()));
    list.insert(list.begin() + at, std::move(item));
}

// The shown name: while wider than limit - 8 and longer than 7 bytes, its last 4 bytes (kept to
// whole characters) give way to "…".
std::string ShortenBedLayerName(std::string name, float limit, const std::function<float(const std::string&)>& measure);

// The insertion index under a mouse y: clamp(floor((y - top + scroll + pitch/2) / pitch), 0, n).
int BedInsertionIndex(float mouseY, float listTop, float scrollY, float pitch, int count);

// Moves layer `from` to the drop position of insertion index `insertion` (one less when it lies
// below from) in all four parallel lists; shorter lists are first filled up to the layer count
// (no loop, unknown weight, no id) so every flag stays with its file. False, changing nothing,
// when the layer lands on its own slot or from is not a layer.
bool MoveBedLayer(Event& event, int from, int insertion);

// Removes layer k from the file list and from each parallel list long enough to hold it.
void RemoveBedLayer(Event& event, int k);

// Draws the list as a scrolling child at (x, y) inspector coordinates of the given size; b is
// the button side. Edits go through undo, refuse while busy work or an export runs, and rebuild
// the event's layers.
void DrawBedLayersCard(Event& event, int32_t eventIndex, ImVec2 pos, ImVec2 size, float b);
