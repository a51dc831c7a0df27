#pragma once

#include <cstdint>
#include <string>

// One-line summaries of the audio and picture path for the audio diagnostics log.

struct MixEngine;

// What the "av[...]" line reports, gathered from the device manager, the mix engine and the
// video player by FormatAvDiagnostics.
struct AvDiagnosticsInputs
{
    bool hasAudioBackend = false;
    int apiIndex = 0;              // the audio library's API number
    int projectRate = 0;
    int deviceRate = 0;            // not positive when unknown
    int hardwareRate = 0;
    int bufferFrames = 0;
    int latencyFrames = 0;
    int64_t enginePulled = 0;      // engine frames pulled by the resampling output
    int64_t deviceDelivered = 0;   // device frames delivered
    bool pictureRunning = false;   // a video is loaded and the transport plays
    double videoStart = 0.0;       // seconds on the timeline
    double pictureTime = 0.0;      // seconds within the video
    int64_t playPosition = 0;      // frames
    int engineRate = 0;
    double avSyncOffsetMs = 0.0;
    uint64_t xrunTotal = 0;
    uint64_t previousXrunTotal = 0;
    std::string frameStats;        // the frame-timing summary ("ui[...")
};

// The display name of an audio API number ("none" without a back-end).
const char* AudioApiDisplayName(bool hasAudioBackend, int apiIndex);

// The "av[proj=... picSnd=... xrun=...(+...) ui[...]" line, at most 223 bytes; "av[fmt-error]"
// when its first part does not fit.
std::string FormatAvDiagnosticsLine(const AvDiagnosticsInputs& in);

// The audio diagnostics log line for one interval (without the provider's text and line end).
std::string FormatAudioDiagnosticsEntry(double secondsSinceStart, uint64_t buffers, uint64_t dropouts,
                                        uint64_t restores, double lastEvictMs, double maxEvictMs,
                                        uint32_t pendingRestores);

// Appends one line a second to "Zelkora_audio_diag.log" in the home folder while audio flows
// (or once when the engine's force flag is set). Called once per UI frame.
void WriteAudioDiagnosticsLog(MixEngine& engine, int64_t nowNs);
