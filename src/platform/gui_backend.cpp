#include "platform/gui_backend.h"

#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "platform/gl_device.h"
#include "platform/layer_cache.h"  // its GL side lives with the back ends
#include "platform/main_window.h"
#include "platform/partial_redraw.h"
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
    if (!drawData || !drawData->Valid) return;
    // The kept parts' pixels the frame shows are patched first.
    PatchLayerCaches(drawData);
    ImGui_ImplOpenGL3_RenderDrawData(drawData);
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

bool ClipRectOfBox(const ScissorPixels& box, ImVec2 off, ImVec2 scale, ImVec4& clip)
{
    clip = ImVec4(float(box.x0) / scale.x + off.x, float(box.y0) / scale.y + off.y, float(box.x1) / scale.x + off.x,
                  float(box.y1) / scale.y + off.y);
    const ScissorPixels s = ScissorOfClipRect(clip.x, clip.y, clip.z, clip.w);
    return s.x0 == box.x0 && s.y0 == box.y0 && s.x1 == box.x1 && s.y1 == box.y1;
}

bool suppressKeyboardNav = false;

namespace {
void TakePendingFrame();
}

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
    TakePendingFrame();
    ImGui::NewFrame();
    io.ConfigFlags = flags;
}

void RenderGuiDrawData()
{
    ImDrawData* drawData = ImGui::GetDrawData();
    if (DrawFrameWhereChanged(drawData, 0.043f, 0.051f, 0.063f)) return;
    BeginBackBuffer(mainWindow, 0.043f, 0.051f, 0.063f, 1.0f);
    GuiBackendsRender(drawData);
}

// ---------------------------------------------------------------------------------------------
// The kept frame
// ---------------------------------------------------------------------------------------------

namespace {

// The kept frame takes the drawn frame's buffers, not a copy of them: at the start of the next GUI
// frame of the same context, before the GUI resets its draw lists, each list's buffers are swapped
// with the kept list's, which the GUI then fills again. A film's frame holds tens of megabytes of
// geometry; copying it cost the frame that first drew it a tenth of a second.
struct KeptFrame {
    std::vector<ImDrawList*> lists;  // reused from frame to frame: their buffers keep their size
    ImDrawData data;
    ImGuiContext* pendingContext = nullptr;  // a drawn frame to take before this context's next frame
    int pendingFrame = -1;
};
KeptFrame kept;

template <typename T>
void TakeBuffer(ImVector<T>& kept, ImVector<T>& drawn)
{
    const int capacity = drawn.Capacity;
    kept.swap(drawn);
    // The GUI fills the list again from empty: room for as much as before spares it growing the
    // buffer step by step (each step a copy) through the next frame.
    drawn.resize(0);
    if (drawn.Capacity < capacity) {
        ImVector<T> room;
        room.reserve(capacity);
        drawn.swap(room);
    }
}

// Takes the frame drawn last in the current context, still whole: no new frame has begun.
void TakePendingFrame()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!kept.pendingContext || kept.pendingContext != context) return;
    kept.pendingContext = nullptr;
    const ImDrawData* drawn = ImGui::GetDrawData();
    kept.data.Clear();
    if (kept.pendingFrame != ImGui::GetFrameCount() || !drawn || !drawn->Valid) return;
    while (int(kept.lists.size()) < drawn->CmdListsCount)
        kept.lists.push_back(IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData()));
    for (int i = 0; i < drawn->CmdListsCount; i++) {
        ImDrawList* from = drawn->CmdLists[i];
        ImDrawList* to = kept.lists[size_t(i)];
        TakeBuffer(to->CmdBuffer, from->CmdBuffer);
        TakeBuffer(to->IdxBuffer, from->IdxBuffer);
        TakeBuffer(to->VtxBuffer, from->VtxBuffer);
        // The GUI's list must not be left without its first command until it resets.
        from->CmdBuffer.push_back(ImDrawCmd());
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

}  // namespace

void KeepDrawnFrame()
{
    kept.pendingContext = ImGui::GetCurrentContext();
    kept.pendingFrame = ImGui::GetFrameCount();
}

void RenderKeptFrame()
{
    TakePendingFrame();
    BeginBackBuffer(mainWindow, 0.043f, 0.051f, 0.063f, 1.0f);
    GuiBackendsRender(&kept.data);
}

void ReleaseKeptFrame()
{
    kept.pendingContext = nullptr;
    kept.data.Clear();
    for (ImDrawList* list : kept.lists) IM_DELETE(list);
    kept.lists.clear();
}
