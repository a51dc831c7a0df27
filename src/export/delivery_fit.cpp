#include "export/delivery_fit.h"

#include <algorithm>

#include "model/track_layout.h"

DeliveryFit liveDeliveryFit;
bool DeliveryPreviewValid = false;

int32_t BusDeclaredTracks(const Bus& bus)
{
    const int32_t count = std::clamp(bus.trackGroupCount, 0, kMaxBusTrackGroups);
    int32_t total = 0;
    for (int32_t g = 0; g < count; g++)
        total += bus.trackGroups[g].n;
    return total;
}
