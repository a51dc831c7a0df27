#include "presets/variations_export.h"

#include <cstdio>

#include "model/app_state.h"

// Stand-in until the variations export lands: the request is only logged.
void QueueVariationsExport()
{
    std::printf("[Presets] variations export of %zu event(s) as \"%s\" is not available in this build\n",
                appState.selection.size(), appState.varName);
}
