#include "audio/transport.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "base/session_log.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/playhead_slack.h"
#include "picture/video_player.h"

void SetPlayPosition(MixEngine& engine, double seconds)
{
    const int64_t frames = (int64_t)((double)engine.sampleRate.load() * seconds);
    // Position first, then the seek: whatever the audio thread writes for the block in flight,
    // the next block starts at the seek.
    engine.playPosition = frames;
    engine.pendingSeek.store(frames);
    engine.reverbResetPending.store(1);
}

int64_t TakePlayPosition(MixEngine& engine, bool playing)
{
    if (!playing && engine.playFade > 0.0001f)
        return engine.blockEndPosition;  // the stop ramp continues; a seek stays pending
    const int64_t seek = engine.pendingSeek.exchange(kNoPendingSeek);
    if (seek != kNoPendingSeek)
        engine.playPosition = seek;
    return engine.playPosition;
}

double GetPlayPositionSeconds(const MixEngine& engine)
{
    const int32_t rate = engine.sampleRate.load();
    if (rate <= 0)
        return 0.0;
    return (double)engine.playPosition.load() / (double)rate;
}

void AdvancePlayhead(float* time, float frameRate, float limit, int32_t count)
{
    float t = *time + (float)count * (1.0f / frameRate);
    if (std::isnan(t) || t < 0.0f) {
        *time = 0.0f;
        return;
    }
    *time = std::min(t, std::max(limit, 0.0f));
}

float PlayheadOnFrame(float seconds, float frameRate)
{
    if (!(frameRate > 0.0f) || !std::isfinite(seconds)) return seconds;
    const double frame = std::floor((double(seconds) + PlayheadSlack(seconds)) * double(frameRate));
    return float(std::max(frame, 0.0) / double(frameRate));
}

void TogglePlayback(AppState& state, MixEngine& engine, VideoPlayer& video, double outputLatencySeconds,
                    float frameRate)
{
    state.playing = !state.playing;
    // Playing stops anywhere inside a frame, where the picture shows the frame the playhead is in
    // and the timecode, rounding to the nearest frame, may read the next one. Resting on the
    // frame's start, both show the frame that was on screen.
    if (!state.playing) state.playhead = PlayheadOnFrame(state.playhead, frameRate);
    if (video.loaded) {
        const float t = state.playhead;
        const bool inside = video.startTime <= t && t < video.startTime + video.durationSec;
        if (state.playing && inside) {
            PlayVideoFrom(video, float(t - outputLatencySeconds));
        } else {
            PauseVideo(video);
        }
    }
    // The engine follows the transport even before it has voices: its silent path still plays
    // the video's own sound and advances the play position.
    SetPlayPosition(engine, state.playhead);
    engine.playing.exchange(state.playing ? 1 : 0);
}

void TogglePlayback()
{
    // Where the sound stood when play started and stopped: a run read from outside compares the
    // distance with the time between the two lines.
    const double rate = double(std::max(1, liveMixEngine.sampleRate.load()));
    const double soundAt = double(liveMixEngine.playPosition.load()) / rate;
    TogglePlayback(appState, liveMixEngine, videoPlayer, GetOutputLatencySeconds(audioDeviceManager), activeProject.fps);
    if (appState.playing) LogLineTo(stderr, "[Transport] playing from %.3f s\n", double(appState.playhead));
    else LogLineTo(stderr, "[Transport] stopped, the sound at %.3f s\n", soundAt);
}

void StopPlayback(AppState& state, MixEngine& engine, VideoPlayer& video)
{
    state.playing = false;
    state.playhead = 0.0f;
    engine.playing.exchange(0);
    SetPlayPosition(engine, 0.0);
    if (video.loaded) {
        PauseVideo(video);
        SeekVideo(video, 0.0f);
    }
}
