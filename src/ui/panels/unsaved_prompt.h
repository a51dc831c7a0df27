#pragma once

// The unsaved-changes prompt inline in the title bar ("Unsaved", Save, Discard, cancel) and the
// auto-save timer that runs in the same pass.

// appState.unsavedPrompt: 0 hidden; shown, holding back what the openers fixed (quit, open a path,
// new project), or a Restore of the recovery banner.
inline constexpr int kUnsavedPromptShown = 1;
inline constexpr int kUnsavedPromptRestore = 2;

// Draws the prompt from x in the "##title" child of height h; returns the x after it, where the
// draggable caption starts.
float DrawUnsavedPromptInline(float x, float h);

// The room the prompt takes from the tab strip and the project name while it shows.
inline constexpr float kUnsavedPromptReserve = 210.0f;

inline constexpr const char* kSaveFailedText = "Save failed - your work is still open. Try Save As to another location.";
inline constexpr const char* kAutoSavedText = "Auto-saved (backup)";
inline constexpr const char* kAutoSaveFailedText = "Auto-save FAILED - check free space and folder access, then Save";
inline constexpr const char* kRecoveryOfferWithdrawnText =
    "The recovered changes were rotated out of Backups - their offer is withdrawn";

// Counts dirty, idle time (auto-save on, unsaved content, no busy work; otherwise the count
// pauses) and auto-saves once it reaches the interval, restarting the count either way. A recovery
// offer of a backup follows that backup through the rotation (a held-back Restore too); one the
// rotation drops is withdrawn with a word.
void TickAutoSave(float frameSeconds);
