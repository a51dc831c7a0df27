// CPU time of one frame of the empty UI (title bar, empty body, footer): the GUI's new frame, the
// UI root, the application menu, the draw data and its fingerprint. Target: under 2 ms.
// With a display, the whole frame of the real window as well (GL render and swap included; on a
// software renderer such as llvmpipe under Xvfb the swap dominates), and the CPU share of the
// idle main loop (target: under 2% of a core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <SDL.h>

#include "support/headless_textures.h"
#include "app/app_menu.h"
#include "ui/shell/fonts.h"
#include "app/frame_loop.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "platform/shell_hooks.h"
#include "app/title_bar.h"
#include "imgui.h"
#include "mutex_hold_probe.h"
#include "model/app_state.h"
#include "model/undo.h"
#include "model/undo_baseline.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/sdl_events.h"
#include "platform/sdl_window.h"
#include "render/layer_render.h"
#include "ui/panels/ui_root.h"
#include "platform/partial_redraw.h"
#include "ui/shell/frame_stats.h"
#include "ui/timeline/timeline_frame.h"
#include "ui/timeline/timeline_project_fixture.h"
#include "film_project.h"

namespace {

void InstallTitleBarHooks()
{
    shellHooks.drawMenuButton = DrawMenuButton;
    shellHooks.drawCaptionButtons = DrawCaptionButtons;
    shellHooks.closeMainWindow = [] {};
}

void BM_EmptyUiFrame(benchmark::State& state)
{
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    LoadFonts(appState.fonts, GetExeFolder(), 1.0f);
    InstallTitleBarHooks();
    io.AddMousePosEvent(640, 360);
    for (auto _ : state) {
        ImGui::NewFrame();
        DrawUI();
        DrawAppMenu();
        ImGui::Render();
        benchmark::DoNotOptimize(DrawDataFingerprint(ImGui::GetDrawData()));
        ServeTextures();
    }
    shellHooks = ShellHooks{};
    appState.fonts = UiFonts{};
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_EmptyUiFrame)->Unit(benchmark::kMicrosecond);

// The real window with its GL device, fonts and GUI back-ends, as the program sets them up.
// Null (and the benchmark skipped) when there is no display.
ImGuiContext* OpenBenchWindow(benchmark::State& state, int width = 1280, int height = 720)
{
    const char* display = std::getenv("DISPLAY");
    std::string error;
    if (!display || !*display || !InitVideo(error)) {
        state.SkipWithError("no display");
        return nullptr;
    }
    mainWindow = CreateMainWindow("Zelkora bench", width, height, error);
    if (!mainWindow || !CreateDeviceGL(mainWindow, error)) {
        state.SkipWithError(error.c_str());
        ShutdownVideo();
        return nullptr;
    }
    ShowMainWindow(mainWindow);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    LoadFonts(appState.fonts, GetExeFolder(), 1.0f);
    InstallTitleBarHooks();
    InitGuiBackends(mainWindow);
    return ctx;
}

void CloseBenchWindow(ImGuiContext* ctx)
{
    ShutdownGuiBackends();
    ImGui::DestroyContext(ctx);
    shellHooks = ShellHooks{};
    appState.fonts = UiFonts{};
    CleanupDeviceGL();
    DestroyMainWindow(mainWindow);
    mainWindow = nullptr;
    ShutdownVideo();
}

// The real window's frame: drawn every time (repaint forced), or idle (nothing changed).
void BM_WindowFrame(benchmark::State& state)
{
    ImGuiContext* ctx = OpenBenchWindow(state);
    if (!ctx) return;
    mainLoopRunning = true;
    const bool forceDraw = state.range(0) != 0;
    for (int i = 0; i < 5; i++) RenderFrame();  // settle the font atlas
    for (auto _ : state) {
        repaintRequested = forceDraw;
        RenderFrame();
    }
    mainLoopRunning = false;
    CloseBenchWindow(ctx);
}
BENCHMARK(BM_WindowFrame)->Arg(1)->Arg(0)->ArgNames({"drawn"})->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// How often the scheduler has taken the calling thread off its core for another.
long ThreadPreemptions()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Draws the frame just shown again and writes its pixels to folder/view<v>_voices<x>_frame<n>.rgba.
void ReadBackFrame(const char* folder, const benchmark::State& state, int frame)
{
    RenderGuiDrawData();
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    if (!ReadBackBuffer(rgba, width, height)) return;
    const std::string path = std::string(folder) + "/view" + std::to_string(state.range(0)) + "_voices" +
                             std::to_string(state.range(1)) + "_frame" + std::to_string(frame) + ".rgba";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(rgba.data(), 1, rgba.size(), f);
        std::fclose(f);
    }
}

// Every layer gets its voice, as in the program once the project is open (about 1 GB of voices,
// audio released; a Fill's voices with splice marks). With stubsFrom set, only the voices of the
// stubsFrom layers nearest the playhead are rendered; the others are stubs as the open leaves
// them for the background to render (no overview, peak or loudness yet), and the order the
// background renders them in (nearest the playhead first) is returned.
std::vector<uint32_t> GiveEveryLayerItsVoice(size_t stubsFrom = SIZE_MAX)
{
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    const Project& p = activeProject;
    auto& voices = liveMixEngine.voices;
    voices.resize(p.layers.size());
    std::vector<uint32_t> order(voices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    const float playhead = appState.playhead;
    auto distance = [&](uint32_t i) { return std::fabs(p.layers[i].startTime - playhead); };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return distance(a) < distance(b); });
    std::vector<char> stub(voices.size(), 0);
    for (size_t k = std::min(stubsFrom, order.size()); k < order.size(); ++k) stub[order[k]] = 1;
    int32_t stubs = 0;
    for (size_t i = 0; i < voices.size(); ++i) {
        MixVoice& v = voices[i];
        const Layer& l = p.layers[i];
        v.layerIndex = int32_t(i);
        v.eventIndex = l.eventIdx;
        v.startTime = l.startTime;
        v.duration = l.duration;
        v.frameCount = int32_t(l.duration * 48000.0f);
        v.evicted = true;
        v.unrendered = stub[i];
        stubs += stub[i];
        if (!stub[i]) {
            std::vector<float> overview(kVoiceOverviewSize);
            for (int k = 0; k < 2048; ++k) overview[k] = 0.3f + 0.2f * std::sin(float(k + int(i)) * 0.01f);
            SetVoiceOverview(v, overview.data());
            v.peak = 0.5f;
            v.loudness = -20.0f;
        }
        if (p.events[size_t(l.eventIdx)].shape == ShapeType_Fill) {
            v.spliceCount = 3;
            v.spliceTimes = {0.25f, 0.5f, 0.75f};
            v.spliceLengths = {0.02f, 0.02f, 0.02f};
        }
    }
    liveMixEngine.unrenderedVoices.store(stubs);
    order.erase(order.begin(), order.begin() + std::ptrdiff_t(std::min(stubsFrom, order.size())));
    return order;
}

// The background's first render of the voice at a position of the list reaches it, as a worker
// hands it over (its overview, peak and loudness arrive).
void HandOverBackgroundRender(uint32_t position)
{
    FirstRender made;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        const MixVoice& stub = liveMixEngine.voices[position];
        made.voice = std::make_unique<MixVoice>();
        MixVoice& v = *made.voice;
        v.layerIndex = stub.layerIndex;
        v.layerUid = stub.layerUid;
        v.eventIndex = stub.eventIndex;
        v.startTime = stub.startTime.load();
        v.duration = stub.duration;
        v.frameCount = stub.frameCount;
        v.spliceCount = stub.spliceCount;
        v.spliceTimes = stub.spliceTimes;
        v.spliceLengths = stub.spliceLengths;
        v.peak = 0.5f;
        v.loudness = -20.0f;
        std::vector<float> overview(kVoiceOverviewSize);
        for (int k = 0; k < 2048; ++k) overview[k] = 0.3f + 0.2f * std::sin(float(k + int(position)) * 0.01f);
        SetVoiceOverview(v, overview.data());
    }
    HandOverFirstRender(liveMixEngine, position, made);
}

// The real window's frame on a feature film's project (5,000 events, 50,000 layers over two
// hours): the event list with one event selected (the inspector shows it), the mixer pinned in the
// video area, the timeline showing the whole project (view 0) or one minute (view 1) while the
// playhead moves. Every frame is drawn. "work_mean_ms" and "work_max_ms" are the program's own
// frame work (the swap not included), target mean < 8 ms and no frame over 50 ms under llvmpipe;
// "panels_*" and "timeline_*" its two largest sections (the pinned mixer is in neither), "vertices"
// and "draw_commands" the last frame's draw data (each command is a draw call of the renderer);
// "over_50ms_unpreempted" the frames over 50 ms during which the scheduler never took the main
// thread off its core (the others shared it with the rest of a loaded machine). With voices:1 every layer has its voice, as in the program once the
// project is open (about 1 GB of voices, audio released; a Fill's voices with splice marks); with
// voices:0 none (the fixture's few go with the first build of its Beds).
void BM_FeatureFilmWindowFrame(benchmark::State& state)
{
    ImGuiContext* ctx = OpenBenchWindow(state);
    if (!ctx) return;
    zktest::BuildTimelineFixtureProject(5000, 50000, 7200.0f);
    appState.mixerPinned = true;
    appState.selectedEvent = 2500;
    appState.selection = {2500};
    if (state.range(0) == 1) {
        appState.viewLength = 60.0f;
        appState.viewStart = appState.playhead - 20.0f;
    }
    mainLoopRunning = true;
    for (int i = 0; i < 5; i++) RenderFrame();  // settle the font atlas and the lists
    // The voices come after the first frames: those build the Beds again, which drops the voices.
    if (state.range(1) == 1) GiveEveryLayerItsVoice();
    for (int i = 0; i < 2; i++) RenderFrame();
    uiFrameStats = UiFrameStats{};
    int over = 0, overUnpreempted = 0, worst = -1, frame = 0;
    double last = 0.0;
    // With ZK_BENCH_READBACK set to a folder, frames 0, 150 and 299 are read back into it (raw
    // RGBA, top row first), so that two builds' pictures can be compared byte for byte.
    const char* readBack = std::getenv("ZK_BENCH_READBACK");
    for (auto _ : state) {
        repaintRequested = true;
        appState.playhead += 1.0f / 60.0f;
        const double before = uiFrameStats.workMax;
        const long preempted = ThreadPreemptions();
        RenderFrame();
        const double work = uiFrameStats.workSum - last;
        last = uiFrameStats.workSum;
        over += work > 50.0;
        // A long frame whose thread kept its core throughout was the program's own.
        overUnpreempted += work > 50.0 && ThreadPreemptions() == preempted;
        if (uiFrameStats.workMax > before) worst = frame;
        if (readBack && *readBack && (frame == 0 || frame == 150 || frame == 299)) ReadBackFrame(readBack, state, frame);
        frame++;
    }
    state.counters["over_50ms_unpreempted"] = overUnpreempted;
    const UiFrameStats stats = uiFrameStats;
    state.counters["vertices"] = ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0;
    int commands = 0;
    if (const ImDrawData* dd = ImGui::GetDrawData())
        for (const ImDrawList* list : dd->CmdLists) commands += list->CmdBuffer.Size;
    state.counters["draw_commands"] = commands;
    state.counters["voices"] = double(liveMixEngine.voices.size());
    state.counters["frames_over_50ms"] = over;
    state.counters["worst_frame"] = worst;
    mainLoopRunning = false;
    state.counters["work_mean_ms"] = stats.frameCount > 0 ? stats.workSum / stats.frameCount : 0.0;
    state.counters["work_max_ms"] = stats.workMax;
    const double frames = std::max(stats.frameCount, 1);
    state.counters["pre_max_ms"] = stats.sectionMax[0];
    state.counters["evict_max_ms"] = stats.sectionMax[1];
    state.counters["panels_mean_ms"] = stats.sectionSum[2] / frames;
    state.counters["panels_max_ms"] = stats.sectionMax[2];
    state.counters["timeline_mean_ms"] = stats.sectionSum[3] / frames;
    state.counters["timeline_max_ms"] = stats.sectionMax[3];
    state.counters["frames"] = stats.frameCount;
    activeProject.events.clear();
    activeProject.layers.clear();
    liveMixEngine.voices.clear();
    appState.mixerPinned = false;
    appState.selection.clear();
    appState.selectedEvent = -1;
    CloseBenchWindow(ctx);
}
BENCHMARK(BM_FeatureFilmWindowFrame)
    ->ArgNames({"view", "voices"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Input as the window system hands it to the program: queued SDL events, taken by the main
// loop's own pump before the frame.
struct BenchHand {
    uint32_t window = 0;
    int x = 0, y = 0;
    void Push(SDL_Event& e) { SDL_PushEvent(&e); }
    void Move(int toX, int toY)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window;
        e.motion.x = toX, e.motion.y = toY;
        e.motion.xrel = toX - x, e.motion.yrel = toY - y;
        e.motion.state = held;
        x = toX, y = toY;
        Push(e);
    }
    uint32_t held = 0;  // the buttons down, as SDL's motion state
    void Button(bool down, uint8_t button = SDL_BUTTON_LEFT)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x, e.button.y = y;
        held = down ? held | SDL_BUTTON(button) : held & ~SDL_BUTTON(button);
        Push(e);
    }
    void Key(SDL_Keycode sym, SDL_Scancode code, bool down, uint16_t mod = KMOD_NONE)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        Push(e);
    }
};

// The film run's own film (film_project.h), as the program shows it once opened: the whole film
// in view, the playhead at its start, the events tab.
void OpenFilmRunProject()
{
    zktest::BuildTimelineFixtureProject(7, 0, zkfilm::kFilmSeconds);
    Project& p = activeProject;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        p.events.clear();
        p.layers.clear();
        p.scenes.clear();
        zkfilm::FilmSounds sounds;
        sounds.hit = [](uint32_t r) { return "/film/hits/take_" + std::to_string(r % 400) + ".wav"; };
        sounds.ambience = [](uint32_t r) { return "/film/ambiences/room_" + std::to_string(r % 200) + ".wav"; };
        zkfilm::MakeFilmLayout(p, 5000, 2000, sounds);
        for (Event& e : p.events) e.intensityMode = IntensityModeOfShape(e.shape, e.intensityMode);
    }
    appState.workAreaIn = appState.workAreaOut = -1.0f;
    appState.viewStart = 0.0f;
    appState.viewLength = p.totalDuration;
    appState.playhead = 0.0f;
}

// What the whole-program film run does with the window, phase by phase, one step a frame.
enum SessionPhase {
    Session_WholeFilm,  // the pointer wanders over the whole film's timeline
    Session_Zoom,       // "T" taps down to about one minute
    Session_Scroll,     // middle-button drags along the film at one minute
    Session_Hover,      // the pointer crosses the events' lanes at one minute
    Session_KeySelect,  // Down taps step the selection from event to event
    Session_Drag,       // an event dragged along the event lane
    Session_Play,       // playback with the view following the playhead
};

void SessionStep(BenchHand& hand, int phase, int frame, int width, int height)
{
    const int tlY = height * 2 / 3, tlX0 = width / 4, tlX1 = width * 3 / 4;
    switch (phase) {
    case Session_WholeFilm: hand.Move(tlX0 + (tlX1 - tlX0) * (frame % 50) / 50, tlY + (frame % 7) * 10); break;
    case Session_Zoom:
        if (frame % 20 == 0 && frame / 20 < 13) hand.Key(SDLK_t, SDL_SCANCODE_T, true);
        if (frame % 20 == 1 && frame / 20 < 13) hand.Key(SDLK_t, SDL_SCANCODE_T, false);
        break;
    case Session_Scroll: {
        // Middle-button drags of half the timeline's width to the left, as the film run pans.
        const int cycle = frame % 40;
        if (cycle == 0) hand.Move(tlX1, tlY);
        else if (cycle == 1) hand.Button(true, SDL_BUTTON_MIDDLE);
        else if (cycle < 32) hand.Move(tlX1 - (tlX1 - tlX0) * (cycle - 1) / 30, tlY);
        else if (cycle == 33) hand.Button(false, SDL_BUTTON_MIDDLE);
        break;
    }
    case Session_Hover:
        hand.Move(tlX0 + (tlX1 - tlX0) * (frame % 200) / 200, tlY - 150 + (frame % 30) * 10);
        break;
    case Session_KeySelect:
        if (frame == 0) hand.Move(width / 2, tlY);
        if (frame % 8 == 0) hand.Key(SDLK_DOWN, SDL_SCANCODE_DOWN, true);
        if (frame % 8 == 1) hand.Key(SDLK_DOWN, SDL_SCANCODE_DOWN, false);
        break;
    case Session_Drag: {
        // On the event lane, as the film run drags: a press on an event that is not selected only
        // selects it, the next one on it moves it.
        const TimelineFrame& f = LastTimelineFrame();
        const int x = width * 52 / 100, y = int(f.eventTop + 0.5f * f.eventHeight), cycle = frame % 40;
        if (cycle == 0) hand.Move(x, y);
        else if (cycle == 1) hand.Button(true);
        else if (cycle == 2) hand.Button(false);
        else if (cycle == 3) hand.Button(true);
        else if (cycle > 3 && cycle < 34) hand.Move(x + (cycle - 3) * 6, y);
        else if (cycle == 35) hand.Button(false);
        break;
    }
    case Session_Play:
        if (frame == 0) hand.Move(width / 2, tlY);
        appState.playhead += 1.0f / 60.0f;
        break;
    }
}

// The real window at the film run's size (1920 x 1080) on the feature film's project, with every
// layer's voice, the events tab and its inspector as the program opens them, driven through one
// phase of the film run's session by queued input events (the program's own event pump). One
// iteration is one frame; "work_*" as above, per phase.
void RunFilmSession(benchmark::State& state, int phase, bool backgroundRenders)
{
    const int width = 1920, height = 1080;
    ImGuiContext* ctx = OpenBenchWindow(state, width, height);
    if (!ctx) return;
    OpenFilmRunProject();
    // The open hands the undo history its copy of what it read: the drag's first snapshot shares
    // it instead of copying every layer.
    ClearUndoHistory();
    OfferUndoBaseline(MakeUndoBaseline(activeProject, true));
    appState.selectedEvent = 2500;
    appState.selection = {2500};
    appState.playhead = 0.0f;
    if (phase >= Session_Scroll) {
        appState.viewLength = 60.0f;
        appState.viewStart = 0.0f;
    }
    if (phase >= Session_KeySelect) appState.playhead = activeProject.events[2500].time;
    if (phase >= Session_KeySelect) appState.viewStart = std::max(appState.playhead - 20.0f, 0.0f);
    mainLoopRunning = true;
    for (int i = 0; i < 5; i++) RenderFrame();
    // The open makes the voices near the playhead playable and leaves the rest to the background.
    constexpr size_t kPlayableAtOpen = 200;
    const std::vector<uint32_t> renderOrder = GiveEveryLayerItsVoice(backgroundRenders ? kPlayableAtOpen : SIZE_MAX);
    size_t rendered = 0;
    BenchHand hand;
    hand.window = SDL_GetWindowID(mainWindow);
    hand.Move(width / 2, height / 2);
    PumpEvents(0, true);
    for (int i = 0; i < 2; i++) RenderFrame();
    uiFrameStats = UiFrameStats{};
    const PartialRedrawStats redrawFrom = partialRedrawStats;
    int frame = 0, over = 0;
    double last = 0.0, vertices = 0.0, verticesMax = 0.0, restSum = 0.0, restMax = 0.0;
    auto sections = [] { return uiFrameStats.sectionSum[0] + uiFrameStats.sectionSum[2] + uiFrameStats.sectionSum[3]; };
    int laneLayouts = 0, lanePatches = 0;
    // The UI thread's holds of the engine mutex (the timeline's looks copy, the residency pass),
    // which the audio callback waits for a quarter of its block at most.
    StartMutexHoldProbe(liveMixEngine.mutex);
    for (auto _ : state) {
        SessionStep(hand, phase, frame++, width, height);
        // Two workers' first renders of tens of milliseconds each, nearest the playhead first: about
        // one hand-over a frame.
        if (rendered < renderOrder.size()) HandOverBackgroundRender(renderOrder[rendered++]);
        PumpEvents(0, true);
        const double sectionsBefore = sections();
        RenderFrame();
        laneLayouts += !BusLanesShowKeptPixels();
        lanePatches += BusLanesPatchedKeptPixels();
        const double work = uiFrameStats.workSum - last;
        last = uiFrameStats.workSum;
        over += work > 50.0;
        const double rest = work - (sections() - sectionsBefore);
        restSum += rest;
        restMax = std::max(restMax, rest);
        const double drawn = ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0;
        vertices += drawn;
        verticesMax = std::max(verticesMax, drawn);
    }
    const MutexHoldFigures holds = StopMutexHoldProbe();
    mainLoopRunning = false;
    const UiFrameStats stats = uiFrameStats;
    const double frames = std::max(stats.frameCount, 1);
    state.counters["work_mean_ms"] = stats.workSum / frames;
    state.counters["work_max_ms"] = stats.workMax;
    state.counters["frames_over_50ms"] = over;
    state.counters["panels_mean_ms"] = stats.sectionSum[2] / frames;
    state.counters["panels_max_ms"] = stats.sectionMax[2];
    state.counters["timeline_mean_ms"] = stats.sectionSum[3] / frames;
    state.counters["timeline_max_ms"] = stats.sectionMax[3];
    state.counters["pre_max_ms"] = stats.sectionMax[0];
    // The frame's GL commands and their copy to the window, the rasteriser's work included, and
    // the share of the window's pixels drawn again.
    state.counters["draw_mean_ms"] = stats.sectionSum[kDrawSection] / frames;
    state.counters["draw_max_ms"] = stats.sectionMax[kDrawSection];
    const double drawnFrames = double(partialRedrawStats.frames - redrawFrom.frames);
    state.counters["redrawn_pct"] =
        drawnFrames > 0 ? 100.0 * double(partialRedrawStats.pixels - redrawFrom.pixels) / (drawnFrames * width * height) : 100.0;
    // The frame's work outside the UI root's sections (the pinned mixer or the video area, the
    // footer and menu, the draw data's making, fingerprint, submission and kept copy).
    state.counters["rest_mean_ms"] = restSum / std::max(frame, 1);
    state.counters["rest_max_ms"] = restMax;
    state.counters["view_s"] = appState.viewLength;
    state.counters["frames"] = stats.frameCount;
    // The vertices each frame hands the renderer (the software rasteriser and the frame's
    // fingerprint pay for every one).
    state.counters["vertices_mean"] = vertices / std::max(frame, 1);
    state.counters["vertices_max"] = verticesMax;
    state.counters["engine_hold_max_ms"] = double(holds.longestNs) / 1e6;
    state.counters["engine_hold_ms_per_frame"] = double(holds.totalNs) / 1e6 / std::max(frame, 1);
    // The frames whose bus lanes were not shown from their kept pixels (laid out and drawn).
    state.counters["lane_layouts"] = laneLayouts;
    // The frames whose bus lanes' kept pixels were drawn again only where some blocks changed.
    state.counters["lane_patches"] = lanePatches;
    activeProject.events.clear();
    activeProject.layers.clear();
    liveMixEngine.voices.clear();
    ClearUndoHistory();
    appState.selection.clear();
    appState.selectedEvent = -1;
    CloseBenchWindow(ctx);
}
void BM_FeatureFilmWindowSession(benchmark::State& state) { RunFilmSession(state, int(state.range(0)), false); }
BENCHMARK(BM_FeatureFilmWindowSession)
    ->ArgNames({"phase"})
    ->DenseRange(Session_WholeFilm, Session_Play)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same phases in the minutes after the open, while the background renders the voices the
// open left unrendered (every layer's but the 200 nearest the playhead), one a frame, nearest the
// playhead first: each gives its block a new waveform, peak and loudness.
void BM_FeatureFilmWindowSessionFirstRenders(benchmark::State& state) { RunFilmSession(state, int(state.range(0)), true); }
BENCHMARK(BM_FeatureFilmWindowSessionFirstRenders)
    ->ArgNames({"phase"})
    ->DenseRange(Session_WholeFilm, Session_Play)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The program's main loop with nothing to do: one iteration is two seconds of the real loop (its
// idle wait for input, the frames it still runs, the event handling). Reports the share of one
// core the whole process used ("cpu_percent"; target under 2).
void BM_IdleMainLoop(benchmark::State& state)
{
    ImGuiContext* ctx = OpenBenchWindow(state);
    if (!ctx) return;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        quitRequested = false;
        const double c0 = ProcessCpuSeconds(), w0 = MonotonicSeconds();
        MainLoopOptions loop;
        loop.beforeFrame = [w0] {
            if (MonotonicSeconds() - w0 >= 2.0) quitRequested = true;
        };
        RunMainLoop(loop);
        cpu += ProcessCpuSeconds() - c0;
        wall += MonotonicSeconds() - w0;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    quitRequested = false;
    CloseBenchWindow(ctx);
}
BENCHMARK(BM_IdleMainLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
