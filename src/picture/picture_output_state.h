#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/relaxed_atomic.h"

// The one object that the picture output's three threads (window, audio clock, decoder) and the
// UI thread share. Five locks: transport, clock, frame store, status and trace. The only nesting
// is the status lock taken while the frame-store lock is held.

struct SDL_Window;

// Snapshot of the transport, pushed by the UI thread every frame while the output is active.
struct PictureTransport
{
    uint64_t generation = 0;  // changes whenever the picture must be re-synchronised
    bool playing = false;
    double positionSeconds = 0.0;       // playhead (timeline seconds)
    double qpcSeconds = 0.0;            // QpcSeconds when taken
    double videoStartSeconds = 0.0;     // timeline time of the video's first frame
    double avOffsetSeconds = 0.0;       // audio-to-picture offset plus the output latency
    double pictureOffsetSeconds = 0.0;  // the picture's own shift
    int32_t sampleRate = 48000;         // rate of playPosition
    int32_t quality = 0;                // 0 Native, 1 Draft
};

// Smoothed line through the audio counter, published by the pacing thread.
struct PictureAudioClock
{
    bool valid = false;
    bool running = false;
    double qpcSeconds = 0.0;
    double samplePosition = 0.0;
    double samplesPerSecond = 48000.0;
    double ageSeconds = 1e9;
    uint64_t generation = 0;
};

struct PictureFrameFormat
{
    int32_t layout = 0;  // 0 none, 1 bi-planar, 2 planar (Y, Cb, Cr)
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t chromaWidth = 0, chromaHeight = 0;
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    int32_t bitDepth = 8;
    double sampleScale = 1.0;
    bool fullRange = false;
    int32_t matrix = 709;
    double pixelAspect = 1.0;
    int64_t frameRateNum = 24, frameRateDen = 1;
    double durationSeconds = 0.0;
    int64_t frameCount = 0;
};

// One frame of the frame store: three plane textures (GL names) filled by the decoder.
struct PictureFrameSlot
{
    // 0 free, 1 being filled, 2 ready, 3 filled and on its way to the GPU: the decoder counts it
    // as held, the output does not show it yet.
    int32_t state = 0;
    double pts = -1.0;
    uint32_t textures[3] = {0, 0, 0};
};

struct PictureOutputStatus
{
    char displayName[64] = {};
    int32_t width = 0, height = 0;
    double refreshHz = 0.0;
    uint64_t droppedFrames = 0;
    char errorText[160] = {};
};

struct PictureDisplayInfo
{
    uint64_t id = 0;
    char label[64] = {};
    int32_t x = 0, y = 0, width = 0, height = 0;
    double refreshHz = 0.0;
    bool isMainWindowDisplay = false;
    bool isPrimary = false;
};

struct PictureOutputState
{
    // handles, set once before the main loop
    SDL_Window* mainWindow = nullptr;
    const Relaxed<int64_t>* audioClock = nullptr;  // the mix engine's playPosition
    std::atomic<uint32_t> displayChanged{1};  // set at start: the first frame enumerates

    std::mutex transportLock;
    PictureTransport transport;
    bool transportValid = false;

    std::mutex clockLock;
    PictureAudioClock clock;

    std::atomic<double> targetTime{0.0};  // media time the output presents, for the decoder
    std::atomic<bool> targetPlaying{false};

    std::mutex frameStoreLock;
    std::vector<PictureFrameSlot> slots;
    bool slotsReady = false;
    PictureFrameFormat frameFormat;
    double lastShownPts = -1.0;

    std::mutex statusLock;
    PictureOutputStatus status;

    std::atomic<uint64_t> droppedFrames{0};

    double refreshHz = 60.0;
    int32_t displayRect[4] = {0, 0, 0, 0};
    PictureDisplayInfo currentDisplay;

    // output thread
    std::thread outputThread;
    std::atomic<bool> outputThreadLive{false};  // cleared by the thread as its last act
    std::atomic<uint8_t> outputStop{0};
    std::mutex readyLock;
    std::condition_variable readyCv;
    bool readySignalled = false;
    std::atomic<uint8_t> windowReady{0};
    std::atomic<uint8_t> outputFailed{0};
    std::atomic<SDL_Window*> pictureWindow{nullptr};
    void* outputContext = nullptr;   // GL context of the output thread (made on the UI thread)
    void* decoderContext = nullptr;  // shared context the decoder uploads through
    bool abandonedOutput = false;    // an output thread that did not end in time still runs

    // decoder thread
    std::thread decoderThread;
    std::atomic<uint8_t> decoderStop{0};
    std::string sourcePath;
    std::atomic<uint8_t> restartDecoder{0};

    // audio clock thread
    std::thread pacingThread;
    std::atomic<uint8_t> pacingStop{0};

    // trace: the pointer is atomic so a writer never reads it while the close clears it
    std::mutex traceLock;
    std::atomic<FILE*> traceFile{nullptr};
};

PictureOutputState& GetPictureOutputState();

double QpcSeconds();

// Inputs PushPictureTransport reads from the application state; split out so the generation
// rule can be checked without the program around it.
struct PictureTransportInputs
{
    bool playing = false;
    float playhead = 0.0f;
    std::string videoPath;
    double videoStartSeconds = 0.0;
    double avOffsetSeconds = 0.0;
    double pictureOffsetSeconds = 0.0;
    int32_t sampleRate = 48000;
    int32_t quality = 0;
};

struct PictureTransportTracker
{
    bool lastPlaying = false;
    std::string lastPath;
    float lastPlayhead = -1.0f;
    uint64_t generation = 1;
};

PictureTransport NextPictureTransport(PictureTransportTracker& tracker, const PictureTransportInputs& in, double now);

void SetPictureTransport(const PictureTransport& transport);
void SetPictureSource(const char* path);
void GetPictureOutputStatus(PictureOutputStatus& out);
bool IsPictureOutputRunning();
void SetPictureError(const char* text, uint32_t code = 0);
void PictureTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OpenPictureTrace(const char* path);
void ClosePictureTrace();

void StartPictureDecoder();
void StopPictureDecoder();

void NotifyDisplayChange();
bool TakeDisplayChange();
