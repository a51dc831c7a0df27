// Zelkora's entry point: opens the main window, runs the frame loop and tears everything down in
// order. Options for tests and for reports of problems:
//   --screenshot <file.png>   render frames, write a picture of the window (400 pixels wide), exit
//   --frames <n>              how many frames to render before the picture (default 3)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/file_dialogs.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/image_textures.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "app/shell_hooks.h"
#include "app/theme.h"
#include "app/title_bar.h"
#include "app/version.h"
#include "imgui.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/message_box.h"
#include "platform/sdl_window.h"
#include "ui/panels/ui_root.h"

namespace {

struct Options {
    std::string screenshotPath;
    int frames = 3;
};

void PrintUsage()
{
    std::printf("usage: zelkora [--screenshot <file.png> [--frames <n>]]\n");
}

// 0 to go on, otherwise the exit code (1 for a bad option).
int ParseOptions(int argc, char** argv, Options& o, bool& exitNow)
{
    exitNow = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--screenshot" && i + 1 < argc) {
            o.screenshotPath = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (!end || *end || n < 1 || n > 100000) {
                std::fprintf(stderr, "zelkora: --frames needs a number from 1 to 100000\n");
                exitNow = true;
                return 2;
            }
            o.frames = int(n);
        } else if (a == "--help" || a == "-h") {
            PrintUsage();
            exitNow = true;
            return 0;
        } else if (a == "--screenshot" || a == "--frames") {
            std::fprintf(stderr, "zelkora: %s needs a value\n", a.c_str());
            exitNow = true;
            return 2;
        }
        // Anything else (a project path) is for the start-up steps.
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    bool exitNow = false;
    const int optionResult = ParseOptions(argc, argv, options, exitNow);
    if (exitNow) return optionResult;
    const bool screenshotRun = !options.screenshotPath.empty();
    if (screenshotRun) messageBoxesAllowed = false;  // nobody is there to press OK

    std::printf("[Init] Zelkora %s (%s)\n", AppVersion, AppPlatform);
    exeFolder = GetExeFolder();

    std::string error;
    if (!InitVideo(error)) {
        std::printf("[Init] no display: %s\n", error.c_str());
        std::fflush(stdout);
        return 1;
    }
    mainWindow = CreateMainWindow("Zelkora", 1280, 720, error);
    if (!mainWindow) {
        std::printf("[Init] window: %s\n", error.c_str());
        ShutdownVideo();
        return 1;
    }
    uiScale = QueryDesktopUiScale(mainWindow);
    ApplyWindowScale(mainWindow, 1280, 720, uiScale);
    if (!CreateDeviceGL(mainWindow, error)) {
        std::printf("[Init] %s\n", error.c_str());
        std::fflush(stdout);
        DestroyMainWindow(mainWindow);
        ShutdownVideo();
        return 1;
    }
    ShowMainWindow(mainWindow);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigInputTrickleEventQueue = false;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    LoadFonts(uiFonts, exeFolder, uiScale);

    customTitleBar = true;
    titleLeftInset = 12;
    titleRightInset = 142;
    shellHooks.closeMainWindow = CloseMainWindow;
    shellHooks.drawMenuButton = DrawMenuButton;
    shellHooks.drawCaptionButtons = DrawCaptionButtons;
    fileDialogHooks.pickFolder = PickFolderDialog;
    fileDialogHooks.saveExport = SaveExportDialog;
    fileDialogHooks.openFile = OpenFileDialog;
    fileDialogHooks.saveFile = SaveFileDialog;
    fileDialogHooks.openFiles = OpenFilesDialog;
    imageTextureHooks.load = LoadImageTexture;
    imageTextureHooks.release = ReleaseImageTexture;
    ApplyTheme();
    if (!InitGuiBackends(mainWindow)) {
        std::printf("[Init] GUI back-ends could not start\n");
        ImGui::DestroyContext();
        CleanupDeviceGL();
        DestroyMainWindow(mainWindow);
        ShutdownVideo();
        return 1;
    }
    std::fflush(stdout);

    int frames = 0;
    if (screenshotRun && options.frames == 1) pendingScreenshotPath = options.screenshotPath;
    RunMainLoop(
        [&] {
            if (!screenshotRun) return;
            frames++;
            if (frames + 1 == options.frames) pendingScreenshotPath = options.screenshotPath;
            if (frames >= options.frames) quitRequested = true;
        },
        screenshotRun);

    mainLoopRunning = false;
    ShutdownFileDialogs();
    ShutdownGuiBackends();
    ImGui::DestroyContext();
    CleanupDeviceGL();
    DestroyMainWindow(mainWindow);
    mainWindow = nullptr;
    ShutdownVideo();
    std::fflush(stdout);

    if (screenshotRun) {
        std::error_code ec;
        if (!std::filesystem::exists(options.screenshotPath, ec)) {
            std::fprintf(stderr, "zelkora: the screenshot could not be written to %s\n", options.screenshotPath.c_str());
            return 1;
        }
    }
    return 0;
}
