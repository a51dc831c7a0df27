/*
 * Sets the speaker count to 12 for the exact layout name "7.1.4"; a null or different name leaves
 * it unchanged.
 */
#include "audio/monitor_setup.h"

#include <cstring>

MonitorFormatState monitorFormatState;

void ConfigureMonitorLayout(MonitorFormatState& monitor, const char* layout, uint32_t)
{
    if (layout && std::strcmp(layout, "7.1.4") == 0) monitor.speakerCount = 12;
}

void ResetMonitorChannels(MonitorFormatState&) {}

void InitBinauralEarlyReflections(BinauralReflections&, uint32_t) {}
