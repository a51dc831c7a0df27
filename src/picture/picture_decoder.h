#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture_output_state.h"

struct PictureRational { int64_t num, den; };

// Nearest standard frame rate (within 0.05 %), else fps in thousandths; 24/1 when not positive.
PictureRational SnapFrameRate(double fps);
struct AVFormatContext;
// The frame rate of a video stream of an opened file (before any decoding), 0 when unknown. A
// variable-rate stream that names only its time base (1000 in Matroska) is measured over its
// first packets, and the file is put back at its start.
double VideoStreamFrameRate(AVFormatContext* format, int stream);
// Accepts planar little-endian YUV with three components in planes 0..2 (an FFmpeg AVPixelFormat)
// and fills layout, bit depth, sample scale and chroma size.
bool CheckPicturePixelFormat(int pixelFormat, PictureFrameFormat& format, std::string& error);
// Halves a plane by averaging 2 x 2 samples (edges repeated); rows come out packed.
void DownscaleHalf(const uint8_t* plane, int stride, int width, int height, int bytesPerSample, int outWidth,
                   int outHeight, std::vector<uint8_t>& out);
// Frame-store size for a format: 384 MiB of frames, 12 to 96 of them.
int PictureSlotCount(const PictureFrameFormat& format);
// The last pts of the unbroken run of ready frames that starts with the frame under t, or -1 when
// that frame is not stored.
double ContiguousFramesAhead(const std::vector<PictureFrameSlot>& slots, double t, double frameDuration);

// The FFmpeg back-end of the output's decoder: planar YUV frames in memory.
struct PictureDecoderFF;
PictureDecoderFF* OpenPictureDecoderFF(const std::string& path, PictureFrameFormat& format, std::string& error, bool half);
void ClosePictureDecoderFF(PictureDecoderFF* d);
bool SeekPictureDecoderFF(PictureDecoderFF* d, double seconds);
// 1 with a frame (planes, line sizes, size, pixel format, pts), 0 at the end, -1 on error.
struct PictureDecodedFrame
{
    const uint8_t* planes[3];
    int strides[3];
    int width, height, pixelFormat, colourSpace, colourRange;
    double pts;
    bool cpuHalf;
};
int ReadPictureFrameFF(PictureDecoderFF* d, PictureDecodedFrame& frame);

// Decodes the source into the frame store around targetTime until decoderStop; quality 1 is Draft.
void PictureDecodeThread(std::string path, int quality);
