#pragma once

// Switching a built layer to another sound from its row in the event list: the rows record which
// layer asked for what, and after the last row one request becomes a job on the busy-work worker.
#include <cstdint>

struct Layer;

// Layer indices; -1 = no request. They start empty each time the layer rows are drawn.
struct LayerSwitchRequests {
    int32_t previous = -1;  // "Previous sound"
    int32_t next = -1;      // "Next sound" inside the history
    int32_t newSound = -1;  // "Next sound" at the end of the history
};

// The two buttons' clicks: "Previous sound" asks only when there is an earlier sound; "Next
// sound" steps through the history or asks for a new sound at its end.
void RequestPreviousSound(LayerSwitchRequests& requests, const Layer& layer, int32_t layerIndex);
void RequestNextSound(LayerSwitchRequests& requests, const Layer& layer, int32_t layerIndex);

enum class LayerSwitchServed { None, Previous, Next, NewSound };

// Serves at most one request (previous, then next, then a new sound) whose index is below the
// layer count: one undo step, then the job is handed to the busy-work runner ("Switching layer…"
// or "Loading next sound…"), which drops it while other work runs.
LayerSwitchServed ServeLayerSwitchRequests(const LayerSwitchRequests& requests, int32_t layerCount);
