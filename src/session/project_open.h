#pragma once

// Opening a project without holding up the window: the file is read, parsed and made into a
// project of its own on a worker while the frames go on; the open project stays as it is until
// the read is whole, and a frame's start then makes the read the open project in one step
// (ApplyProjectRead). UI thread only.

#include <string>

// Starts reading path (or loadFrom in its place, as OpenProject). A read already running is
// stopped and its result dropped: the newer request is what the user wants. False (with the
// status saying so) when the file is missing.
bool StartProjectOpen(const std::string& path, const std::string& loadFrom, bool asUntitled);
// Whether a read is running or waits for its frame.
bool ProjectOpenPending();
// Stops the running read; the open project stays as it was.
void CancelProjectOpen();
// At a frame's start: a finished read becomes the open project (or its refusal is said), and
// stopped reads that ended are joined. True when a read was applied or refused this call.
bool TakeFinishedProjectOpen();
// Waits for the running read and applies it as a frame's start would (for callers with no frames
// to wait through); true when it opened.
bool FinishProjectOpenNow();
// At exit: stops every read and joins its worker.
void StopProjectOpens();

// What the progress line says: "Opening <name>: <what is read>", and the fraction of that part
// (negative while unknown).
struct ProjectOpenStatus {
    std::string text;
    float fraction = -1.0f;
};
ProjectOpenStatus CurrentProjectOpenStatus();
