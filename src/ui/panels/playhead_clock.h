#pragma once

// The playhead clock of the UI root: once per frame it moves the playhead from the engine's
// position (or the frame clock while the engine cannot play), keeps the reference picture in
// step with it, ends playback at the project's end and after an auditioned layer, and hands the
// stopped playhead to the engine.
struct AppState;
struct MixEngine;
struct Project;
struct VideoPlayer;

// The picture as the clock drives it; the live player in the program, a scripted one in tests.
class PictureFollow {
public:
    virtual ~PictureFollow() = default;
    virtual bool Loaded() = 0;
    virtual float Start() = 0;      // timeline time of the first frame
    virtual float Duration() = 0;
    virtual float Time() = 0;       // timeline time of the picture; also services the decoder
    virtual void Seek(float timelineSeconds) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // While playing: the picture keeps to the playhead (timeline seconds) this frame.
    virtual void Follow(float) {}
};

// PictureFollow over a VideoPlayer.
class PlayerFollow : public PictureFollow {
public:
    explicit PlayerFollow(VideoPlayer& player) : player_(player) {}
    bool Loaded() override;
    float Start() override;
    float Duration() override;
    float Time() override;
    void Seek(float timelineSeconds) override;
    void Play() override;
    void Pause() override;
    void Follow(float timelineSeconds) override;

private:
    VideoPlayer& player_;
};

// A drift above this re-seeks the picture, except within this much of the video's end.
inline constexpr float kPictureDriftLimit = 0.25f;
inline constexpr float kPictureEndMargin = 0.3f;

// Steps 1 to 3, 6 and 7 of the clock: moves state.playhead, follows the picture, stops at the
// end and after an audition, and posts the stopped playhead to the engine.
void AdvancePlayheadClock(AppState& state, Project& project, MixEngine& engine, PictureFollow& picture,
                          double outputLatencySeconds, float frameSeconds);

// The whole step of the frame on the live state: the clock, the picture output and
// the mixer's preview playback (timed into the frame statistics).
void RunPlayheadClock(float frameSeconds);
