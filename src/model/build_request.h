#pragma once

#include <cstdint>
#include <vector>

// What the UI asks the build to do; the UI root takes it once per frame when nothing is busy.
enum BuildRequestKind : int32_t {
    BuildRequest_None = 0,
    BuildRequest_BuildAll = 1,
    BuildRequest_RebuildAll = 2,
    BuildRequest_OneEvent = 3,
    BuildRequest_ListedEvents = 4,
    BuildRequest_RelayoutOnly = 5,
};

struct BuildRequest {
    int32_t kind = BuildRequest_None;
    int32_t eventIndex = -1;      // kind 3
    std::vector<int32_t> events;  // kind 4, in the order given
    bool markAllBuilt = false;
};
