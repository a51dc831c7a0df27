#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"

// The reference video as the rest of the program sees it (VideoPlayer), and everything that
// decodes it (VideoSession): the FFmpeg decoder, the decode thread with its playback clock and
// the reference-audio thread. Pictures are width x height pixels of 4 bytes, red, green, blue,
// fourth byte, rows top to bottom, at most 1280 pixels on the longer side.

struct AVFormatContext;
struct AVCodecContext;
struct SwsContext;
struct AVFrame;
struct AVPacket;

// The texture services of the GUI's device; only the UI thread calls them. The live player
// points at the GL implementation; tests give their own.
struct VideoDevice {
    ImTextureID (*createTexture)(int width, int height) = nullptr;
    bool (*updateTexture)(ImTextureID texture, const uint8_t* rgba, int width, int height) = nullptr;
    void (*releaseTexture)(ImTextureID texture) = nullptr;
};
// The main window's GL device.
extern const VideoDevice glVideoDevice;

// Decoder interface used by the decode thread; every call is made under the session's decoder lock.
class VideoDecodeBackend {
public:
    virtual ~VideoDecodeBackend() = default;
    // The next decodeNext yields frames from at or before seconds.
    virtual void seek(float seconds) = 0;
    // Decodes the next frame and gives its time in seconds from the video's start; false at the
    // end or on an error.
    virtual bool decodeNext(double* ptsSeconds) = 0;
    // The frame of the last successful decodeNext as width x height x 4 bytes; false when none.
    virtual bool copyFrameRGBA(uint8_t* destination) = 0;
    // Makes the frame decoded before the last one current again (its time in ptsSeconds); the next
    // decodeNext hands out the last one once more. False when there is none (first after a seek).
    virtual bool stepBack(double* ptsSeconds) = 0;
};

// One open FFmpeg video stream: demuxer, decoder, scaler and the frame last decoded.
struct FFmpegDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;     // the last decoded picture
    AVFrame* incoming = nullptr;  // receives the next one
    AVFrame* previous = nullptr;  // the picture decoded before frame (or, stepped back, after it)
    AVPacket* packet = nullptr;
    int32_t streamIndex = -1;
    bool endOfInputSent = false;
    float frameRate = 24.0f;
    double lastFrameTime = 0.0;
    bool holdsFrame = false;  // frame holds a decoded picture
    double startOffset = 0.0;  // the stream's first timestamp in seconds: frame times count from it
    bool replayFrame = false;  // the next decode hands out the frame a seek already decoded
    bool holdsPrevious = false;
    double previousTime = 0.0;
    bool steppedBack = false;  // previous holds the later frame: the next decode hands it out
    // Raised, FFmpeg gives up the read under way (its open, a seek, a packet) and every later one.
    // Null: reads are never given up. Only the thread that opened the decoder, or the one it was
    // handed to, changes it.
    const std::atomic<bool>* cancel = nullptr;
};

// Opens the best video stream of the file with automatic decoder threading. On failure logs
// the reason with the path (when logFailures, and not when cancel was raised) and returns false;
// CloseFFmpegDecoder frees whatever was made. With cancel the open and the decoder's reads stop
// as soon as it is raised: a slow or stalled file never holds a thread told to stop.
bool OpenFFmpegDecoder(FFmpegDecoder& d, const char* path, bool logFailures, const std::atomic<bool>* cancel = nullptr);
// FFmpeg's stop check for a format context whose opaque is the stop flag (null: never stops).
int FFmpegStopRequested(void* cancel);
void CloseFFmpegDecoder(FFmpegDecoder& d);
// Decodes the next frame (flushing the decoder once at the end of the input); false at the end.
// Times count from the stream's first timestamp.
bool DecodeNextFFFrame(FFmpegDecoder& d, double* ptsSeconds);
// The decoded frame scaled to width x height into destination (stride width x 4).
bool ConvertFFFrame(FFmpegDecoder& d, int width, int height, uint8_t* destination);
// Makes the frame before the last decoded one current again; false when none is held.
bool StepBackFFDecoder(FFmpegDecoder& d, double* ptsSeconds);
// Positions the decoder so that the next DecodeNextFFFrame gives a frame at or before seconds
// (the frame nearest them when the video starts later).
void SeekFFDecoder(FFmpegDecoder& d, float seconds);
// The size cap: when a side is above 1280, both are scaled by 1280 / the longer side (truncated).
void CapVideoSize(int32_t& width, int32_t& height);

struct VideoDecodeState {
    VideoDecodeBackend* backend = nullptr;  // owned by the session
    std::mutex* decoderLock = nullptr;
    float fps = 24.0f;
    float durationSec = 0.0f;
    std::thread thread;
    std::mutex stateLock;  // stop, playing, seek request, play start, clock, generation
    std::condition_variable stateCondition;
    bool stop = false;
    bool playing = false;
    float seekRequest = -1.0f;
    float playStartPosition = 0.0f;  // frames before it (decoded from the key frame) are never shown
    // The clock: video time clockPosition at steady time clockAnchor. Set with the play start and
    // moved to the transport's playhead every UI frame while playing, so the picture keeps to
    // the sound's time rather than drifting on a steady clock of its own.
    double clockPosition = 0.0;
    double clockAnchor = 0.0;
    uint32_t generation = 0;
    uint32_t requestsPosted = 0;  // paused seeks handed to the thread (diagnostics and tests)
    std::atomic<bool> invalidate{false};
    // A decoded frame started off the grid of fps (a variable rate): repeats are judged by the
    // frames themselves, not by that grid.
    std::atomic<bool> offGrid{false};
    // Decode thread only.
    double lastDecodedTime = -1.0;
    double aheadTime = -1.0;  // time of the frame after the current one when known (stepped back), else -1
    bool frameValid = false;
    bool positioned = false;
    double publishedTime = -1.0;
    uint32_t playedGeneration = 0;  // the generation the last playback step ran under
    std::vector<uint8_t> backBuffer;
    // Frames handed to the UI, guarded by frontLock. While playing, frames are handed over ahead
    // of their time (up to kHandedFrames of them) and the UI shows the newest one the clock has
    // reached, so a late wake-up of this thread does not hold the picture back.
    struct HandedFrame {
        std::vector<uint8_t> pixels;
        float time = -1.0f;
        float end = -1.0f;        // the next frame's start when known, else -1
        uint32_t generation = 0;  // frames of an earlier play, pause or seek are not shown
        uint64_t serial = 0;      // order of handing over; 0 for an empty place
    };
    static constexpr int kHandedFrames = 3;
    std::mutex frontLock;
    HandedFrame handed[kHandedFrames];
    uint64_t frontSerial = 0;
};

// Storage for long sample runs: growing it leaves the new values unset (they are written at
// once), so an hour of audio is not zero-filled before it is read or decoded into.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using RefAudioSamples = std::vector<int16_t, UninitialisedAllocator<int16_t>>;

// Asks the system to back a large buffer with huge pages (one fault per 2 MiB instead of per
// 4 KiB); a hint only, for buffers not yet touched.
void AdviseHugePages(void* data, size_t bytes);

// 48 kHz stereo 16-bit reference audio, shared by the session, the published pointer and the
// audio thread's copy for one block.
struct VideoRefAudio {
    RefAudioSamples samples;  // interleaved left, right
    int64_t frames = 0;
    int32_t sampleRate = 48000;
};

struct VideoPlayer;
struct VideoSession;
using VideoBackendFactory = std::unique_ptr<VideoDecodeBackend> (*)(VideoPlayer& player, VideoSession& session);

struct VideoSession {
    const VideoDevice* device = nullptr;
    std::string path;
    bool firstFramePending = false;
    std::vector<uint8_t> firstFrame;
    bool usesFFmpeg = false;
    FFmpegDecoder ff;
    std::vector<uint8_t> convertBuffer;

    // Decoding.
    std::unique_ptr<VideoDecodeBackend> backend;
    VideoBackendFactory backendFactory = nullptr;  // replaces the FFmpeg back-end (tests script one)
    bool uiPlaying = false;
    float lastSeekTarget = -1.0f;
    std::vector<uint8_t> displayBuffer;
    float shownEnd = -1.0f;  // the start of the frame after the one in the texture, -1 unknown
    std::mutex decoderLock;
    VideoDecodeState decode;

    // Reference audio.
    std::shared_ptr<const VideoRefAudio> refAudio;  // the one published
    std::thread refAudioThread;
    std::atomic<bool> refAudioCancel{false};
    std::atomic<int> refAudioState{0};  // 0 idle, 1 loading, 2 finished
    std::atomic<float> refAudioProgress{0.0f};
    std::shared_ptr<const VideoRefAudio> refAudioResult;
    bool refAudioCapped = false;
};

// A plain record copied by value: the live player (UI, audio hook, trace) and the staging
// player filled by the video-load thread. The session moves with the copy.
struct VideoPlayer {
    bool loaded = false;
    float durationSec = 0.0f;
    float fps = 0.0f;
    int32_t width = 0, height = 0;
    float startTime = 0.0f;  // timeline position of the first frame; kept by CloseVideo
    ImTextureID texture = 0;
    float currentTime = -1.0f;  // video time of the picture in the texture; -1 unset
    bool pictureOpen = false;
    bool refAudioCapped = false;
    const VideoDevice* device = nullptr;  // not owned
    VideoSession* session = nullptr;      // owned
};

extern VideoPlayer videoPlayer;      // the live player
extern VideoPlayer stagingPlayer;    // filled by the video-load thread
extern std::string stagingVideoPath;
// The "video load" job's thread, joined at shutdown.
extern std::thread videoLoadThread;
// The UI root's load state: 0 idle, 1 loading, 2 loaded, 3 failed.
extern std::atomic<int> videoLoadState;
// True while the trace analysis runs on the busy-work worker slot.
extern std::atomic<bool> traceRunning;
// Grows with every read started or stopped: a read hands back its result only while the number
// is still the one it started under, so a stopped read's result is dropped.
extern std::atomic<uint32_t> traceReadGeneration;
// Set by the picture output while it shows the video on its own display.
extern std::atomic<bool> mainVideoSuspended;

void InitVideoPlayer(VideoPlayer& player);
// Opens the video into the player (on the video-load thread). A null path counts as empty.
bool LoadVideo(VideoPlayer& player, const char* path);
// The body of the video-load thread: LoadVideo on the staging player, then state 2 or 3.
void VideoLoadThread();
void RequestVideoLoadCancel();
void ClearVideoLoadCancel();
bool IsVideoLoadCancelled();
float GetVideoLoadProgress();
// Unloads: stops the decode and reference-audio threads, withdraws the published reference
// audio when it is this video's, frees the decoder and textures. Keeps startTime and device.
void CloseVideo(VideoPlayer& player);
// On the UI thread after the swap: creates the texture with the first frame and publishes the
// session's reference audio (none yet after a load). True when the video has a texture.
bool ActivateLoadedVideo(VideoPlayer& player);
// Creates the texture and uploads the first frame when it is pending (UI thread).
void UploadVideoFrame(VideoPlayer& player, VideoSession& session);

// Decode thread and playback clock (UI thread calls).
void StartVideoDecodeThread(VideoPlayer& player, VideoSession& session);
void StopVideoDecodeThread(VideoDecodeState& state);
void PlayVideo(VideoPlayer& player);
void PauseVideo(VideoPlayer& player);
void SeekVideo(VideoPlayer& player, float timelineSeconds);
// Seeks to timelineSeconds and starts playing there in one step. A paused seek followed by a play
// would race it: the decode thread takes the seek first and may leave the frame on screen (for a
// target just behind it, it seeks back to the key frame) while the play's clock already runs.
void PlayVideoFrom(VideoPlayer& player, float timelineSeconds);
// While playing, moves the playback clock to the transport's playhead (timeline seconds), once
// per UI frame before GetVideoTime: the picture then shows the frame under the playhead.
void FollowVideoClock(VideoPlayer& player, float timelineSeconds);
// Uploads the newest decoded frame and returns the picture's timeline time. While playing, a
// frame handed over ahead of its time waits until the clock reaches it.
float GetVideoTime(VideoPlayer& player);
// The clock position in video seconds while playing, else -1.
float PlaybackClockPosition(VideoDecodeState& state);
