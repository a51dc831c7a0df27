// The decode thread of the reference video and its playback clock. While playing it hands frames
// over ahead of their time and the UI shows each when the clock (kept to the transport's
// playhead) reaches it; while paused it serves seeks, decoding forward when that is cheaper than
// seeking. Frames travel back buffer -> a handed-over place (short lock, serial raised) -> display
// buffer on the UI thread -> texture.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "picture/playhead_slack.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "base/monotonic_clock.h"

std::unique_ptr<VideoDecodeBackend> MakeFFDecodeBackend(VideoSession& session, int width, int height);

namespace {

// The clock position in video seconds; the state lock is held.
double ClockPositionLocked(const VideoDecodeState& s)
{
    return std::min(double(s.durationSec), MonotonicSeconds() - s.clockAnchor + s.clockPosition);
}

double ClockPosition(VideoDecodeState& s)
{
    std::lock_guard<std::mutex> lock(s.stateLock);
    return ClockPositionLocked(s);
}

// The clock while the thread plays, else -1.
double PlayingClock(VideoDecodeState& s)
{
    std::lock_guard<std::mutex> lock(s.stateLock);
    return s.playing ? ClockPositionLocked(s) : -1.0;
}

void SetClock(VideoDecodeState& s, double position)
{
    s.clockPosition = position;
    s.clockAnchor = MonotonicSeconds();
}

// The frame handed over at time has its end at the start of the one decoded after it, when it
// is still waiting for the UI.
void NoteHandedEnd(VideoDecodeState& s, uint32_t generation, double time, double end)
{
    std::lock_guard<std::mutex> lock(s.frontLock);
    for (VideoDecodeState::HandedFrame& h : s.handed)
        if (h.serial != 0 && h.generation == generation && std::fabs(double(h.time) - time) < 1e-6) h.end = float(end);
}

// There is room to hand over one more frame of this generation.
bool RoomToHandOver(VideoDecodeState& s, uint32_t generation)
{
    std::lock_guard<std::mutex> lock(s.frontLock);
    for (const VideoDecodeState::HandedFrame& h : s.handed)
        if (h.serial == 0 || h.generation != generation) return true;
    return false;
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
bool PublishDecodedFrame(VideoDecodeState& s, uint32_t generation)
{
    if (!s.frameValid) return false;
    {
        std::lock_guard<std::mutex> lock(*s.decoderLock);
        if (!s.backend->copyFrameRGBA(s.backBuffer.data())) return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.frontLock);
        // An empty place, else one of an earlier generation, else the oldest frame waiting.
        auto rank = [&](const VideoDecodeState::HandedFrame& h) {
            return h.serial == 0 ? 0 : h.generation != generation ? 1 : 2;
        };
        VideoDecodeState::HandedFrame* into = &s.handed[0];
        for (VideoDecodeState::HandedFrame& h : s.handed)
            if (rank(h) < rank(*into) || (rank(h) == 2 && rank(*into) == 2 && h.serial < into->serial)) into = &h;
        std::swap(s.backBuffer, into->pixels);
        into->time = float(s.lastDecodedTime);
        into->end = float(s.aheadTime);
        into->generation = generation;
        into->serial = ++s.frontSerial;
    }
    s.publishedTime = s.lastDecodedTime;
    return true;
}

bool DecodeOne(VideoDecodeState& s, double& pts)
{
    {
        std::lock_guard<std::mutex> lock(*s.decoderLock);
        if (!s.backend->decodeNext(&pts)) return false;
    }
    const double frames = pts * double(s.fps);
    if (std::fabs(frames - std::round(frames)) > 0.05) s.offGrid.store(true);
    return true;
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

double DecodeForPlayback(VideoDecodeState& s, uint32_t generation, float playStartPosition)
{
    TakeInvalidate(s);
    const double half = 0.5 / s.fps, frame = 1.0 / s.fps;
    // Playing on, the decoder runs ahead by the frames handed over early; after a play or a seek
    // those are gone and the decoder may be at most a frame past the clock.
    const bool playingOn = s.playedGeneration == generation;
    const double ahead = (playingOn ? VideoDecodeState::kHandedFrames + 1 : 1) * frame;
    s.playedGeneration = generation;
    if (!playingOn) s.publishedTime = -1.0;  // what was handed over before is not shown now
    double target = ClockPosition(s);
    if (!s.positioned ||
        (s.lastDecodedTime >= 0.0 && (target < s.lastDecodedTime - ahead || target - s.lastDecodedTime > 5.0)))
        SeekDecoder(s, target);
    const double t0 = MonotonicSeconds();
    for (int decodes = 0; decodes < 256; decodes++) {
        target = ClockPosition(s);
        if (s.lastDecodedTime >= 0.0 && target < s.lastDecodedTime + frame) {
            // The decoded frame is the one to show now or a later one. It is handed over when due,
            // or earlier while there is room: the UI shows it the moment its clock reaches it, not
            // a wake-up of this thread later.
            const double lead = s.lastDecodedTime - target;
            const bool handedOver = std::fabs(s.publishedTime - s.lastDecodedTime) <= 1e-6;
            if (!handedOver && s.frameValid && s.lastDecodedTime >= playStartPosition - half) {
                if (lead > 0.002 && !RoomToHandOver(s, generation)) return std::min(lead, 0.05);
                PublishDecodedFrame(s, generation);
            } else if (!handedOver && lead > 0.002) {
                return std::min(lead, 0.05);
            }
        }
        const bool nextToHanded = s.frameValid && std::fabs(s.publishedTime - s.lastDecodedTime) <= 1e-6;
        double pts = 0.0;
        if (!DecodeOne(s, pts)) {
            // The end: playing ends once the last frame is due (it may have been handed over early).
            const double clock = ClockPosition(s), lead = s.lastDecodedTime - clock;
            if (s.frameValid && lead > 0.002 && clock < double(s.durationSec)) return std::min(lead, 0.05);
            PublishDecodedFrame(s, generation);
            std::lock_guard<std::mutex> lock(s.stateLock);
            if (s.generation == generation) s.playing = false;
            return 0.0;
        }
        if (nextToHanded) NoteHandedEnd(s, generation, s.publishedTime, pts);
        s.lastDecodedTime = pts;
        s.aheadTime = -1.0;
        s.frameValid = true;
        {
            std::lock_guard<std::mutex> lock(s.stateLock);
            if (s.stop || s.generation != generation) return 0.0;
        }
        if (pts >= playStartPosition - half) {
            target = ClockPosition(s);
            if (target >= s.lastDecodedTime + frame && MonotonicSeconds() - t0 >= frame) {
                if (!s.frameValid) return 0.0;
                PublishDecodedFrame(s, generation);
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
    // Handed over again even when it was before: a frame handed over while playing may have been
    // dropped by the UI unseen (a pause came first).
    auto showCurrent = [&] { PublishDecodedFrame(s, generation); };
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
            PublishDecodedFrame(s, generation);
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
            PublishDecodedFrame(s, generation);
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
            const float position = s.playStartPosition;
            lock.unlock();
            const double wait = DecodeForPlayback(s, generation, position);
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

// Swaps the newest frame handed over into the display buffer and uploads it (UI thread). While
// playing, only a frame the clock has reached; frames of an earlier play, pause or seek never.
void TakeDecodedFrame(VideoPlayer& player, VideoSession& session)
{
    VideoDecodeState& s = session.decode;
    double due = -1.0;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        generation = s.generation;
        if (session.uiPlaying && s.playing) due = ClockPositionLocked(s);
    }
    float time = -1.0f;
    {
        std::lock_guard<std::mutex> lock(s.frontLock);
        VideoDecodeState::HandedFrame* take = nullptr;
        for (VideoDecodeState::HandedFrame& h : s.handed) {
            if (h.serial == 0) continue;
            if (h.generation != generation) {
                h.serial = 0;
                continue;
            }
            if (due >= 0.0 && double(h.time) > due + PlayheadSlack(due)) continue;
            if (!take || h.serial > take->serial) take = &h;
        }
        if (!take) return;
        for (VideoDecodeState::HandedFrame& h : s.handed)
            if (h.serial != 0 && h.serial < take->serial) h.serial = 0;  // passed over
        if (take->pixels.size() != session.displayBuffer.size()) take->pixels.resize(session.displayBuffer.size());
        std::swap(session.displayBuffer, take->pixels);
        time = take->time;
        session.shownEnd = take->end;
        take->serial = 0;
    }
    if (due >= 0.0) s.stateCondition.notify_all();  // room for the thread to hand over the next
    const size_t bytes = size_t(player.width) * size_t(player.height) * 4;
    if (player.texture && session.displayBuffer.size() >= bytes && session.device && session.device->updateTexture)
        session.device->updateTexture(player.texture, session.displayBuffer.data(), player.width, player.height);
    player.currentTime = time;
}

bool DecodeThreadRunning(const VideoSession& session) { return session.decode.thread.joinable(); }

}  // namespace

float PlaybackClockPosition(VideoDecodeState& state)
{
    return float(PlayingClock(state));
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
    for (VideoDecodeState::HandedFrame& h : s.handed) {
        h.pixels.assign(bytes, 0);
        h.serial = 0;
    }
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
        SetClock(s, start);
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
    // The decoder shows the frame under the target. A target inside the frame on screen, when the
    // last one asked for is too, changes nothing (after playing one is asked for all the same: it
    // puts the decoder back on the frame, which playing on from there needs). On a constant rate,
    // a target on the last one's step of the rate's grid asks for the same frame; frames off that
    // grid (a variable rate) are judged by the frame on screen alone.
    const float last = session.lastSeekTarget;
    auto onScreen = [&](float seconds) {
        const double at = double(seconds) + PlayheadSlack(seconds);
        return double(player.currentTime) <= at && at < double(session.shownEnd);
    };
    auto frameOf = [&](float seconds) {
        return std::floor((double(seconds) + PlayheadSlack(seconds)) * double(player.fps));
    };
    if (!session.uiPlaying &&
        last >= 0.0f &&
        ((onScreen(t) && onScreen(last)) ||
         (!session.decode.offGrid.load() && player.fps > 0.0f && frameOf(t) == frameOf(last)))) {
        TakeDecodedFrame(player, session);
        return;
    }
    session.lastSeekTarget = t;
    StartVideoDecodeThread(player, session);
    VideoDecodeState& s = session.decode;
    {
        std::lock_guard<std::mutex> lock(s.stateLock);
        if (s.playing) {
            s.playStartPosition = t;
            SetClock(s, t);
            s.generation++;
        } else {
            s.seekRequest = t;
            s.requestsPosted++;
        }
    }
    s.stateCondition.notify_all();
    TakeDecodedFrame(player, session);
}

void PlayVideoFrom(VideoPlayer& player, float timelineSeconds)
{
    if (!player.loaded || !player.session || mainVideoSuspended.load()) return;
    VideoSession& session = *player.session;
    if (session.uiPlaying) {  // the clock moves there; the decoder follows it
        SeekVideo(player, timelineSeconds);
        return;
    }
    // Played from here: the decoder, resting on the frame under the playhead, goes on from where
    // it is when the start lies within a frame of it, and seeks otherwise.
    session.lastSeekTarget = std::clamp(timelineSeconds - player.startTime, 0.0f, std::max(0.0f, player.durationSec));
    PlayVideo(player);
}

void FollowVideoClock(VideoPlayer& player, float timelineSeconds)
{
    if (!player.loaded || !player.session || mainVideoSuspended.load() || !player.session->uiPlaying) return;
    const double t = std::clamp(double(timelineSeconds - player.startTime), 0.0, double(std::max(0.0f, player.durationSec)));
    VideoDecodeState& s = player.session->decode;
    std::lock_guard<std::mutex> lock(s.stateLock);
    if (s.playing) SetClock(s, t);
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
