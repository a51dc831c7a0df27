/*
 * Reads the active monitors of the X display through RandR and tells when they may have changed.
 * QueryDisplayMonitors opens and closes a connection of its own for each call, while
 * PollDisplayMonitorChanges opens one on its first call and keeps it. Both build their lists with
 * Query, so the poll compares the same data that callers receive. The watch variables belong to
 * the poll and are touched only under watchLock.
 */
#include "platform/display_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <mutex>
#include <string>

namespace {

// Divides the pixel clock by the pixels of a whole frame, blanking included: 148500000 / (2200 *
// 1125) gives 60 Hz. Double scan doubles the lines sent per frame and interlace halves them. An
// unknown mode or zero totals give 0.
double ModeRefresh(const XRRScreenResources* res, RRMode mode)
{
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        if (m.id != mode) continue;
        double dots = static_cast<double>(m.hTotal) * m.vTotal;
        if (m.modeFlags & RR_DoubleScan) dots *= 2;
        if (m.modeFlags & RR_Interlace) dots /= 2;
        return dots > 0 ? static_cast<double>(m.dotClock) / dots : 0.0;
    }
    return 0.0;
}

std::vector<DisplayMonitor> Query(Display* dpy)
{
    std::vector<DisplayMonitor> out;
    int event, error;
    if (!XRRQueryExtension(dpy, &event, &error)) return out;
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    if (!monitors) return out;
    // This may be null. The loop then still reports geometry, with the name taken from the atom
    // and the refresh rate left at 0.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        DisplayMonitor d;
        d.x = m.x, d.y = m.y, d.width = m.width, d.height = m.height;
        d.primary = m.primary != 0;
        if (res && m.noutput > 0) {
            if (XRROutputInfo* oi = XRRGetOutputInfo(dpy, res, m.outputs[0])) {
                d.name.assign(oi->name, oi->nameLen);
                // An output that drives no picture has no CRTC, so its rate stays 0.
                if (oi->crtc) {
                    if (XRRCrtcInfo* ci = XRRGetCrtcInfo(dpy, res, oi->crtc)) {
                        d.refreshHz = ModeRefresh(res, ci->mode);
                        XRRFreeCrtcInfo(ci);
                    }
                }
                XRRFreeOutputInfo(oi);
            }
        }
        if (d.name.empty()) {
            if (char* atom = XGetAtomName(dpy, m.name)) {
                d.name = atom;
                XFree(atom);
            }
        }
        out.push_back(d);
    }
    if (res) XRRFreeScreenResources(res);
    XRRFreeMonitors(monitors);
    return out;
}

std::mutex watchLock;
Display* watchDisplay = nullptr;
bool watchTried = false;
std::string watchSignature;
std::chrono::steady_clock::time_point watchNextCheck;

// Monitors added or removed by hand (RRSetMonitor, RRDeleteMonitor) send no notification on every
// server: the list itself is compared twice a second.
std::string Signature(const std::vector<DisplayMonitor>& list)
{
    // A monitor becomes text such as "DP-1:0,0,1920,1080;". Refresh rate and primary flag are left
    // out, so a change in those alone does not alter the signature.
    std::string s;
    for (const auto& m : list)
        s += m.name + ":" + std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.width) + "," +
             std::to_string(m.height) + ";";
    return s;
}

}  // namespace

std::vector<DisplayMonitor> QueryDisplayMonitors()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return {};
    std::vector<DisplayMonitor> out = Query(dpy);
    XCloseDisplay(dpy);
    return out;
}

bool DisplayMonitorExists(const std::string& name)
{
    for (const auto& m : QueryDisplayMonitors())
        if (m.name == name) return true;
    return false;
}

bool PollDisplayMonitorChanges()
{
    std::lock_guard<std::mutex> lock(watchLock);
    if (!watchTried) {
        // Set before the attempt, so a display that fails to open is not tried again on each poll.
        watchTried = true;
        watchDisplay = XOpenDisplay(nullptr);
        int event, error;
        if (watchDisplay && XRRQueryExtension(watchDisplay, &event, &error)) {
            XRRSelectInput(watchDisplay, DefaultRootWindow(watchDisplay),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
            XFlush(watchDisplay);
        }
    }
    if (!watchDisplay) return false;
    bool changed = false;
    // XNextEvent blocks on an empty queue, hence the XPending test before each read.
    while (XPending(watchDisplay) > 0) {
        XEvent e;
        XNextEvent(watchDisplay, &e);
        changed = true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= watchNextCheck) {
        watchNextCheck = now + std::chrono::milliseconds(500);
        std::string signature = Signature(Query(watchDisplay));
        // The first list only sets the baseline and does not count as a change.
        if (!watchSignature.empty() && signature != watchSignature) changed = true;
        watchSignature = signature;
    }
    return changed;
}
