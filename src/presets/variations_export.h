#pragma once

// Asks the UI root to run the variations export of the selection under the base name in
// appState.varName (a folder below Variations) on a later frame.
void QueueVariationsExport();
