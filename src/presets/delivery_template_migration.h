#pragma once

// Turning the delivery templates of older versions ("zk_delivery_templates.json" beside the
// preferences file, never changed) into bus templates, once: until the bus template store has
// been written with a version, at every start-up step "prefs".

#include <string>
#include <vector>

#include "model/track_layout.h"

struct MigratedBus {
    std::string name;
    std::vector<BusTrackGroup> groups;  // at most 8
};

inline constexpr int32_t kMaxMigratedBusses = 16;

// The busses of kept sections: mapped runs first (in section order), then one bus per unused
// section. Empty when more than 16 busses would be needed.
std::vector<MigratedBus> SectionsToBuses(const std::vector<std::string>& sectionNames, const std::vector<int32_t>& sectionCounts,
                                         const std::vector<int32_t>& sectionFormats, const std::vector<std::string>& mapBusNames,
                                         const std::vector<int32_t>& mapSections);

void MigrateDeliveryTemplates();
