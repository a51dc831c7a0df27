/*
 * Keeps the window state that drawing, event handling and hit testing share, and works out which
 * zone of the window a point lies in. HitTestMainWindow copies the globals into a HitTestInput and
 * passes it to HitTestWindow, which reads no globals and so can be run on any made-up window.
 * Button rectangles are compared in physical pixels as they are, while edge widths and the caption
 * are in GUI units and are multiplied by the scale first.
 */
#include "platform/main_window.h"

SDL_Window* mainWindow = nullptr;
float uiScale = 1.0f;
bool mainLoopRunning = false;
std::string exeFolder;
std::atomic<int> pendingCommand{0};
bool quitRequested = false;
bool repaintRequested = true;
PixelRect captionButtonRects[3];
CaptionArea captionRect;
bool menuPopupRequested = false;
float menuPopupPosX = 0, menuPopupPosY = 0;
bool appMenuOpen = false;

// The first match wins: resize zones, then buttons, then caption. A button touching the window's
// edge therefore gives up its outermost pixels to resizing until the window is maximised.
HitZone HitTestWindow(const HitTestInput& in)
{
    const float scale = in.scale > 0 ? in.scale : 1.0f;
    const int px = in.px, py = in.py;
    if (!in.maximised) {
        // Rounded to the nearest pixel: a scale of 1.5 gives a top edge of 9, side edges of 6 and
        // corners of 12 pixels.
        const int topEdge = int(kTopEdgeUnits * scale + 0.5f);
        const int edge = int(kSideEdgeUnits * scale + 0.5f);
        const int corner = 2 * edge;
        const bool top = py < topEdge;
        const bool bottom = py >= in.windowHeight - edge;
        const bool left = px < edge;
        const bool right = px >= in.windowWidth - edge;
        const bool nearTop = py < corner, nearBottom = py >= in.windowHeight - corner;
        const bool nearLeft = px < corner, nearRight = px >= in.windowWidth - corner;
        // Corners go before the plain edges, which would otherwise claim their points. At scale 1,
        // (7, 2) is on the top edge and within 8 pixels of the left, so it resizes diagonally; (7,
        // 7) is on neither edge.
        if ((top && nearLeft) || (left && nearTop)) return HitZone::ResizeTopLeft;
        if ((top && nearRight) || (right && nearTop)) return HitZone::ResizeTopRight;
        if ((bottom && nearLeft) || (left && nearBottom)) return HitZone::ResizeBottomLeft;
        if ((bottom && nearRight) || (right && nearBottom)) return HitZone::ResizeBottomRight;
        if (top) return HitZone::ResizeTop;
        if (bottom) return HitZone::ResizeBottom;
        if (left) return HitZone::ResizeLeft;
        if (right) return HitZone::ResizeRight;
    }
    if (in.buttons) {
        static const HitZone kButtons[3] = {HitZone::MinimiseButton, HitZone::MaximiseButton, HitZone::CloseButton};
        for (int i = 0; i < 3; i++) {
            const PixelRect& r = in.buttons[i];
            if (r.left <= px && px < r.right && r.top <= py && py < r.bottom) return kButtons[i];
        }
    }
    // A caption that has not been laid out yet has bottom 0 and matches nothing.
    const float b = in.caption.bottom * scale;
    if (b > 0 && py < b && in.caption.left * scale <= px && px < in.caption.right * scale)
        return HitZone::Caption;
    return HitZone::Client;
}

HitZone HitTestMainWindow(int px, int py, int windowWidth, int windowHeight, bool maximised)
{
    HitTestInput in;
    in.px = px;
    in.py = py;
    in.windowWidth = windowWidth;
    in.windowHeight = windowHeight;
    in.maximised = maximised;
    in.scale = uiScale;
    in.buttons = captionButtonRects;
    in.caption = captionRect;
    return HitTestWindow(in);
}

int ScaleMouseCoordinate(int physical, float scale)
{
    if (scale == 1.0f || scale <= 0) return physical;
    return int(float(physical) / scale);  // truncates toward zero, also for negative positions
}
