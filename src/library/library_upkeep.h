#pragma once
// Bringing the work of other threads and of start-up into the libraries, on the UI thread: merging
// finished scans, starting queued scans, watching the libraries' folders, the once-per-run background
// file identification and its results, and the library folders start-up found without an index.

struct LibraryManager;

// Called by the UI root every frame in which neither busy work nor an export runs. uiTime: the GUI's
// running time in seconds (0 before the first frame: no folder check then).
void ApplyFinishedScans(LibraryManager& manager, double uiTime);

// The library's part of the shutdown: asks the scan and the background identification to stop
// (files being analysed are finished) and joins both threads.
void StopLibraryThreads(LibraryManager& manager);

// Scans (or queues) the pending library folders that have no library yet, then empties the list.
void ProcessPendingLibraryFolders();
// The same for a given manager.
void ProcessPendingLibraryFolders(LibraryManager& manager);
