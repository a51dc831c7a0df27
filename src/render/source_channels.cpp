/*
 * Reads frame ranges of sound files through libsndfile and turns their interleaved channels into a
 * stereo pair, a mono mean or one vector per channel. A file is opened into a SourceFile, seconds
 * are turned into a frame window, and the frames then go block by block to a sink that folds or
 * separates them. The ChannelMap decides which treatment applies. The open handle keeps its read
 * position between calls, so reads on the same SourceFile affect each other.
 */
#include "render/source_channels.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "library/multi_mono.h"
#include "audio/resample.h"
#include "library/sound_file_handle.h"

namespace {

// Compiler vector type of four floats; its arithmetic works on each lane separately.
typedef float Float4 __attribute__((vector_size(16)));

// Each side is a weighted sum of the channels. A channel without a role goes to both sides at full
// level, and LFE goes to neither: a frame of L 0.5, R 0.25, LFE 0.9 gives 0.5 and 0.25.
void FoldInto(const float* frames, int count, int channels, const ChannelMap& map, float* left, float* right)
{
    // Per-channel weights to each side, from the roles.
    float toLeft[64], toRight[64];
    // The weight arrays hold 64 channels, so later ones add nothing; the step from frame to frame
    // below still uses the full channel count.
    const int n = std::min(channels, 64);
    for (int c = 0; c < n; ++c) {
        const int role = c < static_cast<int>(map.speakers.size()) ? map.speakers[c] : kSpeakerNone;
        float l = 1.0f, r = 1.0f;
        switch (role) {
            case kSpeakerL: l = 1.0f; r = 0.0f; break;
            case kSpeakerR: l = 0.0f; r = 1.0f; break;
            case kSpeakerC: l = r = kHalfPowerGain; break;
            case kSpeakerLFE: l = r = 0.0f; break;
            case kSpeakerLs: case kSpeakerLrs: case kSpeakerLtf: case kSpeakerLtr: l = kHalfPowerGain; r = 0.0f; break;
            case kSpeakerRs: case kSpeakerRrs: case kSpeakerRtf: case kSpeakerRtr: l = 0.0f; r = kHalfPowerGain; break;
            default: break;
        }
        toLeft[c] = l;
        toRight[c] = r;
    }
    if (n == 2) {
        // The common stereo file: the same sums, four frames at a time.
        const float l0 = toLeft[0], l1 = toLeft[1], r0 = toRight[0], r1 = toRight[1];
        // Starting from zero mirrors the general loop, where a product of -0.0 also ends up as
        // +0.0.
        const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f}, wl0 = {l0, l0, l0, l0}, wl1 = {l1, l1, l1, l1},
                     wr0 = {r0, r0, r0, r0}, wr1 = {r1, r1, r1, r1};
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const float* f = frames + 2 * static_cast<size_t>(i);
            const Float4 a = {f[0], f[2], f[4], f[6]}, b = {f[1], f[3], f[5], f[7]};
            const Float4 l = (zero + a * wl0) + b * wl1, r = (zero + a * wr0) + b * wr1;
            // memcpy because left + i need not have the 16-byte alignment a Float4 store would
            // assume.
            std::memcpy(left + i, &l, sizeof l);
            std::memcpy(right + i, &r, sizeof r);
        }
        // The one to three frames left over: with count 10 the vector loop takes 0 to 7 and this
        // one 8 and 9.
        for (; i < count; ++i) {
            const float a = frames[2 * static_cast<size_t>(i)], b = frames[2 * static_cast<size_t>(i) + 1];
            left[i] = (0.0f + a * l0) + b * l1;
            right[i] = (0.0f + a * r0) + b * r1;
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const float* f = frames + static_cast<size_t>(i) * channels;
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < n; ++c) {
            l += f[c] * toLeft[c];
            r += f[c] * toRight[c];
        }
        left[i] = l;
        right[i] = r;
    }
}

// Needs channels above zero, which the caller checks, because the scale is computed before the
// loop.
void MeanInto(const float* frames, int count, int channels, float* out)
{
    const float scale = 1.0f / channels;
    for (int i = 0; i < count; ++i) {
        const float* f = frames + static_cast<size_t>(i) * channels;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += f[c];
        out[i] = sum * scale;
    }
}

}  // namespace

// Sizes both outputs itself; a negative count gives empty ones, and no channels gives silence.
void FoldChannelsToStereo(const float* frames, int count, int channels, const ChannelMap& map,
                          std::vector<float>& left, std::vector<float>& right)
{
    count = std::max(count, 0);
    left.assign(static_cast<size_t>(count), 0.0f);
    right.assign(static_cast<size_t>(count), 0.0f);
    if (channels > 0) FoldInto(frames, count, channels, map, left.data(), right.data());
}

// Writes into the caller's buffers, which must hold count floats each; they stay untouched when
// there is nothing to fold.
void FoldChannelsToStereoInto(const float* frames, int count, int channels, const ChannelMap& map, float* left,
                              float* right)
{
    if (count > 0 && channels > 0) FoldInto(frames, count, channels, map, left, right);
}

// Returns true for a stereo pair, false for a mono mean in left with right emptied. Speaker
// layouts are folded by role. Ambisonic sources use the sum and difference of their first two
// channels, so c0 = c1 puts everything on the left.
bool DecodeSourceToStereo(const float* frames, int count, int channels, const ChannelMap& map,
                          std::vector<float>& left, std::vector<float>& right)
{
    count = std::max(count, 0);
    if (map.mapped && !map.ambisonic && !map.discrete) {
        FoldChannelsToStereo(frames, count, channels, map, left, right);
        return true;
    }
    if (map.ambisonic && channels >= 2) {
        left.resize(static_cast<size_t>(count));
        right.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const float c0 = frames[static_cast<size_t>(i) * channels], c1 = frames[static_cast<size_t>(i) * channels + 1];
            left[i] = (c0 + c1) * kHalfPowerGain;
            right[i] = (c0 - c1) * kHalfPowerGain;
        }
        return true;
    }
    left.resize(static_cast<size_t>(count));
    right.clear();
    if (channels > 0) MeanInto(frames, count, channels, left.data());
    return false;
}

SourceFile::~SourceFile()
{
    if (handle) sf_close(handle);
}

// Fills file only on success. Pass one without an open handle: the old handle would be
// overwritten, not closed, and the destructor closes just the last.
bool OpenSourceFile(const std::string& path, SourceFile& file)
{
    SF_INFO info;
    SNDFILE* handle = OpenReadableSoundFile(path, info);
    if (!handle) return false;
    file.handle = handle;
    file.frames = info.frames;
    file.rate = info.samplerate;
    file.channels = info.channels;
    file.format = info.format;
    return true;
}

namespace {

// 16-bit PCM in the containers libsndfile reads through its plain PCM converter: there a float
// is the sample times 1/32768, which is exact, so converting the 16-bit words here (four at a
// time) gives the very floats sf_readf_float would.
bool ConvertsPcm16Itself(const SourceFile& file)
{
    // With float normalisation off, libsndfile would deliver unscaled values, and the 1/32768
    // factor would no longer match.
    if ((file.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || sf_command(file.handle, SFC_GET_NORM_FLOAT, nullptr, 0) != SF_TRUE)
        return false;
    switch (file.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_W64: case SF_FORMAT_AIFF:
            return true;
        default: return false;
    }
}

// n counts samples, not frames. -32768 becomes -1.0 and 16384 becomes 0.5.
void Pcm16ToFloat(const short* in, size_t n, float* out)
{
    typedef short Short4 __attribute__((vector_size(8)));
    const Float4 scale = {1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Short4 s;
        std::memcpy(&s, in + i, sizeof s);
        const Float4 f = __builtin_convertvector(s, Float4) * scale;
        std::memcpy(out + i, &f, sizeof f);
    }
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
}

}  // namespace

// True when at least one frame arrived, so callers must look at *read for a short delivery. The
// sink's offset counts from first, not from the start of the file, and its buffer is overwritten
// by the next block.
bool ReadSourceFrames(SourceFile& file, int64_t first, int64_t count, int64_t* read,
                      const std::function<void(const float* frames, int count, int64_t offset)>& sink)
{
    if (read) *read = 0;
    if (count < 1 || !file.handle) return false;
    // A first of 0 does not seek: it reads from where the handle stands, so whoever reuses a
    // handle must rewind it beforehand.
    if (first > 0 && sf_seek(file.handle, first, SEEK_SET) < 0) return false;
    constexpr int64_t kBlock = 65536;
    std::vector<float> buffer(static_cast<size_t>(std::min(count, kBlock)) * file.channels);
    std::vector<short> pcm;
    if (ConvertsPcm16Itself(file)) pcm.resize(buffer.size());
    int64_t done = 0;
    while (done < count) {
        // A count of 150000 is read as 65536, 65536 and 18928 frames, at offsets 0, 65536 and
        // 131072.
        const int64_t want = std::min(kBlock, count - done);
        sf_count_t got;
        if (!pcm.empty()) {
            got = sf_readf_short(file.handle, pcm.data(), want);
            if (got > 0) Pcm16ToFloat(pcm.data(), static_cast<size_t>(got) * file.channels, buffer.data());
        } else {
            got = sf_readf_float(file.handle, buffer.data(), want);
        }
        if (got <= 0) break;
        sink(buffer.data(), static_cast<int>(got), done);
        done += got;
        if (got < want) break;
    }
    if (read) *read = done;
    return done > 0;
}

void PlaybackSectionWindow(const SourceFile& file, float start, float maxLength, int64_t& first, int64_t& count,
                           bool* truncated)
{
    if (truncated) *truncated = false;
    // Offsets and lengths come from projects and files: out of range (or NaN) they are pinned, never converted.
    const double from = static_cast<double>(file.rate) * start;
    // A start at or past the end falls back to frame 0 instead of giving an empty window; a NaN
    // fails both comparisons and lands there too.
    first = from >= 1.0 && from < static_cast<double>(file.frames) ? static_cast<int64_t>(from) : 0;
    // The order of the arguments matters: std::min returns its first one when the comparison
    // fails, so a NaN length stays NaN and the next line makes it 0. Swapped, it would take the
    // whole rest of the file.
    const double wanted = std::min(static_cast<double>(file.rate) * maxLength, static_cast<double>(file.frames - first));
    count = wanted > 0.0 ? static_cast<int64_t>(wanted) : 0;
    const int64_t cap = static_cast<int64_t>(file.rate * kMaxSourceReadSeconds);
    // Only this cap sets truncated; a section cut short by the end of the file does not.
    if (count > cap) {
        count = cap;
        if (truncated) *truncated = true;
    }
}

// Delivers one vector per channel, all equally long, with roles in the same order. On false,
// channels and roles are left as they were, but *ambisonic has been cleared.
bool ReadMultichannelSource(const std::string& path, float start, float length, int rate,
                            std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles,
                            bool* ambisonic)
{
    if (ambisonic) *ambisonic = false;
    SourceFile file;
    if (!OpenSourceFile(path, file)) return false;
    const ChannelMap map = MapSourceChannels(file.handle, file.channels, channelOrderFallback.load(),
                                             GetChannelInterpretation(path));
    // Four-channel ambisonic material is accepted only from callers that pass the flag, which is
    // why *ambisonic can be written without a test at the end.
    const bool bFormat = ambisonic && map.ambisonic && file.channels == 4;
    if (!bFormat && file.channels <= 2) return false;
    if (map.discrete || file.channels > 12) return false;
    // Without a role for each channel, roles could not be matched to the vectors by index.
    if (!bFormat && (map.ambisonic || !map.mapped || static_cast<int>(map.speakers.size()) != file.channels))
        return false;

    int64_t first = 0, count = 0;
    PlaybackSectionWindow(file, start, length, first, count, nullptr);
    if (count < 1) return false;
    const int n = file.channels;
    std::vector<std::vector<float>> out(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(count)));
    int64_t read = 0;
    const bool ok = ReadSourceFrames(file, first, count, &read, [&](const float* frames, int got, int64_t offset) {
        for (int i = 0; i < got; ++i)
            for (int c = 0; c < n; ++c) out[c][static_cast<size_t>(offset + i)] = frames[static_cast<size_t>(i) * n + c];
    });
    if (!ok) return false;
    // Drops the zeros beyond a short read before the length is converted from the frames that
    // arrived.
    for (auto& c : out) c.resize(static_cast<size_t>(read));
    if (file.rate != rate && rate > 0) {
        // Rounds to the nearest frame: 1000 frames from 44100 to 48000 give 1088. A result of 0
        // leaves the samples at the file's rate. One length and step for all channels keeps them
        // aligned.
        const int length2 = static_cast<int>(static_cast<double>(read) * rate / file.rate + 0.5);
        if (length2 >= 1)
            for (auto& c : out) ResampleWindowedSinc(length2, static_cast<double>(file.rate) / rate, c);
    }
    channels = std::move(out);
    if (bFormat) {
        roles.clear();
        *ambisonic = true;
    } else {
        roles = map.speakers;
    }
    return true;
}
