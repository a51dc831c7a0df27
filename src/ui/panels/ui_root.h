#pragma once

// The per-frame UI root. Each frame, in a fixed order: the start-up steps (first frame only), the
// library folder queue, the model upkeep, the launch of pending work and of a build request, the
// busy-work watch with its overlay (which ends the frame while it shows), the export watch, the
// library results, then the frame's command through the key maps, the gates and the dispatcher,
// and the window with its panels, timeline and footer.
// The status line is the application state's (SetStatusMessage, model/app_state.h).
#include "model/app_state.h"

// Called once per frame between the GUI's new frame and its render; may throw (the frame guards it).
void DrawUI();

// Set by the program entry before the main loop: the next DrawUI runs the start-up steps first.
extern bool startupStepsPending;
// The start-up steps that run then; defined by the program entry (RunFirstFrameStartup).
extern void (*firstFrameStartup)();

// Counts the first two frames; library folders queued at start-up wait for the third.
extern int32_t uiWarmupFrames;

// Set while an eased value has not reached its target; keeps the loop rendering.
extern bool uiAnimating;

// Title-bar values the program entry initialises: whether the custom title bar is drawn, the x
// of the logo button and the width kept free at the right edge for the caption buttons.
extern bool customTitleBar;
extern float titleLeftInset;
extern float titleRightInset;

// The about overlay is shown (toggled by the logo button).
extern bool aboutVisible;

// Shown in the footer while a close waits for a running export.
inline constexpr const char* kFinishingExportText = "Finishing export - Zelkora will close when it is done";

// The question the prompt answers, shown when the pointer rests on its "Unsaved" label.
std::string UnsavedPromptQuestion(const AppState& state);

// The project's name in the title bar: the file name after the last "/" or "\\", without the
// part from its last ".".
std::string ProjectDisplayName(const std::string& path);

// The parts of a frame, for tests that drive them without drawing.
// What happened since the last frame, then new background work: the library folder queue, the
// model upkeep (scene links, Beds, a timeline deletion), the launches, the build pick-up and the
// busy-work watch. The busy overlay follows it.
void RunFrameIntake();
// After the overlay: the trace worker's release, the export watch and the library results.
void RunFrameWatches();
// The prompt's answers.
void AnswerUnsavedPromptSave();
void AnswerUnsavedPromptDiscard();
void AnswerUnsavedPromptCancel();
