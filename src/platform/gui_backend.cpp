#include "platform/gui_backend.h"

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "platform/gl_device.h"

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
