/*
 * Opens, shows and unloads a video. A load runs on its own thread into the staging player, reports
 * through the atomic progress and state values, and gives up when the cancel flag is raised. The
 * UI thread then activates the loaded player, which uploads its first picture and publishes its
 * sound. Players are copied by value with a bare session pointer, so just one copy may be closed.
 */
#include "picture/video_player.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/thread_runners.h"
#include "picture/ref_audio.h"
#include "base/session_log.h"

VideoPlayer videoPlayer;
VideoPlayer stagingPlayer;
std::string stagingVideoPath;
std::thread videoLoadThread;
std::atomic<int> videoLoadState{0};
std::atomic<bool> traceRunning{false};
std::atomic<uint32_t> traceReadGeneration{0};
std::atomic<bool> mainVideoSuspended{false};

bool OpenVideoFFmpeg(VideoPlayer& player, VideoSession& session, const char* path, const std::atomic<bool>* cancel);

namespace {

std::atomic<float> loadProgress{0.0f};
std::atomic<bool> loadCancel{false};

void RaiseProgress(float to)
{
    if (loadProgress.load() < to) loadProgress.store(to);
}

}  // namespace

// Overwrites the session pointer and device without freeing anything, so an open player goes
// through CloseVideo first.
void InitVideoPlayer(VideoPlayer& player) { player = VideoPlayer(); }

void RequestVideoLoadCancel() { loadCancel.store(true); }
void ClearVideoLoadCancel() { loadCancel.store(false); }
bool IsVideoLoadCancelled() { return loadCancel.load(); }
float GetVideoLoadProgress() { return loadProgress.load(); }

// The device must be set beforehand. A cancel flag left raised is not cleared here and ends the
// load.
bool LoadVideo(VideoPlayer& player, const char* path)
{
    const char* p = path ? path : "";
    CloseVideo(player);
    loadProgress.store(0.0f);
    if (!player.device) {
        LogLine("[Video] load failed: no GPU device (%s)\n", p);
        return false;
    }
    player.session = new VideoSession();
    player.session->path = p;
    player.session->device = player.device;
    // FFmpeg is the only back-end here; "ZK_FORCE_FFMPEG" is accepted and changes nothing.
    // The open reads under the cancel flag: a load told to stop leaves the file at FFmpeg's next
    // read, so nothing that waits for this thread waits for a slow open to end.
    if (!OpenVideoFFmpeg(player, *player.session, p, &loadCancel)) {
        if (IsVideoLoadCancelled()) LogLine("[Video] load cancelled (%s)\n", p);
        CloseVideo(player);
        return false;
    }
    player.session->usesFFmpeg = true;
    RaiseProgress(0.06f);
    // Catches a cancel raised after the open's last read, when the open itself still succeeded.
    if (IsVideoLoadCancelled()) {
        LogLine("[Video] load cancelled (%s)\n", p);
        CloseVideo(player);
        return false;
    }
    RaiseProgress(1.0f);
    return true;
}

void VideoLoadThread()
{
    bool ok = false;
    RunThreadGuarded("video load", [&] { ok = LoadVideo(stagingPlayer, stagingVideoPath.c_str()); });
    // Stored last, so whoever sees 2 finds the staging player filled; ok starts false, so a load
    // that never returned gives 3.
    videoLoadState.store(ok ? 2 : 3);
}

void CloseVideo(VideoPlayer& player)
{
    player.pictureOpen = false;
    if (VideoSession* s = player.session) {
        // The decode thread uses the back-end and decoder, so it stops before either is freed.
        StopVideoDecodeThread(s->decode);
        s->decode.backend = nullptr;
        s->backend.reset();
        if (s->refAudioThread.joinable()) {
            s->refAudioCancel.store(true);
            s->refAudioThread.join();
        }
        s->refAudioResult.reset();
        // The audio thread stops mixing this video's sound before the session lets go of it.
        if (s->refAudio && PublishedRefAudio() == s->refAudio) PublishRefAudio(nullptr);
        s->refAudio.reset();
        CloseFFmpegDecoder(s->ff);
        if (player.texture && s->device && s->device->releaseTexture) s->device->releaseTexture(player.texture);
        delete s;
    }
    // Runs without a session too, so closing twice is harmless.
    player.session = nullptr;
    player.texture = 0;
    player.loaded = false;
    player.currentTime = -1.0f;
    player.durationSec = 0.0f;
    player.fps = 0.0f;
    player.width = 0;
    player.height = 0;
    player.refAudioCapped = false;
}

bool ActivateLoadedVideo(VideoPlayer& player)
{
    if (!player.loaded || !player.session) return false;
    UploadVideoFrame(player, *player.session);
    if (&player == &videoPlayer) NoteLiveVideoStartTime(player.startTime);
    // A null pointer here also withdraws the previous video's sound.
    PublishRefAudio(player.session->refAudio);
    return player.texture != 0;
}
