#pragma once

// A part of the frame whose pixels are kept in a texture while everything it is drawn from stays
// the same (a timeline lane of thousands of marks costs the software rasteriser milliseconds a
// frame to draw and its caller milliseconds to lay out; one quad costs almost nothing).
//
// The caller describes the part's inputs as bytes (its key) before it builds anything; while the
// key, and the frame's layout the part is placed in, stay byte for byte the same, the part is not
// built at all: the kept pixels are drawn 1:1 and the part's triangles that reach past them
// (picked once for each key) are drawn into the frame in their order. A changed key is drawn
// straight into the frame; the first frame its key holds still, the part is also drawn into an
// offscreen target after the frame is shown, and the frames after it show that target. The part
// is laid out once for each key: the frame that draws it into the target reuses the geometry the
// frame before laid out.
//
// The part begins with an opaque rectangle: inside the pixels it covers, the part's pixels depend
// on its own triangles only, so the target drawn alone holds there what drawing into the frame
// gives.
//
// When only a few things of the part changed (a mark's looks, say) and the caller knows where
// they lit pixels before and light them now, it can patch the kept pixels instead: the part is
// drawn again from the opaque rectangle up within those rectangles alone, into the target, before
// the frame that shows it is drawn. Inside a rectangle, every triangle of the part that reaches it
// is drawn as the whole part would draw it, so the target holds what drawing the part gives.
#include <cstdint>
#include <vector>

#include "imgui.h"
#include "platform/gui_backend.h"

struct LayerCache {
    std::vector<uint8_t> key;  // of the geometry last laid out (of the kept pixels once kept)
    uint32_t generation = 0;   // bumped with each new key
    ImDrawList list{nullptr};     // the geometry of the generation `built`, kept for the next frame
    uint32_t built = 0;
    uint32_t laidOut = 0;  // the generation last laid out (into the frame or the list)
    ImDrawList outside{nullptr};  // its triangles that reach past the kept pixels, clipped there
    uint32_t outsideGeneration = 0;
    std::vector<ImVec4> targetClips;  // each command's clip rectangle drawing into the target
    ScissorPixels box;  // the kept pixels: the opaque rectangle's, within its clip rectangle
    ImVec2 displayPos, scale;
    bool direct = false;   // this frame's part is drawn straight into the frame
    bool capture = false;  // this frame's part is drawn into the target as well
    bool keep = false;     // this frame's part is built into `list`, then added to the frame
    bool copied = false;   // this frame shows the kept pixels without building the part
    // The offscreen target (the frame buffer's size) and the generation it holds.
    unsigned texture = 0, framebuffer = 0;
    int width = 0, height = 0;
    uint32_t targetGeneration = 0;
    // The last patch: its geometry, its rectangles' pixels and where each one's geometry starts,
    // and the commands that draw it into the target. It turns the target's generation patchFrom
    // into the cache's generation.
    struct PatchRect {
        ScissorPixels pixels;
        unsigned fill = 0, bodies = 0, end = 0;  // index positions: the opaque rectangle, the rest
    };
    ImDrawList patch{nullptr};
    std::vector<PatchRect> patchRects;
    std::vector<ImDrawCmd> patchCommands;
    uint32_t patchFrom = 0;
    int patchShift = 0;  // whole pixels the kept pixels move right (left when negative) first
    bool patched = false;  // this frame's kept pixels are patched before they are shown
};

// Every part drawn straight into the frame while set (a picture to compare the kept ones with).
extern bool layerCachesOff;

// Appends count values' bytes to a key (or to any byte record a key is built from).
template <typename T>
void PutKeyBytes(std::vector<uint8_t>& key, const T* data, size_t count)
{
    const auto* b = reinterpret_cast<const uint8_t*>(data);
    key.insert(key.end(), b, b + count * sizeof(T));
}

// Call first, with the key of everything the part is drawn from (taken; the frame's layout, clip
// rectangle and draw flags are added here). True when the kept pixels were added to the frame:
// the part is not to be built. Otherwise build it between BeginLayerCache and EndLayerCache.
bool ShowKeptLayer(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor,
                   std::vector<uint8_t>& key);
// Starts building the part: fills the opaque rectangle (colour alpha 255) and returns the list to
// draw the rest of the part into (the frame's own list when it cannot be kept).
ImDrawList* BeginLayerCache(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor);
// Ends the part: adds it to the frame as drawn (and asks for it to be drawn into the target).
void EndLayerCache(LayerCache& cache, ImDrawList* frame);

// Patching the kept pixels (see above). keptKey is the caller's key of the inputs it believes the
// kept pixels were drawn from, key that of this frame's: null when the kept pixels are not those
// (or cannot be patched this frame). Otherwise call PatchLayerRect for each rectangle and draw into
// the list every part of the part that may light a pixel of the rectangle it returns (in the
// part's order and clip rectangles; the opaque rectangle is drawn here), then EndLayerPatch: true
// when the patched kept pixels were added to the frame, false when nothing was (then show or
// build the part as usual, with the same key).
//
// shift, when not 0, first moves the kept pixels that many whole pixels right (left when negative)
// within their rectangle: a view moved along keeps what stays in view. The pixels it leaves
// uncovered (LayerShiftUncovered) are then to be patched like any other rectangle. A part that
// lights pixels past its kept ones cannot move them (null).
ImDrawList* BeginLayerPatch(LayerCache& cache, ImDrawList* frame, ImVec2 min, ImVec2 max, ImU32 opaqueColor,
                            const std::vector<uint8_t>& keptKey, const std::vector<uint8_t>& key, int shift = 0);
// The kept pixels (GUI units) the patch begun last leaves uncovered by its shift.
ImVec4 LayerShiftUncovered(const LayerCache& cache);
ImVec4 PatchLayerRect(LayerCache& cache, ImVec4 rect);
// Replaces rectangles that overlap by one around them until none do, so that a patch draws each
// pixel once (the rectangles of an event's parts lie over each other).
void MergeOverlappingRects(std::vector<ImVec4>& rects);
// One part of a kept picture (a block, a curve): the id it is matched by between frames (0 up to
// a count), the rectangle it may light, and where its record (every input it is drawn from) starts
// in the picture's key; a record ends where the next part's starts, the last at the key's end.
struct KeptPart {
    int32_t id = -1;
    ImVec4 rect;
    size_t recordAt = 0;
};
// Where a picture kept as `was` (keyed wasKey) differs from one laid out as `now` (keyed nowKey),
// both keys starting with the same headerBytes: the rectangles of each part whose record changed
// (as it was and as it is), of each part added and each removed, overlapping ones merged. Outside
// them the kept picture is what `now` draws. False (patch nothing) when the headers differ, an id
// repeats or lies outside 0..idCount, or more than maxParts parts changed.
bool ChangedPartRects(const std::vector<KeptPart>& was, const std::vector<uint8_t>& wasKey,
                      const std::vector<KeptPart>& now, const std::vector<uint8_t>& nowKey, size_t headerBytes,
                      int32_t idCount, size_t maxParts, std::vector<ImVec4>& changed);
bool EndLayerPatch(LayerCache& cache, ImDrawList* frame);

// How many times a part was laid out again for the key it was last laid out for.
uint32_t LayerCacheRelayouts();
// How many times kept pixels were moved (a view moved along).
uint32_t LayerCacheShifts();

// GL side, called by the GUI back end with a context current.
void InitLayerCachesGL();
void ShutdownLayerCachesGL();
// Patches the targets the frame's parts asked for, before the frame is drawn.
void PatchLayerCaches(const ImDrawData* drawData);
// Draws the parts whose inputs held still into their targets, after the frame is drawn and
// shown (the draw data still valid).
void KeepChangedLayerCaches(const ImDrawData* drawData);
// The context is going away (whatever GUI contexts still use it): no targets until the next init.
void ForgetLayerCachesGL();

// What the last PatchLayerCaches changed: for each target it patched, the generations it went
// from (~0 when it was drawn whole first) and to, and the frame's pixels it drew again.
struct LayerTargetPatch {
    unsigned texture = 0;
    uint32_t from = 0, to = 0;
    std::vector<ScissorPixels> rects;
};
const std::vector<LayerTargetPatch>& LastLayerTargetPatches();
// Whether the texture is a part's kept pixels, and the generation they hold.
bool LayerTargetGeneration(ImTextureID texture, uint32_t& generation);
// The commands that only mark a frame for the caches' work around it: nothing at draw time.
bool IsLayerCacheMarker(ImDrawCallback callback);
