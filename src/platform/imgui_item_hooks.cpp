// Compiled into the GUI library itself (see cmake/Dependencies.cmake), which calls these
// functions when its item hooks are switched on.
#include "platform/imgui_item_hooks.h"

#include "imgui_internal.h"

ImGuiItemHooks g_ImGuiItemHooks;

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData*)
{
    if (g_ImGuiItemHooks.itemAdd) g_ImGuiItemHooks.itemAdd(g_ImGuiItemHooks.user, id, bb);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags)
{
    if (g_ImGuiItemHooks.itemInfo) g_ImGuiItemHooks.itemInfo(g_ImGuiItemHooks.user, id, label, flags);
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
