#include "ui/panels/window_regions.h"

#include <algorithm>

UILayout ComputeWindowRegions(const WindowRegionInputs& in)
{
    const float F = in.fontSize;
    UILayout l;
    l.windowWidth = in.width;
    l.windowHeight = in.height;
    l.fontSize = F;
    l.titleBarHeight = std::max(1.8f * F, 32.0f) + (in.captionButtons ? 8.0f : 0.0f);
    l.transportHeight = std::max(2.3f * F, 40.0f);
    l.footerHeight = std::max(1.4f * F, 24.0f);
    l.panelHeight = 0.38f * in.height;
    l.videoWidth = std::min(2.4f * l.panelHeight + 16.0f, 0.6f * in.width);
    l.hasVideo = in.hasVideo;
    // Pictures of 16:9 or wider fill the area edge to edge; narrower ones are pillarboxed.
    // (A tolerance, so that 1920 x 1080 and 16.0f / 9 count as 16:9.)
    constexpr float kSixteenByNine = 16.0f / 9.0f - 1e-4f;
    const float a = in.videoAspect;
    if (in.hasVideo && !in.mixerPinned && a >= kSixteenByNine && l.panelHeight > 0 && l.videoWidth / l.panelHeight >= a)
        l.videoWidth = a * l.panelHeight;
    l.sidePanelWidth = in.width - l.videoWidth;
    l.inspectorWidth = 0.5f * l.sidePanelWidth;
    l.eventListWidth = l.sidePanelWidth - l.inspectorWidth;
    l.timelineHeight = in.height - l.titleBarHeight - l.panelHeight - l.transportHeight - l.footerHeight;
    return l;
}
