#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>

#include "platform/crash_platform.h"
#include "base/session_log.h"

bool messageBoxesAllowed = true;

bool MessageBoxesCanShow() { return messageBoxesAllowed && DisplayAvailable(); }

void ShowMessageBox(const char* title, const char* text, MessageBoxKind kind)
{
    LogLine("[MessageBox] %s: %s\n", title ? title : "", text ? text : "");
    std::fflush(stdout);
    if (!MessageBoxesCanShow()) return;
    const Uint32 flags = kind == MessageBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                         : kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                           : SDL_MESSAGEBOX_INFORMATION;
    // No parent: the box must show even when the main window is gone or its device is lost.
    if (SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) != 0)
        LogLine("[MessageBox] could not show the box: %s\n", SDL_GetError());
}
