/*
 * Delivers a video's pictures at a steady analysis rate to a callback, read through a decoder of
 * its own. ExtractSourceOf copies what a run needs out of the player, and ExtractVideoFrames then
 * works from that copy, seeking or decoding forward to each time and scaling the result into one
 * RGBA buffer. ExtractOutputSize fixes the size of that buffer before the loop.
 */
#include "picture/frame_extraction.h"
#include "base/session_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

// Only shrinks: 1920 x 1080 at a maximum of 640 gives 640 x 360. The height is cut down to a whole
// number, so a very flat picture can come out 0 high, which ExtractVideoFrames rejects.
void ExtractOutputSize(int width, int height, int maxWidth, int& outWidth, int& outHeight)
{
    outWidth = width;
    outHeight = height;
    if (maxWidth > 0 && maxWidth < width) {
        outWidth = maxWidth;
        outHeight = int(float(height) / float(std::max(1, width)) * float(maxWidth));
    }
}

ExtractSource ExtractSourceOf(const VideoPlayer& player)
{
    ExtractSource source;
    if (!player.loaded || !player.session) return source;
    source.path = player.session->path;
    source.durationSec = player.durationSec;
    source.width = player.width;
    source.height = player.height;
    return source;
}

int ExtractVideoFrames(const ExtractSource& source, float analysisFps, int maxWidth, ExtractFrameCallback onFrame,
                       void* frameContext, ExtractProgressCallback onProgress, void* progressContext)
{
    if (source.path.empty() || !onFrame) return 0;
    const float step = 1.0f / std::max(1.0f, analysisFps);
    const float frameSlots = source.durationSec / step;
    // The clamp keeps the cast inside int's range, and a rate below 1 counts as 1. Ten seconds at
    // 4 per second give 40 times, 0 to 9.75 s.
    const int count = std::isfinite(frameSlots) ? int(std::clamp(frameSlots, 0.0f, 2.0e9f)) : 0;
    if (count < 1) return 0;
    int outW = 0, outH = 0;
    ExtractOutputSize(source.width, source.height, maxWidth, outW, outH);
    if (outW < 1 || outH < 1) return 0;
    std::vector<uint8_t> pixels(size_t(outW) * size_t(outH) * 4);

    FFmpegDecoder decoder;
    FFmpegDecoder* d = &decoder;
    if (!OpenFFmpegDecoder(decoder, source.path.c_str(), false, source.cancel)) {
        LogLine("[Video] extract: the video could not be opened for the read\n");
        CloseFFmpegDecoder(decoder);
        return 0;
    }

    SwsContext* scaler = nullptr;
    int delivered = 0;
    for (int i = 0; i < count; i++) {
        // Looked at for every analysis frame, also those that yield no picture (and so no progress).
        if (source.cancel && source.cancel->load()) break;
        const float t = float(i) * step;
        const double half = d->frameRate > 0.0f ? 0.5 / double(d->frameRate) : 0.02;
        // A seek costs a decode from the key frame (on a long GOP far more than the frames in
        // between), so a time less than 5 s ahead of the decoded frame is reached by decoding on.
        const bool reachable = d->holdsFrame && double(t) - d->lastFrameTime < 5.0 && d->lastFrameTime <= double(t) + half;
        if (!reachable) SeekFFDecoder(*d, t);
        // Stops within half a frame of t: at 25 fps, 0.98 will do for 1.0. When decoding ends
        // sooner, a frame still held is used.
        for (int n = 0; n < 2000; n++) {
            if (d->holdsFrame && d->lastFrameTime >= double(t) - half) break;
            if (!DecodeNextFFFrame(*d, nullptr)) break;
        }
        if (!d->holdsFrame || !d->frame || d->frame->width <= 0 || d->frame->height <= 0) continue;
        scaler = sws_getCachedContext(scaler, d->frame->width, d->frame->height, AVPixelFormat(d->frame->format), outW,
                                      outH, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) break;
        uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {outW * 4, 0, 0, 0};
        sws_scale(scaler, d->frame->data, d->frame->linesize, 0, d->frame->height, planes, strides);
        // The buffer is overwritten by the next picture, so onFrame must copy what it keeps;
        // indices can have gaps where a time gave no picture.
        onFrame(i, t, pixels.data(), outW, outH, frameContext);
        delivered++;
        if (onProgress && onProgress(float(i + 1) / float(count), progressContext) < 0.0f) break;
    }
    sws_freeContext(scaler);
    CloseFFmpegDecoder(decoder);
    return delivered;
}
