// The FFmpeg decoder of the reference video: the opener the video-load thread runs, the
// back-end the decode thread uses, and the frame texture the UI draws.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "picture/picture_decoder.h"
#include "picture/playhead_slack.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "platform/main_window.h"
#include "base/job_step.h"
#include "base/session_log.h"

namespace {

// A new picture in the same texture leaves the GUI's draw data as it was: without a repaint
// the window would keep showing the previous frame until something else moved.
bool UpdateVideoTexture(ImTextureID texture, const uint8_t* rgba, int width, int height)
{
    const bool updated = UpdateStreamingTexture(texture, rgba, width, height);
    if (updated) repaintRequested = true;
    return updated;
}

}  // namespace

const VideoDevice glVideoDevice = {CreateStreamingTexture, UpdateVideoTexture, ReleaseTexture};

void CapVideoSize(int32_t& width, int32_t& height)
{
    if (width <= 1280 && height <= 1280) return;
    const float s = 1280.0f / float(std::max(width, height));
    width = int32_t(float(width) * s);
    height = int32_t(float(height) * s);
}

int FFmpegStopRequested(void* cancel)
{
    JobStep(JobKind::VideoRead);
    const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
    return flag && flag->load() ? 1 : 0;
}

namespace {

// The stop check of a decoder's reads: its flag as it is now, so that one released after the
// open (the player's, handed to the decode thread) stops nothing.
int DecoderStopRequested(void* decoder)
{
    return FFmpegStopRequested(const_cast<std::atomic<bool>*>(static_cast<FFmpegDecoder*>(decoder)->cancel));
}

}  // namespace

bool OpenFFmpegDecoder(FFmpegDecoder& d, const char* path, bool logFailures, const std::atomic<bool>* cancel)
{
    d.cancel = cancel;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.incoming = av_frame_alloc();
    d.previous = av_frame_alloc();
    if (!d.packet || !d.frame || !d.incoming || !d.previous) return false;
    // Regular files only: a pipe named in a project would hold the open for ever.
    std::error_code regular;
    if (!std::filesystem::is_regular_file(path, regular)) {
        if (logFailures) LogLine("[Video] not a regular file (%s)\n", path);
        return false;
    }
    if (cancel) {
        // FFmpeg looks at the flag between its reads, from the open on: a thread told to stop
        // leaves a slow file at the next read instead of after the whole open.
        d.format = avformat_alloc_context();
        if (!d.format) return false;
        d.format->interrupt_callback.callback = DecoderStopRequested;
        d.format->interrupt_callback.opaque = &d;
    }
    // A stopped open fails without a word of its own: the caller says that it stopped.
    auto stopped = [&] { return cancel && cancel->load(); };
    if (avformat_open_input(&d.format, path, nullptr, nullptr) < 0) {
        if (logFailures && !stopped()) LogLine("[Video] FFmpeg: cannot open container (%s)\n", path);
        return false;
    }
    if (avformat_find_stream_info(d.format, nullptr) < 0 || stopped()) {
        if (logFailures && !stopped()) LogLine("[Video] FFmpeg: no stream info (%s)\n", path);
        return false;
    }
    const AVCodec* decoder = nullptr;
    d.streamIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (d.streamIndex < 0 || !decoder) {
        d.streamIndex = -1;
        if (logFailures && !stopped()) LogLine("[Video] FFmpeg: no decodable video stream (%s)\n", path);
        return false;
    }
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec) return false;
    AVStream* stream = d.format->streams[d.streamIndex];
    if (avcodec_parameters_to_context(d.codec, stream->codecpar) < 0) return false;
    // Automatic thread count, frame and slice threading: most H.264 files carry one slice per
    // frame, so slice threading alone decodes on one core (the trace reads every frame).
    d.codec->thread_count = 0;
    d.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
#if defined(__SANITIZE_THREAD__)
    // The race checker cannot see the atomics with which libavcodec (not instrumented) hands
    // frames between its own frame threads; checked builds decode with slice threads only.
    d.codec->thread_type = FF_THREAD_SLICE;
#endif
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) {
        if (logFailures && !stopped()) LogLine("[Video] FFmpeg: decoder open failed (%s, %s)\n", decoder->name, path);
        return false;
    }
    const double rate = VideoStreamFrameRate(d.format, d.streamIndex);
    d.frameRate = rate > 0.0 ? float(rate) : 24.0f;
    // Transport streams and camera files start their clocks anywhere: the picture's times count
    // from its first timestamp, as the timeline places the video's first frame.
    d.startOffset = stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * av_q2d(stream->time_base) : 0.0;
    d.lastFrameTime = 0.0;
    d.replayFrame = false;
    d.endOfInputSent = false;
    d.holdsFrame = false;
    d.holdsPrevious = d.steppedBack = false;
    // Some containers time the first picture later than the stream's start (B frames in AVI
    // by a frame): the first picture is the video's start. It is decoded here and handed out by
    // the first decode.
    double first = 0.0;
    if (DecodeNextFFFrame(d, &first)) {
        d.startOffset += first;
        d.lastFrameTime = 0.0;
        d.holdsFrame = d.holdsPrevious = false;
        d.replayFrame = true;
    }
    return !stopped();
}

void CloseFFmpegDecoder(FFmpegDecoder& d)
{
    sws_freeContext(d.scaler);
    d.scaler = nullptr;
    av_frame_free(&d.frame);
    av_frame_free(&d.incoming);
    av_frame_free(&d.previous);
    av_packet_free(&d.packet);
    avcodec_free_context(&d.codec);
    avformat_close_input(&d.format);
    d.streamIndex = -1;
    d.endOfInputSent = false;
    d.holdsFrame = false;
    d.holdsPrevious = d.steppedBack = false;
}

bool DecodeNextFFFrame(FFmpegDecoder& d, double* ptsSeconds)
{
    if (!d.codec || !d.format || !d.frame || !d.incoming || !d.previous || !d.packet || d.streamIndex < 0) return false;
    if (d.steppedBack) {
        std::swap(d.frame, d.previous);
        std::swap(d.lastFrameTime, d.previousTime);
        d.steppedBack = false;
        if (ptsSeconds) *ptsSeconds = d.lastFrameTime;
        return true;
    }
    if (d.replayFrame) {
        d.replayFrame = false;
        d.holdsFrame = true;
        if (ptsSeconds) *ptsSeconds = d.lastFrameTime;
        return true;
    }
    const AVRational tb = d.format->streams[d.streamIndex]->time_base;
    for (int pass = 0; pass < 4096; pass++) {
        // Received into a frame of its own, so the last picture survives the end of the stream.
        const int got = avcodec_receive_frame(d.codec, d.incoming);
        if (got == 0) {
            // The picture before stays at hand: the frame under a time is known only once the
            // one after it has come.
            av_frame_unref(d.previous);
            d.holdsPrevious = d.holdsFrame;
            if (d.holdsFrame) {
                av_frame_move_ref(d.previous, d.frame);
                d.previousTime = d.lastFrameTime;
            } else {
                av_frame_unref(d.frame);
            }
            av_frame_move_ref(d.frame, d.incoming);
            double t;
            if (d.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                t = double(d.frame->best_effort_timestamp) * av_q2d(tb) - d.startOffset;
            else if (d.frame->pts != AV_NOPTS_VALUE) t = double(d.frame->pts) * av_q2d(tb) - d.startOffset;
            else if (d.frameRate > 0.0f) t = d.lastFrameTime + 1.0 / double(d.frameRate);
            else t = d.lastFrameTime + 0.04;
            d.lastFrameTime = t;
            d.holdsFrame = true;
            if (ptsSeconds) *ptsSeconds = t;
            return true;
        }
        if (got != AVERROR(EAGAIN)) return false;
        if (av_read_frame(d.format, d.packet) < 0) {
            if (d.endOfInputSent) return false;
            avcodec_send_packet(d.codec, nullptr);  // flush: the frames the decoder still holds
            d.endOfInputSent = true;
        } else {
            if (d.packet->stream_index == d.streamIndex) avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
        }
    }
    return false;
}

bool ConvertFFFrame(FFmpegDecoder& d, int width, int height, uint8_t* destination)
{
    if (!d.frame || !d.holdsFrame || d.frame->width <= 0 || d.frame->height <= 0 || width <= 0 || height <= 0)
        return false;
    d.scaler = sws_getCachedContext(d.scaler, d.frame->width, d.frame->height, AVPixelFormat(d.frame->format), width,
                                    height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.scaler) return false;
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, d.frame->height, planes, strides);
    return true;
}

bool StepBackFFDecoder(FFmpegDecoder& d, double* ptsSeconds)
{
    if (!d.holdsFrame || !d.holdsPrevious || d.steppedBack || d.replayFrame) return false;
    std::swap(d.frame, d.previous);
    std::swap(d.lastFrameTime, d.previousTime);
    d.steppedBack = true;
    if (ptsSeconds) *ptsSeconds = d.lastFrameTime;
    return true;
}

void SeekFFDecoder(FFmpegDecoder& d, float seconds)
{
    if (!d.format || !d.codec || d.streamIndex < 0) return;
    const AVRational tb = d.format->streams[d.streamIndex]->time_base;
    const double base = av_q2d(tb);
    // Containers find key frames by decoding time: with reordered (B) frames the key frame found
    // can show up to a few frames after the time asked for. The first frame is decoded here, and
    // while it starts after the time (even by less than half a frame: the frame under a playhead
    // just short of a key frame is the one before it) the seek steps back (1 s, 2 s, 4 s, then
    // the start); the frame is handed out again by the next decode.
    double from = seconds;
    for (int attempt = 0; attempt < 5; attempt++) {
        const double target = base > 0.0 ? (from + d.startOffset) / base : 0.0;
        av_seek_frame(d.format, d.streamIndex, int64_t(std::clamp(target, -9.0e18, 9.0e18)), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(d.codec);
        d.endOfInputSent = false;
        d.holdsFrame = false;
        d.replayFrame = false;
        d.holdsPrevious = d.steppedBack = false;
        if (d.frame) av_frame_unref(d.frame);
        if (d.previous) av_frame_unref(d.previous);
        double first = 0.0;
        if (!DecodeNextFFFrame(d, &first)) {
            d.holdsFrame = false;
            return;
        }
        d.holdsFrame = false;
        d.holdsPrevious = false;
        d.replayFrame = true;
        if (first <= double(seconds) + PlayheadSlack(seconds) || from <= 0.0) return;
        from = attempt >= 2 ? 0.0 : std::max(0.0, double(seconds) - double(1 << attempt));
    }
}

namespace {

class FFDecodeBackend final : public VideoDecodeBackend {
public:
    FFDecodeBackend(VideoSession& session, int width, int height) : session_(session), width_(width), height_(height) {}
    void seek(float seconds) override { SeekFFDecoder(session_.ff, seconds); }
    bool decodeNext(double* pts) override { return DecodeNextFFFrame(session_.ff, pts); }
    bool copyFrameRGBA(uint8_t* destination) override { return ConvertFFFrame(session_.ff, width_, height_, destination); }
    bool stepBack(double* pts) override { return StepBackFFDecoder(session_.ff, pts); }

private:
    VideoSession& session_;
    int width_, height_;
};

}  // namespace

std::unique_ptr<VideoDecodeBackend> MakeFFDecodeBackend(VideoSession& session, int width, int height)
{
    return std::make_unique<FFDecodeBackend>(session, width, height);
}

namespace {

// The open of OpenVideoFFmpeg, reading under the load's stop flag.
bool OpenVideoStream(VideoPlayer& player, VideoSession& session, const char* path, const std::atomic<bool>* cancel)
{
    FFmpegDecoder& d = session.ff;
    if (!OpenFFmpegDecoder(d, path, true, cancel)) return false;
    AVStream* stream = d.format->streams[d.streamIndex];
    int32_t width = stream->codecpar->width, height = stream->codecpar->height;
    if (width < 1 || height < 1) {
        LogLine("[Video] FFmpeg: bad dimensions (%s)\n", path);
        return false;
    }
    CapVideoSize(width, height);
    player.width = width;
    player.height = height;
    player.fps = d.frameRate;
    double duration = 0.0;
    if (stream->duration >= 1) duration = double(stream->duration) * av_q2d(stream->time_base);
    else if (d.format->duration > 0) duration = double(d.format->duration) / 1e6;
    player.durationSec = float(duration);
    if (!(player.durationSec > 0.0f)) {
        LogLine("[Video] FFmpeg: zero/unknown duration (%s)\n", path);
        return false;
    }
    session.convertBuffer.assign(size_t(width) * size_t(height) * 4, 0);
    session.firstFramePending = true;
    player.texture = 0;
    player.loaded = true;
    player.pictureOpen = true;
    player.currentTime = -1.0f;
    double pts = 0.0;
    if (!DecodeNextFFFrame(d, &pts)) {
        if (!(cancel && cancel->load())) LogLine("[Video] FFmpeg: first frame decode failed (%s)\n", path);
        return false;
    }
    player.currentTime = float(pts);
    if (ConvertFFFrame(d, width, height, session.convertBuffer.data())) session.firstFrame = session.convertBuffer;
    LogLine("[Video] loaded via FFmpeg (%s) %dx%d %.2ffps %.2fs (%s)\n", d.codec->codec ? d.codec->codec->name : "?",
                width, height, player.fps, player.durationSec, path);
    return true;
}

}  // namespace

bool OpenVideoFFmpeg(VideoPlayer& player, VideoSession& session, const char* path, const std::atomic<bool>* cancel)
{
    FFmpegDecoder& d = session.ff;
    const bool opened = OpenVideoStream(player, session, path, cancel);
    // The decode thread reads the file from here on: a later load's stop is nothing to it.
    d.cancel = nullptr;
    return opened;
}

void UploadVideoFrame(VideoPlayer& player, VideoSession& session)
{
    if (!session.firstFramePending) return;
    session.firstFramePending = false;
    const VideoDevice* device = session.device;
    if (device && device->createTexture) {
        const ImTextureID tex = device->createTexture(player.width, player.height);
        if (tex) {
            player.texture = tex;
            if (session.firstFrame.size() >= size_t(player.width) * size_t(player.height) * 4 && device->updateTexture)
                device->updateTexture(tex, session.firstFrame.data(), player.width, player.height);
        } else {
            LogLine("[Video] texture creation failed %dx%d\n", player.width, player.height);
            player.texture = 0;
        }
    }
    session.firstFrame.clear();
    session.firstFrame.shrink_to_fit();
}
