#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/busy_work.h"
#include "platform/drop_target.h"
#include "ui/shell/fonts.h"
#include "audio/mix_engine.h"
#include "base/relaxed_atomic.h"
#include "model/build_request.h"
#include "model/imported_markers.h"
#include "library/material_search.h"
#include "model/event.h"
#include "model/layer.h"
#include "picture/trace_analysis.h"

// Everything the application knows beside the document: playhead and view, selection, work
// area, document state, status message, export and preference-backed settings, and the working
// state of the panels. One global instance, used on the UI thread only.

enum SideTab : int32_t {
    SideTab_Events = 0,
    SideTab_Trace = 1,
    SideTab_Library = 2,
    SideTab_Mixer = 3,
    SideTab_Export = 4,
    SideTab_Settings = 5,
    SideTab_Project = 6,
};

// Events, layers and voices copied for paste.
struct CopyBuffer {
    std::vector<Event> events;
    std::vector<int32_t> eventIndices;  // the index each copied event had
    std::vector<Layer> layers;
    std::vector<MixVoice> voices;
    float anchor = 0.0f;  // earliest time among the copied events
};

struct WeightColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct AppState {
    // Transport and view. A build's worker reads the playhead while the UI moves it.
    Relaxed<float> playhead = 0.0f;
    bool playing = false;
    float viewStart = 0.0f;
    float viewLength = 30.0f;
    float savedView[3] = {-1.0f, -1.0f, -1.0f};  // view start, view length, project length

    // Selection.
    int32_t selectedEvent = -1;
    std::set<int32_t> selection;
    int32_t expandedEvent = -1;
    bool selectionChanged = false;
    int32_t activeTab = SideTab_Events;
    // A Bed whose sound the UI root loads as busy work on a later frame (placed from a recipe,
    // given dropped or assigned files); -1 none.
    int32_t pendingBedLoad = -1;
    // Set by the picture output while the picture is on a second display: the mixer then takes
    // the video area's place and leaves the tab strip.
    bool mixerPinned = false;
    // An event the timeline asked to delete; the UI root carries it out once nothing is busy. -1: none.
    int32_t pendingDeleteEvent = -1;
    bool pannerOpen = false;  // the events tab's panner replaces the lower inspector rows
    std::set<std::string> linkedGroups;

    // Work area.
    float workAreaIn = -1.0f;
    float workAreaOut = -1.0f;
    int32_t workAreaDrag = -1;  // which end the timeline is dragging

    // Document state.
    bool dirty = false;
    std::string projectPath;
    std::string projectDescription;
    std::string videoPath;
    std::string pendingVideoPath;
    float pendingVideoStart = 0.0f;
    bool closeVideoRequested[2] = {false, false};
    std::string lockPath;
    std::string recoveryOfferPath;
    std::string recoveryOfferProject;
    double autoSaveTimer = 0.0;
    float autoSaveInterval = 300.0f;
    bool autoSaveEnabled = true;
    int32_t unsavedPrompt = 0;
    bool quitAfterPrompt = false;
    bool closeRequested = false;
    std::string pendingOpenPath;
    std::string externalOpenPath;
    // The UI root re-syncs the mix voices with the events on its next frame (a placed Clip).
    bool resyncVoices = false;

    // Status message.
    std::string statusMessage;
    float statusMessageTime = 0.0f;

    // The GUI's fonts and the preference-backed choice among them (preset, automatic size, bold).
    UiFonts fonts;

    // What files dropped onto the window asked for, for the UI root to take on its next frames.
    DropState dropState;
    // The drop being carried out landed on the events tab's Bed inspector (read from the drop point:
    // this platform reports no hover while dragging).
    bool inspectorDropTarget = false;

    // A picture of the window the next frame writes as a PNG; empty = none.
    std::string pendingScreenshotPath;

    // Project settings kept here and stored in the project file.
    int32_t projectSampleRate = 48000;
    float handleDuration = 1.0f;
    bool handleFullSource = true;
    float fadeInDuration = 0.01f;
    float fadeOutDuration = 0.05f;
    bool exportAAFMarkers = false;
    bool exportAAFVolAuto = true;
    bool exportAAFSourceChannels = false;
    bool exportAAFMultichannelTracks = true;
    bool exportFormatAAF = true;
    bool exportFormatWAV = false;
    bool exportWavMixdown = true;
    bool exportWavStems = false;
    bool exportWavTracks = false;
    bool exportWavClips = false;
    bool exportReverbStem = false;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    // The trace line: its level 0..1 and whether events above it (else below) pass. Saved with
    // the project, dragged and flipped on the timeline, read by the trace tab.
    float opticalDetail = 0.5f;
    bool traceKeepAbove = true;

    // Post-pass switches copied into the project before the post passes run.
    bool finePassEnabled = true;
    bool heroClearanceEnabled = true;

    // Further preference-backed settings.
    float avSyncOffsetMs = 0.0f;
    int32_t exportWavLayout = 0;
    int32_t exportWavLUFSIndex = 0;
    std::string audioApi;
    std::string audioDevice;
    int32_t audioBufferFrames = 512;
    int32_t monitorLayout = 0;
    bool monitorBinaural = false;
    std::map<std::string, std::vector<int32_t>> savedChannelMaps;  // "device|channels"
    int32_t varCount = 8;
    int32_t varChannels = 1;
    int32_t varSampleRate = 48000;
    int32_t varBitDepth = 24;
    bool varReverb = false;
    bool varShowAdvanced = false;
    int32_t varNameStyle = 0;
    bool varNormalize = true;
    int32_t varNormalizeDb = -1;
    char varName[128] = {};
    bool protectSilence = true;
    bool destructiveEQ = false;
    bool chainsImportAsGroup = true;
    bool embedPrintToken = false;
    bool writeProvenanceFile = false;
    bool confidentialDelivery = false;
    bool extendShortSources = true;
    int32_t channelOrderFallback = 0;
    bool showSpectralHeatmap = false;
    bool colorByWeight = true;
    bool showAdvancedInspector = false;
    int32_t lastIntensityMode = 0;
    bool audioFocusLatched = false;
    WeightColor weightColorLow{68, 1, 84, 255};
    WeightColor weightColorMid{33, 145, 140, 255};
    WeightColor weightColorHigh{253, 231, 37, 255};
    bool updateCheckEnabled = true;
    std::string dismissedUpdateVersion;
    bool recentsRepaired = false;

    // Recent projects and launcher.
    std::vector<std::string> recentProjects;  // most recent first
    bool showLauncherOnStartup = true;

    // The one busy-work job; its flags are also polled by the worker.
    BusyWorkState busyWork;

    // Pending requests handed to the UI root.
    BuildRequest buildRequest;
    // Raised when the render cache no longer matches the layers; the UI root rebuilds it.
    std::atomic<uint8_t> deferredRebuild{0};

    // Trace analysis, imported markers and the trace panel's lists.
    TraceAnalysis trace;
    ImportedMarkers importedMarkers;
    // Which traced sources the trace tab counts and imports and the timeline draws: -1 both,
    // 0 the picture only, 1 the markers only.
    int32_t traceSourceFilter = -1;
    // Widen the timeline to the traced content on the trace tab's next frame.
    bool traceGrowRequested = false;

    // Per bus index: the timeline shows the bus's lanes.
    bool busLanesShown[16] = {true, true, true, true, true, true, true, true,
                              true, true, true, true, true, true, true, true};

    // Copy and paste.
    CopyBuffer copyBuffer;

    // What the commands keep between frames: the frame steps' shared undo and the view audio focus
    // put aside.
    float lastStepUndoTime = -10.0f;  // GUI time of the last frame step
    float audioFocusSavedView[2] = {0.0f, 30.0f};  // view start and length when focus began
    std::string pendingReconformPath;  // an AAF or session-info file the UI root reconforms when idle


    // Timeline working state read outside the timeline (the main loop counts it as activity).
    bool timelineDragging = false;
    int32_t timelineEdgeDragEvent = -1;

    // Timeline view: scenes, lane mode, draw mode and its saved view.
    int32_t selectedScene = -1;
    // The timeline's inline scene-name editor; the scenes row opens it on a scene it just added.
    bool renamingScene = false;         // the events tab's scenes combo shows the rename field
    int32_t laneMode = 0;  // 0 "Tracks", 1 "Curves", 2 "Curves+"
    bool drawMode = false;
    bool drawViewSaved = false;
    float drawSavedStart = 0.0f;
    float drawSavedSpan = 30.0f;
    int32_t drawSavedLaneMode = 0;
    float drawRangeStart = 0.0f;
    float drawRangeEnd = 0.0f;
    bool audioFocus = false;

    // Timeline event lane gestures.
    bool eventLaneExpanded = false;
    int32_t resizeEvent = -1;
    bool moveArmed = false;
    bool moveStarted = false;
    bool moveUndoPushed = false;
    bool moveRepackPending = false;  // a drag moved events: their lanes are packed when it ends
    float dragClickTime = 0.0f;
    float moveGrabOffset = 0.0f;
    bool boxSelecting = false;
    float boxX0 = 0.0f, boxX1 = 0.0f, boxY0 = 0.0f, boxY1 = 0.0f;
    bool boxInBusLanes = false;

    // Timeline curve painting: the stroke keeps the event's index and which curve (0 weight,
    // 1 intensity), never a pointer, so an undo during the stroke cannot leave it dangling.
    bool weightStroke = false;
    bool intensityStroke = false;
    bool strokeUndoPushed = false;
    float strokeLastBin = -1.0f;
    float strokeLastValue = -1.0f;
    int32_t strokeBinMin = 256;
    int32_t strokeBinMax = -1;
    int32_t strokeEvent = -1;
    int32_t strokeCurveKind = -1;

    // The events tab's list: events by start time (kept for eventListSignature, a hash of the
    // events' times and folders; eventListFolderSignature hashes the folders alone) and each
    // event's layer count, weight summary (five values at most) and layer indices
    // (eventLayerIndices from eventLayerFirst[e] to eventLayerFirst[e + 1]), computed for
    // summaryKey (events, layers, layer edits).
    std::vector<int32_t> eventListOrder;
    uint64_t eventListSignature = 0;
    uint64_t eventListFolderSignature = 0;
    std::vector<int32_t> eventLayerCounts;
    std::vector<std::array<float, 5>> eventWeightQuantiles;
    std::vector<int32_t> eventWeightQuantileCounts;
    std::vector<int32_t> eventLayerFirst;
    std::vector<int32_t> eventLayerIndices;
    int64_t summaryKey[3] = {-1, -1, -1};

    // Timeline trace mode. The six lists of traced-event and marker indices are per project:
    // ClearProjectLists empties them.
    bool traceKeepAboveDrag = false;
    std::vector<int32_t> selectedTraceEvents;  // kept sorted
    std::vector<int32_t> selectedImportedMarkers;
    int32_t traceClickKind = -1;  // 0 trace event, 1 imported marker
    int32_t traceClickIndex = -1;
    std::vector<int32_t> traceContextEvents;
    std::vector<int32_t> traceContextMarkers;
    bool traceImportRequested = false;
    bool traceBandOpen = false;
    float traceBandX0 = 0.0f;
    std::vector<int32_t> traceBandBaseEvents, traceBandBaseMarkers;

    // Events tab list pane: the chain name of a saved folder, the layer row to scroll to and the
    // material face.
    char chainNameBuffer[64] = {};
    int32_t scrollToLayer = -1;                // the event list scrolls to this layer row once
    bool materialFace = false;                 // the list pane shows the material search
    bool materialFocusRequest = false;
    bool materialPanelFocused = false;         // the material panel owns the keyboard
    bool materialScrollRequest = false;
    int32_t materialContextEvent = -2;         // context event of the last search; -2 before the first
    ImVec2 materialPanelRectMin, materialPanelRectMax;
    MaterialHit materialDrag;                  // the result being dragged ("MATERIAL_FILE")

    // The events list's group editing, opened by the Group command of the event menu.
    std::set<std::string> collapsedFolders;
    std::string folderInEdit;
    char folderNameBuffer[64] = {};
    bool folderNameFocus = false;
    // The events list scrolls the selected event into view once, then clears this.
    bool scrollEventListToSelection = false;

    // The block and fill section a right-click on the layer lanes chose for the event menu (-1 none).
    int32_t contextLayerIndex = -1;
    int32_t contextSectionIndex = -1;

    // Audio focus: the events whose lanes the bus area fits while focus lasts.
    std::set<int32_t> audioFocusEvents;
    int32_t lastAuditionedLayer = -1;

    // Scenes: drawing armed, the keywords of the scene last chosen, the inline name editor and the
    // scene whose background popup is open.
    bool sceneDrawArmed = false;
    struct SceneNameEdit {
        int32_t scene = -1;
        char text[64] = {};
        bool open = false;
        bool focus = false;
        bool offerBackground = false;  // ask for the scene's background once the name is confirmed
    } sceneNameEdit;
    int32_t sceneBackgroundScene = -1;

    // Transport, video hand-back and drops.
    int32_t auditionLayer = -1;          // the layer auditioned alone (with the engine's solo); -1 none
    std::string pendingProjectVideo;     // the opened project's video, loaded on the next frame
    bool loadingProjectVideo = false;    // the load in flight is the project's own video
    float loadingVideoStart = 0.0f;      // the timeline position the project gave it
    bool traceAutoReadBlocked = false;   // the trace tab does not read a new picture by itself
    bool libraryDropHover = false;       // the last drop landed on the library tab
    int32_t dropSceneIndex = -1;         // the scene whose lane the last drop landed on; -1 none
    char activeSceneKeywords[256] = {};  // keywords of the scene last chosen (when it has any)
};

extern AppState appState;

// Shows text in the footer for the given number of seconds.
void SetStatusMessage(const std::string& text, float seconds);

// Sets the spatial amount and diffusion (each clamped to 0..1) in the state and in the live mix
// engine's copies, which the audio thread reads.
void SetSpatialSettings(AppState& state, float amount, float diffuse);

// Stops the live engine's voices and empties them, then the render caches (New and Open).
void ResetMixEngine(MixEngine& engine);
// Empties the per-project lists of the trace tab and the timeline's trace mode (the selected,
// context and band lists of traced events and imported markers, the clicked entry), forgets the
// saved view and the imported markers (New and Open).
void ClearProjectLists(AppState& state);
