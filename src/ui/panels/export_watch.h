#pragma once

// The UI root's watch over a running export, once per frame on the UI thread: a thread that died
// by an exception ends the export as failed; once the job is done its thread is joined and, 0.8 s
// later, the export ends, the export tab's completion callback runs and a close asked for during
// the export goes ahead. now is the GUI time.
void WatchExport(double now);

// How long a finished export still counts as running (its full bar stays in the footer).
inline constexpr double ExportLingerSeconds = 0.8;
