#pragma once

// Stops and joins every background thread that can still run when the program closes, in a fixed
// order: video load, weight measure, library scan and background analysis, audition overview
// jobs, recipe preview, the busy worker (this also ends a trace analysis), and the export thread
// and the start-up recovery of interrupted exports, which are waited for, not stopped. Each stop
// flag is set before its join; threads that are not running are skipped.
void JoinBackgroundThreads();
