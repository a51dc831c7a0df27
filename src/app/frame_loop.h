#pragma once

// The main loop and one frame: when the loop renders continuously and when it sleeps, the GUI
// frame from the new frame to the swap, the copy of the back buffer behind the busy overlay, the
// screenshot step, the device-lost path and the frame-timing statistics.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/monotonic_clock.h"
#include "platform/gui_backend.h"
#include "ui/shell/frame_stats.h"
#include "imgui.h"

// ---------------------------------------------------------------------------------------------
// Frame globals
// ---------------------------------------------------------------------------------------------

extern bool frameInProgress;      // re-entry guard of RenderFrame
extern bool deviceLost;           // set once by OnDeviceLost; no frame is rendered afterwards
// The copy of the back buffer behind the busy overlay is asked for and published through the
// busy-work state (appState.busyWork.backdropRequested and backdropTexture, bottom row first).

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
// "[DrawUI] unknown exception"), at most 20 times of each kind per run, and the frame goes on with
// what the root left open closed again. Memory running out is said on screen as well: the status
// line and, for a few seconds, DrawOutOfMemoryNotice show kOutOfMemoryText.
void RunGuardedDrawUI(const std::function<void()>& drawUI);
void ResetDrawUIErrorCounters();
inline constexpr const char* kOutOfMemoryText =
    "Out of memory - part of the window could not be drawn. Save your work, close other programs or a "
    "large project, and try again.";
// The out-of-memory notice in the middle of the window, while it lasts; call once per frame.
void DrawOutOfMemoryNotice();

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
