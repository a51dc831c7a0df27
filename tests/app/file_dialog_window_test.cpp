// The file dialogs in the real window, clicked and typed into as a person would: the browser's own
// GUI context and frames, the main GUI context back afterwards; a typed save name, a typed folder
// path, "New Folder", and the browser taking over when the desktop's chooser does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>

#include "ui/shell/file_dialogs.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/imgui_item_hooks.h"
#include "platform/sdl_window.h"
#include "stand_in_portal.h"
#include "stb_image_write.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "window_test_util.h"

namespace fs = std::filesystem;

namespace {

// The dialog's items as its last frame laid them out.
struct ItemRecord {
    ImGuiID id = 0;
    ImRect rect;
    std::string label;
};
std::vector<ItemRecord> lastItems, pendingItems;

void RecordItem(void*, ImGuiID id, const ImRect& bb) { pendingItems.push_back({id, bb, {}}); }
void RecordLabel(void*, ImGuiID id, const char* label, int)
{
    for (auto it = pendingItems.rbegin(); it != pendingItems.rend(); ++it)
        if (it->id == id) {
            it->label = label ? label : "";
            return;
        }
}

bool FindDialogItem(const std::string& label, ImVec2& centre)
{
    for (const ItemRecord& r : lastItems)
        if (r.label == label) {
            centre = r.rect.GetCenter();
            return true;
        }
    return false;
}

void PushMouse(Uint32 type, ImVec2 at)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        SDL_WarpMouseInWindow(mainWindow, int(at.x), int(at.y));  // the pointer the frame polls
        e.motion.windowID = SDL_GetWindowID(mainWindow);
        e.motion.x = int(at.x);
        e.motion.y = int(at.y);
    } else {
        e.button.windowID = SDL_GetWindowID(mainWindow);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(at.x);
        e.button.y = int(at.y);
    }
    SDL_PushEvent(&e);
}

void PushKey(Uint32 type, SDL_Keycode key, SDL_Scancode code)
{
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(mainWindow);
    e.key.keysym.sym = key;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
}

void PushText(const char* utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(mainWindow);
    std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
    SDL_PushEvent(&e);
}

Uint32 GiveUp(Uint32, void*)
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

// A real window with the dialogs' GL device, and a main GUI context that the dialog must give back.
class DialogWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
        std::string error;
        ASSERT_TRUE(InitVideo(error)) << error;
        SDL_InitSubSystem(SDL_INIT_TIMER);
        mainWindow = CreateMainWindow("Zelkora test", 1280, 720, error);
        ASSERT_NE(mainWindow, nullptr) << error;
        ASSERT_TRUE(CreateDeviceGL(mainWindow, error)) << error;
        ShowMainWindow(mainWindow);
        exeFolder = GetExeFolder();
        outer = ImGui::CreateContext();
        g_ImGuiItemHooks.itemAdd = RecordItem;
        g_ImGuiItemHooks.itemInfo = RecordLabel;
        lastItems.clear();
        pendingItems.clear();
        watchdog = SDL_AddTimer(60000, GiveUp, nullptr);  // only a failure waits this long
    }
    void TearDown() override
    {
        if (!mainWindow) return;
        SDL_RemoveTimer(watchdog);
        g_ImGuiItemHooks = ImGuiItemHooks{};
        fileBrowserFrameHook = nullptr;
        ShutdownFileDialogs();
        ImGui::DestroyContext(outer);
        CleanupDeviceGL();
        DestroyMainWindow(mainWindow);
        zktest::ResetWindowGlobals();
        ShutdownVideo();
    }
    ImGuiContext* outer = nullptr;
    SDL_TimerID watchdog = 0;
};

// Types a name once the name field has the keyboard (the dialog focuses it on its first frame; keys
// sent before that are lost), then releases Enter a frame later: waits on the dialog, not a clock.
int typingStep = 0;
void TypeANameAndPressEnter(FileBrowser&)
{
    if (typingStep == 0 && ImGui::GetIO().WantTextInput) {
        PushText("Spot");
        PushKey(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN);
        typingStep = 1;
    } else if (typingStep == 1) {
        PushKey(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN);  // its release comes in a later frame
        typingStep = 2;
    }
}

TEST_F(DialogWindow, SaveDialogTakesATypedName)
{
    ImGui::GetIO().AddMouseButtonEvent(0, true);  // the click that opened the dialog
    const fs::path dir = zktest::MakeScratchDir("dialog");
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Save, "Save Zelkora Project", {"zkproj"}, "zkproj", "", dir.string());
    typingStep = 0;
    fileBrowserFrameHook = TypeANameAndPressEnter;
    const std::vector<std::string> result = RunFileBrowserModal(b);

    EXPECT_EQ(result, std::vector<std::string>{(dir / "Spot.zkproj").string()});
    EXPECT_FALSE(appState.closeRequested) << "the dialog ended by itself";
    EXPECT_EQ(ImGui::GetCurrentContext(), outer) << "the main GUI context is current again";
    EXPECT_TRUE(repaintRequested) << "the window is drawn again over the dialog";
}

// Clicks into the folder box, types after the path shown, then clicks "Select Folder" (no Enter).
int typedPathStep = 0;
void TypeAPathAndSelect(FileBrowser&)
{
    ImGui::GetCurrentContext()->TestEngineHookItems = true;  // the dialog's own context reports its items
    lastItems.swap(pendingItems);
    pendingItems.clear();
    const char* target = typedPathStep < 5 ? "##path" : "Select Folder";
    ImVec2 at;
    switch (typedPathStep) {
    case 0:
    case 5:
        if (FindDialogItem(target, at)) {
            PushMouse(SDL_MOUSEMOTION, at);
            typedPathStep++;
        }
        break;
    case 1:
    case 6:
        if (FindDialogItem(target, at)) PushMouse(SDL_MOUSEBUTTONDOWN, at);
        typedPathStep++;
        break;
    case 2:
    case 7:
        if (FindDialogItem(target, at)) PushMouse(SDL_MOUSEBUTTONUP, at);
        typedPathStep++;
        break;
    case 3:
        if (ImGui::GetIO().WantTextInput) {
            PushKey(SDL_KEYDOWN, SDLK_END, SDL_SCANCODE_END);
            typedPathStep++;
        }
        break;
    case 4:
        PushKey(SDL_KEYUP, SDLK_END, SDL_SCANCODE_END);
        PushText("/typed");
        typedPathStep++;
        break;
    default:
        break;
    }
}

// A path typed into the folder box and confirmed with "Select Folder" is the folder chosen, not
// the one still listed.
TEST_F(DialogWindow, FolderPickerTakesThePathTypedWithoutEnter)
{
    const fs::path dir = zktest::MakeScratchDir("folder-dialog");
    fs::create_directories(dir / "typed");
    fs::create_directories(dir / "listed");
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Folder, "Select a folder containing audio files to scan", {}, "", "",
                    dir.string());
    typedPathStep = 0;
    fileBrowserFrameHook = TypeAPathAndSelect;
    const std::vector<std::string> result = RunFileBrowserModal(b);

    EXPECT_EQ(result, std::vector<std::string>{(dir / "typed").string()});
    EXPECT_FALSE(appState.closeRequested) << "the dialog ended by itself";
}

// Clicks "New Folder", types a name into its box, presses Enter, then clicks "Select Folder": one
// step a frame, as a hand does (move, press, release).
int newFolderStep = 0;
void MakeAFolderAndChooseIt(FileBrowser& b)
{
    ImGui::GetCurrentContext()->TestEngineHookItems = true;  // the dialog's own context reports its items
    lastItems.swap(pendingItems);
    pendingItems.clear();
    const char* button = newFolderStep < 3 ? "New Folder" : "Select Folder";
    ImVec2 at;
    switch (newFolderStep) {
    case 0:
    case 5:
        if (FindDialogItem(button, at) && !b.newFolderOpen) {
            PushMouse(SDL_MOUSEMOTION, at);
            newFolderStep++;
        }
        break;
    case 1:
    case 6:
        if (FindDialogItem(button, at)) PushMouse(SDL_MOUSEBUTTONDOWN, at);
        newFolderStep++;
        break;
    case 2:
    case 7:
        if (FindDialogItem(button, at)) PushMouse(SDL_MOUSEBUTTONUP, at);
        newFolderStep++;
        break;
    case 3:
        if (b.newFolderOpen && ImGui::GetIO().WantTextInput) {
            PushText("Foley Takes");
            PushKey(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN);
            newFolderStep = 4;
        }
        break;
    case 4:
        PushKey(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN);
        newFolderStep = 5;
        break;
    default:
        break;
    }
}

TEST_F(DialogWindow, NewFolderMakesTheFolderAndTheFolderPickerChoosesIt)
{
    const fs::path dir = zktest::MakeScratchDir("newfolder");
    newFolderStep = 0;
    fileBrowserFrameHook = MakeAFolderAndChooseIt;
    const std::string chosen = PickFolderDialogFrom(dir.string());

    EXPECT_EQ(newFolderStep, 8);
    EXPECT_EQ(chosen, (dir / "Foley Takes").string());
    EXPECT_TRUE(fs::is_directory(dir / "Foley Takes"));
    EXPECT_FALSE(appState.closeRequested) << "the dialog ended by itself";
    EXPECT_EQ(ImGui::GetCurrentContext(), outer);
}

// Input that arrives all at once the moment a dialog opens: everything the case pushes goes into
// the queue before the dialog's first frame, press and release together, as a quick hand or a
// touchpad tap gives them. A dialog that lost some of it is cancelled after 40 frames.
struct AtOnce {
    std::vector<SDL_Event> events;
    int frames = 0;
    bool timedOut = false;
};
AtOnce atOnce;

void RecordDialogItems()
{
    ImGui::GetCurrentContext()->TestEngineHookItems = true;  // the dialog's own context reports its items
    lastItems.swap(pendingItems);
    pendingItems.clear();
}

void SendAllAtOnce(FileBrowser& b)
{
    if (atOnce.frames++ == 0)
        for (SDL_Event e : atOnce.events) {
            if (e.type == SDL_MOUSEMOTION) SDL_WarpMouseInWindow(mainWindow, e.motion.x, e.motion.y);
            SDL_PushEvent(&e);
        }
    if (atOnce.frames > 40) {
        atOnce.timedOut = true;
        FileBrowserCancel(b);
    }
}

void LayOutAndCancel(FileBrowser& b)
{
    RecordDialogItems();
    if (++atOnce.frames == 4) FileBrowserCancel(b);
}

std::vector<SDL_Event> ClickAt(ImVec2 at, int clicks)
{
    std::vector<SDL_Event> events;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(mainWindow);
    e.motion.x = int(at.x);
    e.motion.y = int(at.y);
    events.push_back(e);
    for (int click = 1; click <= clicks; click++)
        for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
            SDL_Event b{};
            b.type = type;
            b.button.windowID = SDL_GetWindowID(mainWindow);
            b.button.button = SDL_BUTTON_LEFT;
            b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            b.button.clicks = Uint8(click);
            b.button.x = int(at.x);
            b.button.y = int(at.y);
            events.push_back(b);
        }
    return events;
}

std::vector<SDL_Event> TypeAndEnter(const char* text)
{
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.windowID = SDL_GetWindowID(mainWindow);
    std::strncpy(t.text.text, text, sizeof(t.text.text) - 1);
    std::vector<SDL_Event> events{t};
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event k{};
        k.type = type;
        k.key.windowID = SDL_GetWindowID(mainWindow);
        k.key.keysym.sym = SDLK_RETURN;
        k.key.keysym.scancode = SDL_SCANCODE_RETURN;
        events.push_back(k);
    }
    return events;
}

// The first click or typing in a freshly opened dialog is what the dialog does: on the session's
// first dialog (nothing laid out yet) and on the ones after a dialog that ended on a press (a
// double click on a file, Enter in the name box).
TEST_F(DialogWindow, TheFirstInputOfAFreshDialogIsTaken)
{
    const fs::path dir = zktest::MakeScratchDir("first-input");
    { std::ofstream((dir / "take.wav").string()) << "RIFF"; }

    // Where the file's row lies: the browser is laid out the same each time it opens.
    atOnce = {};
    lastItems.clear();
    pendingItems.clear();
    fileBrowserFrameHook = LayOutAndCancel;
    FileBrowser survey;
    OpenFileBrowser(survey, FileDialogMode::Open, "Place Audio File", {"wav"}, "", "", dir.string());
    RunFileBrowserModal(survey);
    ShutdownFileDialogs();  // the next dialog is the session's first
    ImVec2 row, cancel;
    bool found = false;
    for (const ItemRecord& r : lastItems)
        if (!found && r.label.find("take.wav") != std::string::npos) {
            row = r.rect.GetCenter();
            found = true;
        }
    ASSERT_TRUE(found) << "the file is listed";
    ASSERT_TRUE(FindDialogItem("Cancel", cancel));

    enum Input { ClickCancel, DoubleClickTheFile, TypeANameAndEnter };
    const std::string none, take = (dir / "take.wav").string(), spot = (dir / "Spot.zkproj").string();
    const struct {
        const char* what;
        FileDialogMode mode;
        Input input;
        const std::string& expected;
    } cases[] = {
        {"a click on Cancel, the session's first dialog", FileDialogMode::Open, ClickCancel, none},
        {"double click on a file, after a dialog a click ended", FileDialogMode::Open, DoubleClickTheFile, take},
        {"double click on a file, after a dialog a double click ended", FileDialogMode::Open, DoubleClickTheFile, take},
        {"a name typed and Enter, after a dialog a double click ended", FileDialogMode::Save, TypeANameAndEnter, spot},
        {"a name typed and Enter, after a dialog Enter ended", FileDialogMode::Save, TypeANameAndEnter, spot},
    };
    fileBrowserFrameHook = SendAllAtOnce;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        atOnce = {};
        atOnce.events = c.input == ClickCancel          ? ClickAt(cancel, 1)
                        : c.input == DoubleClickTheFile ? ClickAt(row, 2)
                                                        : TypeAndEnter("Spot");
        FileBrowser b;
        const bool save = c.mode == FileDialogMode::Save;
        OpenFileBrowser(b, c.mode, save ? "Save Zelkora Project" : "Place Audio File", {save ? "zkproj" : "wav"},
                        save ? "zkproj" : "", "", dir.string());
        const std::vector<std::string> result = RunFileBrowserModal(b);
        EXPECT_FALSE(atOnce.timedOut) << "the dialog ended by itself";
        EXPECT_EQ(result, c.expected.empty() ? std::vector<std::string>() : std::vector<std::string>{c.expected});
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // what the dialog left goes no further
    }
}

// What the window shows while a dialog is open: its last frame, read back on a later one.
std::vector<uint8_t> shown;
int shownW = 0, shownH = 0;
void LookAndCancel(FileBrowser& b)
{
    if (++atOnce.frames < 8) return;  // the dialog's frames so far have been shown
    // The dialog's last frame drawn again: after a swap the back buffer holds nothing defined.
    RenderGuiDrawData();
    ReadBackBuffer(shown, shownW, shownH);
    FileBrowserCancel(b);
}

// Mid-dialog in the real program (Ctrl+O over a window at rest): around the dialog the window
// shows as it was, dimmed, pixel for pixel where it was (so the right way up).
TEST(FileDialogInTheProgram, TheWindowShowsBehindTheDialogDimmed)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithoutUpdateCheck(program));
    ASSERT_TRUE(program.OnProgram([] { fileDialogBuiltin = true; }));
    ASSERT_TRUE(program.Frames(10));
    std::vector<uint8_t> rest;
    int w = 0, h = 0;
    ASSERT_TRUE(program.SaveWindowPng((zktest::ExeDir() / "screenshots" / "file_dialog_rest.png").string(), &rest, &w, &h));
    // What a swap may leave in the back buffer: not the window (some drivers keep it, none must).
    ASSERT_TRUE(program.OnProgram([] { BeginBackBuffer(mainWindow, 1.0f, 0.0f, 1.0f, 1.0f); }));
    atOnce = {};
    shown.clear();
    fileBrowserFrameHook = LookAndCancel;
    ASSERT_TRUE(program.PressKey(SDLK_o, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return !shown.empty(); }, 60, 30));
    fileBrowserFrameHook = nullptr;
    const fs::path png = zktest::ExeDir() / "screenshots" / "file_dialog_program.png";
    stbi_write_png(png.string().c_str(), shownW, shownH, 4, shown.data(), shownW * 4);
    ASSERT_TRUE(program.OnProgram([] { fileDialogBuiltin = false; }));
    EXPECT_EQ(program.Quit(), 0);
    ASSERT_EQ(shownW, w);
    ASSERT_EQ(shownH, h);

    // The bands above and below the dialog (it is at most 520 units high, centred).
    const float dim = 1.0f - 110.0f / 255.0f;
    double restSum = 0, off = 0;
    long n = 0;
    for (int y = 0; y < h; y++) {
        if (y >= h / 2 - 270 && y < h / 2 + 270) continue;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * w + x) * 4 + c;
                restSum += rest[i];
                off += std::abs(double(shown[i]) - dim * rest[i]);
                n++;
            }
    }
    ASSERT_GT(n, 0);
    EXPECT_GT(restSum / n, 10) << "the bands hold something to see at rest";
    EXPECT_LT(off / n, 4) << "mid-dialog they show the same, dimmed";
}

bool browserShown = false;
void CancelTheBrowser(FileBrowser& b)
{
    browserShown = true;
    FileBrowserCancel(b);
}

TEST_F(DialogWindow, ADesktopChooserThatNeverAnswersGivesWayToTheBrowser)
{
    zktest::StandInPortal portal;
    std::string why;
    if (!portal.Start(zktest::MakeScratchDir("silentportal"), why)) GTEST_SKIP() << why;
    portal.mode = zktest::StandInPortal::Mode::NoAnswer;
    const int savedTimeout = fileDialogPortalTimeoutMs;
    fileDialogPortalTimeoutMs = 400;
    browserShown = false;
    fileBrowserFrameHook = CancelTheBrowser;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenFileDialog("Open Zelkora Project", "zkproj"), "");
    EXPECT_TRUE(browserShown) << "the program's own browser took over";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(portal.Calls().size(), 1u);
    EXPECT_EQ(portal.Calls()[0].parentWindow.rfind("x11:", 0), 0u) << "the window is named as the parent";

    // The portal that kept silent is not asked again: the next dialog is the browser at once.
    browserShown = false;
    EXPECT_EQ(OpenFileDialog("Open Zelkora Project", "zkproj"), "");
    EXPECT_TRUE(browserShown);
    EXPECT_EQ(portal.Calls().size(), 1u);
    fileDialogPortalTimeoutMs = savedTimeout;
}

}  // namespace
