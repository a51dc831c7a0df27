#include "support/program_driver.h"

#include "library/library_manager.h"

#include <SDL.h>
#include "stb_image_write.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "app/frame_loop.h"
#include "base/paths.h"
#include "platform/main_window.h"
#include "app/program_entry.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/imgui_item_hooks.h"

namespace zktest {

namespace {

using Clock = std::chrono::steady_clock;

ProgramDriver* activeDriver = nullptr;

// The GL driver (Mesa's software rasteriser under Xvfb) keeps a few blocks in its own data and is
// unloaded when the window's display closes, before the leak check at exit: its blocks then read
// as leaked though they are the driver's (kept loaded, nothing leaks). Under AddressSanitizer the
// driver stays loaded, so the leak check sees only what the program loses.
void KeepGlDriverLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "/dri/") && std::strstr(name, "_dri.so"))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

Clock::time_point After(double seconds)
{
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

uint32_t WindowId() { return mainWindow ? SDL_GetWindowID(mainWindow) : 0; }

// Pixels of the window for a point in GUI units.
void ToPixels(float x, float y, int& px, int& py)
{
    px = int(x * uiScale + 0.5f);
    py = int(y * uiScale + 0.5f);
}

void PushMotion(float x, float y)
{
    int px = 0, py = 0;
    ToPixels(x, y, px, py);
    if (mainWindow) SDL_WarpMouseInWindow(mainWindow, px, py);  // the pointer the frame polls
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = WindowId();
    e.motion.x = px;
    e.motion.y = py;
    SDL_PushEvent(&e);
}

void PushButton(float x, float y, int button, bool down, int clicks)
{
    int px = 0, py = 0;
    ToPixels(x, y, px, py);
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = WindowId();
    e.button.button = uint8_t(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = uint8_t(clicks);
    e.button.x = px;
    e.button.y = py;
    SDL_PushEvent(&e);
}

void PushKey(int key, int mods, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = WindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = uint16_t(mods);
    SDL_PushEvent(&e);
}

}  // namespace

struct ProgramDriverHooks {
    static void ItemAdd(void* user, ImGuiID id, const ImRect& bb)
    {
        // A window hidden this frame (a popup on its first frame, before it knows its size) lays
        // its items out at places where it will not show them: a click there misses.
        const ImGuiWindow* window = ImGui::GetCurrentContext()->CurrentWindow;
        if (window && window->Hidden) return;
        DrawnItem item;
        item.id = id;
        item.rect = bb;
        static_cast<ProgramDriver*>(user)->pending_.push_back(item);
    }
    static void ItemInfo(void* user, ImGuiID id, const char* label, int flags)
    {
        auto& pending = static_cast<ProgramDriver*>(user)->pending_;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            if (it->id == id) {
                it->label = label ? label : "";
                it->statusFlags = flags;
                return;
            }
    }
};

ProgramDriver::~ProgramDriver()
{
    if (thread_.joinable()) {
        // A test that stopped half-way may leave a prompt open: the run ends without asking.
        OnProgram([] { quitRequested = true; });
        Quit(30);
        if (thread_.joinable()) thread_.detach();  // a hung program: the test has failed already
    }
    if (activeDriver == this) {
        activeDriver = nullptr;
        programAfterFrameHook = nullptr;
        g_ImGuiItemHooks = ImGuiItemHooks{};
    }
}

void ProgramDriver::AfterFrame()
{
    if (ImGuiContext* ctx = ImGui::GetCurrentContext()) ctx->TestEngineHookItems = true;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.swap(pending_);
        frame_++;
        work.swap(queue_);
    }
    pending_.clear();
    if (everyFrame_) everyFrame_();
    for (auto& fn : work) fn();
    cv_.notify_all();
}

bool ProgramDriver::Start(const std::vector<std::string>& args, double timeoutSeconds)
{
    if (running_) return false;
    activeDriver = this;
    g_ImGuiItemHooks.itemAdd = &ProgramDriverHooks::ItemAdd;
    g_ImGuiItemHooks.itemInfo = &ProgramDriverHooks::ItemInfo;
    g_ImGuiItemHooks.user = this;
    programAfterFrameHook = [this] { AfterFrame(); };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_ = 0;
        items_.clear();
        queue_.clear();
        running_ = true;
        exitCode_ = -1;
    }
    pending_.clear();
    std::fflush(stdout);
    std::fflush(stderr);
    savedStdout_ = dup(1);
    savedStderr_ = dup(2);
    thread_ = std::thread([this, args] {
        std::vector<std::string> argvText = {"zelkora"};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int code = RunProgram(int(argv.size() - 1), argv.data());
        everyFrame_ = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        exitCode_ = code;
        running_ = false;
        cv_.notify_all();
    });
    bool started = Frames(3, timeoutSeconds);
    // The libraries' indexes load behind the first frames; tests begin with them in, unless they
    // watch the loading itself.
    if (started && waitForLibraries)
        started = WaitUntil([] { return !libraryManager.loading.load(); }, 1000000, timeoutSeconds);
    KeepGlDriverLoaded();
    // The program sent stdout and stderr to its session log as it started: they go back to the
    // test's output, so a failing step's message is seen beside the program's own lines.
    OnProgram([this] { RestoreOutput(); });
    return started;
}

void ProgramDriver::RestoreOutput()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedStdout_ >= 0) dup2(savedStdout_, 1), close(savedStdout_);
    if (savedStderr_ >= 0) dup2(savedStderr_, 2), close(savedStderr_);
    savedStdout_ = savedStderr_ = -1;
}

int ProgramDriver::Quit(double timeoutSeconds)
{
    if (!thread_.joinable()) return exitCode_;
    OnProgram([] {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = WindowId();
        SDL_PushEvent(&e);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_until(lock, After(timeoutSeconds), [&] { return !running_; })) return -1;
    lock.unlock();
    thread_.join();
    RestoreOutput();
    // The fonts lived in the program's GUI context, which is gone: a later window in this process
    // must not draw with them.
    appState.fonts = UiFonts{};
    // Ready for another start in this process, as a person starts the program again.
    quitRequested = false;
    return exitCode_;
}

bool ProgramDriver::OnProgram(const std::function<void()>& fn, double timeoutSeconds)
{
    // The request outlives this call when the wait ends first; it is then marked as given up and
    // does nothing when its frame comes.
    struct Request {
        std::function<void()> fn;
        bool done = false, abandoned = false;
    };
    auto request = std::make_shared<Request>();
    request->fn = fn;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return false;
    queue_.push_back([this, request] {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (request->abandoned) return;
        }
        request->fn();
        std::lock_guard<std::mutex> l(mutex_);
        request->done = true;
    });
    cv_.wait_until(lock, After(timeoutSeconds), [&] { return request->done || !running_; });
    if (!request->done) request->abandoned = true;
    return request->done;
}

bool ProgramDriver::Frames(int n, double timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const long long target = frame_ + n;
    return cv_.wait_until(lock, After(timeoutSeconds), [&] { return frame_ >= target || !running_; }) && running_;
}

bool ProgramDriver::WaitUntil(const std::function<bool()>& condition, int maxFrames, double timeoutSeconds)
{
    const auto end = After(timeoutSeconds);
    for (int i = 0; i < maxFrames && Clock::now() < end; i++) {
        bool holds = false;
        const double left = std::chrono::duration<double>(end - Clock::now()).count();
        if (!OnProgram([&] { holds = condition(); }, left > 0 ? left : 0.001)) return false;
        if (holds) return true;
    }
    return false;
}

std::vector<DrawnItem> ProgramDriver::Items()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

bool ProgramDriver::FindItem(const std::string& label, DrawnItem& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DrawnItem& item : items_) {
        if (item.label == label) {
            out = item;
            return true;
        }
        // The visible part: before "##", after an icon and the spaces that set it apart.
        std::string visible = item.label.substr(0, item.label.find("##"));
        while (!visible.empty() && visible.back() == ' ') visible.pop_back();
        const size_t n = label.size();
        if (n > 0 && visible.size() >= n && visible.compare(visible.size() - n, n, label) == 0 &&
            (visible.size() == n || visible[visible.size() - n - 1] == ' ')) {
            out = item;
            return true;
        }
    }
    return false;
}

bool ProgramDriver::WaitForItem(const std::string& label, DrawnItem& out, int maxFrames)
{
    for (int i = 0; i < maxFrames; i++) {
        if (FindItem(label, out)) return true;
        if (!Frames(1)) return false;
    }
    return FindItem(label, out);
}

bool ProgramDriver::WaitForItemWithText(const std::string& text, DrawnItem& out, int maxFrames)
{
    for (int i = 0; i <= maxFrames; i++) {
        for (const DrawnItem& item : Items())
            if (item.label.substr(0, item.label.find("##")).find(text) != std::string::npos) {
                out = item;
                return true;
            }
        if (i < maxFrames && !Frames(1)) return false;
    }
    return false;
}

bool ProgramDriver::MoveMouse(float x, float y)
{
    return OnProgram([=] { PushMotion(x, y); }) && Frames(1);
}

bool ProgramDriver::ClickAt(float x, float y, int button, int clicks)
{
    // Over frames of their own, as a hand does: move, press, release (a double click presses twice).
    if (!MoveMouse(x, y) || !Frames(1)) return false;
    for (int c = 1; c <= clicks; c++) {
        if (!OnProgram([=] { PushButton(x, y, button, true, c); }) || !Frames(1)) return false;
        if (!OnProgram([=] { PushButton(x, y, button, false, c); }) || !Frames(1)) return false;
    }
    return true;
}

bool ProgramDriver::TapAt(float x, float y, int clicks)
{
    return OnProgram([=] {
               PushMotion(x, y);
               for (int c = 1; c <= clicks; c++) {
                   PushButton(x, y, 1, true, c);
                   PushButton(x, y, 1, false, c);
               }
           }) &&
           Frames(clicks * 2 + 1);
}

bool ProgramDriver::TapKey(int sdlKey)
{
    return OnProgram([=] {
               PushKey(sdlKey, 0, true);
               PushKey(sdlKey, 0, false);
           }) &&
           Frames(3);
}

bool ProgramDriver::Click(const std::string& label, int clicks)
{
    DrawnItem item;
    if (!WaitForItem(label, item)) return false;
    const ImVec2 c = item.rect.GetCenter();
    return ClickAt(c.x, c.y, 1, clicks);
}

bool ProgramDriver::Drag(float x0, float y0, float x1, float y1, int steps, int button)
{
    if (!MoveMouse(x0, y0) || !Frames(1)) return false;
    if (!OnProgram([=] { PushButton(x0, y0, button, true, 1); }) || !Frames(1)) return false;
    steps = std::max(steps, 1);
    for (int k = 1; k <= steps; k++) {
        const float t = float(k) / float(steps);
        if (!MoveMouse(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t)) return false;
    }
    return OnProgram([=] { PushButton(x1, y1, button, false, 1); }) && Frames(2);
}

bool ProgramDriver::PressAt(float x, float y, int button)
{
    return MoveMouse(x, y) && OnProgram([=] { PushButton(x, y, button, true, 1); }) && Frames(1);
}

bool ProgramDriver::ReleaseAt(float x, float y, int button)
{
    return MoveMouse(x, y) && OnProgram([=] { PushButton(x, y, button, false, 1); }) && Frames(2);
}

bool ProgramDriver::Wheel(float x, float y, int notches)
{
    if (!MoveMouse(x, y)) return false;
    return OnProgram([=] {
               SDL_Event e{};
               e.type = SDL_MOUSEWHEEL;
               e.wheel.windowID = WindowId();
               e.wheel.y = notches;
               e.wheel.preciseY = float(notches);
               e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
               SDL_PushEvent(&e);
           }) &&
           Frames(2);
}

bool ProgramDriver::PressKey(int sdlKey, int sdlMods)
{
    // The modifier keys go down before the key and come up after it, as on a keyboard: the GUI
    // takes the modifiers' state from each key event, so a release that still carried them would
    // leave them held for every later wheel turn and click.
    struct Modifier {
        int flag, key;
    };
    const Modifier modifiers[] = {{KMOD_LCTRL, SDLK_LCTRL}, {KMOD_LSHIFT, SDLK_LSHIFT}, {KMOD_LALT, SDLK_LALT}};
    int held = 0;
    for (const Modifier& m : modifiers)
        if (sdlMods & m.flag) {
            held |= m.flag;
            if (!OnProgram([=] { PushKey(m.key, held, true); }) || !Frames(1)) return false;
        }
    if (!OnProgram([=] { PushKey(sdlKey, held, true); }) || !Frames(1)) return false;
    if (!OnProgram([=] { PushKey(sdlKey, held, false); }) || !Frames(1)) return false;
    for (int i = 2; i >= 0; i--)
        if (held & modifiers[i].flag) {
            held &= ~modifiers[i].flag;
            const int key = modifiers[i].key, mods = held;
            if (!OnProgram([=] { PushKey(key, mods, false); }) || !Frames(1)) return false;
        }
    return true;
}

bool ProgramDriver::HoldModifier(int sdlKey, int sdlMods, bool down)
{
    return OnProgram([=] { PushKey(sdlKey, sdlMods, down); }) && Frames(1);
}

bool ProgramDriver::TypeText(const std::string& utf8)
{
    return OnProgram([=] {
               SDL_Event e{};
               e.type = SDL_TEXTINPUT;
               e.text.windowID = WindowId();
               std::strncpy(e.text.text, utf8.c_str(), sizeof(e.text.text) - 1);
               SDL_PushEvent(&e);
           }) &&
           Frames(1);
}

bool ProgramDriver::DropFiles(const std::vector<std::string>& paths, float x, float y)
{
    if (!MoveMouse(x, y)) return false;
    return OnProgram([=] {
               SDL_Event e{};
               e.drop.windowID = WindowId();
               e.type = SDL_DROPBEGIN;
               SDL_PushEvent(&e);
               for (const std::string& path : paths) {
                   e.type = SDL_DROPFILE;
                   e.drop.file = SDL_strdup(path.c_str());  // the program frees it, as SDL's own drops
                   SDL_PushEvent(&e);
               }
               e.type = SDL_DROPCOMPLETE;
               e.drop.file = nullptr;
               SDL_PushEvent(&e);
           }) &&
           Frames(2);
}

void ProgramDriver::EveryFrame(std::function<void()> check)
{
    // Before Start: from the first frame on (the program's thread is not there yet).
    if (!running_ && !thread_.joinable()) {
        everyFrame_ = std::move(check);
        return;
    }
    OnProgram([this, check = std::move(check)] { everyFrame_ = check; });
}

void ProgramDriver::DumpItems(const std::string& path)
{
    std::ofstream out(path);
    for (const DrawnItem& i : Items())
        out << '"' << i.label << "\" " << i.rect.Min.x << ',' << i.rect.Min.y << ' ' << i.rect.GetWidth() << 'x'
            << i.rect.GetHeight() << '\n';
}

namespace {

struct GlyphQuad {
    unsigned codepoint = 0;
    ImVec2 p0, p1, uv0, uv1;
    ImU32 colour = 0;
};

// The atlas's glyphs by the corner of their place in it: a quad whose first vertex carries one
// of these coordinates, with the glyph's other corners after it, draws that glyph.
std::map<std::pair<float, float>, const ImFontGlyph*> AtlasGlyphs(ImFontAtlas* atlas)
{
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    if (!atlas || !atlas->Builder) return glyphs;
    ImStableVector<ImFontBaked, 32>& pool = atlas->Builder->BakedPool;
    for (int b = 0; b < pool.Size; b++)
        for (const ImFontGlyph& g : pool[b].Glyphs)
            if (g.Visible) glyphs[{g.U0, g.V0}] = &g;
    return glyphs;
}

float AtlasAlpha(const ImTextureData* tex, float u, float v)
{
    if (!tex || !tex->Pixels) return 0;
    const int x = std::clamp(int(u * float(tex->Width)), 0, tex->Width - 1);
    const int y = std::clamp(int(v * float(tex->Height)), 0, tex->Height - 1);
    const unsigned char* p = tex->Pixels + (size_t(y) * size_t(tex->Width) + size_t(x)) * size_t(tex->BytesPerPixel);
    return float(tex->BytesPerPixel == 4 ? p[3] : p[0]) / 255.0f;
}

void AppendUtf8(std::string& s, unsigned c)
{
    char buf[5] = {};
    ImTextCharToUtf8(buf, c);
    s += buf;
}

// A run's text, rectangle and expected coverage from its glyph quads.
DrawnText MakeRun(const std::vector<GlyphQuad>& quads, const ImTextureData* tex, ImVec2 scale)
{
    DrawnText run;
    run.rect = ImRect(quads.front().p0, quads.front().p1);
    run.colour = quads.front().colour;
    for (size_t i = 0; i < quads.size(); i++) {
        const GlyphQuad& q = quads[i];
        if (i > 0 && q.p0.x - quads[i - 1].p1.x > 0.25f * (q.p1.y - q.p0.y)) run.text += ' ';
        AppendUtf8(run.text, q.codepoint);
        run.rect.Add(ImRect(q.p0, q.p1));
    }
    run.px = int(std::floor(run.rect.Min.x * scale.x));
    run.py = int(std::floor(run.rect.Min.y * scale.y));
    run.pw = int(std::ceil(run.rect.Max.x * scale.x)) - run.px;
    run.ph = int(std::ceil(run.rect.Max.y * scale.y)) - run.py;
    run.coverage.assign(size_t(std::max(run.pw, 0)) * size_t(std::max(run.ph, 0)), 0.0f);
    for (const GlyphQuad& q : quads) {
        const float x0 = q.p0.x * scale.x, y0 = q.p0.y * scale.y, x1 = q.p1.x * scale.x, y1 = q.p1.y * scale.y;
        if (!(x1 > x0) || !(y1 > y0)) continue;
        for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); y++)
            for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); x++) {
                const int cx = x - run.px, cy = y - run.py;
                if (cx < 0 || cy < 0 || cx >= run.pw || cy >= run.ph) continue;
                // The pixel's centre in the glyph's place in the atlas.
                const float fx = (float(x) + 0.5f - x0) / (x1 - x0), fy = (float(y) + 0.5f - y0) / (y1 - y0);
                if (fx < 0 || fx > 1 || fy < 0 || fy > 1) continue;
                const float a = AtlasAlpha(tex, q.uv0.x + fx * (q.uv1.x - q.uv0.x), q.uv0.y + fy * (q.uv1.y - q.uv0.y));
                float& c = run.coverage[size_t(cy) * size_t(run.pw) + size_t(cx)];
                c = std::max(c, a);
            }
    }
    return run;
}

}  // namespace

std::vector<DrawnText> ProgramDriver::DrawnTexts()
{
    std::vector<DrawnText> runs;
    OnProgram([&] {
        ImDrawData* data = ImGui::GetDrawData();
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        if (!data || !data->Valid || !atlas) return;
        const auto glyphs = AtlasGlyphs(atlas);
        const ImVec2 scale = data->FramebufferScale;
        for (const ImDrawList* list : data->CmdLists) {
            std::vector<GlyphQuad> quads;
            auto flush = [&] {
                if (!quads.empty()) runs.push_back(MakeRun(quads, atlas->TexData, scale));
                quads.clear();
            };
            const ImVector<ImDrawVert>& v = list->VtxBuffer;
            for (int i = 0; i + 3 < v.Size; i++) {
                const auto found = glyphs.find({v[i].uv.x, v[i].uv.y});
                if (found == glyphs.end()) continue;
                const ImFontGlyph& g = *found->second;
                if (v[i + 1].uv.x != g.U1 || v[i + 1].uv.y != g.V0 || v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1)
                    continue;
                GlyphQuad q{g.Codepoint, v[i].pos, v[i + 2].pos, ImVec2(g.U0, g.V0), ImVec2(g.U1, g.V1), v[i].col};
                if (!quads.empty()) {
                    // A new run: another line (no vertical overlap), a step back, or a gap wider
                    // than a character or two spaces (a label and the value beside it).
                    const GlyphQuad& last = quads.back();
                    const float h = std::max(last.p1.y - last.p0.y, q.p1.y - q.p0.y);
                    const float overlap = std::min(q.p1.y, last.p1.y) - std::max(q.p0.y, last.p0.y);
                    if (overlap <= 0 || q.p0.x < last.p0.x || q.p0.x - last.p1.x > 1.2f * h) flush();
                }
                quads.push_back(q);
                i += 3;
            }
            flush();
        }
    });
    return runs;
}

bool ProgramDriver::SaveWindowPng(const std::string& path, std::vector<uint8_t>* rgbaOut, int* widthOut, int* heightOut)
{
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    bool read = false;
    // The last frame's draw data drawn again into the back buffer (not shown) and read back.
    if (!OnProgram([&] {
            RenderGuiDrawData();
            read = ReadBackBuffer(rgba, w, h);
        }))
        return false;
    if (!read) return false;
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    // The folder may not exist yet: in a fresh tree no earlier test has made it.
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    const bool written = stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
    if (rgbaOut) *rgbaOut = std::move(rgba);
    if (widthOut) *widthOut = w;
    if (heightOut) *heightOut = h;
    return written;
}

bool ClickSideTab(ProgramDriver& program, const std::string& name)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const DrawnItem& item : program.Items()) {
            if (item.label.find("##sidetab") == std::string::npos) continue;
            const std::string visible = item.label.substr(0, item.label.find("##"));
            if (visible.size() >= name.size() && visible.compare(visible.size() - name.size(), name.size(), name) == 0)
                return program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
        }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool StartWithoutUpdateCheck(ProgramDriver& program, bool launcher)
{
    std::filesystem::create_directories(AppDataFolder());
    std::ofstream(std::filesystem::path(AppDataFolder()) / "com.zelkora.prefs")
        << "updateCheckEnabled=0\nshowLauncherOnStartup=" << (launcher ? 1 : 0) << "\n";
    return program.Start();
}

bool WaitForExactItem(ProgramDriver& program, const std::string& label, DrawnItem& out, int maxFrames)
{
    for (int i = 0; i < maxFrames; i++) {
        for (const DrawnItem& item : program.Items())
            if (item.label == label) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool WaitForDrawnText(ProgramDriver& program, const std::string& part, int maxFrames)
{
    for (int frame = 0;; frame++) {
        for (const DrawnText& run : program.DrawnTexts())
            if (run.text.find(part) != std::string::npos) return true;
        if (frame >= maxFrames || !program.Frames(1)) return false;
    }
}

bool ScrollIntoView(ProgramDriver& program, const std::string& label, const std::string& region, DrawnItem& item)
{
    for (int attempt = 0; attempt < 30; attempt++) {
        DrawnItem area;
        bool haveArea = false;
        if (!program.Frames(1)) return false;
        for (const DrawnItem& i : program.Items())
            if (i.label.find(region) != std::string::npos) {
                area = i;
                haveArea = true;
            }
        if (!haveArea) return false;
        const bool found = program.FindItem(label, item);
        if (found && item.rect.Min.y >= area.rect.Min.y && item.rect.Max.y <= area.rect.Max.y) return true;
        const ImVec2 c = area.rect.GetCenter();
        if (!program.Wheel(c.x, c.y, found && item.rect.Max.y <= area.rect.Min.y ? 1 : -1)) return false;
    }
    return false;
}

bool ClickInView(ProgramDriver& program, const std::string& label, const std::string& region)
{
    DrawnItem item;
    return ScrollIntoView(program, label, region, item) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
}

}  // namespace zktest
