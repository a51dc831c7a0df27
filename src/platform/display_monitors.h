#pragma once

#include <string>
#include <vector>

// The monitors of the X display as RandR 1.5 reports them (SDL sees neither these nor a second
// X screen). Enumeration order is the server's.
struct DisplayMonitor
{
    std::string name;        // the first output's name, else the monitor's
    int x = 0, y = 0, width = 0, height = 0;
    double refreshHz = 0.0;  // from the first output's CRTC mode, 0 when unknown
    bool primary = false;
};

std::vector<DisplayMonitor> QueryDisplayMonitors();
// True while a monitor of that name exists.
bool DisplayMonitorExists(const std::string& name);
// Drains RandR notifications of a watching connection; true when any arrived since the last call.
bool PollDisplayMonitorChanges();
