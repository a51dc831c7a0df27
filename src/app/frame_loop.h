#pragma once

// The main loop and one frame: when the loop renders continuously and when it sleeps, the GUI
// frame from the new frame to the swap, the copy of the back buffer behind the busy overlay, the
// screenshot step, the device-lost path and the frame-timing statistics.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "imgui.h"

// ---------------------------------------------------------------------------------------------
// Frame globals
// ---------------------------------------------------------------------------------------------

extern bool frameInProgress;      // re-entry guard of RenderFrame
extern bool deviceLost;           // set once by OnDeviceLost; no frame is rendered afterwards
extern bool suppressKeyboardNav;  // keyboard navigation off for the next GUI frame
// The copy of the back buffer behind the busy overlay is asked for and published through the
// busy-work state (appState.busyWork.backdropRequested and backdropTexture, bottom row first).

// ---------------------------------------------------------------------------------------------
// Frame timing
// ---------------------------------------------------------------------------------------------

struct UiFrameStats {
    int frameCount = 0;
    double firstFrameStart = -1;  // seconds; negative = none yet
    double lastFrameStart = -1;
    double workSum = 0, workMax = 0, gapMax = 0;  // milliseconds
    double sectionSum[4] = {};  // pre, evict, panels, tl (measured by the UI root)
    double sectionMax[4] = {};
    // After a report the measurement starts at the last frame already counted, so the next span
    // holds as many intervals as frames.
    bool spanStartsAtReportedFrame = false;
};

extern UiFrameStats uiFrameStats;

// The steady clock in seconds.
double MonotonicSeconds();

// Adds a section time (slot < 4; other slots are ignored).
void AccumulateSectionTime(UiFrameStats& stats, int slot, double ms);

// Counts one frame that started at t0 and took workMs (the swap not included).
void RecordFrame(UiFrameStats& stats, double t0, double workMs);

// Writes "ui[fps=%.1f work=%.1f/%.1fms gap=%.0fms pre=... tl=%.1f/%.1f]" (or "ui[fps=n/a]" with
// fewer than two frames) and starts a new measurement.
void FormatUiFrameStats(UiFrameStats& stats, char* buffer, size_t size);

// ---------------------------------------------------------------------------------------------
// Loop activity
// ---------------------------------------------------------------------------------------------

// What keeps the loop rendering without waiting for input.
struct LoopActivity {
    bool playing = false;
    bool busyWork = false;
    bool traceRunning = false;
    bool uiAnimating = false;
    bool statusMessageShowing = false;
    bool libraryScanning = false;
    bool exporting = false;
    bool videoLoading = false;
    bool timelineDragging = false;
    bool dragOverWindow = false;
    bool guiTextInput = false;
    bool guiPopupOpen = false;
    bool guiItemActive = false;
};

bool LoopIsActive(const LoopActivity& a);

// The activity of this pass, from the application state, the GUI, the drop state and the UI root.
LoopActivity CurrentLoopActivity();

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

// Runs the UI root with the frame's guard: an exception is logged ("[DrawUI] exception: %s" or
// "[DrawUI] unknown exception"), at most 20 times of each kind per run, and the frame goes on.
void RunGuardedDrawUI(const std::function<void()>& drawUI);
void ResetDrawUIErrorCounters();

// The GUI's part of a frame for the current GUI context: back-end new frames, the display in GUI
// units, the mouse position, and the GUI's new frame.
void BeginGuiFrame();
// Renders the current GUI context's draw data into the cleared back buffer.
void RenderGuiDrawData();

// A fingerprint of what the draw data would put on screen (geometry, textures, clipping, display
// size). An idle frame whose fingerprint equals the one on screen is not drawn again: the GUI's
// logic runs every frame, the GPU and the swap only when the picture changes.
uint64_t DrawDataFingerprint(const ImDrawData* drawData);
// True when the draw data asks the renderer to create or update textures (it must be rendered).
bool DrawDataHasTextureWork(const ImDrawData* drawData);

// One frame of the main window; skipped when a frame is in progress, before the loop runs and
// after the device was lost.
void RenderFrame();

struct MainLoopOptions {
    std::function<void()> beforeFrame;  // each pass, after the window's events, before the frame
    std::function<void()> afterFrame;   // each pass, after the frame (the screenshot option)
    bool alwaysActive = false;          // never wait for input
};

// The main loop: runs until the close is decided (quitRequested).
void RunMainLoop(const MainLoopOptions& options = MainLoopOptions());

// What the device-lost path does with unsaved work; filled by the program entry.
enum class UnsavedWorkOutcome { Nothing, Saved, NotSaved };
extern UnsavedWorkOutcome (*saveUnsavedWorkOnDeviceLost)();
extern void (*stopPlaybackOnDeviceLost)();

// The one-time device-lost path: stops playback, saves unsaved work, explains it in a message box
// and ends the loop. The status is the driver's reset report.
void OnDeviceLost(unsigned status);
