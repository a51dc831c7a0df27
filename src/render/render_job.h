#pragma once

// The render engine's jobs as the project commands start and stop them.

struct AppState;

// Stops a render in progress: raises the busy work's cancel flag, waits until no render is in
// flight and joins the render worker; unless keepQueues is set the queues and progress are reset.
void CancelRenderJob(AppState& state, bool keepQueues);

// Starts busy work that rebuilds the render cache of all layers (opening a project passes the
// label "Loading audio…" with loading set: not cancellable, no progress bar).
void RebuildCacheAsync(const char* label, bool loading);
