/*
 * Collects device, engine, picture and frame figures into one AvDiagnosticsInputs and has
 * FormatAvDiagnosticsLine turn them into text. The atomic counters are loaded one after another
 * while other threads may advance them, so the values do not belong to one exact instant.
 */
#include "app/av_diagnostics_live.h"

#include "audio/av_diagnostics.h"
#include "app/frame_loop.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "picture/video_player.h"

namespace {

uint64_t previousXrunTotal = 0;  // UI thread only

}  // namespace

std::string FormatAvDiagnostics()
{
    const AudioDeviceManager& dm = audioDeviceManager;
    AvDiagnosticsInputs in;
    in.hasAudioBackend = dm.backend != nullptr;
    in.apiIndex = dm.api;
    in.projectRate = (int32_t)dm.requestedSampleRate;
    in.deviceRate = (int32_t)dm.streamSampleRate;
    in.hardwareRate = (int32_t)dm.hardwareSampleRate;
    in.bufferFrames = (int32_t)dm.streamBufferFrames;
    in.latencyFrames = (int32_t)dm.latencyFrames;
    in.enginePulled = (int64_t)dm.engineFramesPulled.load();
    in.deviceDelivered = (int64_t)dm.deviceFramesWritten.load();
    in.pictureRunning = videoPlayer.loaded && appState.playing;
    in.videoStart = videoPlayer.startTime;
    in.pictureTime = videoPlayer.currentTime;
    in.playPosition = liveMixEngine.playPosition.load();
    in.engineRate = liveMixEngine.sampleRate.load();
    in.avSyncOffsetMs = appState.avSyncOffsetMs;
    in.xrunTotal = audioXrunCount.load();
    in.previousXrunTotal = previousXrunTotal;
    // Each call moves the baseline: with totals of 5 and then 8, the second line gets 8 and 5. A
    // further caller would therefore shorten the interval the next line covers.
    previousXrunTotal = in.xrunTotal;
    char stats[160] = {};
    FormatUiFrameStats(uiFrameStats, stats, sizeof stats);
    in.frameStats = stats;
    return FormatAvDiagnosticsLine(in);
}

std::string AvDiagnosticsProvider()
{
    return FormatAvDiagnostics();
}
