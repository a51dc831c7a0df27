/*
 * Fills each device buffer with the engine's mix. RtAudioStreamCallback picks StereoPath for two
 * channels and InterleavedPath otherwise; at equal rates these copy the mix through, and at
 * different rates they hand Convert lambdas that pull, interpolate and shift. Between callbacks
 * the manager keeps the unused engine frames, their count in resampleFill and the fraction in
 * resamplePosition, so the curve runs on across buffers. PrepareAudioCallback sets this state up
 * and has to run before callbackReady is set.
 */
#include "audio/audio_callback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_device_manager.h"

namespace {

// One channel's Catmull-Rom value at integer index i and fraction t (32-bit, as the mix).
inline float Cubic(const float* b, int64_t i, float t, int64_t last, size_t stride)
{
    // Needs i >= 1, since the frame before i is read; Convert sees to that by starting at position
    // 1 or later. Only the two later neighbours are held to last.
    const float y0 = b[(size_t)(i - 1) * stride];
    const float y1 = b[(size_t)i * stride];
    const float y2 = b[(size_t)std::min(i + 1, last) * stride];
    const float y3 = b[(size_t)std::min(i + 2, last) * stride];
    // Gives y1 at t = 0 and y2 at t = 1, so neighbouring pieces join. For 0, 0, 1, 1 and t = 0.5
    // the result is 0.5.
    return y1 + 0.5f * t * ((y2 - y0) + t * ((2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) + t * (3.0f * (y1 - y2) + y3 - y0)));
}

// The conversion loop shared by both paths. pull(offset, count) appends count engine frames at
// frame offset; emit(outFrame, i, t, last) writes one output frame.
template <typename Pull, typename Emit, typename Shift>
void Convert(AudioDeviceManager& dm, int32_t n, int32_t chunk, double ratio, Pull pull, Emit emit, Shift shift)
{
    int32_t written = 0;
    while (written < n) {
        // Held frame 0 is the one before the current position, kept as the curve's left neighbour,
        // hence the 1.
        double position = dm.resamplePosition + 1.0;
        const int32_t m = std::min(n - written, chunk);
        const int32_t need = ResamplerInputFrames(position, ratio, m);
        if (need > dm.resampleFill) {
            pull(dm.resampleFill, need - dm.resampleFill);
            dm.engineFramesPulled.fetch_add((uint64_t)(need - dm.resampleFill), std::memory_order_relaxed);
            dm.resampleFill = need;
        }
        const int64_t last = dm.resampleFill - 1;
        for (int32_t k = 0; k < m; k++) {
            const int64_t i = (int64_t)position;
            emit(written + k, i, (float)(position - (double)i), last);
            position += ratio;
        }
        dm.deviceFramesWritten.fetch_add((uint64_t)m, std::memory_order_relaxed);
        written += m;
        // Drops the frames before the new left neighbour. At ratio 0.91875 from position 1, four
        // outputs need 6 held frames and end at 4.675: 3 are dropped, 3 kept, and 0.675 is carried
        // over.
        const int64_t consumed = (int64_t)position - 1;
        if (consumed > 0) {
            const int32_t keep = (int32_t)std::max<int64_t>(dm.resampleFill - consumed, 0);
            shift((int32_t)consumed, keep);
            dm.resampleFill = keep;
        }
        dm.resamplePosition = position - std::trunc(position);
    }
}

void StereoPath(AudioDeviceManager& dm, float* out, int32_t n, double ratio)
{
    float* L = dm.resampleLeft.data();
    float* R = dm.resampleRight.data();
    const int32_t capacity = (int32_t)std::min(dm.resampleLeft.size(), dm.resampleRight.size());
    if (!dm.stereoCallback || capacity == 0) {
        std::memset(out, 0, sizeof(float) * 2 * (size_t)n);
        return;
    }
    // Equal rates divide to exactly 1, so the plain comparison is enough; the buffers are then
    // mere scratch space, reused for each chunk.
    if (ratio == 1.0) {
        for (int32_t done = 0; done < n;) {
            const int32_t chunk = std::min(n - done, capacity);
            dm.stereoCallback(L, R, chunk);
            for (int32_t i = 0; i < chunk; i++) {
                out[2 * (size_t)(done + i)] = L[i];
                out[2 * (size_t)(done + i) + 1] = R[i];
            }
            done += chunk;
        }
        return;
    }
    const int32_t chunk = ResamplerChunkFrames(capacity, ratio);
    if (chunk < 1) {
        std::memset(out, 0, sizeof(float) * 2 * (size_t)n);
        return;
    }
    Convert(
        dm, n, chunk, ratio, [&](int32_t offset, int32_t count) { dm.stereoCallback(L + offset, R + offset, count); },
        [&](int32_t o, int64_t i, float t, int64_t last) {
            out[2 * (size_t)o] = Cubic(L, i, t, last, 1);
            out[2 * (size_t)o + 1] = Cubic(R, i, t, last, 1);
        },
        [&](int32_t consumed, int32_t keep) {
            std::memmove(L, L + consumed, sizeof(float) * (size_t)keep);
            std::memmove(R, R + consumed, sizeof(float) * (size_t)keep);
        });
}

void InterleavedPath(AudioDeviceManager& dm, float* out, int32_t channels, int32_t n, double ratio)
{
    if (!dm.interleavedCallback || channels < 1) {
        std::memset(out, 0, sizeof(float) * (size_t)std::max(channels, 1) * (size_t)n);
        return;
    }
    float* B = dm.resampleInterleaved.data();
    const size_t stride = (size_t)channels;
    const int32_t capacity = (int32_t)(dm.resampleInterleaved.size() / stride);
    if (capacity == 0) {
        std::memset(out, 0, sizeof(float) * stride * (size_t)n);
        return;
    }
    if (ratio == 1.0) {
        for (int32_t done = 0; done < n;) {
            const int32_t chunk = std::min(n - done, capacity);
            dm.interleavedCallback(B, chunk, channels);
            std::memcpy(out + (size_t)done * stride, B, sizeof(float) * stride * (size_t)chunk);
            done += chunk;
        }
        return;
    }
    const int32_t chunk = ResamplerChunkFrames(capacity, ratio);
    if (chunk < 1) {
        std::memset(out, 0, sizeof(float) * stride * (size_t)n);
        return;
    }
    Convert(
        dm, n, chunk, ratio,
        [&](int32_t offset, int32_t count) { dm.interleavedCallback(B + (size_t)offset * stride, count, channels); },
        [&](int32_t o, int64_t i, float t, int64_t last) {
            for (size_t c = 0; c < stride; c++) out[(size_t)o * stride + c] = Cubic(B + c, i, t, last, stride);
        },
        [&](int32_t consumed, int32_t keep) {
            std::memmove(B, B + (size_t)consumed * stride, sizeof(float) * stride * (size_t)keep);
        });
}

}  // namespace

// The last output reads up to two frames beyond its index, hence the + 3. The other term matters
// at large ratios: at ratio 4, one output from position 1 ends at 5, so 5 frames are held and one
// remains as the left neighbour.
int32_t ResamplerInputFrames(double position, double ratio, int32_t n)
{
    if (n == 0) return 1;
    return (int32_t)std::max(std::floor((double)n * ratio + position), std::floor((double)(n - 1) * ratio + position) + 3.0);
}

// The margin of 6 covers the starting position, below 2, and the frames read ahead, so
// ResamplerInputFrames stays within capacity. Capacity 8199 at ratio 2 gives 4096 output frames.
// Zero makes the callers write silence.
int32_t ResamplerChunkFrames(int32_t capacity, double ratio)
{
    if (ratio <= 0.0 || capacity <= 6) return 0;
    return (int32_t)std::min(std::floor((double)(capacity - 6) / ratio), 1e9);
}

int RtAudioStreamCallback(void* output, void*, unsigned int frames, double, unsigned int, void* userData)
{
    AudioDeviceManager& dm = *static_cast<AudioDeviceManager*>(userData);
    float* out = static_cast<float*>(output);
    const int32_t n = (int32_t)frames;
    // Acquire pairs with the release store in OpenOutputStream: once the flag is seen, the rates,
    // channels and buffers written before it are seen too.
    if (!dm.callbackReady.load(std::memory_order_acquire)) {
        std::memset(out, 0, sizeof(float) * (size_t)n);  // every stream has at least one channel
        return 0;
    }
    const int32_t channels = (int32_t)dm.streamChannels;
    const double ratio = dm.streamSampleRate < 1 ? 1.0 : (double)dm.requestedSampleRate / (double)dm.streamSampleRate;
    if (channels == 2) StereoPath(dm, out, n, ratio);
    else InterleavedPath(dm, out, channels, n, ratio);
    return 0;
}

// Runs while the stream is open but not started, so the callback is not reading the buffers as
// they are reallocated. The one held frame is silence, the left neighbour of the first real frame.
void PrepareAudioCallback(AudioDeviceManager& dm)
{
    const double ratio =
        dm.streamSampleRate < 1 ? 1.0 : (double)dm.requestedSampleRate / (double)dm.streamSampleRate;
    const double frames = std::max<double>(2.0 * dm.streamBufferFrames, 4096.0) * std::max(1.0, ratio);
    const size_t capacity = (size_t)std::max<int64_t>(64, (int64_t)std::ceil(frames) + 7);
    dm.resamplePosition = 0.0;
    dm.resampleFill = 1;
    dm.resampleLeft.assign(capacity, 0.0f);
    dm.resampleRight.assign(capacity, 0.0f);
    dm.resampleInterleaved.assign(std::max<size_t>(1, dm.streamChannels) * capacity, 0.0f);
    dm.engineFramesPulled = 0;
    dm.deviceFramesWritten = 0;
}
