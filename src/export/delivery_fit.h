#pragma once

#include <cstdint>
#include <vector>

#include "model/layer.h"

struct Bus;

// The fit of the session to the busses' declared tracks, as the live delivery preview shows it.
struct DeliveryFoldGroup {
    std::vector<int32_t> members;  // positions in layerCopies
    int32_t compositeIndex = -1;   // position of the composite layer copy
};

struct DeliveryFit {
    // Copies of the project's layers first (positions below sessionLayerCount), then the fit's
    // own layers.
    std::vector<Layer> layerCopies;
    int32_t sessionLayerCount = 0;
    std::vector<DeliveryFoldGroup> foldGroups;
};

// The live preview: valid while RefreshDeliveryPreview has published a fit.
extern DeliveryFit liveDeliveryFit;
extern bool DeliveryPreviewValid;

// Sum of the track counts of the bus's declared track groups (at most 8), 0 when it has none.
int32_t BusDeclaredTracks(const Bus& bus);
