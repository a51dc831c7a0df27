#include "platform/partial_redraw.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/session_log.h"
#include "base/word_hash.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/layer_cache.h"

bool partialRedrawOff = false;
PartialRedrawStats partialRedrawStats;

namespace {

// What one command of the frame looks like, for the next frame to compare with.
enum RedrawLookKind : uint8_t {
    kLookStable,    // a texture whose pixels change only through the GUI's own texture updates
    kLookTarget,    // a part's kept pixels: compared by their generation
    kLookVolatile,  // any other texture: drawn again every frame
    kLookState,     // a callback that changes the draw state of the commands after it
};
// A command's triangles are compared one by one when it changed but kept its clip rectangle,
// texture and size: a playhead moving inside the command that also draws the lanes' background
// changes its own few triangles, not the lanes' area.
struct TriangleLook {
    uint64_t hash = 0;
    ScissorPixels box;  // the pixels it can light
};
struct CommandLook {
    uint64_t hash = 0;
    uint64_t head = 0;  // of its clip rectangle, texture and index count
    size_t firstTriangle = 0, triangleCount = 0;
    ScissorPixels box;  // the pixels it can light, rows from the top (empty: none)
    ImTextureID texture = ImTextureID_Invalid;
    uint32_t generation = 0;
    RedrawLookKind kind = kLookStable;
};
struct FrameLooks {
    ImGuiContext* gui = nullptr;  // whose frame these are (null: none to compare with)
    int width = 0, height = 0;
    std::vector<std::vector<CommandLook>> lists;
    std::vector<TriangleLook> triangles;
};
FrameLooks drawnLooks, frameLooks;

struct PartialRedrawGl {
    void* context = nullptr;
    bool available = false;
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
    PFNGLCLIPCONTROLPROC clipControl = nullptr;
    GLuint texture = 0, framebuffer = 0;
    int width = 0, height = 0;
};
PartialRedrawGl redrawGl;
bool copyHoldsFrame = false;  // the copy holds the last frame drawn (drawnLooks)

// The rectangles drawn again this frame: disjoint (a pixel in two would be blended twice), few
// (each one draws every command that reaches it once more).
constexpr size_t kMaxDamageRects = 16;
constexpr int kDamageGap = 8;  // rectangles closer than this may join
std::vector<ScissorPixels> damage;
bool damageWhole = false;
std::vector<ImVector<ImDrawCmd>> heldCommands;

bool Empty(const ScissorPixels& a) { return a.x1 <= a.x0 || a.y1 <= a.y0; }
ScissorPixels Meet(const ScissorPixels& a, const ScissorPixels& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
ScissorPixels Join(const ScissorPixels& a, const ScissorPixels& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
int64_t Area(const ScissorPixels& a) { return Empty(a) ? 0 : int64_t(a.x1 - a.x0) * int64_t(a.y1 - a.y0); }
bool Near(const ScissorPixels& a, const ScissorPixels& b)
{
    return a.x0 < b.x1 + kDamageGap && b.x0 < a.x1 + kDamageGap && a.y0 < b.y1 + kDamageGap && b.y0 < a.y1 + kDamageGap;
}

// The parts of r outside d (which it meets): the rows above and below d, and beside it in d's rows.
void PushOutside(const ScissorPixels& r, const ScissorPixels& d, std::vector<ScissorPixels>& out)
{
    const ScissorPixels m = Meet(r, d);
    if (r.y0 < m.y0) out.push_back({r.x0, r.y0, r.x1, m.y0});
    if (m.y1 < r.y1) out.push_back({r.x0, m.y1, r.x1, r.y1});
    if (r.x0 < m.x0) out.push_back({r.x0, m.y0, m.x0, m.y1});
    if (m.x1 < r.x1) out.push_back({m.x1, m.y0, r.x1, m.y1});
}

// The join of damage[a] and damage[b] grown over every rectangle it then meets (the list stays
// disjoint), with the ones it takes in marked; the result is the pixels it draws that none held.
int64_t JoinWaste(size_t a, size_t b, ScissorPixels& joined, std::vector<char>& taken)
{
    taken.assign(damage.size(), 0);
    taken[a] = taken[b] = 1;
    joined = Join(damage[a], damage[b]);
    int64_t held = Area(damage[a]) + Area(damage[b]);
    for (size_t k = 0; k < damage.size();) {
        if (taken[k] || Empty(Meet(damage[k], joined))) {
            ++k;
            continue;
        }
        taken[k] = 1;
        joined = Join(joined, damage[k]);
        held += Area(damage[k]);
        k = 0;
    }
    return Area(joined) - held;
}

// Adds a rectangle. Those it comes near join it when their join draws few pixels that neither
// holds; what it still overlaps is cut off it: a row across the lanes and a patch under it stay
// an L, not the half of the window their join would be. While there are too many, the pair
// whose join draws the fewest pixels that none held joins.
void AddDamage(ScissorPixels r, int width, int height)
{
    if (damageWhole) return;
    r = Meet(r, ScissorPixels{0, 0, width, height});
    if (Empty(r)) return;
    // A join that wastes no more than this, or a quarter of what it covers, saves a rectangle
    // (each draws every command that reaches it once more) for little.
    constexpr int64_t kJoinWaste = 4096;
    for (size_t i = 0; i < damage.size();) {
        const ScissorPixels d = damage[i];
        const int64_t covered = Area(d) + Area(r) - Area(Meet(d, r));
        if (!Near(d, r) || Area(Join(d, r)) - covered > std::max(kJoinWaste, covered / 4)) {
            ++i;
            continue;
        }
        r = Join(d, r);
        damage.erase(damage.begin() + ptrdiff_t(i));
        i = 0;  // the join may come near those looked at
    }
    static std::vector<ScissorPixels> pieces, cut;
    pieces.assign(1, r);
    for (const ScissorPixels& d : damage) {
        cut.clear();
        for (const ScissorPixels& p : pieces)
            if (Empty(Meet(p, d))) cut.push_back(p);
            else PushOutside(p, d, cut);
        pieces.swap(cut);
    }
    if (pieces.size() > kMaxDamageRects) {
        // Cut into splinters (one that crosses many): it takes in what it meets instead, so that
        // the joins below weigh a few rectangles, not hundreds.
        for (size_t i = 0; i < damage.size();) {
            if (Empty(Meet(damage[i], r))) {
                ++i;
                continue;
            }
            r = Join(r, damage[i]);
            damage.erase(damage.begin() + ptrdiff_t(i));
            i = 0;
        }
        pieces.assign(1, r);
    }
    damage.insert(damage.end(), pieces.begin(), pieces.end());
    // The join takes in whatever it then meets, so that the list stays disjoint.
    static std::vector<char> taken, bestTaken;
    while (damage.size() > kMaxDamageRects) {
        ScissorPixels best{}, joined{};
        int64_t least = INT64_MAX;
        for (size_t i = 0; i < damage.size(); ++i)
            for (size_t j = i + 1; j < damage.size(); ++j) {
                const int64_t waste = JoinWaste(i, j, joined, taken);
                if (waste < least) least = waste, best = joined, bestTaken.swap(taken);
            }
        size_t kept = 0;
        for (size_t k = 0; k < damage.size(); ++k)
            if (!bestTaken[k]) damage[kept++] = damage[k];
        damage.resize(kept);
        damage.push_back(best);
    }
    int64_t area = 0;
    for (const ScissorPixels& d : damage) area += Area(d);
    if (area * 4 >= int64_t(width) * height * 3) damageWhole = true;
}

bool IsGuiTexture(const ImDrawData* drawData, ImTextureID texture)
{
    if (!drawData->Textures) return false;
    for (const ImTextureData* t : *drawData->Textures)
        if (t->GetTexID() == texture) return true;
    return false;
}

// Whether the GUI updates a texture this frame: what it draws with it may change anywhere.
bool GuiTexturesChange(const ImDrawData* drawData)
{
    if (drawData->Textures)
        for (const ImTextureData* t : *drawData->Textures)
            if (t->Status != ImTextureStatus_OK) return true;
    return false;
}

// Each command's looks.
void TakeFrameLooks(const ImDrawData* drawData, FrameLooks& looks)
{
    const ImVec2 off = drawData->DisplayPos, scale = drawData->FramebufferScale;
    looks.lists.resize(size_t(drawData->CmdListsCount));
    looks.triangles.clear();
    ImTextureID lastTexture = ImTextureID_Invalid;
    RedrawLookKind lastKind = kLookStable;
    uint32_t lastGeneration = 0;
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        const ImDrawList* list = drawData->CmdLists[l];
        std::vector<CommandLook>& out = looks.lists[size_t(l)];
        out.clear();
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            CommandLook look;
            if (cmd.UserCallback) {
                if (IsLayerCacheMarker(cmd.UserCallback)) continue;
                look.kind = kLookState;
                const auto fn = reinterpret_cast<uintptr_t>(cmd.UserCallback);
                look.hash = HashWords(HashWord(0, fn), cmd.UserCallbackData, size_t(std::max(cmd.UserCallbackDataSize, 0)));
                out.push_back(look);
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            look.texture = cmd.GetTexID();
            const ImVec4& c = cmd.ClipRect;
            const ScissorPixels clip = ScissorOfClipRect(c.x, c.y, c.z, c.w);
            look.head = HashWord(HashWord(HashWords(0x51ed27, &c, sizeof(c)), uint64_t(look.texture)), cmd.ElemCount);
            look.firstTriangle = looks.triangles.size();
            look.hash = look.head;
            look.box = ScissorPixels{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* base = list->VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned t = 0; t < cmd.ElemCount; t += 3) {
                const unsigned end = std::min(cmd.ElemCount, t + 3);
                // Corners counted from the triangle's first: a triangle after some that grew keeps
                // its hash.
                ImDrawIdx lo = idx[t];
                for (unsigned i = t + 1; i < end; ++i) lo = std::min(lo, idx[i]);
                uint64_t h = 0x2545f491;
                float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
                for (unsigned i = t; i < end; ++i) {
                    const ImDrawVert& v = base[idx[i]];
                    uint64_t a, b;
                    uint32_t col;
                    std::memcpy(&a, &v.pos, 8);
                    std::memcpy(&b, &v.uv, 8);
                    std::memcpy(&col, &v.col, 4);
                    h = HashWord(HashWord(HashWord(h, a), b), (uint64_t(col) << 32) | uint64_t(idx[i] - lo));
                    x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
                    y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
                }
                // A pixel is lit when its centre lies inside: one pixel more on each side is plenty.
                const ScissorPixels reach{int(std::floor((x0 - off.x) * scale.x)) - 1,
                                          int(std::floor((y0 - off.y) * scale.y)) - 1,
                                          int(std::ceil((x1 - off.x) * scale.x)) + 1,
                                          int(std::ceil((y1 - off.y) * scale.y)) + 1};
                const TriangleLook triangle{h, Meet(reach, clip)};
                looks.triangles.push_back(triangle);
                look.hash = HashWord(look.hash, h);
                if (!Empty(triangle.box)) look.box = Join(look.box, triangle.box);
            }
            look.triangleCount = looks.triangles.size() - look.firstTriangle;
            if (Empty(look.box)) look.box = ScissorPixels{};
            // Runs of commands share a texture: look it up once for each run.
            if (look.texture != lastTexture || out.empty()) {
                lastTexture = look.texture;
                if (IsGuiTexture(drawData, look.texture)) lastKind = kLookStable;
                else if (LayerTargetGeneration(look.texture, lastGeneration)) lastKind = kLookTarget;
                else lastKind = kLookVolatile;
            }
            look.kind = lastKind;
            look.generation = lastKind == kLookTarget ? lastGeneration : 0;
            out.push_back(look);
        }
    }
    looks.width = int(drawData->DisplaySize.x * scale.x);
    looks.height = int(drawData->DisplaySize.y * scale.y);
}

// Where a part's kept pixels changed from one generation to the other: the patch's pixels when
// this frame's patch took them from the one to the other, else all the command shows.
void AddTargetDamage(const CommandLook& before, const CommandLook& now, int width, int height)
{
    for (const LayerTargetPatch& patch : LastLayerTargetPatches())
        if (ImTextureID(patch.texture) == now.texture && patch.from == before.generation && patch.to == now.generation) {
            for (const ScissorPixels& r : patch.rects) AddDamage(Meet(r, now.box), width, height);
            return;
        }
    AddDamage(now.box, width, height);
}

// A command that sets the draw state changed: every command drawn after it may draw otherwise
// (the state lasts into the later lists), before and now.
void DamageFrom(const FrameLooks& before, const FrameLooks& now, size_t list, size_t command)
{
    for (const FrameLooks* side : {&before, &now})
        for (size_t l = list; l < side->lists.size() && !damageWhole; ++l)
            for (size_t i = l == list ? command : 0; i < side->lists[l].size(); ++i)
                AddDamage(side->lists[l][i].box, now.width, now.height);
}

// Whether a state command restores the back end's own draw state.
bool RestoresState(const CommandLook& look)
{
    static const uint64_t reset = HashWords(HashWord(0, reinterpret_cast<uintptr_t>(ImDrawCallback_ResetRenderState)), nullptr, 0);
    return look.kind == kLookState && look.hash == reset;
}

// Where a run of commands leaves the draw state: 1 restored (its last state command restores it),
// 0 as it found it (none), -1 otherwise.
int StateAfter(const std::vector<CommandLook>& list, size_t from, size_t to)
{
    for (size_t i = to; i > from; --i)
        if (list[i - 1].kind == kLookState) return RestoresState(list[i - 1]) ? 1 : -1;
    return 0;
}

// The same command in both frames, as far as its place goes: its kind, clip rectangle, texture
// and size (a state command: the same callback and data).
bool SameCommand(const CommandLook& x, const CommandLook& y)
{
    return x.kind == y.kind && x.head == y.head && (x.kind != kLookState || x.hash == y.hash);
}

// The rectangles where this frame differs from the one drawn before it. Commands are compared one
// for one; where a list gained or lost commands (a timeline part shown from its kept pixels where
// it was drawn, or the other way round), those before the change are compared from the start,
// those after it from the end, and the commands in between are drawn again where they light,
// before and now. Their state commands touch only them when both sides leave the state as it was
// found or restore it; else everything after them is drawn again.
void CompareLooks(const FrameLooks& before, const FrameLooks& now)
{
    const int w = now.width, h = now.height;
    const size_t lists = std::max(before.lists.size(), now.lists.size());
    static const std::vector<CommandLook> none;
    // One command of each frame in the same place; false when a state command differs (everything
    // after it was damaged).
    auto comparePair = [&](const CommandLook& x, const CommandLook& y, size_t l, size_t i) {
        if (x.kind == kLookState || y.kind == kLookState) {
            if (x.kind != y.kind || x.hash != y.hash) {
                DamageFrom(before, now, l, i);
                return false;
            }
            return true;
        }
        if (x.hash != y.hash && x.kind == y.kind && x.head == y.head && x.triangleCount == y.triangleCount) {
            // The same command with other triangles: where they differ, before and now, in
            // runs of neighbours.
            ScissorPixels was, is;
            auto grow = [](ScissorPixels& run, const ScissorPixels& b) {
                if (!Empty(b)) run = Empty(run) ? b : Join(run, b);
            };
            for (size_t k = 0; k < y.triangleCount && !damageWhole; ++k) {
                const TriangleLook& p = before.triangles[x.firstTriangle + k];
                const TriangleLook& q = now.triangles[y.firstTriangle + k];
                if (p.hash != q.hash) {
                    grow(was, p.box);
                    grow(is, q.box);
                } else if (!Empty(was) || !Empty(is)) {
                    AddDamage(was, w, h);
                    AddDamage(is, w, h);
                    was = is = ScissorPixels{};
                }
            }
            AddDamage(was, w, h);
            AddDamage(is, w, h);
        } else if (x.hash != y.hash || x.kind != y.kind) {
            AddDamage(x.box, w, h);
            AddDamage(y.box, w, h);
        } else if (y.kind == kLookVolatile) {
            AddDamage(y.box, w, h);
        } else if (y.kind == kLookTarget && x.generation != y.generation) {
            AddTargetDamage(x, y, w, h);
        }
        return true;
    };
    // Whether the state is the back end's own where each list starts (only the parts' kept
    // pixels set state, and they restore it).
    bool stateOwn = true;
    for (size_t l = 0; l < lists && !damageWhole; ++l) {
        const std::vector<CommandLook>& a = l < before.lists.size() ? before.lists[l] : none;
        const std::vector<CommandLook>& b = l < now.lists.size() ? now.lists[l] : none;
        const size_t common = std::min(a.size(), b.size());
        if (a.size() == b.size()) {
            for (size_t i = 0; i < common && !damageWhole; ++i)
                if (!comparePair(a[i], b[i], l, i)) return;
        } else {
            size_t head = 0, tail = 0;
            while (head < common && SameCommand(a[head], b[head])) ++head;
            while (tail < common - head && SameCommand(a[a.size() - 1 - tail], b[b.size() - 1 - tail])) ++tail;
            for (size_t i = 0; i < head && !damageWhole; ++i)
                if (!comparePair(a[i], b[i], l, i)) return;
            const int stateHead = StateAfter(b, 0, head);
            const bool ownAtChange = stateHead == 1 || (stateHead == 0 && stateOwn);
            if (!ownAtChange || StateAfter(a, head, a.size() - tail) < 0 || StateAfter(b, head, b.size() - tail) < 0)
                return DamageFrom(before, now, l, head);
            for (const std::vector<CommandLook>* side : {&a, &b})
                for (size_t i = head; i < side->size() - tail && !damageWhole; ++i)
                    if ((*side)[i].kind != kLookState) AddDamage((*side)[i].box, w, h);
            for (size_t k = tail; k > 0 && !damageWhole; --k)
                if (!comparePair(a[a.size() - k], b[b.size() - k], l, b.size() - k)) return;
        }
        const int stateEnd = StateAfter(b, 0, b.size());
        stateOwn = stateEnd == 1 || (stateEnd == 0 && stateOwn);
    }
}

// The copy's GL objects, deleted while their context is current.
void ReleaseCopy()
{
    if (redrawGl.context && SDL_GL_GetCurrentContext() == redrawGl.context) {
        if (redrawGl.framebuffer) redrawGl.deleteFramebuffers(1, &redrawGl.framebuffer);
        if (redrawGl.texture) ReleaseTexture(ImTextureID(redrawGl.texture));
    }
    redrawGl.texture = redrawGl.framebuffer = 0;
    redrawGl.width = redrawGl.height = 0;
    drawnLooks.gui = nullptr;
    copyHoldsFrame = false;
}

bool EnsureCopy(int width, int height)
{
    void* context = SDL_GL_GetCurrentContext();
    if (redrawGl.context != context) {
        redrawGl = PartialRedrawGl{};
        redrawGl.context = context;
        auto load = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        redrawGl.genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(load("glGenFramebuffers"));
        redrawGl.deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(load("glDeleteFramebuffers"));
        redrawGl.bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(load("glBindFramebuffer"));
        redrawGl.framebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(load("glFramebufferTexture2D"));
        redrawGl.checkFramebufferStatus =
            reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(load("glCheckFramebufferStatus"));
        redrawGl.blitFramebuffer = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(load("glBlitFramebuffer"));
        if (SDL_GL_ExtensionSupported("GL_ARB_clip_control"))
            redrawGl.clipControl = reinterpret_cast<PFNGLCLIPCONTROLPROC>(load("glClipControl"));
        redrawGl.available = context && redrawGl.genFramebuffers && redrawGl.deleteFramebuffers &&
                             redrawGl.bindFramebuffer && redrawGl.framebufferTexture2D &&
                             redrawGl.checkFramebufferStatus && redrawGl.blitFramebuffer && redrawGl.clipControl;
        drawnLooks.gui = nullptr;
    }
    if (!redrawGl.available || width <= 0 || height <= 0) return false;
    if (redrawGl.texture && redrawGl.width == width && redrawGl.height == height) return true;
    ReleaseCopy();
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    redrawGl.texture = GLuint(CreateTargetTexture(width, height, true));
    bool complete = false;
    if (redrawGl.texture) {
        redrawGl.genFramebuffers(1, &redrawGl.framebuffer);
        redrawGl.bindFramebuffer(GL_FRAMEBUFFER, redrawGl.framebuffer);
        redrawGl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, redrawGl.texture, 0);
        complete = redrawGl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        redrawGl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
    if (!complete || glGetError() != GL_NO_ERROR) {
        LogLine("[GL] offscreen copy of the window %dx%d could not be made; every frame is drawn whole\n", width, height);
        ReleaseCopy();
        redrawGl.available = false;
        return false;
    }
    redrawGl.width = width;
    redrawGl.height = height;
    return true;
}

// The copy keeps the top row first, as the window's own back buffer does, so that the rasteriser
// meets every corner and edge as it does drawing into the window and gives the same pixels. The
// back end sets its projection for the clip origin it finds when it (re)sets its state: the origin
// is the usual one then, and turned to the top left after.
void RowsFromTopCallback(const ImDrawList*, const ImDrawCmd*) { redrawGl.clipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE); }
void RowsFromBottomCallback(const ImDrawList*, const ImDrawCmd*)
{
    redrawGl.clipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}

// Each command once for each rectangle it reaches, clipped to it (rows counted as the back end
// counts them drawing into the copy); callbacks as they are. False when a clip rectangle cannot
// be made exact (nothing can be drawn).
bool ClipCommandsToDamage(ImDrawData* drawData, int height)
{
    const ImVec2 off = drawData->DisplayPos, scale = drawData->FramebufferScale;
    heldCommands.resize(size_t(drawData->CmdListsCount));
    bool exact = true;
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        ImDrawList* list = drawData->CmdLists[l];
        ImVector<ImDrawCmd>& held = heldCommands[size_t(l)];
        held.resize(0);
        held.swap(list->CmdBuffer);
        ImDrawCmd turn;
        if (l == 0) {
            turn.UserCallback = RowsFromTopCallback;
            list->CmdBuffer.push_back(turn);
        }
        for (const ImDrawCmd& cmd : held) {
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                turn.UserCallback = RowsFromBottomCallback;
                list->CmdBuffer.push_back(turn);
                list->CmdBuffer.push_back(cmd);
                turn.UserCallback = RowsFromTopCallback;
                list->CmdBuffer.push_back(turn);
                continue;
            }
            if (cmd.UserCallback) {
                list->CmdBuffer.push_back(cmd);
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            const ImVec4& c = cmd.ClipRect;
            const ScissorPixels s = ScissorOfClipRect(c.x, c.y, c.z, c.w);
            for (const ScissorPixels& d : damage) {
                const ScissorPixels p = Meet(s, d);
                if (Empty(p)) continue;
                ImDrawCmd part = cmd;
                const ScissorPixels flipped{p.x0, height - p.y1, p.x1, height - p.y0};
                if (!ClipRectOfBox(flipped, off, scale, part.ClipRect)) exact = false;
                list->CmdBuffer.push_back(part);
            }
        }
    }
    return exact;
}

void RestoreCommands(ImDrawData* drawData)
{
    for (int l = 0; l < drawData->CmdListsCount; ++l) drawData->CmdLists[l]->CmdBuffer.swap(heldCommands[size_t(l)]);
}

// Counts the frame drawn and keeps its looks for the next to compare with; inCopy says whether
// the copy holds it.
void FinishFrame(int width, int height, bool whole, int64_t pixels, bool inCopy)
{
    partialRedrawStats.frames++;
    partialRedrawStats.whole += whole;
    partialRedrawStats.pixels += uint64_t(pixels);
    partialRedrawStats.lastRects = whole ? 0 : int(damage.size());
    partialRedrawStats.lastWidth = width;
    partialRedrawStats.lastHeight = height;
    frameLooks.gui = ImGui::GetCurrentContext();
    std::swap(drawnLooks, frameLooks);
    copyHoldsFrame = inCopy;
}

}  // namespace

bool DrawFrameWhereChanged(ImDrawData* drawData, float r, float g, float b)
{
    if (!drawData || !drawData->Valid) return false;
    const int width = int(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int height = int(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    int drawableW = 0, drawableH = 0;
    SDL_GL_GetDrawableSize(SDL_GL_GetCurrentWindow(), &drawableW, &drawableH);
    if (width != drawableW || height != drawableH || !EnsureCopy(width, height)) {
        drawnLooks.gui = nullptr;
        return false;
    }
    // The parts' kept pixels the frame shows are patched first: the comparison reads what changed.
    PatchLayerCaches(drawData);
    damage.clear();
    TakeFrameLooks(drawData, frameLooks);
    damageWhole = partialRedrawOff || GuiTexturesChange(drawData) || drawnLooks.gui != ImGui::GetCurrentContext() ||
                  drawnLooks.width != width || drawnLooks.height != height;
    if (!damageWhole) CompareLooks(drawnLooks, frameLooks);
    if (damageWhole && !partialRedrawOff) {
        // Everything changes (a scroll, a zoom): the frame goes straight to the window as it
        // would without the copy, sparing the copy's round trip; the first frame that changes
        // less is drawn whole into the copy again.
        FinishFrame(width, height, true, int64_t(width) * height, false);
        return false;
    }
    if (!copyHoldsFrame) damageWhole = true;

    // Nothing changed: the copy is shown as it is.
    if (damageWhole) damage.assign(1, ScissorPixels{0, 0, width, height});
    redrawGl.bindFramebuffer(GL_FRAMEBUFFER, redrawGl.framebuffer);
    glViewport(0, 0, width, height);
    int64_t pixels = 0;
    if (!damage.empty()) {
        if (!ClipCommandsToDamage(drawData, height)) {
            // Not one pixel can be placed as the window would: the frame goes straight to it.
            RestoreCommands(drawData);
            redrawGl.bindFramebuffer(GL_FRAMEBUFFER, 0);
            drawnLooks.gui = nullptr;
            copyHoldsFrame = false;
            return false;
        }
        glClearColor(r, g, b, 1.0f);
        glEnable(GL_SCISSOR_TEST);
        for (const ScissorPixels& d : damage) {
            glScissor(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);  // the copy's rows count from the top
            glClear(GL_COLOR_BUFFER_BIT);
            pixels += Area(d);
        }
        glDisable(GL_SCISSOR_TEST);
        ImGui_ImplOpenGL3_RenderDrawData(drawData);
        redrawGl.clipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        RestoreCommands(drawData);
    }
    // The whole copy to the back buffer, turned the right way up: after a swap the back buffer
    // holds nothing defined.
    glDisable(GL_SCISSOR_TEST);
    redrawGl.bindFramebuffer(GL_READ_FRAMEBUFFER, redrawGl.framebuffer);
    redrawGl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    redrawGl.blitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    redrawGl.bindFramebuffer(GL_FRAMEBUFFER, 0);

    FinishFrame(width, height, damageWhole, pixels, true);
    return true;
}

void ForgetPartialRedrawGL(bool contextCurrent)
{
    if (contextCurrent) ReleaseCopy();
    redrawGl = PartialRedrawGl{};
    drawnLooks.gui = nullptr;
    copyHoldsFrame = false;
}
