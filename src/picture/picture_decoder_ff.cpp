#include <algorithm>
#include <filesystem>
#include <thread>

#include "picture/picture_colour.h"
#include "picture/picture_decoder.h"
#include "picture/playhead_slack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct PictureDecoderFF
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    double timeBase = 0.0;
    int64_t startPts = 0;
    bool endOfInput = false;
    bool cpuHalf = false;
    bool replay = false;      // the next read hands out the frame a seek already decoded
};

void ClosePictureDecoderFF(PictureDecoderFF* d)
{
    if (!d) return;
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->codec);
    if (d->format) avformat_close_input(&d->format);
    delete d;
}

namespace {
int ReceiveFrame(PictureDecoderFF* d);
}  // namespace

PictureDecoderFF* OpenPictureDecoderFF(const std::string& path, PictureFrameFormat& f, std::string& error, bool half)
{
    auto* d = new PictureDecoderFF;
    auto fail = [&](const char* text) {
        error = text;
        ClosePictureDecoderFF(d);
        return nullptr;
    };
    // Regular files only: a pipe named in a project would hold the open for ever.
    std::error_code regular;
    if (!std::filesystem::is_regular_file(path, regular)) return fail("FFmpeg cannot open it");
    if (avformat_open_input(&d->format, path.c_str(), nullptr, nullptr) < 0) return fail("FFmpeg cannot open it");
    avformat_find_stream_info(d->format, nullptr);
    d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d->stream < 0) return fail("no video stream");
    AVStream* st = d->format->streams[d->stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail("codec not supported");
    d->codec = avcodec_alloc_context3(codec);
    if (!d->codec || avcodec_parameters_to_context(d->codec, st->codecpar) < 0) return fail("decoder failed to start");
    d->codec->thread_count = std::max(static_cast<int>(std::thread::hardware_concurrency()) - 2, 2);
    d->codec->thread_type = FF_THREAD_SLICE;
    if (!(codec->capabilities & AV_CODEC_CAP_SLICE_THREADS)) d->codec->thread_type |= FF_THREAD_FRAME;
    if (half) {
        if (codec->max_lowres > 0) d->codec->lowres = 1;
        else d->cpuHalf = true;
    }
    if (avcodec_open2(d->codec, codec, nullptr) < 0) return fail("decoder failed to start");
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return fail("decoder failed to start");
    d->timeBase = av_q2d(st->time_base);
    d->startPts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;

    const double rate = VideoStreamFrameRate(d->format, d->stream);
    PictureRational r = rate > 0.0 ? SnapFrameRate(rate) : PictureRational{25, 1};
    f.frameRateNum = r.num, f.frameRateDen = r.den;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) f.durationSeconds = st->duration * d->timeBase;
    else if (d->format->duration > 0) f.durationSeconds = d->format->duration / 1e6;
    else f.durationSeconds = 0.0;
    f.frameCount = static_cast<int64_t>(std::floor(static_cast<double>(r.num) / r.den * f.durationSeconds + 1e-6));
    f.textureWidth = f.cropWidth = st->codecpar->width;
    f.textureHeight = f.cropHeight = st->codecpar->height;
    f.cropX = f.cropY = 0;
    AVRational sar = st->codecpar->sample_aspect_ratio;
    f.pixelAspect = sar.num >= 1 && sar.den >= 1 ? av_q2d(sar) : 1.0;
    int pixelFormat = st->codecpar->format;
    if (pixelFormat != AV_PIX_FMT_NONE && !CheckPicturePixelFormat(pixelFormat, f, error)) {
        ClosePictureDecoderFF(d);
        return nullptr;
    }
    f.matrix = ColourMatrixFor(st->codecpar->color_space, f.cropHeight);
    f.fullRange = st->codecpar->color_range == AVCOL_RANGE_JPEG;
    // Some containers time the first picture later than the stream's start (B frames in AVI
    // by a frame): the first picture is the video's start, as in the main window. The first
    // read hands it out.
    if (ReceiveFrame(d) == 1) {
        const AVFrame* first = d->frame;
        const int64_t ts = first->best_effort_timestamp != AV_NOPTS_VALUE ? first->best_effort_timestamp : first->pts;
        if (ts != AV_NOPTS_VALUE) d->startPts = ts;
        d->replay = true;
    }
    return d;
}

namespace {

// Receives the next decoded frame into d->frame: 1, 0 at the end, -1 on an error.
int ReceiveFrame(PictureDecoderFF* d)
{
    for (;;) {
        int rc = avcodec_receive_frame(d->codec, d->frame);
        if (rc == 0) return 1;
        if (rc == AVERROR_EOF) return 0;
        if (rc != AVERROR(EAGAIN)) return -1;
        if (d->endOfInput) return 0;
        if (av_read_frame(d->format, d->packet) < 0) {
            avcodec_send_packet(d->codec, nullptr);
            d->endOfInput = true;
            continue;
        }
        if (d->packet->stream_index == d->stream) avcodec_send_packet(d->codec, d->packet);
        av_packet_unref(d->packet);
    }
}

double FramePts(const PictureDecoderFF* d)
{
    const AVFrame* fr = d->frame;
    int64_t ts = fr->best_effort_timestamp != AV_NOPTS_VALUE ? fr->best_effort_timestamp : fr->pts;
    return static_cast<double>(ts - d->startPts) * d->timeBase;
}

}  // namespace

bool SeekPictureDecoderFF(PictureDecoderFF* d, double t)
{
    // Containers find key frames by decoding time: with reordered (B) frames the key frame found
    // can show after the time asked for, and the frames before it would never come. The first
    // frame is decoded here; while it starts after the time (by less than half a frame too: a
    // stopped playhead just short of a key frame stands on the frame before it) the seek steps
    // back (1 s, 2 s, then the start), and the next read hands that frame out.
    double from = std::max(t, 0.0);
    for (int attempt = 0; attempt < 4; attempt++) {
        int64_t ts = static_cast<int64_t>(from / d->timeBase) + d->startPts;
        if (av_seek_frame(d->format, d->stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(d->codec);
        d->endOfInput = false;
        d->replay = false;
        if (ReceiveFrame(d) != 1) return true;  // the read that follows reports the end or the error
        d->replay = true;
        if (FramePts(d) <= t + PlayheadSlack(t) || from <= 0.0) return true;
        from = attempt >= 1 ? 0.0 : std::max(0.0, t - double(1 << attempt));
    }
    return true;
}

int ReadPictureFrameFF(PictureDecoderFF* d, PictureDecodedFrame& out)
{
    if (d->replay) {
        d->replay = false;
    } else {
        const int rc = ReceiveFrame(d);
        if (rc != 1) return rc;
    }
    AVFrame* fr = d->frame;
    out.pts = FramePts(d);
    for (int i = 0; i < 3; ++i) out.planes[i] = fr->data[i], out.strides[i] = fr->linesize[i];
    out.width = fr->width, out.height = fr->height;
    out.pixelFormat = fr->format;
    out.colourSpace = fr->colorspace;
    out.colourRange = fr->color_range;
    out.cpuHalf = d->cpuHalf;
    return 1;
}
