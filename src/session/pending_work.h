#pragma once

// Work the UI root launches from hand-off slots (UI thread): requests that other code leaves in
// the application state start here as busy work once nothing else runs.

// Once per frame before the build pick-up, in this order: the deferred cache rebuild ("Updating
// audio…"), the sound of the Bed in appState.pendingBedLoad ("Loading bed…"), a queued variations
// export, a chosen returned session's reconform, then a finished reconform plan and a finished
// variations export are taken. A request that cannot start yet (busy work, an export or a trace
// analysis runs) waits in its slot.
void LaunchPendingWork();
// Starts the reconform of appState.pendingReconformPath once busy work can start.
void TakePendingReconform();
