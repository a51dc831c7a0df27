/*
 * Builds a table of the connected monitors and picks the one that shows the picture. The centre of
 * the main window decides which monitor belongs to the user interface; that one is marked in the
 * table and passed over when choosing. Records keep the monitors' order, so a record and its
 * monitor share an index. The window positions and the monitor list are queried anew on each
 * enumeration, and nothing is cached here.
 */
#include "picture/picture_displays.h"

#include <SDL.h>

#include "base/atomic_file.h"
#include "base/text_utils.h"

namespace {

// The right and bottom edges are exclusive: with two 1920 wide monitors side by side, x = 1920
// belongs to the second only.
bool Contains(const DisplayMonitor& m, int x, int y) { return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height; }

// Leaves x and y untouched when there is no window, so callers must test the result first.
bool WindowCentre(SDL_Window* w, int& x, int& y)
{
    if (!w) return false;
    int wx, wy, ww, wh;
    SDL_GetWindowPosition(w, &wx, &wy);
    SDL_GetWindowSize(w, &ww, &wh);
    x = wx + ww / 2, y = wy + wh / 2;
    return true;
}

}  // namespace

uint64_t PictureDisplayId(const std::string& key)
{
    uint64_t h = kFingerprintSeed;
    // The unsigned char keeps bytes above 127 from being sign-extended into the hash. Ids are kept
    // in the preferences, so a change to the seed, the prime or the order of the two steps would
    // lose the saved display.
    for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

int BuildPictureDisplays(const std::vector<DisplayMonitor>& monitors, bool haveMain, int mainX, int mainY,
                         PictureDisplayInfo* out, int maxCount)
{
    int n = 0;
    bool mainFound = false;
    for (size_t i = 0; i < monitors.size() && n < maxCount; ++i) {
        const DisplayMonitor& m = monitors[i];
        PictureDisplayInfo d;
        d.id = PictureDisplayId(m.name);
        if (m.name.empty())
            SnprintfC(d.label, sizeof d.label, "Display %d", static_cast<int>(i) + 1);
        else
            SnprintfC(d.label, sizeof d.label, "%s (display %d)", m.name.c_str(), static_cast<int>(i) + 1);
        d.x = m.x, d.y = m.y, d.width = m.width, d.height = m.height;
        d.refreshHz = m.refreshHz;
        d.isPrimary = m.primary;
        // Overlapping monitors: only the first that holds the centre is the main window's.
        d.isMainWindowDisplay = haveMain && !mainFound && Contains(m, mainX, mainY);
        mainFound = mainFound || d.isMainWindowDisplay;
        out[n++] = d;
    }
    return n;
}

int EnumerateDisplays(PictureDisplayInfo* out, int maxCount, std::vector<DisplayMonitor>* monitors)
{
    std::vector<DisplayMonitor> all = QueryDisplayMonitors();
    int cx = 0, cy = 0;
    bool haveMain = WindowCentre(GetPictureOutputState().mainWindow, cx, cy);
    int n = BuildPictureDisplays(all, haveMain, cx, cy, out, maxCount);
    // Cut to n because maxCount can end the table early; index i then means the same monitor in
    // both lists.
    if (monitors) monitors->assign(all.begin(), all.begin() + n);
    return n;
}

int EnumeratePictureDisplays(PictureDisplayInfo* out, int maxCount) { return EnumerateDisplays(out, maxCount, nullptr); }

bool FindAdapterForMonitor(const DisplayMonitor& monitor) { return DisplayMonitorExists(monitor.name); }

const PictureDisplayInfo* ChoosePictureDisplay(const PictureDisplayInfo* table, int count, uint64_t preferredId)
{
    // The result points into the caller's table and lives no longer than it. It is null when no
    // display besides the main window's exists.
    const PictureDisplayInfo* best = nullptr;
    int64_t bestArea = -1;
    for (int i = 0; i < count; ++i) {
        const PictureDisplayInfo& d = table[i];
        // Tested before the id, so a saved display that now holds the main window is not chosen.
        if (d.isMainWindowDisplay) continue;
        if (d.id == preferredId) return &d;
        int64_t area = static_cast<int64_t>(d.width) * d.height;
        if (area > bestArea) best = &d, bestArea = area;
    }
    return best;
}

bool HasSecondDisplay(const PictureDisplayInfo* table, int count, bool engineDisabled)
{
    if (engineDisabled) return false;
    // Without a main window no record is marked, and a single monitor then counts as a second
    // display.
    for (int i = 0; i < count; ++i)
        if (!table[i].isMainWindowDisplay) return true;
    return false;
}

bool IsPictureOnMainDisplay()
{
    PictureOutputState& s = GetPictureOutputState();
    int px, py, mx, my;
    if (!WindowCentre(s.pictureWindow.load(), px, py) || !WindowCentre(s.mainWindow, mx, my)) return false;
    for (const auto& m : QueryDisplayMonitors())
        if (Contains(m, mx, my)) return Contains(m, px, py);
    return false;
}
