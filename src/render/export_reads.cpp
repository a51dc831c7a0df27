/*
 * Reads sections of source files for export: the handle reads take a path and times, the layer
 * reads a Layer and add its speaker map. The handle reads share one path: ReadHandleWindow cuts
 * the window to the file and fills a HandleRead with interleaved frames at the file's rate, the
 * caller turns them into its own channel form, converts the rate, then counts preFrames at the
 * rate it ended with. The fill replay reads the source from its first frame and lays the voice's
 * chunks over zeroed channels. On false the outputs may be partly written.
 */
#include "render/export_reads.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/mix_engine.h"
#include "library/multi_mono.h"
#include "model/layer.h"
#include "render/fill_render.h"
#include "audio/resample.h"
#include "render/source_channels.h"

namespace {

// The frames of one handle window, interleaved, and the facts needed to convert them.
struct HandleRead {
    std::vector<float> frames;  // interleaved
    int64_t count = 0;
    int channels = 0;
    int fileRate = 0;
    double requestedOffset = 0.0;  // seconds from the window's start to the requested start
    ChannelMap map;
};

// Loads the window with its handles, cut to the file at both ends. False when the file will not
// open, the window is empty, memory runs out or the read fails.
bool ReadHandleWindow(const std::string& path, float start, float length, float preHandle, float postHandle,
                      int channelOrder, HandleRead& out)
{
    SourceFile file;
    if (!OpenSourceFile(path, file)) return false;
    out.channels = file.channels;
    out.fileRate = file.rate;
    out.map = MapSourceChannels(file.handle, file.channels, channelOrder, GetChannelInterpretation(path));
    // A pre-handle longer than the start is cut at the file's beginning: start 0.5 with preHandle
    // 2 gives a = 0 and, below, a requestedOffset of 0.5 rather than 2.
    const double a = std::max(static_cast<double>(start) - preHandle, 0.0);
    const int64_t first = static_cast<int64_t>(file.rate * a);
    const double endSeconds = std::min(static_cast<double>(length) + start + postHandle,
                                       static_cast<double>(file.frames) / file.rate);
    // The end is bounded in seconds and again in frames, so rounding cannot pass the last frame. A
    // start at or past the file's end leaves count at 0 or less, which is refused before the
    // resize.
    const int64_t last = std::min(file.frames, static_cast<int64_t>(endSeconds * file.rate));
    // Like every section read, at most three hours.
    const int64_t count = std::min(last - first, static_cast<int64_t>(file.rate * kMaxSourceReadSeconds));
    if (count <= 0) return false;
    try {
        out.frames.resize(static_cast<size_t>(count) * file.channels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t read = 0;
    const int channels = file.channels;
    if (!ReadSourceFrames(file, first, count, &read, [&](const float* f, int n, int64_t offset) {
            std::copy(f, f + static_cast<size_t>(n) * channels, out.frames.begin() + offset * channels);
        }))
        return false;
    // A short read drops the unread tail, so frames and count agree for the loops that index one
    // by the other.
    out.frames.resize(static_cast<size_t>(read) * channels);
    out.count = read;
    out.requestedOffset = start - a;
    return true;
}

// Linear conversion in 32-bit floats, as the essence writers have always done it.
void ResampleLinear32(std::vector<float>& c, int fileRate, int rate)
{
    // The length changes by ratio and the read position moves by its inverse: 100 samples from
    // 48000 to 24000 give ratio 0.5, 50 results and step 2.
    const float ratio = static_cast<float>(rate) / static_cast<float>(fileRate);
    const int n = static_cast<int>(c.size());
    const int length = static_cast<int>(n * ratio);
    const float step = 1.0f / ratio;
    std::vector<float> out(static_cast<size_t>(std::max(length, 0)));
    for (int i = 0; i < length; ++i) {
        const float p = i * step;
        // Both indices stop at the last sample, which is held where the interpolation would look
        // past the end.
        const int k = std::min(static_cast<int>(p), n - 1);
        const float f = p - k;
        out[i] = (1.0f - f) * c[k] + f * c[std::min(k + 1, n - 1)];
    }
    c.swap(out);
}

int PreFrames(int resultRate, double offsetSeconds)
{
    // resultRate has to be the rate of the finished samples, after any conversion: 0.5 seconds at
    // 48000 is 24000 frames. Fractions are dropped.
    return static_cast<int>(resultRate * offsetSeconds);
}

void Deinterleave(const HandleRead& r, std::vector<std::vector<float>>& channels)
{
    channels.assign(static_cast<size_t>(r.channels), std::vector<float>(static_cast<size_t>(r.count)));
    for (int64_t i = 0; i < r.count; ++i)
        for (int c = 0; c < r.channels; ++c) channels[c][static_cast<size_t>(i)] = r.frames[static_cast<size_t>(i * r.channels + c)];
}

bool IsBFormat(const ChannelMap& map, int channels)
{
    return map.ambisonic && channels == 4;
}

// The file's map for a layer read, from the opened file (a file that will not open has 0 channels).
ChannelMap LayerFileMap(const std::string& path, int channelOrder, int& channels)
{
    SourceFile file;
    channels = 0;
    if (!OpenSourceFile(path, file)) return MapSourceChannels(nullptr, 0, channelOrder, GetChannelInterpretation(path));
    channels = file.channels;
    return MapSourceChannels(file.handle, file.channels, channelOrder, GetChannelInterpretation(path));
}

}  // namespace

bool ReadSourceChannelsWithHandles(const std::string& path, float start, float length, float preHandle,
                                   float postHandle, int rate, std::vector<std::vector<float>>& channels,
                                   int32_t& preFrames, int32_t& channelCount)
{
    HandleRead r;
    if (!ReadHandleWindow(path, start, length, preHandle, postHandle, channelOrderFallback.load(), r)) return false;
    channelCount = r.channels;
    Deinterleave(r, channels);
    int resultRate = r.fileRate;
    // A rate of 0 or less keeps the file's own rate. The channels are converted one by one from
    // equal lengths, so they stay equally long.
    if (r.fileRate != rate && rate > 0) {
        for (auto& c : channels) ResampleLinear32(c, r.fileRate, rate);
        resultRate = rate;
    }
    preFrames = PreFrames(resultRate, r.requestedOffset);
    return true;
}

bool ReadSourceMonoWithHandles(const std::string& path, float start, float length, float preHandle, float postHandle,
                               int rate, std::vector<float>& samples, int32_t& preFrames)
{
    HandleRead r;
    if (!ReadHandleWindow(path, start, length, preHandle, postHandle, channelOrderFallback.load(), r)) return false;
    const int n = static_cast<int>(r.count), channels = r.channels;
    samples.assign(static_cast<size_t>(n), 0.0f);
    std::vector<float> left, right;
    const bool decode = channels >= 3 && r.map.ambisonic;
    // Three or more channels are folded only when their speakers are known; discrete or unmapped
    // ones, and mono and stereo files, take the plain average further down.
    const bool fold = channels >= 3 && !decode && r.map.mapped && !r.map.discrete;
    if (decode) {
        for (int i = 0; i < n; ++i) {
            const float c0 = r.frames[static_cast<size_t>(i) * channels], c1 = r.frames[static_cast<size_t>(i) * channels + 1];
            // c1 enters l and rr with opposite signs, so it cancels in their sum and the result is
            // 2 * c0 * kHalfPowerGain squared; channels past the second are not read.
            const float l = (c0 + c1) * kHalfPowerGain, rr = (c0 - c1) * kHalfPowerGain;
            samples[i] = (l + rr) * kHalfPowerGain;
        }
    } else if (fold) {
        FoldChannelsToStereo(r.frames.data(), n, channels, r.map, left, right);
        for (int i = 0; i < n; ++i) samples[i] = (left[i] + right[i]) * kHalfPowerGain;
    } else {
        for (int i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += r.frames[static_cast<size_t>(i) * channels + c];
            // Dividing by the channel count keeps the average within the range of the inputs: 0.4
            // and 0.2 give 0.3.
            samples[i] = sum / channels;
        }
    }
    int resultRate = r.fileRate;
    if (r.fileRate != rate && rate > 0) {
        ResampleLinear32(samples, r.fileRate, rate);
        resultRate = rate;
    }
    preFrames = PreFrames(resultRate, r.requestedOffset);
    return true;
}

bool ReadSourceStereoWithHandles(const std::string& path, float start, float length, float preHandle,
                                 float postHandle, int rate, std::vector<float>& left, std::vector<float>& right,
                                 int32_t& preFrames, uint8_t& stereo)
{
    HandleRead r;
    if (!ReadHandleWindow(path, start, length, preHandle, postHandle, channelOrderFallback.load(), r)) return false;
    const int n = static_cast<int>(r.count), channels = r.channels;
    stereo = channels > 1 ? 1 : 0;
    if (channels == 1) {
        left.assign(r.frames.begin(), r.frames.begin() + n);
        right.clear();
    } else if (channels == 2) {
        left.resize(static_cast<size_t>(n));
        right.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            left[i] = r.frames[static_cast<size_t>(i) * 2];
            right[i] = r.frames[static_cast<size_t>(i) * 2 + 1];
        }
    } else {
        stereo = DecodeSourceToStereo(r.frames.data(), n, channels, r.map, left, right) ? 1 : 0;
    }
    int resultRate = r.fileRate;
    if (r.fileRate != rate && rate > 0) {
        // Worked out once from n in double and used for both sides, so left and right come out
        // equally long.
        const int length2 = static_cast<int>(static_cast<double>(n) * rate / r.fileRate);
        const double step = static_cast<double>(r.fileRate) / rate;
        ResampleLinear(length2, step, left);
        if (stereo) ResampleLinear(length2, step, right);
        resultRate = rate;
    }
    preFrames = PreFrames(resultRate, r.requestedOffset);
    return true;
}

bool ReadLayerChannelsForExport(const Layer& layer, int rate, int channelOrder,
                                std::vector<std::vector<float>>& channels, ChannelMap& map)
{
    int fileChannels = 0;
    map = LayerFileMap(layer.filepath, channelOrder, fileChannels);
    const bool bFormat = IsBFormat(map, fileChannels);
    // B-format passes without speaker roles; all else needs at least one channel and a mapped
    // layout, checked before any samples are read.
    if (!bFormat && (fileChannels < 1 || !map.mapped)) return false;
    int32_t preFrames = 0, count = 0;
    if (!ReadSourceChannelsWithHandles(layer.filepath, layer.sourceOffset, layer.sourceDuration, 0.0f, 0.0f, rate,
                                       channels, preFrames, count))
        return false;
    if (channels.empty() || channels[0].empty()) return false;
    if (bFormat) return true;
    // The roles go with the channels one to one, so a map of another size is made again from the
    // channel count alone, without the file handle.
    if (map.speakers.size() != channels.size())
        map = MapSourceChannels(nullptr, static_cast<int>(channels.size()), channelOrder,
                                GetChannelInterpretation(layer.filepath));
    return true;
}

bool ReplayFillChannelsForExport(const Layer& layer, const MixVoice& voice, int rate, int channelOrder,
                                 std::vector<std::vector<float>>& channels, ChannelMap& map, int64_t first,
                                 int64_t count)
{
    int fileChannels = 0;
    map = LayerFileMap(layer.filepath, channelOrder, fileChannels);
    if (!map.mapped || fileChannels < 1) return false;
    std::vector<std::vector<float>> source;
    int32_t preFrames = 0, readFrames = 0;
    // The part of the file the chunks use, not the whole file (a long take would be read in full).
    if (!ReadSourceChannelsWithHandles(layer.filepath, 0.0f, FillChunksReadSeconds(voice.segments, rate), 0.0f, 0.0f,
                                       rate, source, preFrames, readFrames))
        return false;
    if (source.empty()) return false;
    // The replay is as long as the layer, within the read cap. A zero, negative or NaN duration
    // ends as length 0 and is refused.
    const double frames = std::min(static_cast<double>(rate) * layer.duration, rate * kMaxSourceReadSeconds);
    const int64_t length = frames > 0.0 ? static_cast<int64_t>(frames) : 0;
    if (length < 1) return false;
    if (count >= 0) {
        channels.assign(source.size(), std::vector<float>(static_cast<size_t>(count), 0.0f));
        for (size_t c = 0; c < source.size(); ++c)
            PlaceFillChunksWindow(voice.segments, source[c].data(), static_cast<int64_t>(source[c].size()), length,
                                  first, channels[c].data(), count);
    } else {
        // A negative count asks for the whole replay. The zeros matter: chunks blend with what is
        // there, and frames without a chunk stay silent.
        channels.assign(source.size(), std::vector<float>(static_cast<size_t>(length), 0.0f));
        for (size_t c = 0; c < source.size(); ++c)
            PlaceFillChunks(voice.segments, source[c].data(), static_cast<int64_t>(source[c].size()), channels[c].data(),
                            length);
    }
    if (map.speakers.size() != channels.size())
        map = MapSourceChannels(nullptr, static_cast<int>(channels.size()), channelOrder,
                                GetChannelInterpretation(layer.filepath));
    return true;
}
