#pragma once
// Build requests: nothing in the UI builds directly. Buttons, commands and edits post a request
// (one record; a later post replaces one not yet taken), the UI root takes it once per frame when
// nothing else runs and starts the build as busy work, and when the work ends it reports
// placeholders and locks what was built.

#include <cstdint>
#include <vector>

struct BusyFrameResult;
struct BuildJobOutcome;

// The transport's Build button: "Build" with a library, else "Add Sounds"; enabled with events, one
// of them unlocked, a library, and no export or trace running.
const char* BuildButtonLabel();
bool BuildButtonEnabled();

// Posters (UI thread). Each pushes an undo snapshot first.
// Build button: a build of all events when none is locked, else of the unlocked ones. Nothing while
// busy work runs or the button is disabled.
void PostBuildButton();
// Render/Build command: a build of all unlocked events; only with events and nothing busy.
void PostRenderBuildCommand();
// Rebuild one event (locked or not).
void PostRebuildEvent(int32_t eventIndex);
// The same, posted inside an edit that pushed its own undo snapshot (applying an auditioned sound).
void PostEventBuild(int32_t eventIndex);
// The events tab's rebuild of several selected events: each selected event that is not a Clip is
// unlocked and rebuilt.
void PostRebuildSelection();
// The listed events' build in the given order, posted inside an edit that pushed its own undo
// snapshot (applying a recipe, a reconform plan, Revert to Recipe); no request when the list is empty.
void PostListedEventsBuild(std::vector<int32_t> events);
// The event context menu's Rebuild: selected Clips are rebuilt at once and synced to the mixer, the
// others unlocked; the clicked event alone when at most one event is selected (nothing to post when
// it is a Clip), else the selected events that are not Clips.
void PostContextRebuild(int32_t clickedEvent);
// Relayout only, posted before the hero flags it follows are changed.
void PostRelayout();

// The UI root, once per frame after its commands: takes a waiting request when no busy work, export
// or trace runs and starts it.
void TakeBuildRequest();
// The UI root, after the busy work's frame step: when a job ended, reports placeholder layers and
// locks the events (after a failed or cancelled build only those it built).
void FinishBuildRequest(const BusyFrameResult& frame);

// The running build job's record of what it reached.
extern BuildJobOutcome buildJobOutcome;
// The running build covers a list of events only.
extern bool incrementalBuildRunning;

// The placeholder report for n placeholder layers ("" for none).
const char* const kPlaceholderUnreadableFormat = "Some files unreadable - %d placeholder clip%s";
const char* const kPlaceholderNoPaletteFormat = "No palette - %d placeholder clip%s";
