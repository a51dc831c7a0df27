#pragma once

// Item hooks of the GUI library: the library reports every item it lays out (id, rectangle,
// label) through these when a hook is installed. Nothing in the program installs one; the GUI
// tests do, to find and click widgets by their labels.
#include "imgui.h"

struct ImRect;

struct ImGuiItemHooks {
    void (*itemAdd)(void* user, ImGuiID id, const ImRect& bb) = nullptr;
    void (*itemInfo)(void* user, ImGuiID id, const char* label, int statusFlags) = nullptr;
    void* user = nullptr;
};

extern ImGuiItemHooks g_ImGuiItemHooks;
