#include "platform/layer_cache.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/session_log.h"
#include "platform/gl_device.h"
#include "imgui_impl_opengl3.h"
#include "imgui_internal.h"  // the draw lists' shared data (their tessellation and white pixel)

namespace {

// What the capture command carries. No padding: the frame's fingerprint reads its bytes.
struct CopyRequest {
    LayerCache* cache;
    uint32_t generation;
    uint32_t spare;
};
// What the patch command carries: the generations the target goes from and to, and whether the
// kept list (of generation from) is to be drawn into the target first.
struct PatchRequest {
    LayerCache* cache;
    uint32_t from, to;
    uint32_t captureFirst;
    uint32_t spare;
};

std::vector<LayerCache*> caches;  // every cache used so far, for the GL side's cleanup
std::vector<LayerTargetPatch> lastPatches;
uint32_t relayouts = 0;
uint32_t shifts = 0;

struct LayerCacheGl {
    void* context = nullptr;  // the GL context the targets belong to
    bool available = false;
    int users = 0;  // GUI contexts whose back ends are up (the file dialogs run their own)
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLCLIPCONTROLPROC clipControl = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
    // Where kept pixels wait while they move (a copy within one target overlaps itself).
    unsigned scratchTexture = 0, scratchFramebuffer = 0;
    int scratchWidth = 0, scratchHeight = 0;
};
LayerCacheGl gl;

template <typename T>
void Put(std::vector<uint8_t>& key, const T& value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    key.insert(key.end(), p, p + sizeof(T));
}

// The pixels a rectangle without edge smoothing covers along one axis: those whose centre lies
// inside. False when an edge is so close to a centre that the rasteriser's snapping decides.
bool CoveredSpan(float a, float b, int& first, int& end)
{
    for (float v : {a, b}) {
        const float frac = v - std::floor(v);
        if (std::fabs(frac - 0.5f) < 1.0f / 64.0f) return false;
    }
    first = int(std::ceil(a - 0.5f));
    end = int(std::ceil(b - 0.5f));
    return true;
}

// Appends the triangles of one command that pass `keep` to the frame's list, clipped to `clip`,
// sharing their corners as the command does (in pieces that 16-bit indices can address).
template <typename Keep>
void AppendTriangles(ImDrawList* frame, const ImDrawList& from, const ImDrawCmd& cmd, const ImVec4& clip, Keep keep)
{
    static std::vector<int> slot;  // new index of each corner of the command, -1 while unused
    static std::vector<ImDrawIdx> kept;
    static std::vector<unsigned> corners;
    const ImDrawVert* v = from.VtxBuffer.Data + cmd.VtxOffset;
    const ImDrawIdx* idx = from.IdxBuffer.Data + cmd.IdxOffset;
    auto emit = [&] {
        if (!kept.empty()) {
            frame->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), false);
            frame->PushTexture(cmd.TexRef);
            frame->PrimReserve(int(kept.size()), int(corners.size()));
            const unsigned base = frame->_VtxCurrentIdx;
            for (unsigned k : corners) *frame->_VtxWritePtr++ = v[k];
            frame->_VtxCurrentIdx += unsigned(corners.size());
            for (ImDrawIdx i : kept) *frame->_IdxWritePtr++ = ImDrawIdx(base + i);
            frame->PopTexture();
            frame->PopClipRect();
        }
        for (unsigned k : corners) slot[k] = -1;
        kept.clear();
        corners.clear();
    };
    for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
        const ImDrawVert* c[3] = {&v[idx[t]], &v[idx[t + 1]], &v[idx[t + 2]]};
        if (!keep(c)) continue;
        if (corners.size() + 3 >= (1u << 15)) emit();
        for (int j = 0; j < 3; ++j) {
            const unsigned k = idx[t + j];
            if (slot.size() <= k) slot.resize(k + 1, -1);
            if (slot[k] < 0) {
                slot[k] = int(corners.size());
                corners.push_back(k);
            }
            kept.push_back(ImDrawIdx(slot[k]));
        }
    }
    emit();
}

void DrawDirectly(ImDrawList* frame, const ImDrawList& from)
{
    for (const ImDrawCmd& cmd : from.CmdBuffer) {
        if (!cmd.ElemCount) continue;
        const ImDrawIdx* idx = from.IdxBuffer.Data + cmd.IdxOffset;
        unsigned lo = ~0u, hi = 0;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) lo = std::min<unsigned>(lo, idx[i]), hi = std::max<unsigned>(hi, idx[i]);
        const int count = int(hi - lo + 1);
        if (sizeof(ImDrawIdx) == 2 && count >= (1 << 15)) {
            AppendTriangles(frame, from, cmd, cmd.ClipRect, [](const ImDrawVert* const*) { return true; });
            continue;
        }
        frame->PushClipRect(ImVec2(cmd.ClipRect.x, cmd.ClipRect.y), ImVec2(cmd.ClipRect.z, cmd.ClipRect.w), false);
        frame->PushTexture(cmd.TexRef);
        frame->PrimReserve(int(cmd.ElemCount), count);
        const unsigned base = frame->_VtxCurrentIdx;
        std::memcpy(frame->_VtxWritePtr, from.VtxBuffer.Data + cmd.VtxOffset + lo, size_t(count) * sizeof(ImDrawVert));
        frame->_VtxWritePtr += count;
        frame->_VtxCurrentIdx += unsigned(count);
        for (unsigned i = 0; i < cmd.ElemCount; ++i) *frame->_IdxWritePtr++ = ImDrawIdx(base + idx[i] - lo);
        frame->PopTexture();
        frame->PopClipRect();
    }
}

void ReleaseTarget(LayerCache& cache)
{
    if (cache.framebuffer && gl.deleteFramebuffers) gl.deleteFramebuffers(1, &cache.framebuffer);
    if (cache.texture) glDeleteTextures(1, &cache.texture);
    cache.texture = cache.framebuffer = 0;
    cache.width = cache.height = 0;
    cache.targetGeneration = 0;
}

// Whatever GL objects the caches held went with their context.
void DropTargets()
{
    for (LayerCache* cache : caches) {
        cache->texture = cache->framebuffer = 0;
        cache->width = cache->height = 0;
        cache->targetGeneration = 0;
    }
}

// A texture of the frame's size and a framebuffer drawing into it; false (nothing made) when GL
// could not make them whole.
bool MakeTextureTarget(int width, int height, unsigned& texture, unsigned& framebuffer)
{
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    texture = GLuint(CreateTargetTexture(width, height, true));
    if (!texture) return false;
    gl.genFramebuffers(1, &framebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.bindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    if (complete && glGetError() == GL_NO_ERROR) return true;
    if (framebuffer && gl.deleteFramebuffers) gl.deleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    texture = framebuffer = 0;
    return false;
}

bool MakeTarget(LayerCache& cache, int width, int height)
{
    ReleaseTarget(cache);
    if (!MakeTextureTarget(width, height, cache.texture, cache.framebuffer)) return false;
    cache.width = width;
    cache.height = height;
    return true;
}

void ReleaseScratch()
{
    if (gl.scratchFramebuffer && gl.deleteFramebuffers) gl.deleteFramebuffers(1, &gl.scratchFramebuffer);
    if (gl.scratchTexture) glDeleteTextures(1, &gl.scratchTexture);
    gl.scratchTexture = gl.scratchFramebuffer = 0;
    gl.scratchWidth = gl.scratchHeight = 0;
}

bool EnsureScratch(int width, int height)
{
    if (gl.scratchTexture && gl.scratchWidth >= width && gl.scratchHeight >= height) return true;
    ReleaseScratch();
    if (!MakeTextureTarget(width, height, gl.scratchTexture, gl.scratchFramebuffer)) return false;
    gl.scratchWidth = width;
    gl.scratchHeight = height;
    return true;
}

// Moves the target's kept pixels shift whole pixels along their rows, through the scratch target.
// The target keeps the top row first: the kept rows are its rows box.y0 to box.y1 as they stand.
bool ShiftTarget(LayerCache& cache, int shift)
{
    const ScissorPixels& b = cache.box;
    const int width = b.x1 - b.x0 - std::abs(shift);
    if (width <= 0 || !gl.blitFramebuffer || !EnsureScratch(cache.width, cache.height)) return false;
    const int from = shift > 0 ? b.x0 : b.x0 - shift, to = from + shift;
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);  // a blit is cut by the scissor too
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, cache.framebuffer);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.scratchFramebuffer);
    gl.blitFramebuffer(from, b.y0, from + width, b.y1, from, b.y0, from + width, b.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, gl.scratchFramebuffer);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, cache.framebuffer);
    gl.blitFramebuffer(from, b.y0, from + width, b.y1, to, b.y0, to + width, b.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.bindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    return glGetError() == GL_NO_ERROR;
}

// Marks a frame whose part is drawn into its target after the frame (see below).
void CaptureCallback(const ImDrawList*, const ImDrawCmd*) {}
// Sets a part drawn into the frame apart in commands of its own. Drawn with the frame's clip
// rectangle, its triangles would join the command before it (the timeline's own), and that
// command would change size whenever the part went from drawn to kept or back: the frame's
// comparison would then draw again all that command lights, not just the part.
void PartEdgeCallback(const ImDrawList*, const ImDrawCmd*) {}
// The target is drawn upside down in GL's terms: rows from the top, as the window's own back
// buffer keeps them, so that the rasteriser meets every corner and edge as it does drawing into
// the window (same positions, same edge rule) and gives the same pixels.
void RowsFromTopCallback(const ImDrawList*, const ImDrawCmd*) { gl.clipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE); }
// The target is copied, not blended: its pixels are the frame's already.
void BlendOffCallback(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

// Draws commands of a list into the cache's target (rows from the top first); true when GL took it.
bool DrawIntoTarget(LayerCache& cache, const ImDrawData* frame, ImDrawList& from, const std::vector<ImDrawCmd>& commands)
{
    // Only a holder of commands and buffers for the back end: never tied to a GUI context's
    // shared data, which its destructor at exit would reach after the context is gone.
    static ImDrawList part{nullptr};
    part.CmdBuffer.resize(int(commands.size()) + 1);
    ImDrawCmd first;
    first.UserCallback = RowsFromTopCallback;
    part.CmdBuffer[0] = first;
    for (size_t i = 0; i < commands.size(); ++i) part.CmdBuffer[int(i) + 1] = commands[i];
    part.VtxBuffer.swap(from.VtxBuffer);
    part.IdxBuffer.swap(from.IdxBuffer);
    ImDrawData data;
    data.Valid = true;
    data.CmdLists.push_back(&part);
    data.CmdListsCount = 1;
    data.TotalVtxCount = part.VtxBuffer.Size;
    data.TotalIdxCount = part.IdxBuffer.Size;
    data.DisplayPos = frame->DisplayPos;
    data.DisplaySize = frame->DisplaySize;
    data.FramebufferScale = frame->FramebufferScale;
    data.OwnerViewport = frame->OwnerViewport;
    data.Textures = nullptr;
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, cache.framebuffer);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    gl.clipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    gl.bindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    part.VtxBuffer.swap(from.VtxBuffer);
    part.IdxBuffer.swap(from.IdxBuffer);
    return glGetError() == GL_NO_ERROR;
}

bool TargetFitsFrame(const LayerCache& cache, const ImDrawData* frame)
{
    return cache.texture && int(frame->DisplaySize.x * frame->FramebufferScale.x) == cache.width &&
           int(frame->DisplaySize.y * frame->FramebufferScale.y) == cache.height;
}

// Draws the part alone into its target, clipped to the kept pixels (the list holds generation's
// geometry). No clear: the part's opaque rectangle covers every kept pixel first.
void Capture(LayerCache& cache, const ImDrawData* frame, uint32_t generation)
{
    if (!TargetFitsFrame(cache, frame) || int(cache.targetClips.size()) != cache.list.CmdBuffer.Size) return;
    static std::vector<ImDrawCmd> commands;
    commands.assign(cache.list.CmdBuffer.begin(), cache.list.CmdBuffer.end());
    for (size_t i = 0; i < commands.size(); ++i) commands[i].ClipRect = cache.targetClips[i];
    if (DrawIntoTarget(cache, frame, cache.list, commands)) cache.targetGeneration = generation;
}

// The clip rectangles that give each command of the part, drawn rows from the top, the scissor of
// its own clip rectangle within the kept pixels. False when one cannot be made exact.
bool TargetClips(LayerCache& cache)
{
    const ScissorPixels& b = cache.box;
    cache.targetClips.clear();
    for (const ImDrawCmd& cmd : cache.list.CmdBuffer) {
        const ImVec4& c = cmd.ClipRect;
        const ScissorPixels s = ScissorOfClipRect(c.x, c.y, c.z, c.w);
        ScissorPixels in{std::max(s.x0, b.x0), std::max(s.y0, b.y0), std::min(s.x1, b.x1), std::min(s.y1, b.y1)};
        if (in.x1 <= in.x0 || in.y1 <= in.y0) in = {b.x0, b.y0, b.x0, b.y0};  // nothing of it is kept
        // The back end counts scissor rows from the bottom; the target's rows count from the top.
        const ScissorPixels flipped{in.x0, cache.height - in.y1, in.x1, cache.height - in.y0};
        ImVec4 clip(0, 0, 0, 0);
        if (in.x1 > in.x0 && !ClipRectOfBox(flipped, cache.displayPos, cache.scale, clip)) return false;
        cache.targetClips.push_back(clip);
    }
    return true;
}

// The kept pixels one for one, then the triangles past them.
void ShowTarget(LayerCache& cache, ImDrawList* frame, const ImVec4& boxClip)
{
    const ScissorPixels& b = cache.box;
    frame->AddCallback(BlendOffCallback, nullptr);
    frame->PushClipRect(ImVec2(boxClip.x, boxClip.y), ImVec2(boxClip.z, boxClip.w), false);
    // The target keeps the top row first.
    const float w = float(cache.width), h = float(cache.height);
    frame->AddImage(ImTextureRef(ImTextureID(cache.texture)), ImVec2(boxClip.x, boxClip.y), ImVec2(boxClip.z, boxClip.w),
                    ImVec2(float(b.x0) / w, float(b.y0) / h), ImVec2(float(b.x1) / w, float(b.y1) / h));
    frame->PopClipRect();
    frame->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    DrawDirectly(frame, cache.outside);
}

// Picks the triangles of the built part that can light a pixel outside the kept pixels, clipped
// there, in their order. False when a clip rectangle cannot be made exact.
bool PickOutside(LayerCache& cache)
{
    const ImDrawList& list = cache.list;
    const ImVec2 off = cache.displayPos, scale = cache.scale;
    const ScissorPixels& b = cache.box;
    ImDrawList& out = cache.outside;
    out._Data = list._Data;
    out._ResetForNewFrame();
    for (int i = 0; i < list.CmdBuffer.Size; ++i) {
        const ImDrawCmd& cmd = list.CmdBuffer[i];
        if (cmd.UserCallback) return false;  // callbacks are drawn as they are
        const ImVec4& c = cmd.ClipRect;
        const ScissorPixels s = ScissorOfClipRect(c.x, c.y, c.z, c.w);
        // The pieces of the command's scissor outside the kept pixels.
        const ScissorPixels pieces[4] = {{s.x0, s.y0, s.x1, std::min(s.y1, b.y0)},
                                         {s.x0, std::max(s.y0, b.y1), s.x1, s.y1},
                                         {s.x0, std::max(s.y0, b.y0), std::min(s.x1, b.x0), std::min(s.y1, b.y1)},
                                         {std::max(s.x0, b.x1), std::max(s.y0, b.y0), s.x1, std::min(s.y1, b.y1)}};
        for (const ScissorPixels& p : pieces) {
            if (p.x1 <= p.x0 || p.y1 <= p.y0) continue;
            ImVec4 clip;
            if (!ClipRectOfBox(p, off, scale, clip)) return false;
            // A pixel is lit when its centre is inside a triangle or on its left edge or on its
            // lower edge (GL counts rows from the bottom: its top edge): a centre on the right or
            // upper side of the corners' box counts only where that side is not an edge of its own.
            // A triangle that reaches the piece's centres at one corner alone lights a pixel there
            // only when that corner is a pixel centre. Corners are taken as the rasteriser snaps
            // them, to 1/256 pixel.
            AppendTriangles(&out, list, cmd, clip, [&](const ImDrawVert* const* v) {
                float x[3], y[3];
                for (int j = 0; j < 3; ++j) {
                    x[j] = std::round((v[j]->pos.x - off.x) * scale.x * 256.0f) / 256.0f;
                    y[j] = std::round((v[j]->pos.y - off.y) * scale.y * 256.0f) / 256.0f;
                }
                const float lx = std::min({x[0], x[1], x[2]}), hx = std::max({x[0], x[1], x[2]});
                const float ly = std::min({y[0], y[1], y[2]}), hy = std::max({y[0], y[1], y[2]});
                const bool rightEdge = (x[0] == hx) + (x[1] == hx) + (x[2] == hx) >= 2;
                const bool upperEdge = (y[0] == ly) + (y[1] == ly) + (y[2] == ly) >= 2;
                const float cx0 = float(p.x0) + 0.5f, cx1 = float(p.x1) - 0.5f;
                const float cy0 = float(p.y0) + 0.5f, cy1 = float(p.y1) - 0.5f;
                if (!((rightEdge ? hx > cx0 : hx >= cx0) && lx <= cx1 && hy >= cy0 && (upperEdge ? ly < cy1 : ly <= cy1)))
                    return false;
                auto onCentre = [](float c) { return c - 0.5f == std::floor(c - 0.5f); };
                // The one corner at `value` on axis `a`, or -1.
                auto lone = [](const float* a, float value) {
                    int found = -1, count = 0;
                    for (int j = 0; j < 3; ++j)
                        if (a[j] == value) found = j, ++count;
                    return count == 1 ? found : -1;
                };
                int j = -1;
                if (ly == cy1 && (j = lone(y, ly)) >= 0 && !onCentre(x[j])) return false;
                if (hy == cy0 && (j = lone(y, hy)) >= 0 && !onCentre(x[j])) return false;
                if (lx == cx1 && (j = lone(x, lx)) >= 0 && !onCentre(y[j])) return false;
                if (hx == cx0 && (j = lone(x, hx)) >= 0 && !onCentre(y[j])) return false;
                return true;
            });
        }
    }
    out._PopUnusedDrawCmd();
    return true;
}

}  // namespace

bool layerCachesOff = false;

static void FinishCapture(LayerCache& cache, ImDrawList* frame);
static void LetGoOfSharedData(LayerCache& cache);

// Where the part's kept pixels lie this frame (and their clip rectangle); false when it cannot be kept.
static bool KeptBox(ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor, ScissorPixels& box, ImVec4& boxClip)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = io.DisplayFramebufferScale;
    const ImVec4 clip = frame->_CmdHeader.ClipRect;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const bool usable = gl.available && SDL_GL_GetCurrentContext() == gl.context &&
                        ((opaqueColor >> IM_COL32_A_SHIFT) & 0xFF) == 0xFF &&
                        CoveredSpan((min.x - off.x) * scale.x, (max.x - off.x) * scale.x, x0, x1) &&
                        CoveredSpan((min.y - off.y) * scale.y, (max.y - off.y) * scale.y, y0, y1);
    if (!usable) return false;
    const int width = int(io.DisplaySize.x * scale.x), height = int(io.DisplaySize.y * scale.y);
    const ScissorPixels s = ScissorOfClipRect(clip.x, clip.y, clip.z, clip.w);
    box = {std::max({x0, s.x0, 0}), std::max({y0, s.y0, 0}), std::min({x1, s.x1, width}), std::min({y1, s.y1, height})};
    return box.x1 > box.x0 && box.y1 > box.y0 && ClipRectOfBox(box, off, scale, boxClip);
}

// The frame the part is placed in and how its lists draw, added to its key.
static void PutPlacement(std::vector<uint8_t>& key, const ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor,
                         const ScissorPixels& box)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = io.DisplayFramebufferScale;
    const int width = int(io.DisplaySize.x * scale.x), height = int(io.DisplaySize.y * scale.y);
    Put(key, off);
    Put(key, scale);
    Put(key, width);
    Put(key, height);
    Put(key, frame->_CmdHeader.ClipRect);
    Put(key, min);
    Put(key, max);
    Put(key, opaqueColor);
    Put(key, box);
    Put(key, frame->_CmdHeader.TexRef._TexID);
    Put(key, frame->_CmdHeader.TexRef._TexData);
    Put(key, frame->Flags);
    Put(key, frame->_FringeScale);
    Put(key, frame->_Data->TexUvWhitePixel);
    Put(key, frame->_Data->TexUvLines);
    Put(key, frame->_Data->CurveTessellationTol);
    Put(key, frame->_Data->CircleSegmentMaxError);
}

bool ShowKeptLayer(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor,
                   std::vector<uint8_t>& key)
{
    if (std::find(caches.begin(), caches.end(), &cache) == caches.end()) caches.push_back(&cache);
    cache.direct = true;
    cache.capture = cache.copied = cache.keep = cache.patched = false;
    // Drawn as it is, the kept pixels left as they are for the key they were drawn from.
    if (layerCachesOff) return false;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = io.DisplayFramebufferScale;
    const int width = int(io.DisplaySize.x * scale.x), height = int(io.DisplaySize.y * scale.y);
    ImVec4 boxClip;
    if (!KeptBox(frame, min, max, opaqueColor, cache.box, boxClip)) {
        cache.key.clear();
        return false;
    }
    cache.direct = false;
    cache.displayPos = off;
    cache.scale = scale;
    PutPlacement(key, frame, min, max, opaqueColor, cache.box);
    if (key != cache.key) {
        cache.key.swap(key);
        cache.generation = cache.generation + 1 == 0 ? 1 : cache.generation + 1;
        // Laid out aside, so that the frame after it can draw the same geometry into the target.
        cache.keep = true;
        return false;
    }
    if (cache.targetGeneration == cache.generation && cache.outsideGeneration == cache.generation && cache.texture &&
        cache.width == width && cache.height == height) {
        ShowTarget(cache, frame, boxClip);
        cache.copied = true;
        return true;
    }
    // The key held still for a frame: this frame draws the part into the target as well, from
    // the geometry the last frame laid out when it is still there.
    cache.capture = true;
    if (cache.built != cache.generation) return false;
    cache.list._Data = frame->_Data;
    FinishCapture(cache, frame);
    return true;
}

// The cache's lists borrow the frame's shared data only while they are built: kept past the
// frame, a list's destructor at exit would reach the data of a GUI context already destroyed.
static void LetGoOfSharedData(LayerCache& cache)
{
    cache.list._Data = nullptr;
    cache.outside._Data = nullptr;
}

// Starts a list of the part's own, drawn as the frame's list would draw it: its shared data, flags,
// texture and clip rectangle.
static void StartListLikeFrame(ImDrawList& list, const ImDrawList* frame)
{
    list._Data = frame->_Data;
    list._ResetForNewFrame();
    list.Flags = frame->Flags;
    list._FringeScale = frame->_FringeScale;
    list.PushTexture(frame->_CmdHeader.TexRef);
    const ImVec4 clip = frame->_CmdHeader.ClipRect;
    list.PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), false);
}

ImDrawList* BeginLayerCache(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor)
{
    if (!cache.direct) {
        relayouts += cache.laidOut == cache.generation;
        cache.laidOut = cache.generation;
    }
    if (!cache.capture && !cache.keep) {
        frame->AddRectFilled(min, max, opaqueColor);
        return frame;
    }
    ImDrawList& list = cache.list;
    StartListLikeFrame(list, frame);
    list.AddRectFilled(min, max, opaqueColor);
    return &list;
}

void EndLayerCache(LayerCache& cache, ImDrawList* frame)
{
    if (!cache.capture && !cache.keep) return;
    ImDrawList& list = cache.list;
    list._PopUnusedDrawCmd();
    cache.built = cache.generation;
    if (cache.keep) {
        frame->AddCallback(PartEdgeCallback, nullptr);
        DrawDirectly(frame, list);
        frame->AddCallback(PartEdgeCallback, nullptr);
        LetGoOfSharedData(cache);
        return;
    }
    FinishCapture(cache, frame);
}

// Readies the built part's list to be drawn into the target: the target of the frame's size, the
// triangles past the kept pixels, the target's clip rectangles. False when it cannot be kept.
static bool PrepareCapture(LayerCache& cache)
{
    const ImGuiIO& io = ImGui::GetIO();
    const int width = int(io.DisplaySize.x * cache.scale.x), height = int(io.DisplaySize.y * cache.scale.y);
    if ((!cache.texture || cache.width != width || cache.height != height) && !MakeTarget(cache, width, height)) {
        LogLine("[GL] offscreen target %dx%d for a part of the frame could not be made; drawing it every frame\n", width,
                height);
        gl.available = false;
    }
    ImVec4 boxClip;
    if (!gl.available || !ClipRectOfBox(cache.box, cache.displayPos, cache.scale, boxClip) || !PickOutside(cache) ||
        !TargetClips(cache))
        return false;
    cache.outsideGeneration = cache.generation;
    return true;
}

// Adds the built part to the frame and, where its pixels can be kept, asks for it to be drawn
// into the target after the frame.
static void FinishCapture(LayerCache& cache, ImDrawList* frame)
{
    ImDrawList& list = cache.list;
    if (!PrepareCapture(cache)) {
        cache.capture = false;
        cache.key.clear();
        DrawDirectly(frame, list);
        LetGoOfSharedData(cache);
        return;
    }
    // Drawn into the frame as it is this once; the target, drawn after the frame, is first shown
    // by the next frame, so that no frame waits for the rasteriser to finish it.
    frame->AddCallback(PartEdgeCallback, nullptr);
    DrawDirectly(frame, list);
    LetGoOfSharedData(cache);
    const CopyRequest request{&cache, cache.generation, 0};
    frame->AddCallback(CaptureCallback, const_cast<CopyRequest*>(&request), sizeof(request));
}

//-----------------------------------------------------------------------------
// Patches
//-----------------------------------------------------------------------------

// Marks a frame whose parts' targets are patched before it is drawn (see PatchLayerCaches).
static void PatchCallback(const ImDrawList*, const ImDrawCmd*) {}

static ScissorPixels Meet(const ScissorPixels& a, const ScissorPixels& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
static bool Empty(const ScissorPixels& a) { return a.x1 <= a.x0 || a.y1 <= a.y0; }
static bool Inside(const ScissorPixels& a, const ScissorPixels& b)
{
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

namespace {
std::vector<uint8_t> patchKey;  // the key the patch being built gives its cache
uint32_t patchCaptureFirst = 0;
ImVec2 patchMin, patchMax;  // its opaque rectangle and the frame's clip rectangle it is drawn in
ImU32 patchColor = 0;
ImVec4 patchClip;
}  // namespace

ImDrawList* BeginLayerPatch(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor,
                            const std::vector<uint8_t>& keptKey, const std::vector<uint8_t>& key, int shift)
{
    if (layerCachesOff || cache.key.empty() || cache.direct || (shift != 0 && !gl.blitFramebuffer)) return nullptr;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = io.DisplayFramebufferScale;
    const int width = int(io.DisplaySize.x * scale.x), height = int(io.DisplaySize.y * scale.y);
    ScissorPixels box;
    ImVec4 boxClip;
    if (!KeptBox(frame, min, max, opaqueColor, box, boxClip)) return nullptr;
    // The kept pixels must be those of keptKey, placed as this frame places the part.
    patchKey = keptKey;
    PutPlacement(patchKey, frame, min, max, opaqueColor, box);
    if (patchKey != cache.key || off.x != cache.displayPos.x || off.y != cache.displayPos.y || scale.x != cache.scale.x ||
        scale.y != cache.scale.y)
        return nullptr;
    patchKey = key;
    PutPlacement(patchKey, frame, min, max, opaqueColor, box);
    if (patchKey == cache.key) return nullptr;
    // The target holds the kept pixels, or the list they were laid out into is there to draw it.
    patchCaptureFirst = 0;
    if (!cache.texture || cache.width != width || cache.height != height || cache.targetGeneration != cache.generation ||
        cache.outsideGeneration != cache.generation) {
        if (cache.built != cache.generation) return nullptr;
        cache.list._Data = frame->_Data;
        const bool ready = PrepareCapture(cache);
        LetGoOfSharedData(cache);
        if (!ready) return nullptr;
        patchCaptureFirst = 1;
    }
    // Triangles past the kept pixels are drawn into the frame as they were laid out: they would
    // not move with the kept ones.
    if (shift != 0 && (std::abs(shift) >= box.x1 - box.x0 || cache.outside.IdxBuffer.Size > 0)) return nullptr;
    cache.patchShift = shift;
    ImDrawList& list = cache.patch;
    StartListLikeFrame(list, frame);
    const ImVec4 clip = frame->_CmdHeader.ClipRect;
    cache.patchRects.clear();
    patchMin = min;
    patchMax = max;
    patchColor = opaqueColor;
    patchClip = clip;
    return &list;
}

ImVec4 LayerShiftUncovered(const LayerCache& cache)
{
    const ScissorPixels& b = cache.box;
    const int s = cache.patchShift;
    const int x0 = s > 0 ? b.x0 : b.x1 + s, x1 = s > 0 ? b.x0 + s : b.x1;
    const ImVec2 off = cache.displayPos, scale = cache.scale;
    return ImVec4(float(x0) / scale.x + off.x, float(b.y0) / scale.y + off.y, float(x1) / scale.x + off.x,
                  float(b.y1) / scale.y + off.y);
}

ImVec4 PatchLayerRect(LayerCache& cache, ImVec4 rect)
{
    ImDrawList& list = cache.patch;
    if (!cache.patchRects.empty()) cache.patchRects.back().end = unsigned(list.IdxBuffer.Size);
    // The pixels any part of the rectangle reaches.
    const ImVec2 off = cache.displayPos, scale = cache.scale;
    LayerCache::PatchRect r;
    r.pixels = {int(std::floor((rect.x - off.x) * scale.x)), int(std::floor((rect.y - off.y) * scale.y)),
                int(std::ceil((rect.z - off.x) * scale.x)), int(std::ceil((rect.w - off.y) * scale.y))};
    // The opaque rectangle first, within the frame's clip rectangle as the part draws it.
    list.PushClipRect(ImVec2(patchClip.x, patchClip.y), ImVec2(patchClip.z, patchClip.w), false);
    r.fill = unsigned(list.IdxBuffer.Size);
    list.AddRectFilled(patchMin, patchMax, patchColor);
    list.PopClipRect();
    r.bodies = r.end = unsigned(list.IdxBuffer.Size);
    cache.patchRects.push_back(r);
    return ImVec4(float(r.pixels.x0) / scale.x + off.x, float(r.pixels.y0) / scale.y + off.y,
                  float(r.pixels.x1) / scale.x + off.x, float(r.pixels.y1) / scale.y + off.y);
}

void MergeOverlappingRects(std::vector<ImVec4>& rects)
{
    auto meets = [](const ImVec4& a, const ImVec4& b) { return a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w; };
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i)
            for (size_t j = i + 1; j < rects.size(); ++j)
                if (meets(rects[i], rects[j])) {
                    rects[i] = ImVec4(std::min(rects[i].x, rects[j].x), std::min(rects[i].y, rects[j].y),
                                      std::max(rects[i].z, rects[j].z), std::max(rects[i].w, rects[j].w));
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
    }
}

bool ChangedPartRects(const std::vector<KeptPart>& was, const std::vector<uint8_t>& wasKey,
                      const std::vector<KeptPart>& now, const std::vector<uint8_t>& nowKey, size_t headerBytes,
                      int32_t idCount, size_t maxParts, std::vector<ImVec4>& changed)
{
    changed.clear();
    if (wasKey.size() < headerBytes || nowKey.size() < headerBytes || idCount < 0 ||
        std::memcmp(wasKey.data(), nowKey.data(), headerBytes) != 0)
        return false;
    // Where a part's record starts and its bytes; false when the parts' starts do not lie in order
    // within the key.
    auto record = [headerBytes](const std::vector<KeptPart>& parts, const std::vector<uint8_t>& key, size_t k,
                                size_t& at, size_t& bytes) {
        at = parts[k].recordAt;
        const size_t end = k + 1 < parts.size() ? parts[k + 1].recordAt : key.size();
        bytes = end - at;
        return at >= headerBytes && at <= end && end <= key.size();
    };
    // Room kept from call to call: only the UI thread matches kept parts.
    static std::vector<int32_t> wasOfId;  // the kept part of each id (-1 none)
    static std::vector<char> matched;
    wasOfId.assign(size_t(idCount), -1);
    matched.assign(was.size(), 0);
    size_t at = 0, bytes = 0;
    for (size_t o = 0; o < was.size(); ++o) {
        const int32_t id = was[o].id;
        if (id < 0 || id >= idCount || wasOfId[size_t(id)] >= 0 || !record(was, wasKey, o, at, bytes)) return false;
        wasOfId[size_t(id)] = int32_t(o);
    }
    for (size_t k = 0; k < now.size(); ++k) {
        const int32_t id = now[k].id;
        if (id < 0 || id >= idCount || !record(now, nowKey, k, at, bytes)) return false;
        const int32_t o = wasOfId[size_t(id)];
        if (o < 0) {
            changed.push_back(now[k].rect);
        } else {
            if (matched[size_t(o)]) return false;  // an id twice in this frame
            matched[size_t(o)] = 1;
            size_t wasAt = 0, wasBytes = 0;
            record(was, wasKey, size_t(o), wasAt, wasBytes);
            if (wasBytes != bytes || std::memcmp(wasKey.data() + wasAt, nowKey.data() + at, bytes) != 0) {
                const ImVec4 &a = was[size_t(o)].rect, &b = now[k].rect;
                changed.push_back(ImVec4(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)));
            }
        }
        if (changed.size() > maxParts) return false;
    }
    for (size_t o = 0; o < was.size(); ++o)
        if (!matched[o]) {
            changed.push_back(was[o].rect);
            if (changed.size() > maxParts) return false;
        }
    MergeOverlappingRects(changed);
    return true;
}

bool EndLayerPatch(LayerCache& cache, ImDrawList* frame)
{
    ImDrawList& list = cache.patch;
    if (!cache.patchRects.empty()) cache.patchRects.back().end = unsigned(list.IdxBuffer.Size);
    list._PopUnusedDrawCmd();
    const ImGuiIO& io = ImGui::GetIO();
    const int height = int(io.DisplaySize.y * cache.scale.y);
    bool exact = !cache.patchRects.empty();
    cache.patchCommands.clear();
    // A piece of a command drawn into the target within pixels t (rows counted from the top).
    auto add = [&](const ImDrawCmd& cmd, unsigned from, unsigned to, const ScissorPixels& t) {
        if (to <= from || Empty(t)) return;
        ImDrawCmd piece = cmd;
        piece.IdxOffset = from;
        piece.ElemCount = to - from;
        const ScissorPixels flipped{t.x0, height - t.y1, t.x1, height - t.y0};
        exact = exact && ClipRectOfBox(flipped, cache.displayPos, cache.scale, piece.ClipRect);
        cache.patchCommands.push_back(piece);
    };
    for (const LayerCache::PatchRect& r : cache.patchRects) {
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (!exact) break;
            if (cmd.UserCallback) {
                exact = false;
                break;
            }
            const unsigned lo = cmd.IdxOffset, hi = cmd.IdxOffset + cmd.ElemCount;
            // The opaque rectangle fills the rectangle's kept pixels.
            add(cmd, std::max(lo, r.fill), std::min(hi, r.bodies), Meet(r.pixels, cache.box));
            // The rest within its own scissor; none of it may reach past the kept pixels, where
            // the triangles drawn into the frame each time stand for it.
            const ScissorPixels t = Meet(ScissorOfClipRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w), r.pixels);
            if (std::max(lo, r.bodies) >= std::min(hi, r.end) || Empty(t)) continue;
            if (!Inside(t, cache.box)) exact = false;
            add(cmd, std::max(lo, r.bodies), std::min(hi, r.end), t);
        }
    }
    list._Data = nullptr;
    if (!exact) return false;
    cache.patchFrom = cache.generation;
    cache.key.swap(patchKey);
    cache.generation = cache.generation + 1 == 0 ? 1 : cache.generation + 1;
    // The triangles past the kept pixels are the same: no patch reaches them.
    cache.outsideGeneration = cache.generation;
    const PatchRequest request{&cache, cache.patchFrom, cache.generation, patchCaptureFirst, 0};
    frame->AddCallback(PatchCallback, const_cast<PatchRequest*>(&request), sizeof(request));
    ImVec4 boxClip;
    ClipRectOfBox(cache.box, cache.displayPos, cache.scale, boxClip);
    ShowTarget(cache, frame, boxClip);
    cache.direct = cache.capture = cache.keep = false;
    cache.copied = cache.patched = true;
    return true;
}

void PatchLayerCaches(const ImDrawData* drawData)
{
    lastPatches.clear();
    if (!gl.available || !drawData || SDL_GL_GetCurrentContext() != gl.context) return;
    for (const ImDrawList* list : drawData->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != PatchCallback || !cmd.UserCallbackData) continue;
            const PatchRequest& request = *static_cast<const PatchRequest*>(cmd.UserCallbackData);
            LayerCache& cache = *request.cache;
            // Only the cache's last patch is still there to draw (a frame drawn again finds it done).
            if (request.to != cache.generation || !TargetFitsFrame(cache, drawData)) continue;
            // A target drawn whole first changed everywhere: its patch alone does not say where.
            uint32_t before = cache.targetGeneration;
            if (request.captureFirst && cache.targetGeneration != request.from && cache.built == request.from) {
                Capture(cache, drawData, request.from);
                before = ~0u;
            }
            if (cache.targetGeneration != request.from) continue;
            if (cache.patchShift != 0 && !ShiftTarget(cache, cache.patchShift)) {
                cache.targetGeneration = 0;  // moved in part, perhaps: drawn whole again
                continue;
            }
            if (!DrawIntoTarget(cache, drawData, cache.patch, cache.patchCommands)) {
                if (cache.patchShift != 0) cache.targetGeneration = 0;
                continue;
            }
            cache.targetGeneration = request.to;
            shifts += cache.patchShift != 0;
            LayerTargetPatch done{cache.texture, before, request.to, {}};
            if (cache.patchShift != 0) done.rects.push_back(cache.box);  // every kept pixel moved
            else
                for (const LayerCache::PatchRect& r : cache.patchRects) done.rects.push_back(r.pixels);
            lastPatches.push_back(std::move(done));
        }
}

const std::vector<LayerTargetPatch>& LastLayerTargetPatches() { return lastPatches; }

bool LayerTargetGeneration(ImTextureID texture, uint32_t& generation)
{
    for (const LayerCache* cache : caches)
        if (cache->texture && ImTextureID(cache->texture) == texture) {
            generation = cache->targetGeneration;
            return true;
        }
    return false;
}

bool IsLayerCacheMarker(ImDrawCallback callback)
{
    return callback == CaptureCallback || callback == PatchCallback || callback == PartEdgeCallback;
}

uint32_t LayerCacheRelayouts() { return relayouts; }
uint32_t LayerCacheShifts() { return shifts; }

void InitLayerCachesGL()
{
    void* context = SDL_GL_GetCurrentContext();
    if (gl.users++ > 0 && gl.context == context) return;
    // Another context: the targets of the last one went with it.
    gl = LayerCacheGl{};
    gl.users = 1;
    gl.context = context;
    gl.genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    gl.deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    gl.bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    gl.framebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    gl.checkFramebufferStatus =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    gl.blitFramebuffer = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
    if (SDL_GL_ExtensionSupported("GL_ARB_clip_control"))
        gl.clipControl = reinterpret_cast<PFNGLCLIPCONTROLPROC>(SDL_GL_GetProcAddress("glClipControl"));
    gl.available = context != nullptr && gl.clipControl && gl.genFramebuffers && gl.deleteFramebuffers && gl.bindFramebuffer &&
                   gl.framebufferTexture2D && gl.checkFramebufferStatus && glGetError() == GL_NO_ERROR;
    DropTargets();
}

void ShutdownLayerCachesGL()
{
    if (gl.users == 0 || --gl.users > 0) return;
    if (SDL_GL_GetCurrentContext() == gl.context) {
        for (LayerCache* cache : caches) ReleaseTarget(*cache);
        ReleaseScratch();
    }
    DropTargets();
    gl = LayerCacheGl{};
}

void KeepChangedLayerCaches(const ImDrawData* drawData)
{
    if (!gl.available || !drawData || SDL_GL_GetCurrentContext() != gl.context) return;
    for (const ImDrawList* list : drawData->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != CaptureCallback || !cmd.UserCallbackData) continue;
            const CopyRequest& request = *static_cast<const CopyRequest*>(cmd.UserCallbackData);
            // Only the geometry of the cache's own generation is still there to draw.
            LayerCache& cache = *request.cache;
            if (request.generation == cache.generation && cache.capture) Capture(cache, drawData, cache.generation);
        }
}

void ForgetLayerCachesGL()
{
    if (gl.context && SDL_GL_GetCurrentContext() == gl.context) {
        for (LayerCache* cache : caches) ReleaseTarget(*cache);
        ReleaseScratch();
    }
    DropTargets();
    gl = LayerCacheGl{};
}
