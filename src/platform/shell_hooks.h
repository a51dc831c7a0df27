#pragma once

// Services of the application shell that other subsystems reach through callable slots, filled
// once by the program entry before the main loop. An empty slot means the service is absent.
#include <functional>
#include <string>

struct ShellHooks {
    std::function<void()> closeMainWindow;
    std::function<void(float& x, float height)> drawMenuButton;  // advances x past the button
    std::function<void(float height)> drawCaptionButtons;
    std::function<void(const std::string& path)> revealInExplorer;  // "Show in file manager"
    std::function<void(const std::string& url)> openUrl;
    std::function<void(const std::string& path)> openPath;
};

extern ShellHooks shellHooks;
