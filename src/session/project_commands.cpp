/*
 * Moves a project through new, open, save and quit, between the live state (appState,
 * activeProject, liveMixEngine, videoPlayer) and the project file. The new and open commands
 * refuse while work is running; with unsaved content they park the request in appState and raise
 * unsavedPrompt, and ContinuePendingProjectAction later carries it out. An open is read into a
 * separate Project, which ApplyProjectRead then puts in place of the live one. A save collects its
 * input through MakeProjectSaveArgs and hands it to WriteProjectFile. Locks, recovery offers and
 * preferences are updated on the way, so the order of steps matters.
 */
#include "session/project_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "model/busy_work.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "session/project_open.h"
#include "session/recent_projects.h"
#include "platform/shell_hooks.h"
#include "session/background_threads.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "export/export_state.h"
#include "library/file_locations.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "model/collect_audio.h"
#include "model/project.h"
#include "model/project_loader.h"
#include "model/project_lock.h"
#include "model/project_settings.h"
#include "model/selection.h"
#include "model/undo.h"
#include "session/trace_driver.h"
#include "picture/video_choice.h"
#include "picture/video_player.h"
#include "render/render_job.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

static const char* const kLoadingAudioLabel = "Loading audio\xE2\x80\xA6";

//-----------------------------------------------------------------------------
// Save arguments
//-----------------------------------------------------------------------------

ProjectSaveArgs MakeProjectSaveArgs(bool collectAudio, std::vector<std::string>& libraryPaths)
{
    AppState& s = appState;
    MixEngine& engine = liveMixEngine;
    libraryPaths.clear();
    for (const SoundLibrary& library : libraryManager.libraries) libraryPaths.push_back(library.folder);
    // While the indexes load, the folders the preferences named stand for the libraries to come.
    if (libraryManager.loading.load())
        for (const LibraryFolderSetting& setting : PendingLibraryFolders) libraryPaths.push_back(setting.folder);

    // Several fields point into appState, activeProject, the engine and the caller's libraryPaths
    // instead of copying them. All of these must stay alive and unchanged until the write has
    // finished, which is why the caller supplies the vector.
    ProjectSaveArgs a;
    a.project = &activeProject;
    a.videoPath = &s.videoPath;
    a.videoStartTime = videoPlayer.startTime;
    a.libraryPaths = &libraryPaths;
    a.projectDescription = &s.projectDescription;
    a.projectSampleRate = s.projectSampleRate;
    // This field, snapToFrames and exportFillVirtual get fixed values; no setting feeds them, and
    // ApplyProjectRead takes none of the three back.
    a.exportWithHandles = 1;
    a.handleDuration = s.handleDuration;
    a.handleFullSource = s.handleFullSource;
    a.fadeInDuration = s.fadeInDuration;
    a.fadeOutDuration = s.fadeOutDuration;
    a.snapToFrames = 0;
    a.exportAAFMarkers = s.exportAAFMarkers;
    a.exportAAFVolAuto = s.exportAAFVolAuto;
    a.exportFillVirtual = 1;
    a.exportFormatAAF = s.exportFormatAAF;
    a.exportFormatWAV = s.exportFormatWAV;
    a.exportWavMixdown = s.exportWavMixdown;
    a.exportWavStems = s.exportWavStems;
    a.exportWavTracks = s.exportWavTracks;
    a.exportWavClips = s.exportWavClips;
    a.exportReverbStem = s.exportReverbStem;
    a.exportAAFSourceChannels = s.exportAAFSourceChannels;
    a.reverb = &engine.reverbSettings;
    a.workAreaIn = s.workAreaIn;
    a.workAreaOut = s.workAreaOut;
    a.scenes = &activeProject.scenes;
    a.traceAnalysis = &s.trace;
    a.opticalDetail = s.opticalDetail;
    a.traceKeepAbove = s.traceKeepAbove;
    a.spatialAmount = s.spatialAmount;
    a.spatialDiffuse = s.spatialDiffuse;
    a.linkedGroups = &s.linkedGroups;
    a.masterGain = engine.masterGain;
    a.refGain = engine.referenceGain;
    for (int i = 0; i < 16; i++) a.groupGains[i] = engine.busGain[i];
    a.collectAudio = collectAudio ? 1 : 0;
    return a;
}

//-----------------------------------------------------------------------------
// Shared steps
//-----------------------------------------------------------------------------

static void ResetViewAndSelection()
{
    AppState& s = appState;
    s.selection.clear();
    s.selectedEvent = -1;
    s.expandedEvent = -1;
    s.selectionChanged = true;
    s.activeTab = SideTab_Events;
    s.playhead = 0.0f;
    s.viewStart = 0.0f;
    // The view spans the whole document, so totalDuration must already be that of the new
    // document: NewProject sets it and ApplyProjectRead takes over the loaded project before
    // calling here.
    s.viewLength = activeProject.totalDuration;
    s.workAreaDrag = -1;
    s.selectedScene = -1;
    s.sceneNameEdit = AppState::SceneNameEdit();  // an open name field would rename the next document's scene
    s.renamingScene = false;
    s.sceneBackgroundScene = -1;
    s.timelineDragging = false;
    s.timelineEdgeDragEvent = -1;
    // Hand-offs that name an event of the document being replaced.
    s.pendingDeleteEvent = -1;
    s.pendingBedLoad = -1;
}

// A null busses sets every bus to unity gain, as a new project needs; otherwise it must point to
// at least kMixBusses values.
static void SetAllEngineGains(MixEngine& engine, float master, float reference, const float* busses)
{
    engine.masterGain = master;
    engine.referenceGain = reference;
    for (int i = 0; i < kMixBusses; i++) engine.busGain[i] = busses ? busses[i] : 1.0f;
}

//-----------------------------------------------------------------------------
// Commands
//-----------------------------------------------------------------------------

bool NewProjectCommand()
{
    if (RefuseWhileBusy()) return false;
    if (ProjectHasUnsavedContent()) {
        // An empty pendingOpenPath is what makes ContinuePendingProjectAction choose a new
        // project. A path left from an earlier open request would be opened instead.
        appState.pendingOpenPath.clear();
        appState.unsavedPrompt = 1;
        return true;
    }
    NewProject();
    return true;
}

// True means the request was accepted, which includes the case where only the prompt was raised
// and nothing has been opened yet.
bool OpenProjectCommand(const std::string& path)
{
    if (path.empty() || RefuseWhileBusy()) return false;
    if (ProjectHasUnsavedContent()) {
        appState.pendingOpenPath = path;
        appState.unsavedPrompt = 1;
        return true;
    }
    return StartProjectOpen(path, std::string(), false);
}

// Runs what the unsaved-content prompt was holding up. Quit is tested first, then a parked path,
// and with neither the request was for a new project. Nothing here checks for unsaved content
// again, so call it only once the prompt has been answered.
void ContinuePendingProjectAction()
{
    AppState& s = appState;
    if (s.quitAfterPrompt) {
        s.unsavedPrompt = 0;
        s.quitAfterPrompt = false;
        // Without a close hook the quit request simply ends: the flags are cleared and the project
        // is not shut down, so the session can go on.
        if (shellHooks.closeMainWindow) {
            ShutdownProject();
            shellHooks.closeMainWindow();
        }
        return;
    }
    if (!s.pendingOpenPath.empty()) {
        const std::string path = std::move(s.pendingOpenPath);
        // A moved-from string has an unspecified value, so it is emptied explicitly; otherwise the
        // same path could be taken for a pending request again.
        s.pendingOpenPath.clear();
        s.unsavedPrompt = 0;
        StartProjectOpen(path, std::string(), false);
        return;
    }
    NewProject();
}

// Replaces the document at once, without asking; the check for unsaved content belongs to the
// callers. It also clears unsavedPrompt, so it can finish a prompt by itself.
void NewProject()
{
    AppState& s = appState;
    Project& p = activeProject;
    CancelProjectOpen();  // the new document is what the user asked for last
    s.playing = false;
    ResetMixEngine(liveMixEngine);
    ClearUndoHistory();

    p.events.clear();
    {
        // The layers are cleared under their own lock, and the inner block releases it before the
        // rest of the reset goes on.
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        p.layers.clear();
    }
    p.userShapes.clear();
    p.hasBuiltSound = 0;
    p.bannedFiles.clear();
    p.bannedFileIds.clear();
    p.scenes.clear();
    p.startTC = 0.0f;

    CancelTraceAnalysis(s, false);
    // The video is not closed here; the flag only asks for it, and the player may still be loaded
    // when this function returns.
    if (videoPlayer.loaded) s.closeVideoRequested[0] = true;

    p.totalDuration = 30.0f;
    p.fps = 24.0f;
    ResetMixEngine(liveMixEngine);
    SetAllEngineGains(liveMixEngine, 1.0f, 1.0f, nullptr);
    ResetTrackLayout();

    ResetViewAndSelection();
    liveMixEngine.playing.exchange(0);
    s.workAreaIn = -1.0f;
    s.workAreaOut = -1.0f;

    ReleaseProjectLock();
    DiscardRecoveryFile();
    // Only an offer that names a saved project is withdrawn. An offer without a project name stays
    // available after the new document is made.
    if (!s.recoveryOfferProject.empty()) s.recoveryOfferPath.clear();

    s.dirty = false;
    s.projectPath.clear();
    s.autoSaveTimer = 0;
    s.projectDescription.clear();
    s.linkedGroups.clear();
    SetStatusMessage("New project", 2.0f);

    s.copyBuffer = CopyBuffer();
    ClearProjectLists(s);
    s.unsavedPrompt = 0;
    ClearWaveformPeaks();
}

// Reopens the output at the project's rate when the device runs at another one.
static void FollowProjectSampleRate(int32_t rate)
{
    // The engine and its reverb take the project's rate even when there is no output device; only
    // the reopening below depends on one.
    liveMixEngine.sampleRate = rate;
    SetEngineReverbSampleRate(liveMixEngine, uint32_t(rate));
    AudioDeviceManager& dm = audioDeviceManager;
    if (!dm.backend || dm.requestedSampleRate == uint32_t(rate)) return;
    // Playback is halted while the device is reopened, and the exchange remembers whether it was
    // running. For example, with the device asked for 48000 and a project at 96000, playing goes
    // 1, 0, reopen, 1; a stopped engine stays stopped.
    const bool wasPlaying = liveMixEngine.playing.exchange(0) != 0;
    SetOutputSampleRate(dm, uint32_t(rate));  // falls back to the old rate with a message
    if (wasPlaying) liveMixEngine.playing.store(1);
}

// Here path is the project's identity and loadFrom, when given, the file actually read, such as a
// backup. The result is empty on failure: silently for an empty path, with a status message for an
// unreadable file.
std::string ProjectFileToOpen(const std::string& path, const std::string& loadFrom)
{
    if (path.empty()) return std::string();
    const std::string file = loadFrom.empty() ? path : loadFrom;
    if (FileReadable(file)) return file;
    SetStatusMessage("File not found", 3.0f);
    return std::string();
}

bool OpenProject(const std::string& path, const std::string& loadFrom, bool asUntitled)
{
    const std::string file = ProjectFileToOpen(path, loadFrom);
    if (file.empty()) return false;
    // Done only after the file proved readable, so a mistyped or vanished path does not cancel an
    // open that is already under way.
    CancelProjectOpen();
    ProjectLoadResult result;
    Project loaded;
    ReadProjectFile(result, file, loaded, nullptr);
    return ApplyProjectRead(path, loadFrom, asUntitled, result, loaded);
}

bool ApplyProjectRead(const std::string& path, const std::string& loadFrom, bool asUntitled, ProjectLoadResult& result,
                      Project& loaded)
{
    AppState& s = appState;
    Project& p = activeProject;
    const std::string file = loadFrom.empty() ? path : loadFrom;
    // A refused read returns before any live state is touched, so the current document, its undo
    // history and its lock survive a damaged file.
    if (!result.ok) {
        LogLine("[Project] %s refused: %s\n", file.c_str(), result.error.c_str());
        SetStatusMessage("Error: " + result.error, 12.0f);
        return false;
    }

    // The lock never stops the open; it decides the warning and the offer of a newer backup.
    std::string lockWarning;
    std::string newerBackup;
    // Only a plain open looks at the lock. Loading from another file, or as an untitled document,
    // neither warns nor offers a backup.
    if (!asUntitled && loadFrom.empty()) {
        std::error_code ec;
        switch (ProjectLockState(path)) {
        case ProjectLock_Live: lockWarning = "This project is already open in another Zelkora window"; break;
        case ProjectLock_Foreign:
            lockWarning = "This project appears to be open on another computer or user account - saving here can "
                          "overwrite their changes";
            break;
        case ProjectLock_Stale: {
            const std::string backup = BackupPath(path, 1);
            if (BackupExists(path)) {
                const int64_t backupTime = FileModifiedTime(backup);
                const int64_t projectTime = FileModifiedTime(path);
                // A time of 0 counts as unknown and rules the offer out. With a backup at 1000 and
                // the project at 900 the backup is offered; with equal times it is not.
                if (backupTime != 0 && projectTime != 0 && backupTime > projectTime) {
                    newerBackup = backup;
                    LogLine("[Recovery] Crash lock + newer backup - offering: %s\n", backup.c_str());
                }
            }
            // The error-code overload keeps a lock file that cannot be deleted from throwing and
            // aborting the open.
            fs::remove(LockPath(path), ec);
            break;
        }
        default: fs::remove(LockPath(path), ec); break;
        }
    }
    // Old offers are withdrawn before the new one is stored at the end of this function; the other
    // way round, the backup just found would be lost. An offer with no project name survives
    // unless the document is opened as untitled.
    if (!s.recoveryOfferProject.empty() || asUntitled) {
        s.recoveryOfferPath.clear();
        s.recoveryOfferProject.clear();
    }

    // Playback stops and the engine is reset before the project's contents are exchanged, so the
    // mix is not left running on the document being replaced.
    s.playing = false;
    ResetMixEngine(liveMixEngine);
    TakeLoadedProject(p, loaded);
    ClearUndoHistory();
    s.copyBuffer = CopyBuffer();
    s.projectPath = asUntitled ? std::string() : path;
    s.projectDescription = result.projectDescription;
    ResetViewAndSelection();
    CancelRenderJob(s, false);
    ClearProjectLists(s);

    s.trace = std::move(result.optical);
    s.opticalDetail = result.opticalDetail;
    s.traceKeepAbove = result.traceKeepAbove != 0;
    // A negative value means the file gave none, and the current setting stays. Zero is a real
    // value and is applied.
    SetSpatialSettings(s, result.spatialAmount >= 0.0f ? result.spatialAmount : s.spatialAmount,
                       result.spatialDiffuse >= 0.0f ? result.spatialDiffuse : s.spatialDiffuse);
    s.linkedGroups = result.linkedGroups;

    if (videoPlayer.loaded) {
        videoPlayer.currentTime = 0.0f;
        s.closeVideoRequested[0] = true;
        s.closeVideoRequested[1] = true;
    }
    s.videoPath.clear();
    RequestVideoLoadCancel();
    s.pendingProjectVideo = result.videoPath;
    // A missing video is asked for after the load, on the next frame: never from inside it.
    missingProjectVideo.clear();
    if (!s.pendingProjectVideo.empty() && !FileReadable(s.pendingProjectVideo)) {
        LogLine("[Project] the project's video was not found: %s\n", s.pendingProjectVideo.c_str());
        missingProjectVideo = s.pendingProjectVideo;
    }
    s.pendingVideoStart = result.videoStartTime;

    // Libraries the project uses that the manager lacks: one scan at a time.
    for (const std::string& folder : result.libraryPaths) {
        bool known = false;
        for (const SoundLibrary& library : libraryManager.libraries)
            if (SameFolderPath(library.folder, folder)) known = true;
        // A folder met while a scan is running is passed over, not queued. Opening the project
        // again later gives it another chance.
        if (known || libraryManager.scanning.load()) continue;
        if (libraryManager.loading.load()) {
            // Known or not is decided once the indexes are loaded: the folder waits with the others.
            const bool waiting = std::any_of(PendingLibraryFolders.begin(), PendingLibraryFolders.end(),
                                             [&](const LibraryFolderSetting& s) { return SameFolderPath(s.folder, folder); });
            // The test keeps a folder from waiting twice. Until loading ends, MakeProjectSaveArgs
            // also writes the waiting folders, so a save in the meantime does not lose this one.
            if (!waiting) PendingLibraryFolders.push_back(LibraryFolderSetting{folder, true, -1});
            continue;
        }
        std::error_code ec;
        // A folder that does not exist on this machine is skipped without a message, and the error
        // code keeps an unreachable path from throwing.
        if (fs::is_directory(folder, ec)) StartLibraryScan(libraryManager, folder, true, -1, false);
    }
    RenameEventLibraryFilters(libraryManager, p);

    const ProjectExportSettings& settings = result.exportSettings;
    s.handleDuration = settings.handleDuration;
    s.handleFullSource = settings.handleFullSource;
    s.fadeInDuration = settings.fadeInDuration;
    s.fadeOutDuration = settings.fadeOutDuration;
    s.exportAAFMarkers = settings.exportAAFMarkers;
    s.exportAAFVolAuto = settings.exportAAFVolAuto;
    s.exportFormatAAF = settings.exportFormatAAF;
    s.exportFormatWAV = settings.exportFormatWAV;
    s.exportWavMixdown = settings.exportWavMixdown;
    s.exportWavStems = settings.exportWavStems;
    s.exportWavTracks = settings.exportWavTracks;
    s.exportWavClips = settings.exportWavClips;
    s.exportReverbStem = settings.exportReverbStem;
    s.exportAAFSourceChannels = settings.exportAAFSourceChannels;
    s.workAreaIn = settings.workAreaIn;
    s.workAreaOut = settings.workAreaOut;
    s.workAreaDrag = -1;
    p.scenes = settings.scenes;
    liveMixEngine.reverbSettings = settings.reverb;
    // Set after the engine reset further up, so the project's own gains and reverb are what
    // remains.
    SetAllEngineGains(liveMixEngine, settings.masterGain, settings.refGain, settings.groupGains);

    s.projectSampleRate = result.projectSampleRate;
    FollowProjectSampleRate(result.projectSampleRate);

    ClearWaveformPeaks();
    // Peaks are requested right after the clear for clips pinned to a named file; the returned
    // value is not needed here.
    for (const Event& e : p.events)
        if (e.shape == ShapeType_Clip && e.hasPinnedFile && e.pinnedFile[0]) GetWaveformPeaks(e.pinnedFile);

    if (p.hasBuiltSound) RebuildCacheAsync(kLoadingAudioLabel, true);

    // An untitled document has no file of its own to lock or list as recent, so it only gives up
    // the lock held for the previous project.
    if (!asUntitled) {
        WriteProjectLock(path);
        AddRecentProject(s, path);
    }
    else {
        ReleaseProjectLock();
    }
    // Content read from another file is not yet in the project file, so it counts as modified
    // until saved. A plain open starts unmodified.
    s.dirty = !loadFrom.empty();
    s.autoSaveTimer = 0;

    // One outcome is reported, the most important first: recovered work, then a loader warning,
    // then missing files. A lock warning is issued after it and stays longer, because saving could
    // overwrite someone else's changes.
    if (!loadFrom.empty()) SetStatusMessage("Recovered unsaved work - save to keep it", 4.0f);
    else if (!result.warning.empty()) SetStatusMessage(result.warning, 4.0f);
    else if (result.missingFiles.empty()) SetStatusMessage("Project opened", 4.0f);
    else SetStatusMessage("Opened (some files missing)", 4.0f);
    if (!lockWarning.empty()) SetStatusMessage(lockWarning, 10.0f);

    if (!newerBackup.empty()) {
        s.recoveryOfferPath = newerBackup;
        s.recoveryOfferProject = path;
    }
    SavePrefs();
    return true;
}

std::string NotCollectedMessage(const CollectedAudio& collection)
{
    const std::vector<std::string>& missed = collection.notCollected;
    std::string names;
    // At most three names are listed. With 5 sounds missed out of 20, the text says "5 of 20",
    // gives three names and ends them with "and 2 more".
    const size_t shown = std::min<size_t>(missed.size(), 3);
    for (size_t i = 0; i < shown; i++) names += (i ? ", " : "") + FileNameOf(missed[i]);
    if (missed.size() > shown) names += " and " + std::to_string(missed.size() - shown) + " more";
    return "Saved, but " + std::to_string(missed.size()) + " of " + std::to_string(collection.sources) +
           " sounds were not collected (" + collection.firstError + "): " + names +
           " - the project still uses them outside its folder; save again once that is fixed";
}

// True only when the file was written and every sound was collected. False can therefore also mean
// that the file exists on disk and the project has taken its path, but is still modified.
bool SaveProject(std::string path)
{
    AppState& s = appState;
    if (path.empty()) return false;
    static const std::string kExtension = ".zkproj";
    // The length is tested first because the subtraction would wrap around for a path shorter than
    // the extension. "Film" becomes "Film.zkproj", while "Film.zkproj" stays as it is.
    if (path.size() < kExtension.size() || path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
        path += kExtension;
    path = PrepareSavePaths(path);

    // Refreshing changes file paths inside the live project, so it is left out while background
    // work or an export is running; the save then writes the paths as they stand.
    if (!s.busyWork.busy.load() && !exportState.exporting.load()) {
        // The project keeps its sounds where they are now (moved files the registry has found).
        RefreshProjectFilePaths(activeProject);
        // Comes after the refresh so that the recorded locations are the current ones.
        RecordProjectFileLocations(activeProject);
    }
    std::vector<std::string> libraryPaths;
    std::string reason;
    CollectedAudio collection;
    if (!WriteProjectFile(path, MakeProjectSaveArgs(true, libraryPaths), &reason, &collection)) {
        // Up to this point the project's path, lock and modified flag are unchanged, so after a
        // failed write the user can try again or choose another place.
        SetStatusMessage("Save failed - " + reason, 6.0f);
        return false;
    }
    // An empty path marks the first save of an untitled document, so this test must come before
    // projectPath is set below.
    if (s.projectPath.empty()) DiscardRecoveryFile();
    if (!s.recoveryOfferProject.empty()) s.recoveryOfferPath.clear();
    s.projectPath = path;
    s.autoSaveTimer = 0;
    AddRecentProject(s, path);
    WriteProjectLock(path);
    SavePrefs();
    if (!collection.notCollected.empty()) {
        // The file is written, but it still needs sounds outside its folder: not a finished save.
        // The project stays modified, so the next Save tries those sounds again.
        SetStatusMessage(NotCollectedMessage(collection), 30.0f);
        return false;
    }
    SetStatusMessage("Project saved", 3.0f);
    s.dirty = false;
    return true;
}

// Ends the session without saving the project, so unsaved content must be dealt with first. Opens
// are stopped before anything else, so that none replaces the document during shutdown, and the
// lock is given up only after the background threads have been joined.
void ShutdownProject()
{
    StopProjectOpens();
    SavePrefs();
    JoinBackgroundThreads();
    ReleaseProjectLock();
    DiscardRecoveryFile();
}
