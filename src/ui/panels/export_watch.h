#pragma once

// The UI root's watch over a running export (least form until the UI root's own arrives): a
// thread failure ends the export as failed; once the job is done its thread is joined and, 0.8 s
// later, the export ends and its completion callback runs on the main thread.
void WatchExport(double now);
