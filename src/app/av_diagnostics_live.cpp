// The diagnostics lines from the live state: the device manager, the mix engine, the video
// player and the frame statistics.
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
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

void WriteAudioDiagnosticsLog(MixEngine& e, int64_t nowNs)
{
    uint64_t blocks = e.blocksMixed.load(), misses = e.lockMisses.load(), restores = e.restores.load();
    if (!e.diagnosticsStarted) {
        e.diagnosticsStarted = 1;
        e.diagnosticsFirstLogNs = e.diagnosticsLastLogNs = nowNs;
        e.diagnosticsLastBlocks = blocks;
        e.diagnosticsLastMisses = misses;
        e.diagnosticsLastRestores = restores;
        return;
    }
    if (nowNs - e.diagnosticsLastLogNs < 1000000000) return;
    uint64_t dBlocks = blocks - e.diagnosticsLastBlocks, dMisses = misses - e.diagnosticsLastMisses,
             dRestores = restores - e.diagnosticsLastRestores;
    e.diagnosticsLastLogNs = nowNs;
    e.diagnosticsLastBlocks = blocks;
    e.diagnosticsLastMisses = misses;
    e.diagnosticsLastRestores = restores;
    if (dBlocks == 0 && dMisses == 0 && !e.diagnosticsPending) return;
    e.diagnosticsPending = 0;

    const char* home = std::getenv("HOME");
    if (!home || !*home) home = std::getenv("USERPROFILE");
    std::string path = std::string(home && *home ? home : ".") + "/Zelkora_audio_diag.log";
    std::FILE* f = OpenFileUtf8(path, "a");
    if (!f) return;
    std::string line = FormatAudioDiagnosticsEntry(static_cast<double>(nowNs - e.diagnosticsFirstLogNs) / 1e9, dBlocks,
                                                   dMisses, dRestores, e.evictPassLastMs, e.evictPassMaxMs,
                                                   e.pendingRestores);
    if (e.diagnosticsExtra) line += " " + e.diagnosticsExtra();
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
