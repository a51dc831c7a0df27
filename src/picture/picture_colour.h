#pragma once

#include <string>

#include "picture/picture_output_state.h"

// The eight vectors the picture shader reads for one frame.
struct PictureConstants
{
    float rowR[4], rowG[4], rowB[4];
    float crop[4];        // u scale, v scale, u offset, v offset
    float view[4];        // picture rectangle in window pixels: x, y, width, height
    float lumaSize[4];    // width, height, 1/width, 1/height
    float chromaSize[4];
    float params[4];      // sampleScale, planar, filter (0 point, 1 bilinear, 2 bicubic, 3 box-down), black
};

void BuildColourRows(const PictureFrameFormat& format, float rowR[4], float rowG[4], float rowB[4]);
// 601, 709 or 2020 for an H.273 matrix code.
int ColourMatrixFor(int code, int height);
// Letterboxed, cropped constants for a window of W x H pixels; quality 1 is Draft.
PictureConstants ComputePictureConstants(const PictureFrameFormat& format, int windowWidth, int windowHeight, int quality);
PictureConstants BlackPictureConstants();

// GLSL source of the full-screen triangle and of the conversion pass for one filter (params[2])
// and plane layout (params[1]).
extern const char* const kPictureVertexShader;
std::string PictureFragmentShader(int filter, bool planar);
