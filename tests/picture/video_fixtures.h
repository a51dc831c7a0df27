#pragma once

// Test videos made on the spot with ffmpeg's lavfi sources, and a texture device that keeps the
// uploaded pictures in memory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "picture/video_player.h"

namespace zktest {

// Runs ffmpeg with the given arguments (inputs, filters, codec) writing out; false on failure.
bool MakeVideo(const std::filesystem::path& out, const std::string& arguments);
// H.264 at 25 fps: two seconds red, then two seconds blue, at the given size, optional sound
// (a 44.1 kHz sine of the given pitch) and key-frame distance.
bool MakeColourVideo(const std::filesystem::path& out, int width, int height, bool withSound, int gop = 25,
                     double sineHz = 1000.0);

// The last picture uploaded to each texture.
struct MemoryTextures {
    std::map<ImTextureID, std::vector<uint8_t>> pictures;
    std::map<ImTextureID, std::pair<int, int>> sizes;
    int created = 0, updates = 0, released = 0;
};
MemoryTextures& TestTextures();
extern const VideoDevice testVideoDevice;

// Loads the file into a fresh player with the test device; false when the load failed.
bool LoadTestVideo(VideoPlayer& player, const std::filesystem::path& file);

// The RGBA pixel at (x, y) of a picture of the given width.
inline const uint8_t* PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
}

}  // namespace zktest
