#pragma once
// The file side of "Bounce to Clip": the span of the selected events in the live mix, a file name
// that overwrites no earlier bounce, and the stereo render and write of the bounce file. The
// engine is the bounce's own copy of the voices (CopyVoicesForJob), taken when it starts: the
// residency worker and the UI go on changing the live voices while it renders.

#include <cstdint>
#include <set>
#include <string>

struct MixEngine;

// Seconds on the timeline covered by the unmuted, rendered voices of the events; false for none.
bool SelectionTimeSpan(const MixEngine& engine, const std::set<int32_t>& events, double& start, double& end);
// baseName, or "baseName N" (N from 2), whose sanitised .wav does not exist in folder yet.
std::string UniqueBounceFileName(const std::string& folder, const std::string& baseName);
// Renders the events' voices (no reverb, through the soft limiter) into folder/<name>.wav.
// The full path, or empty text on failure; start and duration receive the file's span.
std::string RenderBounceFile(const MixEngine& engine, const std::set<int32_t>& events, const std::string& folder,
                             const std::string& name, double& start, double& duration, const std::string& ixml);
