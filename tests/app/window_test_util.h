#pragma once

// Resets the window's shared state between tests (the globals of platform/main_window.h).
#include "platform/main_window.h"
#include "model/app_state.h"

namespace zktest {

inline void ResetWindowGlobals()
{
    mainWindow = nullptr;
    uiScale = 1.0f;
    pendingCommand.store(0);
    appState.closeRequested = false;
    quitRequested = false;
    appState.externalOpenPath.clear();
    for (PixelRect& r : captionButtonRects) r = PixelRect{};
    captionRect = CaptionArea{};
    menuPopupRequested = false;
    menuPopupPosX = menuPopupPosY = 0;
}

}  // namespace zktest
