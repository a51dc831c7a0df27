#include "platform/gui_backend.h"

#include <cstring>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "platform/gl_device.h"
#include "platform/layer_cache.h"  // its GL side lives with the back ends
#include "platform/main_window.h"
#include "platform/sdl_events.h"
#include "platform/sdl_window.h"

bool InitGuiBackends(SDL_Window* window)
{
    if (!ImGui_ImplSDL2_InitForOpenGL(window, GlContextHandle())) return false;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui_ImplSDL2_Shutdown();
        return false;
    }
    InitLayerCachesGL();
    return true;
}

void ShutdownGuiBackends()
{
    ShutdownLayerCachesGL();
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

ScissorPixels ScissorOfClipRect(float minX, float minY, float maxX, float maxY)
{
    // The arithmetic of the GL back end's draw loop, step for step.
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = io.DisplayFramebufferScale;
    const int fbHeight = (int)(io.DisplaySize.y * scale.y);
    const ImVec2 clipMin((minX - off.x) * scale.x, (minY - off.y) * scale.y);
    const ImVec2 clipMax((maxX - off.x) * scale.x, (maxY - off.y) * scale.y);
    ScissorPixels box;
    if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y) return box;  // the command is skipped
    box.x0 = (int)clipMin.x;
    box.x1 = box.x0 + (int)(clipMax.x - clipMin.x);
    // GL counts rows from the bottom.
    const int bottomRow = (int)((float)fbHeight - clipMax.y);
    box.y1 = fbHeight - bottomRow;
    box.y0 = box.y1 - (int)(clipMax.y - clipMin.y);
    return box;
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
    if (PointerForGuiFrame(mx, my)) io.AddMousePosEvent(mx / uiScale, my / uiScale);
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

// ---------------------------------------------------------------------------------------------
// The kept frame
// ---------------------------------------------------------------------------------------------

namespace {

struct KeptFrame {
    std::vector<ImDrawList*> lists;  // reused from frame to frame: their buffers keep their size
    ImDrawData data;
};
KeptFrame kept;

template <typename T>
void CopyInto(ImVector<T>& to, const ImVector<T>& from)
{
    to.resize(from.Size);
    if (from.Size) std::memcpy(to.Data, from.Data, size_t(from.Size) * sizeof(T));
}

}  // namespace

void KeepDrawnFrame()
{
    const ImDrawData* drawn = ImGui::GetDrawData();
    kept.data.Clear();
    if (!drawn || !drawn->Valid) return;
    while (int(kept.lists.size()) < drawn->CmdListsCount)
        kept.lists.push_back(IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData()));
    for (int i = 0; i < drawn->CmdListsCount; i++) {
        const ImDrawList* from = drawn->CmdLists[i];
        ImDrawList* to = kept.lists[size_t(i)];
        CopyInto(to->CmdBuffer, from->CmdBuffer);
        CopyInto(to->IdxBuffer, from->IdxBuffer);
        CopyInto(to->VtxBuffer, from->VtxBuffer);
        to->Flags = from->Flags;
        // Textures by their plain id: the atlas may replace its texture records before the copy
        // is drawn, and callbacks' data lives in the list they were added to.
        for (ImDrawCmd& cmd : to->CmdBuffer) {
            cmd.TexRef = ImTextureRef(cmd.GetTexID());
            if (cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.ElemCount = 0;
            cmd.UserCallback = nullptr;
            cmd.UserCallbackData = nullptr;
        }
        kept.data.CmdLists.push_back(to);
    }
    kept.data.CmdListsCount = drawn->CmdListsCount;
    kept.data.TotalIdxCount = drawn->TotalIdxCount;
    kept.data.TotalVtxCount = drawn->TotalVtxCount;
    kept.data.DisplayPos = drawn->DisplayPos;
    kept.data.DisplaySize = drawn->DisplaySize;
    kept.data.FramebufferScale = drawn->FramebufferScale;
    kept.data.Textures = nullptr;  // uploads were done when the frame was drawn
    kept.data.Valid = true;
}

void RenderKeptFrame()
{
    BeginBackBuffer(mainWindow, 0.043f, 0.051f, 0.063f, 1.0f);
    GuiBackendsRender(&kept.data);
}

void ReleaseKeptFrame()
{
    kept.data.Clear();
    for (ImDrawList* list : kept.lists) IM_DELETE(list);
    kept.lists.clear();
}
