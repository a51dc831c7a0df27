#pragma once

// Message boxes for the few moments that need one (the graphics device was lost, a crash). A
// headless run never blocks on one: without a display, or while boxes are switched off (runs
// that write a screenshot and exit), the text goes to the log only.
enum class MessageBoxKind { Info, Warning, Error };

// Off for unattended runs; on by default.
extern bool messageBoxesAllowed;

// True when a box would be shown (boxes allowed and a display present).
bool MessageBoxesCanShow();

// Logs "[MessageBox] <title>: <text>" and, when a box can be shown, shows it and waits for OK.
void ShowMessageBox(const char* title, const char* text, MessageBoxKind kind);
