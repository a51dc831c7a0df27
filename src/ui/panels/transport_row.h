#pragma once

// The transport bar: the full-width strip between the video row and the timeline. It holds the
// toolbar at its left end, the centre group (Play, Stop, one-frame Back and Forward, the timecode
// with typed entry), the monitor controls (mute, monitor gain over the output meters) and the
// lock and Build buttons at its right end.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

struct AppState;
struct MixEngine;
struct Project;
struct VideoPlayer;

// Widths of the centre group at font size F with the timecode text tcWidth wide.
float TransportCentreGroupWidth(float F, float tcWidth);

// The text Enter parses: a field of only digits keeps its last 8, right-aligned in "00000000" and
// split into hours, minutes, seconds and frames ("1234" -> "00:00:12:34"); anything else as typed.
void ExpandTypedTimecode(const char* typed, char* out, size_t outSize);
// The playhead for a typed timecode in the project's base: false when it does not parse; before
// the start timecode gives 0, past the end gives totalDuration.
bool TypedTimecodeToSeconds(const char* typed, float fps, bool dropFrame, float startTC, float totalDuration,
                            float* seconds);
// Locates the playhead; the engine follows when its voices are ready, the picture when loaded.
void LocatePlayhead(AppState& state, MixEngine& engine, VideoPlayer& video, float seconds);

// One frame Back (-1) or Forward (+1), within 0..totalDuration. While playing with voices the
// engine and the picture follow at once, so the step is heard rather than undone next frame.
void StepPlayheadFrame(AppState& state, const Project& project, MixEngine& engine, VideoPlayer& video, int direction);

// Monitor gain in dB as shown: -30 for silence or nonsense, limited to -30..+20.
float MonitorGainDisplayDb(float gain);
// The gain of a dragged dB value: within 0.7 dB of unity exactly 1, at or below -29.95 dB silence.
float MonitorGainForDb(float db);
// A drag of dx pixels over a control width pixels wide: 50 dB across the width, within -30..+20,
// not snapped (MonitorGainForDb snaps the gain to unity).
float DragMonitorDb(float db, float dx, float width);
// The displayed level's step toward its input: 15 ms attack, 180 ms release.
float SmoothMeterLevel(float level, float input, float dt);

// The meters the bar shows (UI thread only).
struct TransportMeters {
    float meterLeft = 0.0f, meterRight = 0.0f;
    float smoothedLimiterReduction = 0.0f;
};
extern TransportMeters transportMeters;
// Advances the meters from the engine's output peaks (0 while the engine does not play).
void AdvanceTransportMeters(TransportMeters& meters, const MixEngine& engine, float dt);

// Draws the whole bar at the cursor's row (display width, transportHeight high).
void DrawTransportRow(const UILayout& layout);
