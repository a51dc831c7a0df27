/*
 * Turns audio and picture counters into two kinds of text line and appends one of them to a log
 * file. The formatters work only from their arguments. The log writer keeps its state in the
 * engine: each call compares the running totals with the baselines stored there, and when an
 * interval has passed it moves the baselines on and formats the differences.
 */
#include "audio/av_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/mix_engine.h"
#include "base/atomic_file.h"
#include "base/text_utils.h"

namespace {

constexpr size_t kLineBytes = 224;

}  // namespace

const char* AudioApiDisplayName(bool hasAudioBackend, int apiIndex)
{
    static const char* const names[] = {"Unknown", "CoreAudio", "ALSA", "Jack", "Pulse", "OpenSoundSystem",
                                        "ASIO", "WASAPI", "DirectSound", "Dummy"};
    if (!hasAudioBackend) return "none";
    // The number indexes the table directly, so the order of the names matters: 4 gives "Pulse".
    if (apiIndex < 0 || apiIndex > 9) return "Unknown";
    return names[apiIndex];
}

std::string FormatAvDiagnosticsLine(const AvDiagnosticsInputs& in)
{
    double balance = 0.0;
    if (in.deviceDelivered >= 1) {
        // Converts delivered device frames to the project rate before comparing. With a project at
        // 48000 and a device at 44100, 44100 delivered frames stand for 48000, so 48100 pulled
        // frames show as +100.0.
        double ratio = in.deviceRate > 0 ? static_cast<double>(in.projectRate) / in.deviceRate : 1.0;
        balance = static_cast<double>(in.enginePulled) - static_cast<double>(in.deviceDelivered) * ratio;
    }
    // In seconds, taking 48000 when the device rate is unknown: 480 frames then give 10.0 ms.
    double latency = in.latencyFrames > 0 ? in.latencyFrames / static_cast<double>(in.deviceRate > 0 ? in.deviceRate : 48000) : 0.0;

    char buf[kLineBytes];
    int n = SnprintfC(buf, sizeof buf, "av[proj=%d dev=%d hw=%d buf=%d lat=%.1fms api=%s bal=%+.1f", in.projectRate,
                      in.deviceRate, in.hardwareRate, in.bufferFrames, latency * 1000.0,
                      AudioApiDisplayName(in.hasAudioBackend, in.apiIndex), balance);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return "av[fmt-error]";

    // Cuts text that no longer fits and keeps the last byte for the terminator. The frame
    // statistics go in last, so they are the first to be shortened.
    auto append = [&](const std::string& text) {
        size_t used = std::strlen(buf);
        size_t room = sizeof buf - 1 - used;
        std::memcpy(buf + used, text.data(), std::min(room, text.size()));
        buf[used + std::min(room, text.size())] = 0;
    };
    if (in.pictureRunning && in.engineRate > 0) {
        // The timeline second being heard now, behind the play position by the latency and the
        // user's offset. Position 96000 at 48000 with 10 ms latency and no offset is 1.99 s; a
        // picture at 2.00 s gives +10ms, so positive means the picture is ahead.
        double audioTime = static_cast<double>(in.playPosition) / in.engineRate - (in.avSyncOffsetMs * 0.001 + latency);
        append(FormatC(" picSnd=%+.0fms]", (in.videoStart + in.pictureTime - audioTime) * 1000.0));
    } else {
        append(" picSnd=n/a]");
    }
    append(FormatC(" xrun=%llu(+%llu) ", static_cast<unsigned long long>(in.xrunTotal),
                   static_cast<unsigned long long>(in.xrunTotal - in.previousXrunTotal)));
    append(in.frameStats);
    return buf;
}

std::string FormatAudioDiagnosticsEntry(double secondsSinceStart, uint64_t buffers, uint64_t dropouts,
                                        uint64_t restores, double lastEvictMs, double maxEvictMs,
                                        uint32_t pendingRestores)
{
    // Dropouts as a share of all attempts: 990 buffers and 10 dropouts give 1.00%.
    double share = buffers + dropouts > 0 ? static_cast<double>(dropouts) * 100.0 / static_cast<double>(buffers + dropouts) : 0.0;
    return FormatC("t=%.2fs buffers=%llu dropouts=%llu (%.2f%%) restores=%llu evictPass[last=%.2fms max=%.2fms] "
                   "pendingRestores=%u",
                   secondsSinceStart, static_cast<unsigned long long>(buffers), static_cast<unsigned long long>(dropouts),
                   share, static_cast<unsigned long long>(restores), lastEvictMs, maxEvictMs, pendingRestores);
}

void WriteAudioDiagnosticsLog(MixEngine& e, int64_t nowNs)
{
    uint64_t blocks = e.blocksMixed.load(), misses = e.lockMisses.load(), restores = e.restores.load();
    // The first call only sets the baselines and the zero point of t=, so earlier counts never
    // reach the log.
    if (!e.diagnosticsStarted) {
        e.diagnosticsStarted = 1;
        e.diagnosticsFirstLogNs = e.diagnosticsLastLogNs = nowNs;
        e.diagnosticsLastBlocks = blocks;
        e.diagnosticsLastMisses = misses;
        e.diagnosticsLastRestores = restores;
        return;
    }
    // Returning before the baselines move lets the counts build up until a full second has passed.
    if (nowNs - e.diagnosticsLastLogNs < 1000000000) return;
    uint64_t dBlocks = blocks - e.diagnosticsLastBlocks, dMisses = misses - e.diagnosticsLastMisses,
             dRestores = restores - e.diagnosticsLastRestores;
    e.diagnosticsLastLogNs = nowNs;
    e.diagnosticsLastBlocks = blocks;
    e.diagnosticsLastMisses = misses;
    e.diagnosticsLastRestores = restores;
    // Restores alone do not cause a line; blocks, misses or the pending flag do. The baselines
    // have already moved, so the next line covers only its own interval.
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
