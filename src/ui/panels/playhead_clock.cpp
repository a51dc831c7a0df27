/*
 * Moves the playhead once per frame and keeps engine and picture in line with it. During playback
 * the engine's position leads, the playhead takes it over and the picture is steered to the
 * playhead; when stopped, the playhead is written back to the engine instead. The advance runs
 * first because it may stop playback, the audition check then reacts to that, and the write to the
 * engine comes last so that it covers both kinds of stop.
 */
#include "ui/panels/playhead_clock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "model/busy_work.h"
#include "base/monotonic_clock.h"
#include "ui/shell/frame_stats.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/preview_playback.h"
#include "audio/transport.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/picture_output.h"
#include "picture/video_player.h"

bool PlayerFollow::Loaded() { return player_.loaded; }
float PlayerFollow::Start() { return player_.startTime; }
float PlayerFollow::Duration() { return player_.durationSec; }
float PlayerFollow::Time() { return GetVideoTime(player_); }
void PlayerFollow::Seek(float timelineSeconds) { SeekVideo(player_, timelineSeconds); }
void PlayerFollow::Play() { PlayVideo(player_); }
void PlayerFollow::Pause() { PauseVideo(player_); }
void PlayerFollow::Follow(float timelineSeconds) { FollowVideoClock(player_, timelineSeconds); }

namespace {

bool InsidePicture(PictureFollow& picture, float t)
{
    // The end is excluded: a picture starting at 2 and lasting 5 covers 2 up to just below 7.
    return picture.Loaded() && picture.Start() <= t && t < picture.Start() + picture.Duration();
}

// Playing: the engine's position (less what is still on its way to the speakers) while it can
// play, else the frame clock; the picture follows; the project's end stops playback at 0.
void AdvancePlaying(AppState& s, Project& p, MixEngine& engine, PictureFollow& picture, double latency,
                    float dt)
{
    // Must be read before the playhead changes; comparing it with the new position shows whether
    // the picture is being entered or left.
    const bool wasInside = InsidePicture(picture, s.playhead);
    // Clamped because the latency can exceed the position just after a start: 0.05 s played with
    // 0.1 s latency gives 0, not -0.05.
    const double p0 = std::max(GetPlayPositionSeconds(engine) - latency, 0.0);
    const bool engineRuns = engine.voicesReady.load() && engine.playing.load();
    const float next = engineRuns ? float(p0) : s.playhead + dt;

    if (picture.Loaded() && !s.mixerPinned) {
        const float start = picture.Start();
        if (InsidePicture(picture, next)) {
            picture.Follow(next);
            const float v = picture.Time() - start;
            const float target = next - start;
            // For a 10 s picture, target 5.0 against 4.7 is off by 0.3 and re-seeks, while from
            // 9.7 on no drift does.
            const bool drifted =
                target < picture.Duration() - kPictureEndMargin && std::fabs(v - target) > kPictureDriftLimit;
            // Entering the picture needs a seek and a start whatever the drift, since it was not
            // being played for this stretch.
            if (!wasInside || drifted) {
                picture.Seek(next);
                picture.Play();
            }
        } else if (wasInside) {
            // Happens once on the way out, because wasInside is false from the next frame on.
            picture.Pause();
        }
    }
    s.playhead = next;

    if (s.playhead >= p.totalDuration) {
        s.playhead = 0.0f;
        s.playing = false;
        engine.playing.exchange(0);
        SetPlayPosition(engine, 0.0);
        if (picture.Loaded()) {
            picture.Pause();
            picture.Seek(0.0f);
        }
    }
}

// An auditioned layer ends playback 0.1 s after its end; the solo is released one frame later.
void FollowAudition(AppState& s, Project& p, MixEngine& engine, PictureFollow& picture)
{
    if (s.auditionLayer < 0) return;
    if (!s.playing) {
        // Any stop ends up here, including the project's end reached earlier in this same frame.
        engine.soloVoice = -1;
        s.auditionLayer = -1;
        return;
    }
    if (!engine.voicesReady.load()) return;
    float end = 0.0f;
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        // The layer may have gone since the audition began, so the index is checked under the
        // lock. Only the end time is copied out, and the lock is released before the picture is
        // touched.
        if (size_t(s.auditionLayer) >= p.layers.size()) return;
        const Layer& layer = p.layers[size_t(s.auditionLayer)];
        end = layer.startTime + layer.duration;
    }
    // A layer starting at 3 and lasting 2 ends playback once the playhead is past 5.1.
    if (s.playhead > end + 0.1f) {
        s.playing = false;
        s.playhead = PlayheadOnFrame(s.playhead, p.fps);  // rests on the frame shown, as any stop
        engine.playing.exchange(0);
        if (picture.Loaded()) picture.Pause();
    }
}

}  // namespace

void AdvancePlayheadClock(AppState& s, Project& p, MixEngine& engine, PictureFollow& picture,
                          double outputLatencySeconds, float frameSeconds)
{
    if (s.playing) {
        AdvancePlaying(s, p, engine, picture, outputLatencySeconds, frameSeconds);
    } else if (picture.Loaded() && !s.mixerPinned) {
        picture.Time();  // keeps the paused picture serviced
    }
    FollowAudition(s, p, engine, picture);
    // Comes after the audition check, so a playhead just snapped to a frame reaches the engine in
    // the same frame.
    if (!s.playing) SetPlayPosition(engine, s.playhead);
}

void RunPlayheadClock(float frameSeconds)
{
    AppState& s = appState;
    PlayerFollow picture(videoPlayer);
    AdvancePlayheadClock(s, activeProject, liveMixEngine, picture, GetOutputLatencySeconds(audioDeviceManager),
                         frameSeconds);
    UpdatePictureOutput();
    if (!s.busyWork.busy.load() && !exportState.exporting.load() && liveMixEngine.voicesReady.load()) {
        // Taken before the lock, so the time reported in milliseconds includes any wait for it.
        const double t0 = MonotonicSeconds();
        {
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            UpdatePreviewPlayback(liveMixEngine, activeProject.layers);
        }
        AccumulateSectionTime(uiFrameStats, 1, (MonotonicSeconds() - t0) * 1000.0);
    }
}
