/*
 * Turns what libav reports about a stream into the numbers the picture output works with, and
 * measures how well the frame store is filled. Opening a clip first settles the frame rate, then
 * the texture size, then the pixel format, because the chroma size and sample scale are derived
 * from a texture size already in the format record. The slot count follows from that completed
 * record. No state is kept between calls, but measuring a frame rate can move the read position of
 * the container.
 */
#include "picture/picture_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

PictureRational SnapFrameRate(double fps)
{
    // Neighbours such as 24000/1001 and 24 differ by 0.1 %, so the tolerance of 0.05 % cannot
    // confuse them: 23.976 becomes 24000/1001.
    static const PictureRational kStandard[] = {{24000, 1001}, {24, 1},  {25, 1},   {30000, 1001},  {30, 1},  {48, 1},
                                                {50, 1},       {60000, 1001}, {60, 1}, {100, 1}, {120000, 1001}, {120, 1}};
    for (const auto& r : kStandard)
        if (std::fabs(fps / (static_cast<double>(r.num) / static_cast<double>(r.den)) - 1.0) < 0.0005) return r;
    // Any other rate keeps three decimals, unreduced: 12.5 gives 12500/1000. Zero, negative and
    // NaN fall through to 24/1.
    if (fps > 0.0) return {std::llround(fps * 1000.0), 1000};
    return {24, 1};
}

double VideoStreamFrameRate(AVFormatContext* format, int stream)
{
    AVStream* st = format->streams[stream];
    const AVRational guess = av_guess_frame_rate(format, st, nullptr);
    if (guess.num > 0 && guess.den > 0 && av_q2d(guess) <= 240.0) return av_q2d(guess);
    // Without a plausible guess the rate is measured from packet times. This consumes packets, so
    // it has to run before decoding starts.
    AVPacket* packet = av_packet_alloc();
    if (!packet) return 0.0;
    std::vector<int64_t> stamps;
    for (int read = 0; read < 2000 && stamps.size() < 120 && av_read_frame(format, packet) >= 0; read++) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) stamps.push_back(packet->pts);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Goes back to the start, or the first frame decoded after this would come from behind the
    // packets just read.
    av_seek_frame(format, stream, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0, AVSEEK_FLAG_BACKWARD);
    // Packets arrive in decoding order, so with B frames their display times are not ascending.
    std::sort(stamps.begin(), stamps.end());
    if (stamps.size() < 2 || stamps.back() <= stamps.front()) return 0.0;
    // N stamps span N - 1 frames: 120 stamps over 4.76 s give 119 / 4.76 = 25. The caller has to
    // handle the 0.0 returned when there is too little to measure.
    return double(stamps.size() - 1) / (double(stamps.back() - stamps.front()) * av_q2d(st->time_base));
}

bool CheckPicturePixelFormat(int pixelFormat, PictureFrameFormat& f, std::string& error)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (!d) {
        error = "unknown pixel format";
        return false;
    }
    bool planar = (d->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    bool bigEndian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
    bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Semi-planar formats fail here because their two chroma components share plane 1.
    if (planar && !bigEndian && !rgb && d->nb_components >= 3 && d->comp[0].plane == 0 && d->comp[1].plane == 1 &&
        d->comp[2].plane == 2) {
        f.layout = 2;
        f.bitDepth = d->comp[0].depth;
        // Stretches the largest sample to the full 16-bit range: 10 bits give 65535 / 1023, about
        // 64.06.
        f.sampleScale = f.bitDepth >= 9 ? 65535.0 / (std::ldexp(1.0, f.bitDepth) - 1.0) : 1.0;
        // The double negation rounds the shift up, so an odd width keeps its last chroma column:
        // 1921 halves to 961.
        f.chromaWidth = -((-f.textureWidth) >> d->log2_chroma_w);
        f.chromaHeight = -((-f.textureHeight) >> d->log2_chroma_h);
        return true;
    }
    error = std::string("pixel format not supported by the output: ") + d->name;
    return false;
}

void DownscaleHalf(const uint8_t* plane, int stride, int width, int height, int bytes, int outWidth, int outHeight,
                   std::vector<uint8_t>& out)
{
    out.resize(static_cast<size_t>(bytes) * outWidth * outHeight);
    for (int y = 0; y < outHeight; ++y) {
        // Clamping repeats the last row or column of an odd size: at width 5, output column 2
        // averages column 4 with itself.
        const uint8_t* r0 = plane + static_cast<size_t>(std::min(2 * y, height - 1)) * stride;
        const uint8_t* r1 = plane + static_cast<size_t>(std::min(2 * y + 1, height - 1)) * stride;
        for (int x = 0; x < outWidth; ++x) {
            int c0 = std::min(2 * x, width - 1), c1 = std::min(2 * x + 1, width - 1);
            if (bytes == 2) {
                auto at = [](const uint8_t* row, int c) {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * c, 2);
                    return static_cast<unsigned>(v);
                };
                // Adding 2 before the shift rounds to nearest: 10, 11, 12 and 13 sum to 46 and
                // give 12.
                uint16_t v = static_cast<uint16_t>((at(r0, c0) + at(r0, c1) + at(r1, c0) + at(r1, c1) + 2) >> 2);
                std::memcpy(&out[(static_cast<size_t>(y) * outWidth + x) * 2], &v, 2);
            } else {
                out[static_cast<size_t>(y) * outWidth + x] =
                    static_cast<uint8_t>((r0[c0] + r0[c1] + r1[c0] + r1[c1] + 2) >> 2);
            }
        }
    }
}

int PictureSlotCount(const PictureFrameFormat& f)
{
    double bytes = f.layout == 2 ? 2.0 * f.chromaWidth * f.chromaHeight + static_cast<double>(f.textureWidth) * f.textureHeight
                                 : static_cast<double>(f.textureWidth) * f.textureHeight * 1.5;
    if (f.bitDepth > 8) bytes *= 2.0;
    bytes = std::max(bytes, 1.0);
    // The budget is 384 MiB: 3840x2160 4:2:0 takes 12441600 bytes in 8 bits, hence 32 slots, and
    // 16 in 10 bits. The lower limit of 12 wins over the budget for larger pictures.
    double count = std::floor(402653184.0 / bytes);
    return static_cast<int>(std::clamp(count, 12.0, 96.0));
}

double ContiguousFramesAhead(const std::vector<PictureFrameSlot>& slots, double t, double d)
{
    std::vector<double> pts;
    for (const auto& s : slots)
        if ((s.state == 2 || s.state == 3) && s.pts + 1.5 * d > t + 0.0001 && pts.size() < 128) pts.push_back(s.pts);
    if (pts.empty()) return -1.0;
    std::sort(pts.begin(), pts.end());
    // The frame under t is the latest one at or before it. It lasts a frame, or up to the start of
    // the stored frame that follows it: a variable-rate clip's frame can outlast the nominal one.
    size_t first = 0;
    while (first + 1 < pts.size() && pts[first + 1] <= t + 0.0001) ++first;
    if (pts[first] > t + 0.0001) return -1.0;
    const bool followed = first + 1 < pts.size() && pts[first + 1] - pts[first] <= 1.5 * d;
    if (pts[first] + 1.02 * d <= t + 0.0001 && !followed) return -1.0;
    double last = pts[first];
    for (size_t i = first + 1; i < pts.size(); ++i) {
        if (pts[i] - last > 1.5 * d) break;
        last = pts[i];
    }
    return last;
}
