/*
 * Makes short clips by running ffmpeg through the shell, and gives a video player a texture device
 * that writes to memory. The device's three callbacks and the tests share one MemoryTextures, so a
 * test can read back the pixels the player uploaded.
 */
#include "video_fixtures.h"

#include <cstdlib>

namespace zktest {

bool MakeVideo(const std::filesystem::path& out, const std::string& arguments)
{
    const std::string cmd = "ffmpeg -nostdin -v error -y " + arguments + " '" + out.string() + "'";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(out);
}

bool MakeColourVideo(const std::filesystem::path& out, int width, int height, bool withSound, int gop, double sineHz)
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
        // The sound is input 2, since the two colour sources take 0 and 1.
        maps += " -map 2:a -c:a aac -b:a 192k";
    }
    // With scene-cut detection off, the change to blue at frame 50 forces no key frame: a gop of
    // 25 puts them at 0, 25, 50 and 75.
    args += " -filter_complex \"" + filter + "\"" + maps + " -c:v libx264 -preset ultrafast -g " + std::to_string(gop) +
            " -keyint_min " + std::to_string(gop) + " -sc_threshold 0";
    return MakeVideo(out, args);
}

namespace {

ImTextureID CreateTexture(int width, int height)
{
    MemoryTextures& t = TestTextures();
    // Counting up first makes the first id 1, so 0 stays free to mean no texture.
    const ImTextureID id = ImTextureID(++t.created);
    t.sizes[id] = {width, height};
    return id;
}

bool UpdateTexture(ImTextureID texture, const uint8_t* rgba, int width, int height)
{
    MemoryTextures& t = TestTextures();
    // Four bytes a pixel, rows without padding: 160x120 copies 76800 bytes.
    t.pictures[texture].assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    t.updates++;
    return true;
}

void ReleaseTexture(ImTextureID texture)
{
    MemoryTextures& t = TestTextures();
    // The size entry stays; only the missing picture shows the release.
    t.pictures.erase(texture);
    t.released++;
}

}  // namespace

MemoryTextures& TestTextures()
{
    static MemoryTextures textures;
    return textures;
}

const VideoDevice testVideoDevice = {CreateTexture, UpdateTexture, ReleaseTexture};

bool LoadTestVideo(VideoPlayer& player, const std::filesystem::path& file)
{
    InitVideoPlayer(player);
    // Set after InitVideoPlayer, which clears the device, and before LoadVideo, which fails
    // without one.
    player.device = &testVideoDevice;
    return LoadVideo(player, file.string().c_str());
}

}  // namespace zktest
