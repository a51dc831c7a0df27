/*
 * Runs GUI frames without a window or renderer and keeps what each one laid out. A frame installs
 * the item hooks, which collect into a pending list while the body runs, and after rendering swaps
 * that list into the one the lookups read. Input calls only queue events, so clicks and key
 * presses are spread over several frames. Drawn text is recovered from the draw data by matching
 * texture coordinates to baked glyphs.
 */
#include "support/imgui_harness.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <utility>

#include "support/headless_textures.h"
#include "session/picture_output.h"
#include "platform/imgui_item_hooks.h"
#include "support/test_env.h"

namespace zktest {

ImGuiHarness::ImGuiHarness(ImVec2 displaySize, float fontSize)
{
    IMGUI_CHECKVERSION();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = displaySize;
    // The step is fixed and no clock is read: 30 frames are half a second of GUI time, however
    // long they take to run.
    io.DeltaTime = 1.0f / 60.0f;
    // With this flag ImGui bakes glyphs on demand and posts texture requests, which ServeTextures
    // answers after each render.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.BackendPlatformName = "zktest";
    io.BackendRendererName = "zktest";

    const std::filesystem::path fonts = ExeDir() / "Fonts";
    const std::string roboto = (fonts / "Roboto-Regular.ttf").string();
    const std::string icons = (fonts / "fa-solid-900.ttf").string();
    if (std::filesystem::exists(roboto)) {
        font_ = io.Fonts->AddFontFromFileTTF(roboto.c_str(), fontSize);
        if (font_ && std::filesystem::exists(icons)) {
            ImFontConfig merge;
            // Merging adds the icons to the font loaded just before, so the order matters and
            // font_ alone covers text and icons.
            merge.MergeMode = true;
            io.Fonts->AddFontFromFileTTF(icons.c_str(), fontSize, &merge);
        }
    }
    // ImGui reports items to the hooks only while this is set; without it Items() stays empty.
    ctx_->TestEngineHookItems = true;
}

ImGuiHarness::~ImGuiHarness()
{
    // The hooks are process-wide and may by now belong to another harness, so they are cleared
    // only when they still point here.
    if (g_ImGuiItemHooks.user == this) g_ImGuiItemHooks = ImGuiItemHooks{};
    // A whole frame of the UI root lists the machine's displays into the picture manager; the
    // next test in the process must not find them there.
    pictureManager = PictureManagerState{};
    ImGui::DestroyContext(ctx_);
}

void ImGuiHarness::OnItemAdd(void* user, ImGuiID id, const ImRect& bb)
{
    auto* self = static_cast<ImGuiHarness*>(user);
    DrawnItem item;
    item.id = id;
    item.rect = bb;
    self->pending_.push_back(item);
}

// The label arrives after the rectangle. Searching from the back gives it to the latest item with
// that id when an id occurs twice in a frame; an id that was not added is ignored.
void ImGuiHarness::OnItemInfo(void* user, ImGuiID id, const char* label, int flags)
{
    auto* self = static_cast<ImGuiHarness*>(user);
    for (auto it = self->pending_.rbegin(); it != self->pending_.rend(); ++it) {
        if (it->id == id) {
            it->label = label ? label : "";
            it->statusFlags = flags;
            return;
        }
    }
}

// The leading :: picks the free function; without it the member would call itself.
void ImGuiHarness::ServeTextures() { ::ServeTextures(); }

void ImGuiHarness::Frame(const std::function<void()>& body)
{
    ImGui::SetCurrentContext(ctx_);
    g_ImGuiItemHooks.itemAdd = &ImGuiHarness::OnItemAdd;
    g_ImGuiItemHooks.itemInfo = &ImGuiHarness::OnItemInfo;
    g_ImGuiItemHooks.user = this;
    // The last swap left the items of an earlier frame here.
    pending_.clear();
    ImGui::NewFrame();
    if (font_) ImGui::PushFont(font_, 0.0f);
    if (body) body();
    if (font_) ImGui::PopFont();
    ImGui::Render();
    ServeTextures();
    // Swapped last, so a body that asks for items while it runs still sees the previous frame's
    // complete list.
    items_.swap(pending_);
}

void ImGuiHarness::MoveMouse(ImVec2 pos) { ImGui::SetCurrentContext(ctx_); ImGui::GetIO().AddMousePosEvent(pos.x, pos.y); }
void ImGuiHarness::MouseButton(int button, bool down) { ImGui::SetCurrentContext(ctx_); ImGui::GetIO().AddMouseButtonEvent(button, down); }
void ImGuiHarness::Key(ImGuiKey key, bool down) { ImGui::SetCurrentContext(ctx_); ImGui::GetIO().AddKeyEvent(key, down); }
void ImGuiHarness::Chars(const char* utf8) { ImGui::SetCurrentContext(ctx_); ImGui::GetIO().AddInputCharactersUTF8(utf8); }

// The move has a frame of its own so that the item is hovered before the press. The body runs
// three times, and so do its side effects.
void ImGuiHarness::Click(ImVec2 pos, const std::function<void()>& body)
{
    MoveMouse(pos);
    Frame(body);
    MouseButton(0, true);
    Frame(body);
    MouseButton(0, false);
    Frame(body);
}

bool ImGuiHarness::ClickItem(const std::string& label, const std::function<void()>& body)
{
    const DrawnItem* item = FindItem(label);
    if (!item) return false;
    // The centre is worked out before the click's frames reuse the list that item points into.
    Click(item->rect.GetCenter(), body);
    return true;
}

// For ImGuiMod_Ctrl | ImGuiKey_S the first frame sees Ctrl and S go down, the second sees both
// come up. Modifiers are queued before the key so that a shortcut finds them held.
void ImGuiHarness::PressKey(ImGuiKeyChord chord, const std::function<void()>& body)
{
    const ImGuiKey key = (ImGuiKey)(chord & ~ImGuiMod_Mask_);
    const ImGuiKey mods[] = {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super};
    for (ImGuiKey m : mods)
        if (chord & m) Key(m, true);
    Key(key, true);
    Frame(body);
    Key(key, false);
    for (ImGuiKey m : mods)
        if (chord & m) Key(m, false);
    Frame(body);
}

// Compares the whole label, any "##" part included, and returns the first match in layout order.
// Use the pointer only until the next Frame.
const DrawnItem* ImGuiHarness::FindItem(const std::string& label) const
{
    for (const DrawnItem& item : items_)
        if (item.label == label) return &item;
    return nullptr;
}

bool ImGuiHarness::HasGlyph(unsigned int codepoint) const
{
    ImGui::SetCurrentContext(ctx_);
    return font_ && font_->IsGlyphInFont((ImWchar)codepoint);
}

std::string ImGuiHarness::DrawnText() const
{
    // Map the texture coordinates of every baked glyph back to the glyph.
    struct GlyphInfo {
        unsigned int codepoint;
        float x0, y0, advance;
    };
    std::map<std::pair<float, float>, GlyphInfo> byUv;
    ImFontAtlas* atlas = ctx_->IO.Fonts;
    if (atlas->Builder) {
        for (int i = 0; i < atlas->Builder->BakedPool.Size; i++) {
            const ImFontBaked& baked = atlas->Builder->BakedPool[i];
            // Glyphs without a visible quad, such as the space, are left out, which is why spaces
            // are worked out from gaps below.
            for (const ImFontGlyph& g : baked.Glyphs)
                if (g.Visible) byUv[{g.U0, g.V0}] = GlyphInfo{g.Codepoint, g.X0, g.Y0, g.AdvanceX};
        }
    }
    std::string out;
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return out;
    for (const ImDrawList* list : dd->CmdLists) {
        bool first = true;
        float lineY = 0, penX = 0;
        // Every primitive is made of triangles, so glyph quads start on a multiple of 3;
        // lone triangles (markers, arrows) between them are skipped.
        for (int i = 0; i + 5 < list->IdxBuffer.Size; i += 3) {
            const ImDrawIdx* q = &list->IdxBuffer[i];
            // A quad's six indices run n, n+1, n+2, n, n+2, n+3, so a is its top-left corner and c
            // its bottom-right.
            if (q[3] != q[0] || q[4] != q[2] || q[1] != q[0] + 1 || q[2] != q[0] + 2 || q[5] != q[0] + 3) continue;
            const ImDrawVert& a = list->VtxBuffer[q[0]];
            const ImDrawVert& c = list->VtxBuffer[q[2]];
            auto it = byUv.find({a.uv.x, a.uv.y});
            if (it == byUv.end() || c.uv.x <= a.uv.x) continue;
            // Together with the loop's own step this passes all six indices of the quad.
            i += 3;
            const GlyphInfo& g = it->second;
            // Taking off the glyph's own offset gives the pen position. A quad at x 101 with x0 1
            // and advance 8 starts at 100 and leaves the pen at 108: a next glyph starting at 108
            // joins on, one at 112 gets a space, one at 40 a new line.
            const float originX = a.pos.x - g.x0, originY = a.pos.y - g.y0;
            if (!first) {
                if (std::fabs(originY - lineY) > 1.0f || originX < penX - 1.0f)
                    out += '\n';
                else if (originX > penX + 1.0f)
                    out += ' ';
            }
            first = false;
            char buf[5] = {};
            ImTextCharToUtf8(buf, g.codepoint);
            out += buf;
            lineY = originY;
            penX = originX + g.advance;
        }
        // Ends each list's text, so that words of two windows do not run together.
        if (!out.empty() && out.back() != '\n') out += '\n';
    }
    return out;
}

}  // namespace zktest
