#include "app/program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/app_menu.h"
#include "audio/av_diagnostics.h"
#include "session/background_threads.h"
#include "app/crash_handler.h"
#include "session/demo_content.h"
#include "ui/shell/file_dialogs.h"
#include "ui/shell/fonts.h"
#include "app/frame_loop.h"
#include "platform/http_client.h"
#include "app/image_textures.h"
#include "platform/main_window.h"
#include "base/monotonic_clock.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "base/session_log.h"
#include "platform/shell_hooks.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "app/title_bar.h"
#include "session/update_check.h"
#include "base/version.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "library/file_locations.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "model/project.h"
#include "model/project_lock.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "session/picture_output.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "audio/reference_mix.h"
#include "export/pending_exports.h"
#include "platform/close_signals.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/http_curl.h"
#include "platform/message_box.h"
#include "platform/process_launch.h"
#include "platform/sdl_events.h"
#include "platform/sdl_window.h"
#include "platform/single_instance.h"
#include "presets/preset_services.h"
#include "ui/panels/ui_root.h"
#include "ui/panels/about_overlay.h"
#include "ui/timeline/curve_editor.h"
#include "app/av_diagnostics_live.h"

bool prefsLoadedThisRun = false;

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

bool ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions& o, std::string& error)
{
    o = ProgramOptions{};
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--screenshot") {
            if (!hasValue) {
                error = "--screenshot needs a file name";
                return false;
            }
            o.screenshotPath = args[++i];
        } else if (a == "--frames") {
            if (!hasValue) {
                error = "--frames needs a number";
                return false;
            }
            const std::string& v = args[++i];
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < 1 || n > 100000) {
                error = "--frames needs a number from 1 to 100000";
                return false;
            }
            o.frames = int(n);
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            o.arguments.push_back(a);
        }
    }
    return true;
}

std::string GetCommandLineProjectPath(const std::vector<std::string>& arguments)
{
    const std::string_view extension = ".zkproj";
    for (const std::string& a : arguments) {
        // Options begin with "-". (A leading "/" is an absolute path here, not an option.)
        if (a.empty() || a[0] == '-' || a.size() < extension.size()) continue;
        if (EqualsIgnoreCase(std::string_view(a).substr(a.size() - extension.size()), extension)) return a;
    }
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// Start-up steps
// ---------------------------------------------------------------------------------------------

bool RunInitStep(const char* name, const std::function<void()>& step)
{
    try {
        const double t0 = MonotonicSeconds();
        step();
        // They all run in the first frame: a slow one is what the window waits for at start.
        const double ms = (MonotonicSeconds() - t0) * 1000.0;
        if (ms >= 50.0) LogLine("[Init] %s took %.0f ms\n", name, ms);
        return true;
    } catch (const std::exception& e) {
        LogLine("[Init] %s failed: %s\n", name, e.what());
    } catch (...) {
        LogLine("[Init] %s failed\n", name);
    }
    std::fflush(stdout);
    return false;
}

namespace {

void InitLibrariesStep() { InitLibraries(libraryManager); }

void PrefsStep()
{
    LoadPrefsStep();
    prefsLoadedThisRun = true;
}

}  // namespace

const std::vector<InitStep>& FirstFrameInitSteps()
{
    static const std::vector<InitStep> steps = {
        {"library", InitLibrariesStep},
        {"prefs", PrefsStep},
        {"recovery", OfferUntitledRecoveryStep},
        {"exports", StartPendingExportRecovery},  // off the UI thread: folders of killed exports
        {"migrate", MigratePresetFolders},
        {"demo", InstallDemoContentStep},
        {"locations", ReadFileLocations},
        {"recipes", ReloadRecipes},
        {"chains", ReloadChains},
    };
    return steps;
}

bool UpdateCheckDue(bool enabled, int64_t nowSeconds, int64_t lastCheckSeconds)
{
    return enabled && nowSeconds - lastCheckSeconds >= kUpdateCheckIntervalSeconds;
}

void RunFirstFrameStartup()
{
    for (const InitStep& step : FirstFrameInitSteps()) RunInitStep(step.name, step.run);

    AppState& s = appState;
    if (s.projectPath.empty() && activeProject.events.empty()) ResetTrackLayout();
    liveMixEngine.diagnosticsExtra = AvDiagnosticsProvider;

    // The preferences may have changed the project rate since the output was started.
    const uint32_t rate = uint32_t(s.projectSampleRate);
    if (rate != sessionSampleRate.load()) {
        sessionSampleRate = rate;
        liveMixEngine.sampleRate = int32_t(rate);
        SetEngineReverbSampleRate(liveMixEngine, rate);
        SetOutputSampleRate(audioDeviceManager, rate);
    }

    if (UpdateCheckDue(s.updateCheckEnabled, int64_t(std::time(nullptr)), LastUpdateCheckTime.load()))
        StartUpdateCheck();
    std::fflush(stdout);
}

void (*firstFrameStartup)() = RunFirstFrameStartup;

// ---------------------------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kWindowWidth = 1280, kWindowHeight = 720;

void PrintUsage()
{
    std::printf("usage: zelkora [project.zkproj] [--screenshot <file.png> [--frames <n>]]\n");
}

std::string SocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return SingleInstanceSocketPath(runtime ? runtime : "", LocalAppDataFolder(""));
}

// The crash path's error box.
void ShowCrashMessageBox(const char* title, const char* text) { ShowMessageBox(title, text, MessageBoxKind::Error); }

void StopPlaybackForDeviceLoss()
{
    liveMixEngine.playing.exchange(0);
    appState.playing = false;
}

UnsavedWorkOutcome SaveUnsavedWorkForDeviceLoss()
{
    if (!ProjectHasUnsavedContent()) return UnsavedWorkOutcome::Nothing;
    return AutoSaveProject(appState.projectPath) ? UnsavedWorkOutcome::Saved : UnsavedWorkOutcome::NotSaved;
}

// The session is ending or someone asked the program to stop: unsaved work is saved for
// recovery at once (the request may be followed by a kill), then the close goes the usual way.
void OnCloseRequestSignal()
{
    LogLine("[Init] close requested by signal %d\n", LastCloseRequestSignal());
    AutoSaveTick();
    std::fflush(stdout);
    appState.closeRequested = true;
}

void FillHookTables()
{
    shellHooks.closeMainWindow = CloseMainWindow;
    shellHooks.drawMenuButton = DrawMenuButton;
    shellHooks.drawCaptionButtons = DrawCaptionButtons;
    fileDialogHooks.pickFolder = PickFolderDialog;
    fileDialogHooks.pickFolderFrom = PickFolderDialogFrom;
    fileDialogHooks.saveExport = SaveExportDialog;
    fileDialogHooks.openFile = OpenFileDialog;
    fileDialogHooks.saveFile = SaveFileDialog;
    fileDialogProjectPath = [] { return appState.projectPath; };
    shellHooks.revealInExplorer = [](const std::string& path) { RevealInFileManager(path); };
    shellHooks.openUrl = [](const std::string& url) { OpenWebUrl(url); };
    shellHooks.openPath = [](const std::string& path) { OpenPathWithDesktop(path); };
    httpHooks.get = HttpGet;

    appMenuSources.recentProjects = [] { return appState.recentProjects; };
    appMenuSources.clearRecentProjects = [] {
        appState.recentProjects.clear();
        SavePrefs();
    };
    appMenuSources.recipeNames = [] {
        std::vector<std::string> names;
        for (const EventPreset& r : RecipeList) names.emplace_back(r.name);
        return names;
    };
    appMenuSources.chainNames = [] {
        std::vector<std::string> names;
        for (const ChainPreset& c : ChainList) names.emplace_back(c.name);
        return names;
    };
    appMenuSources.pictureExternal = [] { return pictureOutputPrefs.pictureExternal; };

    saveUnsavedWorkOnDeviceLost = SaveUnsavedWorkForDeviceLoss;
    stopPlaybackOnDeviceLost = StopPlaybackForDeviceLoss;
}

// Hand-overs are logged one line each up to a few in a row; a flood of them (any process of the
// user can write to the socket) is counted instead, and the count logged once it stops or a
// minute has passed, so the session log cannot be filled from outside.
constexpr int kHandOverLinesInARow = 10;
constexpr double kHandOverQuietSeconds = 2.0, kHandOverSummarySeconds = 60.0;
int handOversLogged = 0, handOversUnlogged = 0;
double lastHandOver = 0.0, firstUnlogged = 0.0;

void LogHandOverCount(double now)
{
    if (handOversUnlogged > 0) {
        LogLine("[Init] %d more projects handed over by other instances (not logged one by one)\n", handOversUnlogged);
        std::fflush(stdout);
    }
    handOversUnlogged = 0;
    firstUnlogged = now;
}

void LogHandOver(const std::string& path, double now)
{
    if (now - lastHandOver >= kHandOverQuietSeconds) handOversLogged = 0;
    lastHandOver = now;
    if (handOversLogged < kHandOverLinesInARow) {
        handOversLogged++;
        LogLine("[Init] project handed over by another instance: %s\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    if (handOversUnlogged++ == 0) firstUnlogged = now;
    if (now - firstUnlogged >= kHandOverSummarySeconds) LogHandOverCount(now);
}

// Forwarded project paths and termination signals, taken after each round of window events.
void TakeOutsideRequests()
{
    const double now = MonotonicSeconds();
    if (handOversUnlogged > 0 && now - lastHandOver >= kHandOverQuietSeconds) {
        LogHandOverCount(now);
        handOversLogged = 0;
    }
    for (const std::string& path : TakeForwardedPaths()) {
        LogHandOver(path, now);
        appState.externalOpenPath = path;  // a later one replaces an earlier one not yet opened
        RaiseWindow(mainWindow);
        repaintRequested = true;
    }
    if (TakeCloseRequestSignal()) OnCloseRequestSignal();
}

// Releases what start-up created when it cannot go on.
void AbandonStartUp(bool gui, bool device)
{
    if (gui) ImGui::DestroyContext();
    if (device) CleanupDeviceGL();
    if (mainWindow) DestroyMainWindow(mainWindow);
    mainWindow = nullptr;
    ShutdownVideo();
    StopSingleInstanceListener();
    std::fflush(stdout);
}

}  // namespace

std::function<void()> programAfterFrameHook;

void InstallProgramCrashPath()
{
    InstallCrashHandlers();
    crashHooks.showMessageBox = ShowCrashMessageBox;
    crashHooks.emergencyAutoSave = EmergencyAutoSave;
}

int RunProgram(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
    ProgramOptions options;
    std::string error;
    if (!ParseProgramOptions(args, options, error)) {
        LogLineTo(stderr, "zelkora: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        PrintUsage();
        return 0;
    }
    const bool screenshotRun = !options.screenshotPath.empty();
    // A picture left at that path by an earlier run must not pass for this run's.
    std::error_code shotError;
    const std::filesystem::file_time_type previousShot =
        screenshotRun ? std::filesystem::last_write_time(options.screenshotPath, shotError) : std::filesystem::file_time_type();
    const bool hadPreviousShot = screenshotRun && !shotError;

    // A project named on the command line goes to the instance that runs already, if any. This
    // comes before the log rotation, so the running instance's session log stays in place.
    std::string projectPath = GetCommandLineProjectPath(options.arguments);
    if (!projectPath.empty()) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(projectPath, ec);
        if (!ec) projectPath = absolute.lexically_normal().string();  // the other process has another folder
    }
    const std::string socketPath = screenshotRun ? std::string() : SocketPath();
    if (!projectPath.empty() && !socketPath.empty() && ForwardToRunningInstance(socketPath, projectPath)) {
        std::printf("zelkora: %s was handed to the running Zelkora\n", projectPath.c_str());
        return 0;
    }

    RotateSessionLog();
    InstallProgramCrashPath();
    InstallCloseRequestSignals();
    IgnoreFileSizeLimitSignal();
    if (screenshotRun) messageBoxesAllowed = false;  // nobody is there to press OK
    LogLine("[Init] Zelkora %s (%s)\n", AppVersion, AppPlatform);

    // This process takes the projects later instances are started with (unless one runs already).
    if (!socketPath.empty() && !StartSingleInstanceListener(socketPath, WakeEventPump, error))
        LogLine("[Init] single instance: %s\n", error.c_str());

    if (!InitVideo(error)) {
        LogLine("[Init] no display: %s\n", error.c_str());
        AbandonStartUp(false, false);
        return 1;
    }
    mainWindow = CreateMainWindow("Zelkora", kWindowWidth, kWindowHeight, error);
    if (!mainWindow) {
        LogLine("[Init] window: %s\n", error.c_str());
        AbandonStartUp(false, false);
        return 1;
    }
    uiScale = QueryDesktopUiScale(mainWindow);
    ApplyWindowScale(mainWindow, kWindowWidth, kWindowHeight, uiScale);
    if (!CreateDeviceGL(mainWindow, error)) {
        LogLine("[Init] %s\n", error.c_str());
        AbandonStartUp(false, true);
        return 1;
    }
    ShowMainWindow(mainWindow);
    videoPlayer.device = &glVideoDevice;
    referenceAudioMixHook = RefAudioMixHook;
    curveUndoHook = PushUndo;  // a stroke painted into an inspector curve box is one undo step
    // Drops arrive as the window's own events (platform/sdl_events.cpp): nothing to register.

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigInputTrickleEventQueue = false;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    exeFolder = GetExeFolder();
    LoadFonts(appState.fonts, exeFolder, uiScale);

    customTitleBar = true;
    titleLeftInset = 12;
    titleRightInset = 142;
    FillHookTables();
    ApplyTheme();
    if (!InitGuiBackends(mainWindow)) {
        LogLine("[Init] GUI back-ends could not start\n");
        AbandonStartUp(true, true);
        return 1;
    }
    const std::string logoPath = exeFolder + "/zelkora_logo_2026_6.png";
    logoTexture = LoadImageTexture(logoPath.c_str(), nullptr, nullptr);

    // Audio at the project rate the application state starts with; the preferences may change
    // it on the first frame.
    const uint32_t rate = uint32_t(appState.projectSampleRate);
    sessionSampleRate = rate;
    liveMixEngine.sampleRate = int32_t(rate);
    SetEngineReverbSampleRate(liveMixEngine, rate);
    PrepareMixEngine(liveMixEngine);
    StartAudioOutput(audioDeviceManager, LiveStereoCallback, &liveMixEngine.playing, rate, LiveInterleavedCallback);

    if (!projectPath.empty()) appState.externalOpenPath = projectPath;
    SetPictureMainWindow(mainWindow);
    SetPictureAudioClock(&liveMixEngine.playPosition);
    std::fflush(stdout);

    // The main loop.
    afterEventsHook = TakeOutsideRequests;
    startupStepsPending = true;
    int frames = 0;
    MainLoopOptions loop;
    loop.alwaysActive = screenshotRun;
    if (screenshotRun) {
        if (options.frames == 1) appState.pendingScreenshotPath = options.screenshotPath;
        loop.afterFrame = [&] {
            frames++;
            if (frames + 1 == options.frames) appState.pendingScreenshotPath = options.screenshotPath;
            if (frames >= options.frames) quitRequested = true;
        };
    }
    if (programAfterFrameHook) {
        loop.afterFrame = [screenshotStep = loop.afterFrame] {
            if (screenshotStep) screenshotStep();
            programAfterFrameHook();
        };
    }
    RunMainLoop(loop);

    // Shutdown, in this order.
    mainLoopRunning = false;
    afterEventsHook = nullptr;
    ShutdownPictureOutput();
    // After a device loss with unsaved work the lock stays for the recovery on the next start.
    if (!(deviceLost && ProjectHasUnsavedContent())) ReleaseProjectLock();
    // Preferences never loaded (the first frame did not run) are not written over the file.
    if (prefsLoadedThisRun) SavePrefs();
    // The busy worker (its cancel flag raised first), the recipe preview and every other thread
    // still running: the window can end without the project's shutdown (a device loss, a
    // screenshot run), and a thread object left joinable would end the process at exit.
    JoinBackgroundThreads();
    audioDeviceManager.shuttingDown = true;
    CloseAudioBackend(audioDeviceManager);
    CloseVideo(videoPlayer);
    ShutdownFileDialogs();
    ReleaseKeptFrame();
    ShutdownGuiBackends();
    ImGui::DestroyContext();
    if (logoTexture != ImTextureID_Invalid) ReleaseImageTexture(logoTexture);
    logoTexture = ImTextureID_Invalid;
    ReleaseCaptureTexture();
    appState.busyWork.backdropTexture = ImTextureID_Invalid;
    CleanupDeviceGL();
    DestroyMainWindow(mainWindow);
    mainWindow = nullptr;
    ShutdownVideo();
    StopSingleInstanceListener();
    LogLine("[Init] Zelkora closed\n");
    std::fflush(stdout);

    if (screenshotRun) {
        std::error_code ec;
        const bool written = std::filesystem::is_regular_file(options.screenshotPath, ec) &&
                             !(hadPreviousShot && std::filesystem::last_write_time(options.screenshotPath, ec) == previousShot);
        if (!written || ec) {
            LogLineTo(stderr, "zelkora: the screenshot could not be written to %s\n", options.screenshotPath.c_str());
            return 1;
        }
    }
    return 0;
}
