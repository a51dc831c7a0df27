#pragma once

// Test videos made on the spot with ffmpeg's lavfi sources, and a texture device that keeps the
// uploaded pictures in memory.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "picture/video_player.h"

namespace zktest {

// The last picture uploaded to each texture.
struct MemoryTextures {
    std::map<ImTextureID, std::vector<uint8_t>> pictures;
    std::map<ImTextureID, std::pair<int, int>> sizes;
    int created = 0, updates = 0, released = 0;
};
inline MemoryTextures& TestTextures();

// Runs ffmpeg with the given arguments (inputs, filters, codec) writing out; false on failure.
// MakeColourVideo: H.264 at 25 fps, two seconds red, then two seconds blue, at the given size,
// optional sound (a 44.1 kHz sine of the given pitch) and key-frame distance.
// LoadTestVideo: loads the file into a fresh player with the memory texture device.

inline bool MakeVideo(const std::filesystem::path& out, const std::string& arguments)
{
    const std::string cmd = "ffmpeg -nostdin -v error -y " + arguments + " '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(out);
}

inline bool MakeColourVideo(const std::filesystem::path& out, int width, int height, bool withSound, int gop = 25,
                            double sineHz = 1000.0)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // 4:2:0 needs even sides; an odd side is kept with 4:4:4 (chosen at the sources, before concat).
    const std::string format = (width % 2 || height % 2) ? "yuv444p" : "yuv420p";
    std::string args = "-f lavfi -i \"color=c=red:s=" + size + ":r=25:d=2,format=" + format +
                       "\" -f lavfi -i \"color=c=blue:s=" + size + ":r=25:d=2,format=" + format + "\"";
    std::string filter = "[0:v][1:v]concat=n=2:v=1:a=0[v]";
    std::string maps = " -map \"[v]\"";
    if (withSound) {
        args += " -f lavfi -i \"sine=frequency=" + std::to_string(sineHz) + ":sample_rate=44100:duration=4\"";
        maps += " -map 2:a -c:a aac -b:a 192k";
    }
    args += " -filter_complex \"" + filter + "\"" + maps + " -c:v libx264 -preset ultrafast -g " + std::to_string(gop) +
            " -keyint_min " + std::to_string(gop) + " -sc_threshold 0";
    return MakeVideo(out, args);
}

namespace detail {

inline ImTextureID CreateTexture(int width, int height)
{
    MemoryTextures& t = TestTextures();
    const ImTextureID id = ImTextureID(++t.created);
    t.sizes[id] = {width, height};
    return id;
}

inline bool UpdateTexture(ImTextureID texture, const uint8_t* rgba, int width, int height)
{
    MemoryTextures& t = TestTextures();
    t.pictures[texture].assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    t.updates++;
    return true;
}

inline void ReleaseTexture(ImTextureID texture)
{
    MemoryTextures& t = TestTextures();
    t.pictures.erase(texture);
    t.released++;
}

}  // namespace detail

inline MemoryTextures& TestTextures()
{
    static MemoryTextures textures;
    return textures;
}

inline const VideoDevice testVideoDevice = {detail::CreateTexture, detail::UpdateTexture, detail::ReleaseTexture};

inline bool LoadTestVideo(VideoPlayer& player, const std::filesystem::path& file)
{
    InitVideoPlayer(player);
    player.device = &testVideoDevice;
    return LoadVideo(player, file.string().c_str());
}

// The RGBA pixel at (x, y) of a picture of the given width.
inline const uint8_t* PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
}

}  // namespace zktest
