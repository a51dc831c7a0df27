#include "platform/gui_backend.h"

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "platform/gl_device.h"
#include "platform/main_window.h"
#include "platform/sdl_window.h"

bool InitGuiBackends(SDL_Window* window)
{
    if (!ImGui_ImplSDL2_InitForOpenGL(window, GlContextHandle())) return false;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui_ImplSDL2_Shutdown();
        return false;
    }
    return true;
}

void ShutdownGuiBackends()
{
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
}

void GuiBackendsNewFrame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
}

void GuiBackendsRender(ImDrawData* drawData)
{
    if (drawData && drawData->Valid) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

bool suppressKeyboardNav = false;

void BeginGuiFrame()
{
    GuiBackendsNewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The GUI works in units of 96 DPI and renders at the display's resolution.
    if (uiScale != 1.0f) {
        io.DisplaySize = ImVec2(io.DisplaySize.x / uiScale, io.DisplaySize.y / uiScale);
        io.DisplayFramebufferScale = ImVec2(uiScale, uiScale);
    }
    int mx = 0, my = 0;
    if (MouseInsideFocusedWindow(mainWindow, mx, my)) io.AddMousePosEvent(mx / uiScale, my / uiScale);
    const ImGuiConfigFlags flags = io.ConfigFlags;
    if (suppressKeyboardNav) io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::NewFrame();
    io.ConfigFlags = flags;
}

void RenderGuiDrawData()
{
    BeginBackBuffer(mainWindow, 0.043f, 0.051f, 0.063f, 1.0f);
    GuiBackendsRender(ImGui::GetDrawData());
}
