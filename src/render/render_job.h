#pragma once

// The render engine's jobs as the project commands start and stop them.

struct AppState;

// Stops a render in progress, or a trace on the worker slot: raises the busy work's cancel flag
// and returns without waiting (a later frame joins the worker); unless keepQueues is set the
// progress is reset. UI thread.
void CancelRenderJob(AppState& state, bool keepQueues);

// The trace analysis shares the busy-work worker slot: tells a running trace to stop, drops
// whatever result it would hand back, and clears the trace result, unless keepResult is set and
// no trace was running. UI thread; never waits: a trace still stopping is joined by a later
// frame (ReleaseTraceWorker). While busy work holds the slot its job is neither cancelled nor
// joined.
void CancelTraceAnalysis(AppState& state, bool keepResult);

// Starts busy work that rebuilds the render cache of all layers and then puts the play position
// at the playhead ("Loading audio…" after opening a project, with restoring set; "Updating
// audio…" for a deferred rebuild). Dropped while other busy work runs.
void RebuildCacheAsync(const char* label, bool restoring);

// Re-renders the voices of the event of one layer (the events tab's jobs after they rebuilt that
// event or stepped it to another variant), checks the cache and puts the play position at the
// playhead. Nothing for an index outside the active project's layers.
void RerenderLayerEvent(int layerIndex);
