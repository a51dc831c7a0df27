// The file dialogs in the real window, clicked and typed into as a person would: the browser's own
// GUI context and frames, the main GUI context back afterwards; a typed save name, a typed folder
// path, "New Folder", and the browser taking over when the desktop's chooser does not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>

#include "ui/shell/file_dialogs.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/imgui_item_hooks.h"
#include "platform/sdl_window.h"
#include "stand_in_portal.h"
#include "support/gl_capture.h"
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
