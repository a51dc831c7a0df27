#pragma once

#include <cstdint>
#include <string>

#include "base/relaxed_atomic.h"
#include "picture/picture_displays.h"

// Settings of the picture output to a second display, kept in the preferences.
struct PictureOutputPrefs
{
    bool pictureExternal = false;       // send the picture to a second display
    uint64_t pictureDisplayId = 0;      // display chosen for the output
    int32_t pictureQuality = 0;         // 0 "Native", 1 "Draft"
    float pictureOutputOffsetMs = 0.0f; // delay of the second display
    bool pictureEngineDisabled = false; // picture output switched off entirely
};

extern PictureOutputPrefs pictureOutputPrefs;

// What the manager keeps between UI frames (not saved).
struct PictureManagerState
{
    bool pictureOutputActive = false;  // the output is open; the main window shows no video
    uint64_t openPictureDisplayId = 0;
    bool announcePictureBackOn = false;
    double pictureRetryAt = 0.0;
    double pictureCheckAt = 0.0;
    uint64_t pictureDropBaseline = 0;
    PictureDisplayInfo pictureDisplays[kMaxPictureDisplays];
    int pictureDisplayCount = 0;
    bool wasPlaying = false;
};

extern PictureManagerState pictureManager;

// What the manager drives: the real output and program, or a test's stand-in.
struct PictureOutputHost
{
    virtual ~PictureOutputHost() = default;
    virtual int EnumerateDisplays(PictureDisplayInfo* out, int maxCount) = 0;
    virtual bool TakeDisplayChange() = 0;
    virtual bool OpenOutput(uint64_t displayId) = 0;
    virtual void CloseOutput() = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsOnMainDisplay() = 0;
    virtual uint64_t DroppedFrames() = 0;
    virtual std::string ErrorText() = 0;
    virtual void PushTransport() = 0;
    virtual bool VideoReady() = 0;
    virtual bool TransportPlaying() = 0;
    virtual void SuspendMainVideo() = 0;  // pause it and leave it alone
    virtual void ResumeMainVideo() = 0;   // seek to the playhead, play when inside the video
    virtual void LeaveMixerTab() = 0;
    virtual void Toast(const std::string& text) = 0;
    virtual void SavePrefs() = 0;
    virtual double Now() = 0;
};

// Null puts the program's own host back.
void SetPictureOutputHost(PictureOutputHost* host);

struct SDL_Window;

// The main window and the audio clock (the mix engine's play position in frames) the picture
// output follows; given by the program entry before the main loop.
void SetPictureMainWindow(SDL_Window* window);
void SetPictureAudioClock(const Relaxed<int64_t>* samplePosition);

// The command "Picture on External Display" (V).
void TogglePictureOutput();
// Once per UI frame.
void UpdatePictureOutput();
// Hands the transport (play state, playhead, video, offsets) from the application state to the
// output's threads.
void PushPictureTransport();
// Opens the output window and its threads on a display; on false the status holds the reason.
bool OpenPictureOutput(uint64_t displayId);
void ClosePictureOutput();
// Closes the picture output (its window, threads and device) if it is open.
void ShutdownPictureOutput();
