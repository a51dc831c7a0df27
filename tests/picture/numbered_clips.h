#pragma once

// Clips whose every frame carries its own number as a bar code, made with ffmpeg in the codecs
// and timings that reference pictures come in, and the reading of that number back from pixels.
// Ten blocks across, bit k of the number in block k (white for 1) over the second quarter of the
// height and the same bits inverted over the third: a blend of two frames or a half-drawn one
// reads as no number. It survives scaling and the YUV round trip.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "picture/playhead_slack.h"
#include "video_fixtures.h"

namespace zktest {

struct NumberedClip {
    const char* name;
    const char* file;
    const char* rate;    // frames per second of the source
    const char* timing;  // filters after the source (time stamps), may be empty
    const char* codec;   // video encoder arguments
    // The project's rate when not the video's: a finer grid puts playheads between frames that
    // start off the video's nominal grid.
    float projectRate = 0.0f;
};

inline const NumberedClip kNumberedClips[] = {
    {"H264Gop50", "h264_gop50.mp4", "25", "", "-c:v libx264 -g 50"},
    {"H264ThreeBFramesGop250", "h264_bf3_gop250.mp4", "25", "", "-c:v libx264 -bf 3 -g 250"},
    {"Mpeg4BFramesAvi", "mpeg4_bframes.avi", "25", "", "-c:v mpeg4 -q:v 2 -bf 2 -g 25"},
    {"LateStartMp4", "late_start.mp4", "25", "", "-c:v libx264 -g 50 -output_ts_offset 1.5"},
    {"VariableRateMkv", "variable_rate.mkv", "25", ",settb=1/1000,setpts='(40*N-10*mod(N\\,2))/1000/TB'",
     "-c:v libx264 -g 50 -fps_mode passthrough", 60.0f},
    {"Film23976", "film_23976.mp4", "24000/1001", "", "-c:v libx264 -g 50"},
    {"Video2997", "video_2997.mp4", "30000/1001", "", "-c:v libx264 -g 50"},
};
inline constexpr double kNumberedClipSeconds = 8.0;

inline void PrintTo(const NumberedClip& clip, std::ostream* out) { *out << clip.file; }

// 320x180 with a stereo AAC tone, kNumberedClipSeconds long.
inline bool MakeNumberedClip(const std::filesystem::path& out, const NumberedClip& clip)
{
    const std::string bit = "mod(trunc(N/pow(2\\,trunc(X*10/W)))\\,2)";
    const std::string lum = "if(between(Y\\,H/4\\,H/2-1)\\,255*" + bit + "\\,if(between(Y\\,H/2\\,3*H/4-1)\\,255-255*" +
                            bit + "\\,128))";
    const std::string seconds = std::to_string(kNumberedClipSeconds);
    return MakeVideo(out, "-f lavfi -i \"nullsrc=s=320x180:r=" + std::string(clip.rate) + ":d=" + seconds + clip.timing +
                              ",geq=lum=" + lum + ":cb=128:cr=128,format=yuv420p\" " +
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds +
                              " -ac 2 -c:a aac " + clip.codec);
}

// The times of the clip's frames in showing order, from its first frame, as ffprobe decodes them.
inline std::vector<double> NumberedFrameTimes(const std::filesystem::path& file)
{
    const std::filesystem::path list = file.string() + ".times";
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of "
                            "csv=p=0 '" + file.string() + "' > '" + list.string() + "'";
    std::vector<double> times;
    if (std::system(cmd.c_str()) != 0) return times;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::strtod(line.c_str(), nullptr));
    for (size_t i = times.size(); i-- > 0;) times[i] -= times[0];
    return times;
}

// The numbers of the clip's key frames in showing order.
inline std::vector<int> NumberedKeyFrames(const std::filesystem::path& file)
{
    const std::filesystem::path list = file.string() + ".keys";
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 '" +
                            file.string() + "' > '" + list.string() + "'";
    std::vector<int> keys;
    if (std::system(cmd.c_str()) != 0) return keys;
    std::ifstream in(list);
    int frame = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) {
            if (line[0] == '1') keys.push_back(frame);
            frame++;
        }
    return keys;
}

// The frame under a video time: the last one that starts at or before it. A single-precision
// playhead on a frame's start may fall a hair short of it; by the program's own measure of that
// hair, so that a playhead stopped just short of a frame (the sound device's blocks can land
// stops there again and again) is judged as the program judges it.
inline int FrameUnder(const std::vector<double>& times, double videoSeconds)
{
    const auto after = std::upper_bound(times.begin(), times.end(), videoSeconds + PlayheadSlack(videoSeconds));
    return int(after - times.begin()) - 1;
}

// The number in a picture; grey(fx, fy) gives the brightness 0..255 at a fraction of its width
// and height. -1 when no number can be read.
template <typename Grey>
int ReadBarCode(Grey grey)
{
    int number = 0;
    for (int k = 0; k < 10; k++) {
        const double x = (k + 0.5) / 10.0;
        const int bit = grey(x, 3.0 / 8.0), inverse = grey(x, 5.0 / 8.0);
        if (bit > 190 && inverse < 65) number |= 1 << k;
        else if (!(bit < 65 && inverse > 190)) return -1;
    }
    return number;
}

}  // namespace zktest
