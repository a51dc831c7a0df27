#pragma once

// A headless GUI context with the program's real fonts for tests: runs frames with scripted
// mouse and keys, records the items laid out (label and rectangle) and reads back the text
// that was drawn from the frame's draw data.
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace zktest {

struct DrawnItem {
    ImGuiID id = 0;
    std::string label;
    ImRect rect;
    int statusFlags = 0;
};

class ImGuiHarness {
public:
    explicit ImGuiHarness(ImVec2 displaySize = ImVec2(1280, 720), float fontSize = 15.0f);
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    ImGuiContext* Context() const { return ctx_; }
    ImFont* MainFont() const { return font_; }
    bool FontsLoaded() const { return font_ != nullptr; }

    // One frame: new frame, body, render. Input queued before it is applied in it.
    void Frame(const std::function<void()>& body);

    // Scripted input, queued for the next frame.
    void MoveMouse(ImVec2 pos);
    void MouseButton(int button, bool down);
    void Key(ImGuiKey key, bool down);
    void Chars(const char* utf8);

    // Moves there, presses and releases over three frames of the body.
    void Click(ImVec2 pos, const std::function<void()>& body);
    // Clicks the centre of the item with this label as laid out by the last frame.
    bool ClickItem(const std::string& label, const std::function<void()>& body);
    // Presses and releases a key (with modifiers given as ImGuiMod_ flags) over two frames.
    void PressKey(ImGuiKeyChord chord, const std::function<void()>& body);

    const std::vector<DrawnItem>& Items() const { return items_; }
    const DrawnItem* FindItem(const std::string& label) const;

    // The glyphs of the last frame in draw order; a new line starts where the baseline moves.
    std::string DrawnText() const;
    const ImDrawData* LastDrawData() const { return ImGui::GetDrawData(); }

    // True when the loaded fonts (text and merged icons) have a glyph for the code point.
    bool HasGlyph(unsigned int codepoint) const;

private:
    static void OnItemAdd(void* user, ImGuiID id, const ImRect& bb);
    static void OnItemInfo(void* user, ImGuiID id, const char* label, int flags);
    void ServeTextures();

    ImGuiContext* ctx_ = nullptr;
    ImFont* font_ = nullptr;
    std::vector<DrawnItem> items_;
    std::vector<DrawnItem> pending_;
};

}  // namespace zktest
