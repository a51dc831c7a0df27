#pragma once

// The per-frame UI root. This first form runs the start-up steps on its first frame, drives the
// shell's per-frame work (busy work, library folders waiting to be added), takes the frame's
// command through the key maps and gates and hands it to the dispatcher, and draws the title bar,
// the panels, the timeline and the footer's status text.
// The status line is the application state's (SetStatusMessage, model/app_state.h).
#include "model/app_state.h"

// Called once per frame between the GUI's new frame and its render; may throw (the frame guards it).
void DrawUI();

// Set by the program entry before the main loop: the next DrawUI runs the start-up steps first.
extern bool startupStepsPending;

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

// The prompt's answers.
void AnswerUnsavedPromptSave();
void AnswerUnsavedPromptDiscard();
void AnswerUnsavedPromptCancel();
