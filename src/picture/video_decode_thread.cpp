// The decode thread of the reference video and its playback clock. While playing it shows the
// newest frame the clock has reached, sleeping until the next is due; while paused it serves
// seeks, decoding forward when that is cheaper than seeking. Frames travel back buffer ->
// front buffer (short lock, serial raised) -> display buffer on the UI thread -> texture.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "picture/playhead_slack.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "base/monotonic_clock.h"

std::unique_ptr<VideoDecodeBackend> MakeFFDecodeBackend(VideoSession& session, int width, int height);

namespace {

double ClockPosition(const VideoDecodeState& s, double playStartClock, float playStartPosition)
{
    return std::min(double(s.durationSec), MonotonicSeconds() - playStartClock + double(playStartPosition));
}

void SeekDecoder(VideoDecodeState& s, double seconds)
{
    {
        std::lock_guard<std::mutex> lock(*s.decoderLock);
        s.backend->seek(float(seconds));
    }
    s.frameValid = false;
    s.positioned = true;
    s.lastDecodedTime = -1.0;
    s.aheadTime = -1.0;
}

// Copies the decoded frame out and hands it to the UI; false when the copy failed.
bool PublishDecodedFrame(VideoDecodeState& s)
{
    if (!s.frameValid) return false;
    {
        std::lock_guard<std::mutex> lock(*s.decoderLock);
        if (!s.backend->copyFrameRGBA(s.backBuffer.data())) return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.frontLock);
        std::swap(s.backBuffer, s.frontBuffer);
        s.frontTime = float(s.lastDecodedTime);
        s.frontSerial++;
    }
    s.publishedTime = s.lastDecodedTime;
    return true;
}

bool DecodeOne(VideoDecodeState& s, double& pts)
{
    std::lock_guard<std::mutex> lock(*s.decoderLock);
    return s.backend->decodeNext(&pts);
}

// The decoder goes back to the frame before the current one: the current one becomes the frame
// ahead. False when the decoder holds none before it.
bool StepBackOne(VideoDecodeState& s)
{
    double pts = 0.0;
    {
        std::lock_guard<std::mutex> lock(*s.decoderLock);
        if (!s.backend->stepBack(&pts)) return false;
    }
    s.aheadTime = s.lastDecodedTime;
    s.lastDecodedTime = pts;
    return true;
}

void TakeInvalidate(VideoDecodeState& s)
{
    if (s.invalidate.exchange(false)) {
        s.frameValid = false;
        s.positioned = false;
        s.lastDecodedTime = -1.0;
        s.aheadTime = -1.0;
    }
}

double DecodeForPlayback(VideoDecodeState& s, uint32_t generation, double playStartClock, float playStartPosition)
{
    TakeInvalidate(s);
    const double half = 0.5 / s.fps, frame = 1.0 / s.fps;
    double target = ClockPosition(s, playStartClock, playStartPosition);
    if (!s.positioned ||
        (s.lastDecodedTime >= 0.0 && (target < s.lastDecodedTime - frame || target - s.lastDecodedTime > 5.0)))
        SeekDecoder(s, target);
    const double t0 = MonotonicSeconds();
    for (int decodes = 0; decodes < 256; decodes++) {
        target = ClockPosition(s, playStartClock, playStartPosition);
        if (s.lastDecodedTime >= 0.0 && target < s.lastDecodedTime + frame) {
            const double lead = s.lastDecodedTime - target;
            if (lead > 0.002) return std::min(lead, 0.05);
            if (s.lastDecodedTime >= playStartPosition - half && s.frameValid &&
                std::fabs(s.publishedTime - s.lastDecodedTime) > 1e-6)
                PublishDecodedFrame(s);
        }
        double pts = 0.0;
        if (!DecodeOne(s, pts)) {
            PublishDecodedFrame(s);
            std::lock_guard<std::mutex> lock(s.stateLock);
            if (s.generation == generation) s.playing = false;
            return 0.0;
        }
        s.lastDecodedTime = pts;
        s.aheadTime = -1.0;
        s.frameValid = true;
        {
            std::lock_guard<std::mutex> lock(s.stateLock);
            if (s.stop || s.generation != generation) return 0.0;
        }
        if (pts >= playStartPosition - half) {
            target = ClockPosition(s, playStartClock, playStartPosition);
            if (target >= s.lastDecodedTime + frame && MonotonicSeconds() - t0 >= frame) {
                if (!s.frameValid) return 0.0;
                PublishDecodedFrame(s);
                return 0.0;
            }
        }
    }
    return 0.0;
}

// Shows the frame under the target: the last one that starts at or before it. That frame is known
// only once the one after it has been decoded, so the decoder steps back to it.
void DecodeToTarget(VideoDecodeState& s, double target, uint32_t generation)
{
    TakeInvalidate(s);
    const double half = 0.5 / s.fps;
    double reach = target + PlayheadSlack(target);
    auto showCurrent = [&] {
        if (std::fabs(s.publishedTime - s.lastDecodedTime) > 1e-6) PublishDecodedFrame(s);
    };
    if (s.frameValid) {
        // Stopped while playing, the decoder may already hold the frame after the one due.
        if (s.lastDecodedTime > reach && s.aheadTime < 0.0) StepBackOne(s);
        if (s.lastDecodedTime <= reach && s.aheadTime > reach) {
            showCurrent();
            return;
        }
        // Forward from here when the target lies ahead, else a seek (the decoder keeps only the
        // frame before the current one).
        if (!(s.lastDecodedTime <= reach && target - s.lastDecodedTime < 5.0)) SeekDecoder(s, target);
    } else {
        SeekDecoder(s, target);
    }
    double t0 = MonotonicSeconds();
    for (;;) {
        const double before = s.frameValid ? s.lastDecodedTime : -1.0;
        double pts = 0.0;
        if (!DecodeOne(s, pts)) {  // the end: the last frame is the one under anything after it
            PublishDecodedFrame(s);
            return;
        }
        s.lastDecodedTime = pts;
        s.aheadTime = -1.0;
        const bool hadFrame = s.frameValid;
        s.frameValid = true;
        {
            std::lock_guard<std::mutex> lock(s.stateLock);
            if (s.stop || s.generation != generation) return;
            // A newer request not behind the frame before this one, within reach, is taken over
            // by this decode.
            const double request = s.seekRequest;
            if (request >= 0.0 && request + PlayheadSlack(request) >= (hadFrame ? before : pts) && request - pts < 5.0) {
                target = request;
                reach = target + PlayheadSlack(target);
                s.seekRequest = -1.0f;
            }
        }
        if (pts > reach) {
            // Past the target: the frame before is the one under it. The first frame after a
            // seek has none before it and shows (the video starts after the target).
            if (hadFrame) StepBackOne(s);
            showCurrent();
            return;
        }
        const double now = MonotonicSeconds();
        if (pts > s.publishedTime + half && now - t0 >= 1.0 / 30.0) {
            PublishDecodedFrame(s);
            t0 = now;
        }
    }
}

void VideoDecodeThread(VideoDecodeState& s)
{
    std::unique_lock<std::mutex> lock(s.stateLock);
    while (!s.stop) {
        if (s.playing) {
            const uint32_t generation = s.generation;
            const double clock = s.playStartClock;
            const float position = s.playStartPosition;
            lock.unlock();
            const double wait = DecodeForPlayback(s, generation, clock, position);
            lock.lock();
            if (wait > 0.0 && !s.stop && s.generation == generation)
                s.stateCondition.wait_for(lock, std::chrono::duration<double>(wait));
        } else if (s.seekRequest >= 0.0f) {
            const double request = s.seekRequest;
            s.seekRequest = -1.0f;
            const uint32_t generation = s.generation;
            lock.unlock();
            DecodeToTarget(s, request, generation);
            lock.lock();
        } else {
            s.stateCondition.wait(lock);
        }
    }
}

// Swaps the newest published frame into the display buffer and uploads it (UI thread).
void TakeDecodedFrame(VideoPlayer& player, VideoSession& session)
{
    VideoDecodeState& s = session.decode;
    float time = -1.0f;
    {
        std::lock_guard<std::mutex> lock(s.frontLock);
        if (s.frontSerial == session.consumedSerial) return;
        session.consumedSerial = s.frontSerial;
        if (s.frontBuffer.size() != session.displayBuffer.size()) s.frontBuffer.resize(session.displayBuffer.size());
        std::swap(session.displayBuffer, s.frontBuffer);
        time = s.frontTime;
    }
    const size_t bytes = size_t(player.width) * size_t(player.height) * 4;
    if (player.texture && session.displayBuffer.size() >= bytes && session.device && session.device->updateTexture)
        session.device->updateTexture(player.texture, session.displayBuffer.data(), player.width, player.height);
    player.currentTime = time;
}

bool DecodeThreadRunning(const VideoSession& session) { return session.decode.thread.joinable(); }

}  // namespace

float PlaybackClockPosition(VideoDecodeState& state)
{
    std::lock_guard<std::mutex> lock(state.stateLock);
    if (!state.playing) return -1.0f;
    return float(ClockPosition(state, state.playStartClock, state.playStartPosition));
}

void StartVideoDecodeThread(VideoPlayer& player, VideoSession& session)
{
    if (DecodeThreadRunning(session) || player.width < 1 || player.height < 1) return;
    session.backend = session.backendFactory ? session.backendFactory(player, session)
                                             : MakeFFDecodeBackend(session, player.width, player.height);
    const size_t bytes = size_t(player.width) * size_t(player.height) * 4;
    session.displayBuffer.assign(bytes, 0);
    VideoDecodeState& s = session.decode;
    s.backBuffer.assign(bytes, 0);
    s.frontBuffer.assign(bytes, 0);
    s.backend = session.backend.get();
    s.decoderLock = &session.decoderLock;
    s.fps = player.fps > 0.0f ? player.fps : 24.0f;
    s.durationSec = player.durationSec;
    s.lastDecodedTime = player.currentTime;
    s.aheadTime = -1.0;
    s.publishedTime = player.currentTime;
    s.frameValid = s.positioned = player.currentTime >= 0.0f;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        s.stop = false;
        s.playing = false;
        s.seekRequest = -1.0f;
    }
    s.thread = std::thread([&s] { VideoDecodeThread(s); });
}

void StopVideoDecodeThread(VideoDecodeState& state)
{
    if (!state.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(state.stateLock);
        state.stop = true;
    }
    state.stateCondition.notify_all();
    state.thread.join();
}

void PlayVideo(VideoPlayer& player)
{
    if (!player.loaded || !player.session || mainVideoSuspended.load()) return;
    VideoSession& session = *player.session;
    UploadVideoFrame(player, session);
    StartVideoDecodeThread(player, session);
    const float start = session.lastSeekTarget >= 0.0f ? session.lastSeekTarget : std::max(0.0f, player.currentTime);
    session.uiPlaying = true;
    VideoDecodeState& s = session.decode;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        s.playStartPosition = start;
        s.playing = true;
        s.playStartClock = MonotonicSeconds();
        s.generation++;
        s.seekRequest = -1.0f;
    }
    s.stateCondition.notify_all();
}

void PauseVideo(VideoPlayer& player)
{
    if (!player.loaded || !player.session || !player.session->uiPlaying) return;
    VideoSession& session = *player.session;
    session.uiPlaying = false;
    VideoDecodeState& s = session.decode;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        if (s.playing) {
            s.generation++;
            s.playing = false;
            notify = true;
        }
    }
    if (notify) s.stateCondition.notify_all();
    session.lastSeekTarget = -1.0f;
}

void SeekVideo(VideoPlayer& player, float timelineSeconds)
{
    if (!player.loaded || !player.session || mainVideoSuspended.load()) return;
    VideoSession& session = *player.session;
    UploadVideoFrame(player, session);
    const float t = std::clamp(timelineSeconds - player.startTime, 0.0f, std::max(0.0f, player.durationSec));
    // The decoder shows the frame under the target: a target less than half a frame away can
    // still lie across a frame's start, so repeats are judged by the frame they ask for.
    auto frameOf = [&](float seconds) {
        return std::floor((double(seconds) + PlayheadSlack(seconds)) * double(player.fps));
    };
    if (!session.uiPlaying && session.lastSeekTarget >= 0.0f && player.fps > 0.0f &&
        frameOf(t) == frameOf(session.lastSeekTarget)) {
        TakeDecodedFrame(player, session);  // the same frame is already asked for
        return;
    }
    session.lastSeekTarget = t;
    StartVideoDecodeThread(player, session);
    VideoDecodeState& s = session.decode;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        if (s.playing) {
            s.playStartPosition = t;
            s.playStartClock = MonotonicSeconds();
            s.generation++;
        } else {
            s.seekRequest = t;
            s.requestsPosted++;
        }
    }
    s.stateCondition.notify_all();
    TakeDecodedFrame(player, session);
}

float GetVideoTime(VideoPlayer& player)
{
    if (&player == &videoPlayer) NoteLiveVideoStartTime(player.startTime);
    if (!player.loaded || !player.session || mainVideoSuspended.load()) return player.currentTime + player.startTime;
    VideoSession& session = *player.session;
    UploadVideoFrame(player, session);
    TakeDecodedFrame(player, session);
    if (!session.uiPlaying) return player.currentTime + player.startTime;
    const float clock = PlaybackClockPosition(session.decode);
    if (clock < 0.0f) {  // the thread stopped at the end of the stream
        session.uiPlaying = false;
        session.lastSeekTarget = -1.0f;
        return player.currentTime + player.startTime;
    }
    return clock + player.startTime;
}
