/*
 * Runs a private X server for tests, lays RandR monitors over its one screen, and tallies a
 * picture trace afterwards. StartWideXvfb comes first, since it changes DISPLAY for the whole
 * process and only connections opened later follow it; its pid goes back to StopXvfb. The trace
 * reader needs no display.
 */
#include "support/two_monitor_display.h"

#include "support/private_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace zktest {

pid_t StartWideXvfb()
{
    pid_t pid = -1;
    const std::string display =
        StartXvfb({"-noreset", "-screen", "0", "3200x1080x24", "+extension", "RANDR", "+extension", "GLX"}, 20000, pid);
    if (display.empty()) return -1;
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

void StopXvfb(pid_t pid)
{
    // A failed start hands in -1, and kill would take that as every process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Reaps the child, so the server is gone and leaves no zombie when this returns.
    waitpid(pid, nullptr, 0);
}

void SetRandrMonitor(Display* dpy, const char* name, int x, int y, int w, int h, bool withOutput)
{
    Window root = DefaultRootWindow(dpy);
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, withOutput ? 1 : 0);
    m->name = XInternAtom(dpy, name, False);
    m->x = x, m->y = y, m->width = w, m->height = h;
    // Four pixels to the millimetre, about 102 dpi: 1920 pixels give 480 mm.
    m->mwidth = w / 4, m->mheight = h / 4;
    if (withOutput) {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
        m->outputs[0] = res->noutput > 0 ? res->outputs[0] : None;
        XRRFreeScreenResources(res);
    }
    XRRSetMonitor(dpy, root, m);
    XFree(m);
    // Waits until the server has handled the request, so the caller can query the new layout at
    // once.
    XSync(dpy, False);
}

PresentCounts CountPresentLines(const std::filesystem::path& trace)
{
    PresentCounts c;
    std::ifstream in(trace);
    std::string line;
    std::set<std::string> drawnFilters;
    while (std::getline(in, line)) {
        // P,now,vsync,target,extrapolated,index,pts,hit,ms,filter; W,now,filter,planar,wide
        std::string parts[10];
        int field = 0;
        size_t pos = 0;
        for (size_t i = 0; i <= line.size() && field < 10; ++i)
            if (i == line.size() || line[i] == ',') parts[field++] = line.substr(pos, i - pos), pos = i + 1;
        if (parts[0] == "W") drawnFilters.insert(parts[2]);
        if (parts[0] != "P") continue;
        ++c.presented;
        // Tested before the filter is inserted below, so a filter counts once at most; a stopped
        // present or a "W" line before it keeps it from counting.
        if (parts[4] == "1" && !drawnFilters.count(parts[9])) ++c.filtersFirstDrawnPlaying;
        drawnFilters.insert(parts[9]);
        if (parts[4] != "1") continue;
        ++c.playing;
        if (parts[7] == "1") ++c.hits;
    }
    return c;
}

}  // namespace zktest
