#include "presets/preset_saving.h"

#include <cstdio>

#include "model/event.h"

// Chain files are written by the preset store; until it is in place a save is only logged and
// nothing is written.
void SaveChain(const std::string& name, const std::vector<Event>& /*events*/, const std::vector<int32_t>& indices)
{
    std::printf("[Presets] chain \"%s\" (%d events) not saved: chain files are not available yet\n", name.c_str(),
                int(indices.size()));
}
