/*
 * Fills a given length with audio from a source by laying chunks of it one after another with
 * crossfades. RenderFillLayer and PlanFillLayer choose the chunks from the audio with seeded draws
 * and store them as start, length and crossfade in voice.segments; the plan keeps no samples. The
 * replays rebuild the output from such a list without choosing again, whole, as a window or on
 * every channel, so they all walk it alike: a chunk starts at p - x, then p advances by l - x.
 * RetryFillChunkSection gives one chunk of a layer another source start.
 */
#include "render/fill_render.h"

#include <algorithm>
#include <cmath>

#include "audio/mix_engine.h"
#include "build/window_correlation.h"
#include "library/signal_analysis.h"
#include "render/source_cache.h"
#include "render/source_channels.h"

namespace {

constexpr float kHalfPi = 1.5707963f;

// The renderer's 32-bit linear congruential generator; a draw is the new state shifted by 16.
struct FillRandom {
    uint32_t state;
    uint32_t Draw()
    {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
};

uint32_t Djb2(const std::string& text)
{
    uint32_t h = 5381;
    for (unsigned char c : text) h = h * 33u + c;
    return h;
}

// One chunk written at from: its first crossfade frames blend with what is there. Only the frames
// that lie inside both out and src are visited: a stored chunk may be far longer than either.
void PlaceChunk(const FillChunk& c, int64_t from, const float* src, int64_t srcLength, float* out, int64_t outLength)
{
    // i counts from the chunk's own first frame. With from = -10 the loop begins at i = 10, and
    // the fade weight is still that of frame 10, which is what lets a window match the whole
    // output.
    const int64_t first = std::max<int64_t>({0, -from, -static_cast<int64_t>(c.s)});
    const int64_t last = std::min<int64_t>({c.l, outLength - from, srcLength - c.s});
    const int64_t blendEnd = std::min<int64_t>(last, c.x);
    for (int64_t i = first; i < blendEnd; ++i) {
        // sin and cos of one angle have squares that sum to 1: halfway through a fade of 100, i =
        // 50 weights both sides by 0.707. With x = 0 the loop has no turns and nothing is divided.
        const float theta = static_cast<float>(i) / static_cast<float>(c.x) * kHalfPi;
        out[from + i] = std::sin(theta) * src[c.s + i] + std::cos(theta) * out[from + i];
    }
    // blendEnd lies before first when the fade is wholly outside the range; copying from there
    // would touch frames out of bounds.
    const int64_t copyFrom = std::max(first, blendEnd);
    if (copyFrom < last) std::copy(src + c.s + copyFrom, src + c.s + last, out + from + copyFrom);
}

float Ratio(float pitchShift)
{
    return std::fabs(pitchShift) > 0.01f ? std::pow(2.0f, pitchShift / 12.0f) : 1.0f;
}

int64_t CappedFrames(double rate, double seconds)
{
    const double frames = rate * seconds;
    const double cap = rate * kMaxSourceReadSeconds;
    // Written as a negation so that NaN ends here with zero and negative lengths. The cap is
    // applied before the cast, since a double beyond the 64-bit range cannot be converted.
    if (!(frames > 0.0)) return 0;
    return static_cast<int64_t>(std::min(frames, cap));
}

// A float product (an offset or a length scaled) as a 64-bit seed term; beyond range or NaN (a
// length from a file can be anything) it is pinned instead of converted.
int64_t SeedTerm(float product)
{
    if (std::isnan(product)) return 0;
    return static_cast<int64_t>(std::clamp(static_cast<double>(product), -4.0e18, 4.0e18));
}

void AddSpliceMarker(MixVoice& voice, float position, float length)
{
    if (voice.spliceCount >= kMaxSpliceMarkers) return;
    voice.spliceTimes.resize((size_t)voice.spliceCount + 1);
    voice.spliceLengths.resize((size_t)voice.spliceCount + 1);
    voice.spliceTimes.back() = position;
    voice.spliceLengths.back() = length;
    voice.spliceCount++;
}

void ClearFillState(MixVoice& voice)
{
    voice.spliceCount = 0;
    voice.spliceTimes.clear();
    voice.spliceLengths.clear();
    voice.segments.clear();
    voice.segmentCount = 0;
}

float WindowDistance(const WindowStats& a, const WindowStats& b)
{
    const float dl = a.rms - b.rms, db = a.brightness - b.brightness, dh = a.hfRatio - b.hfRatio, dz = a.zcr - b.zcr;
    return std::sqrt(4.0f * dl * dl + 2.0f * db * db + 2.0f * dh * dh + dz * dz);
}

int64_t LargestChunkEnd(const std::vector<FillChunk>& chunks)
{
    int64_t end = 0;
    for (const FillChunk& c : chunks) end = std::max(end, static_cast<int64_t>(c.s) + c.l);
    return end;
}

}  // namespace

int64_t FillFrames(uint32_t rate, float lengthSeconds) { return CappedFrames(rate, lengthSeconds); }

float FillReadSeconds(double seconds)
{
    const double length = seconds > 0.0 ? seconds : 0.0;  // NaN reads as 0
    // Reads twice the length plus 10 seconds, but no more than the length rounded up to a multiple
    // of 600 (at least 600): 5 seconds read 20, 1000 read 1200 instead of 2010.
    const double raised = std::clamp(std::ceil(length / 600.0) * 600.0, 600.0, kMaxSourceReadSeconds);
    return static_cast<float>(std::min(2.0 * length + 10.0, raised));
}

float FillChunksReadSeconds(const std::vector<FillChunk>& chunks, uint32_t rate)
{
    const double used = static_cast<double>(LargestChunkEnd(chunks)) / std::max(rate, 1u);
    return static_cast<float>(std::min(used + 1.0, kMaxSourceReadSeconds));
}

void PlaceFillChunks(const std::vector<FillChunk>& chunks, const float* src, int64_t srcLength, float* out,
                     int64_t outLength)
{
    // p is the end of the output so far; each chunk starts its crossfade length before it. Chunks
    // {0, 1000, 0} and {5000, 1000, 200} land at 0 and 800 and end at 1800. List order matters,
    // since each fade blends with what the chunks before it wrote.
    int64_t p = 0;
    for (const FillChunk& c : chunks) {
        PlaceChunk(c, p - c.x, src, srcLength, out, outLength);
        p += static_cast<int64_t>(c.l) - c.x;
    }
}

void PlaceFillChunksWindow(const std::vector<FillChunk>& chunks, const float* src, int64_t srcLength,
                           int64_t outLength, int64_t first, float* out, int64_t count)
{
    if (count <= 0) return;
    std::fill(out, out + count, 0.0f);
    if (first < 0 || first >= outLength) return;
    // The window is an output of its own whose frame 0 is the whole output's frame `first`.
    const int64_t end = std::min(first + count, outLength);
    int64_t p = 0;
    for (const FillChunk& c : chunks) {
        const int64_t from = p - c.x;
        // Chunks that miss the window are skipped but still move p on. from - first may be
        // negative; PlaceChunk then starts inside the chunk with the right fade weight. Frames
        // past end keep their zeros.
        if (from < end && from + static_cast<int64_t>(c.l) > first)
            PlaceChunk(c, from - first, src, srcLength, out, end - first);
        p += static_cast<int64_t>(c.l) - c.x;
    }
}

void AppendFillChunk(MixVoice& voice, int32_t start, int32_t length, int32_t crossfade)
{
    voice.segments.push_back({start, length, crossfade});
    voice.segmentCount = static_cast<int32_t>(voice.segments.size());
}

bool FillChunksFitLength(const std::vector<FillChunk>& chunks, uint32_t rate, float lengthSeconds)
{
    if (chunks.empty()) return false;
    int64_t total = 0;
    // Each crossfade overlaps the output before it, so a chunk adds l - x frames. The total may
    // miss the wanted length by 0.05 seconds, 2400 frames at 48000.
    for (const FillChunk& c : chunks) total += static_cast<int64_t>(c.l) - c.x;
    const float neededFrames = static_cast<float>(rate) * lengthSeconds;
    if (!(std::fabs(neededFrames) < 4.0e18f)) return false;  // NaN, or beyond any chunks
    const int64_t needed = static_cast<int64_t>(neededFrames);
    return std::llabs(total - needed) <= static_cast<int64_t>(static_cast<float>(rate) * 0.05f);
}

namespace {

// The first render over the source section in srcL (and srcR when stereo); chunk starts count from
// the section's first frame.
// Without keepOutput the voice gets no samples: the output is held from a little before the chunk
// being chosen (what its crossfade and alignment read) and dropped behind it.
void RenderFillSection(const std::vector<float>& srcL, const std::vector<float>& srcR, bool stereo,
                       const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate,
                       MixVoice& voice, uint32_t seedSalt, bool loop, bool keepOutput)
{
    const int irate = static_cast<int>(rate);
    // Within the read cap; a rate beyond the program's own keeps out + body inside an int.
    const int out = static_cast<int>(std::min<int64_t>(FillFrames(rate, lengthSeconds), INT32_MAX / 2));
    voice.stereo = stereo ? 1 : 0;
    ClearFillState(voice);
    std::vector<float> outL, outR;
    // The kept output becomes the voice's audio whichever way the render ends.
    struct KeepOutput {
        MixVoice& voice;
        std::vector<float>& left;
        std::vector<float>& right;
        bool keep;
        // Runs on each of the returns below. keptOutput is declared after outL and outR, so it is
        // destroyed first and the moved vectors are still alive. A plan keeps nothing.
        ~KeepOutput()
        {
            if (!keep) return;
            voice.samples = std::move(left);
            voice.samplesRight = std::move(right);
        }
    } keptOutput{voice, outL, outR, keepOutput};
    int64_t base = 0;  // the output frame at outL[0]
    const float* src[2] = {srcL.data(), stereo ? srcR.data() : nullptr};
    const int64_t srcLength = static_cast<int64_t>(srcL.size());

    int s = 0, e = 0;
    FindActiveRegion(srcL, irate, s, e);
    const int body = e - s;

    // Path, offset, length and salt fix the seed, so the same arguments over the same source give
    // the same chunks again. Another salt leads to other draws.
    FillRandom random{static_cast<uint32_t>(SeedTerm(sourceOffset * 10000.0f) ^ SeedTerm(lengthSeconds * 1000.0f)) ^
                      (seedSalt * 0x9E3779B1u) ^ Djb2(path)};

    if (keepOutput) {
        outL.assign(static_cast<size_t>(out), 0.0f);
        if (stereo) outR.assign(static_cast<size_t>(out), 0.0f);
        else outR.clear();
    } else {
        voice.samples.clear();
        voice.samplesRight.clear();
    }
    voice.frameCount = out;
    auto place = [&](const FillChunk& c, int64_t from) {
        if (!keepOutput) {  // the held output grows (with zeros, as the whole one starts) to the chunk's end
            const size_t reach = static_cast<size_t>(std::min<int64_t>(out, from + c.l) - base);
            if (reach > outL.size()) {
                outL.resize(reach, 0.0f);
                if (stereo) outR.resize(reach, 0.0f);
            }
        }
        const int64_t held = keepOutput ? out : static_cast<int64_t>(outL.size());
        PlaceChunk(c, from - base, src[0], srcLength, outL.data(), held);
        if (stereo) PlaceChunk(c, from - base, src[1], srcLength, outR.data(), held);
    };
    // Drops the held output before pos - keep, a few megabytes at a time; nothing is written or
    // read more than keep frames before pos again.
    auto dropBehind = [&](int64_t pos, int64_t keep) {
        // Erasing moves all that is kept, so it waits for 1048576 droppable frames. With base 0,
        // pos 2000000 and keep 2000, 1998000 frames go and base becomes 1998000, so pos - base
        // still finds the same frame.
        if (keepOutput || pos - keep - base < (int64_t(1) << 20)) return;
        const int64_t drop = std::min<int64_t>(pos - keep - base, static_cast<int64_t>(outL.size()));
        outL.erase(outL.begin(), outL.begin() + drop);
        if (stereo) outR.erase(outR.begin(), outR.begin() + drop);
        base += drop;
    };

    // A long source: one window of it.
    if (body >= 2 * static_cast<int64_t>(out)) {
        const uint32_t r = random.Draw();
        // The start leaves room for the whole output inside the active part: body 100000, out
        // 20000 and a draw of 50000 start at s + 50000. The max with 1 avoids a modulo by zero
        // when body and out are both 0.
        const int start = s + static_cast<int>(r % static_cast<uint32_t>(std::max(body - out, 1)));
        const FillChunk c{start, out, 0};
        if (keepOutput) place(c, 0);
        AppendFillChunk(voice, c.s, c.l, c.x);
        return;
    }

    // A short source, or looping asked for: repetitions of the body with crossfades.
    const int shortBody = static_cast<int>(rate * 0.3);
    if (loop || body < shortBody) {
        int x;
        if (loop && body >= shortBody) {
            // The loop fade is a quarter second, or an eighth of the body (at most 2 seconds) once
            // that is longer, and within a third of the body. At 48000, a 1 second body fades over
            // 12000 frames and a 10 second one over 60000.
            int q = static_cast<int>(rate * 0.25);
            if (body / 8 >= q) q = std::min(static_cast<int>(rate * 2.0), body / 8);
            x = std::min(body / 3, q);
        } else {
            x = std::min(body / 4, static_cast<int>(rate * 0.02));
        }
        x = std::max(x, 1);
        // p is the repetition's start, already less the fade: body 1000 and x 100 start at 0, 900
        // and 1800, the places a replay computes from the full-length chunks. The step of at least
        // 1 and the chunk limit end the loop for tiny bodies.
        for (int64_t p = 0; p < out && voice.segments.size() < kMaxFillChunks; p += std::max(body - x, 1)) {
            const int length = static_cast<int>(std::min<int64_t>(out - p, body));
            const FillChunk c{s, length, p == 0 ? 0 : std::min(length, x)};
            if (keepOutput) place(c, p);  // the repetitions read nothing back
            AppendFillChunk(voice, c.s, c.l, c.x);
            if (p > 0) AddSpliceMarker(voice, static_cast<float>(p) / out, static_cast<float>(x) / out);
        }
        return;
    }

    // Splicing: chunks chosen so that each next one starts like the previous one ends.
    int hop = 0, winLen = 0;
    std::vector<WindowStats> windows;
    AnalyzeWindows(srcL, irate, s, e, hop, winLen, windows);
    hop = std::max(hop, 1);
    const int count = static_cast<int>(windows.size());
    const int lastWin = std::max(count - 1, 0);
    bool varied = false;
    if (count > 2) {
        double total = 0.0;
        for (int i = 1; i < count; ++i) total += WindowDistance(windows[i - 1], windows[i]);
        // A mean distance between neighbouring windows above 0.12 marks a source that changes as
        // it goes; steady rms steps of 0.07 give 0.14. It leads to longer fades, slope scoring and
        // a smaller choice of candidates.
        varied = total / (count - 1) > 0.12;
    }

    const int reps = std::max(1, (out + body - 1) / body);
    // Chunk lengths aim at an even share of the output. At 48000, body 96000 and out 120000 give
    // reps 2 and l0 60000; with a small hop the lengths then run from 54000 up to 66000, within
    // the body.
    const int l0 = std::max(std::min(body, out / reps), static_cast<int>(rate * 0.3));
    const int lMin = std::max(static_cast<int>(0.9 * l0), 2 * hop);
    const int minLen = std::min(body, lMin);
    const int maxLen = std::max(std::min(std::max(static_cast<int>(1.1 * l0), lMin + hop), body), minLen);
    const int lenRange = std::max(maxLen - minLen, 1);
    const int xfMax = std::min(minLen / 3, static_cast<int>(rate * (varied ? 2.0 : 0.5)));
    const int xfMin = std::max(std::min(xfMax, static_cast<int>(rate * (varied ? 0.5 : 0.3))), 64);
    const int avoid = std::min(std::max(static_cast<int>(0.2 * body), static_cast<int>(rate * 0.3)), body / 3);

    // The salt also moves the first chunk by quarters of the body: body 96000 and minLen 54000
    // start at s, s + 24000, then s + 42000 for salts 2 and 3, as the clamp leaves room for a
    // shortest chunk.
    int planned = s + std::clamp(body / 4 * static_cast<int>(seedSalt % 4u), 0, std::max(body - minLen, 0));
    int64_t pos = 0;
    int64_t prevEnd = -1;
    struct Candidate {
        int window;
        float score;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<size_t>(count));
    // A crossfade reaches at most max(xfMax, xfMin) frames back, the alignment 256.
    const int64_t keepBehind = std::max({xfMax, xfMin, 256}) + 1024;
    while (pos < out) {
        dropBehind(pos, keepBehind);
        const int cur = std::clamp(planned, s, std::max(s, e - minLen));
        const int avail = e - cur;
        // Each turn draws twice, here for the length and below for the next start. Adding or
        // skipping a draw would change the later choices for a given seed.
        const uint32_t r1 = random.Draw();
        int len = std::max(std::min(avail, static_cast<int>(r1 % static_cast<uint32_t>(lenRange)) + minLen),
                           std::min(avail, minLen));

        int w = (cur + len - winLen / 2 - s) / hop;
        w = std::clamp(w, 0, lastWin);
        float dL = 0.0f, dH = 0.0f;
        if (varied && w >= 1) {
            dL = windows[w].rms - windows[w - 1].rms;
            dH = windows[w].hfRatio - windows[w - 1].hfRatio;
        }

        candidates.clear();
        for (int j = 0; j < count; ++j) {
            const int64_t f = windows[j].start;
            // Starts near the chunk's end would just play on, those near its start or the previous
            // chunk's end would return to a place just used, and those too close to e could not
            // hold a shortest chunk.
            if (std::abs(f - (cur + len)) < avoid || std::abs(f - cur) < avoid / 2) continue;
            if (prevEnd >= 0 && std::abs(f - prevEnd) < avoid / 2) continue;
            if (f + minLen > e) continue;
            float score = count > 0 ? WindowDistance(windows[w], windows[j]) : 0.0f;
            // For a varied source the rms and hfRatio slopes count as well, so a rising end
            // prefers a rising start. Window 0 has no predecessor and is scored by distance alone.
            if (varied && j >= 1)
                score += 2.0f * std::fabs(dL - (windows[j].rms - windows[j - 1].rms)) +
                         1.5f * std::fabs(dH - (windows[j].hfRatio - windows[j - 1].hfRatio));
            candidates.push_back({j, score});
        }
        // The stable sort keeps equal scores in window order, so ties do not depend on the library
        // and the same seed picks the same window.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
        if (candidates.size() > (varied ? 2u : 4u)) candidates.resize(varied ? 2u : 4u);

        const uint32_t r2 = random.Draw();
        int next;
        float d;
        if (!candidates.empty()) {
            float sum = 0.0f;
            for (const Candidate& c : candidates) sum += 1.0f / (c.score + 0.001f);
            // Picks with weights of 1 / score; the 0.001 keeps a perfect match from dividing by
            // zero. Scores 0.1 and 0.3 weigh 9.9 and 3.3: a draw of 32768 targets 6.6 and takes
            // the first, 60000 targets 12.1 and takes the second.
            const float target = static_cast<float>(r2) / 65535.0f * sum;
            const Candidate* pick = &candidates.front();
            float running = 0.0f;
            for (const Candidate& c : candidates) {
                running += 1.0f / (c.score + 0.001f);
                if (running >= target) {
                    pick = &c;
                    break;
                }
            }
            next = windows[pick->window].start;
            d = pick->score;
        } else {
            // No candidate passed the distances, as can happen with a source little longer than a
            // chunk: a start with room for a shortest chunk is drawn instead, and d = 1 asks for
            // the longest fade.
            next = s + static_cast<int>(r2 % static_cast<uint32_t>(std::max(std::max(s, e - minLen) - s, 1)));
            d = 1.0f;
        }

        float frac = 2.0f * d;
        frac = std::isnan(frac) ? 0.3f : std::clamp(frac, 0.3f, 1.0f);
        // A higher score gives a longer fade: d up to 0.15 uses 0.3 of the range, 0.5 or more all
        // of it. With xfMin 14400, xfMax 24000 and d = 0.25, xl is 19200.
        const int xl = xfMin + static_cast<int>((xfMax - xfMin) * frac);
        // xl frames lie before pos, so a last chunk needs xl + (out - pos) frames to reach the
        // end. The fade is then held to the chunk and to the output already there; the first chunk
        // has none.
        len = static_cast<int>(std::min<int64_t>(std::min<int64_t>(avail, xl + (out - pos)), len));
        const int xf = pos == 0 ? 0 : static_cast<int>(std::min<int64_t>(std::min<int64_t>(len, pos), xl));
        if (len - xf < 1) break;  // nothing left to advance with (only for degenerate rates)

        int start = cur;
        if (xf > 0 && pos > 128) {
            const int maxLag = std::min({e - len - cur, cur - s, xf / 4, 128});
            const int n = std::min(xf / 2, 256);
            if (maxLag > 4 && pos - n >= 0 && n > 16) {
                int bestLag = 0;
                float best = 0.0f;
                bool found = false;
                for (int lag = -maxLag; lag <= maxLag; ++lag) {
                    if (cur + lag < s || cur + lag + n >= e) continue;
                    // Compares the last n output frames before pos with the source from the
                    // shifted start. outL begins at output frame base, which is 0 unless a plan
                    // has dropped frames. The first lag is taken even if its value is negative;
                    // later ones must beat it.
                    const float c = NormalisedCorrelation(outL.data() + (pos - n - base), src[0] + (cur + lag), n);
                    if (!found || c > best) {
                        best = c;
                        bestLag = lag;
                        found = true;
                    }
                }
                start = std::clamp(cur + bestLag, s, std::max(s, e - len));
            }
        }

        if (xf > 0) {
            const float t = (static_cast<float>(pos) - xf / 2) / out;
            if (t > 0.0f && t < 1.0f) AddSpliceMarker(voice, t, static_cast<float>(xf) / out);
        }
        const FillChunk c{start, len, xf};
        // A plan places the chunk too, because the next turn's fade and comparison read it back.
        // pos moves on after that, by the same l - x step the replays use.
        place(c, pos - xf);
        AppendFillChunk(voice, c.s, c.l, c.x);
        pos += len - xf;
        prevEnd = static_cast<int64_t>(start) + len;
        planned = next;
    }
}

// The frames before a fill's source offset, which its sections never take; none when the offset
// lies beyond the source (the section then starts at its first frame, as any section read does).
int64_t FillHeadFrames(uint32_t rate, float sourceOffset, size_t sourceFrames)
{
    const double offset = sourceOffset > 0.0f ? static_cast<double>(sourceOffset) : 0.0;  // NaN reads as 0
    const int64_t head = CappedFrames(rate, offset);
    return head < static_cast<int64_t>(sourceFrames) ? head : 0;
}

}  // namespace

namespace {

bool FirstFillRender(const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate, bool wantStereo,
                     MixVoice& voice, uint32_t seedSalt, bool loop, bool keepOutput)
{
    // Stored chunks count from the file's first frame, and every later render (a voice released
    // and rendered again, the offline render, the export, the multichannel pass) replays them from
    // there. So the first render reads from there too and works on the part from the offset on:
    // it places the very samples a replay places, also where the rate is converted.
    const double sectionSeconds = FillReadSeconds(lengthSeconds);
    const double offset = sourceOffset > 0.0f ? static_cast<double>(sourceOffset) : 0.0;  // NaN reads as 0
    const float readSeconds = static_cast<float>(std::min(offset + sectionSeconds, kMaxSourceReadSeconds));
    std::vector<float> srcL, srcR;
    int outRate = 0;
    bool stereo = false;
    if (!ReadSourceSection(path, 0.0f, readSeconds, static_cast<int>(rate), wantStereo, srcL, srcR, outRate, stereo,
                           nullptr))
        return false;
    const int64_t head = FillHeadFrames(rate, sourceOffset, srcL.size());
    // Head 0 with a nonzero offset means the offset missed the source. The read was longer by that
    // offset, so it is cut to the section's length; otherwise the choice would cover more source
    // than a section has.
    if (head == 0 && CappedFrames(rate, offset) > 0) {
        // An offset beyond the source: the section is read from its first frame.
        const size_t sectionFrames = static_cast<size_t>(CappedFrames(rate, sectionSeconds));
        if (srcL.size() > sectionFrames) srcL.resize(sectionFrames);
        if (stereo && srcR.size() > sectionFrames) srcR.resize(sectionFrames);
    }
    if (head > 0) {
        srcL.erase(srcL.begin(), srcL.begin() + head);
        if (stereo) srcR.erase(srcR.begin(), srcR.begin() + head);
    }
    RenderFillSection(srcL, srcR, stereo, path, sourceOffset, lengthSeconds, rate, voice, seedSalt, loop, keepOutput);
    // Must follow the render, which counts from the section: with head 96000 a chunk at 500 is
    // stored as 96500, its place in the file. Replays read from frame 0 and depend on it.
    for (FillChunk& c : voice.segments) c.s = static_cast<int32_t>(c.s + head);
    return true;
}

}  // namespace

bool RenderFillLayer(const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate, bool wantStereo,
                     MixVoice& voice, uint32_t seedSalt, bool loop)
{
    return FirstFillRender(path, sourceOffset, lengthSeconds, rate, wantStereo, voice, seedSalt, loop, true);
}

bool PlanFillLayer(const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate, bool wantStereo,
                   MixVoice& voice, uint32_t seedSalt, bool loop)
{
    return FirstFillRender(path, sourceOffset, lengthSeconds, rate, wantStereo, voice, seedSalt, loop, false);
}

namespace {

// The replay's source read from the file's first frame (cached), stereo only when both channels
// are whole.
bool ReadFillSource(const Layer& layer, const std::vector<FillChunk>& chunks, uint32_t rate, std::vector<float>& left,
                    std::vector<float>& right, bool& stereo)
{
    int outRate = 0;
    if (!ReadSourceSection(layer.filepath, 0.0f, FillChunksReadSeconds(chunks, rate), static_cast<int>(rate),
                           layer.fmt != 0, left, right, outRate, stereo, nullptr))
        return false;
    if (stereo && right.size() < left.size()) stereo = false;
    return true;
}

// The replay's splice markers and chunk list, as ReplayFillChunks leaves them.
void ReplayFillState(const std::vector<FillChunk>& chunks, int64_t frames, MixVoice& voice)
{
    ClearFillState(voice);
    int64_t p = 0;
    for (const FillChunk& c : chunks) {
        AppendFillChunk(voice, c.s, c.l, c.x);
        if (c.x > 0 && frames > 0) {
            // p is still the end of the output before this chunk, so p - x / 2 is the fade's
            // middle: p 1000, x 200 and 1800 frames give 0.5. It has to be read before p moves on.
            const float t = (static_cast<float>(p) - c.x / 2) / frames;
            if (t > 0.0f && t < 1.0f) AddSpliceMarker(voice, t, static_cast<float>(c.x) / frames);
        }
        p += static_cast<int64_t>(c.l) - c.x;
    }
}

}  // namespace

bool PlanFillReplay(const Layer& layer, uint32_t rate, MixVoice& voice, float lengthSeconds)
{
    std::vector<float> left, right;
    bool stereo = false;
    if (!ReadFillSource(layer, layer.fillChunks, rate, left, right, stereo)) return false;
    if (lengthSeconds <= 0.0f) lengthSeconds = layer.duration;
    const int64_t frames = FillFrames(rate, lengthSeconds);
    voice.samples.clear();
    voice.samplesRight.clear();
    voice.stereo = stereo ? 1 : 0;
    voice.frameCount = static_cast<int32_t>(frames);
    ReplayFillState(layer.fillChunks, frames, voice);
    return true;
}

bool RenderFillWindow(const Layer& layer, const std::vector<FillChunk>& chunks, uint32_t rate, int64_t frames,
                      int64_t first, int64_t count, MixVoice& voice)
{
    std::vector<float> left, right;
    bool stereo = false;
    if (!ReadFillSource(layer, chunks, rate, left, right, stereo)) return false;
    // The window is pulled into the output: of 1000 frames, first 900 and count 300 leave 100
    // frames. No frames at all give first 0 and count 0.
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(frames - 1, 0));
    count = std::clamp<int64_t>(count, 0, frames - first);
    std::vector<float> windowLeft(static_cast<size_t>(count), 0.0f);
    PlaceFillChunksWindow(chunks, left.data(), static_cast<int64_t>(left.size()), frames, first, windowLeft.data(), count);
    voice.samples = std::move(windowLeft);
    if (stereo) {
        std::vector<float> windowRight(static_cast<size_t>(count), 0.0f);
        PlaceFillChunksWindow(chunks, right.data(), static_cast<int64_t>(right.size()), frames, first,
                              windowRight.data(), count);
        voice.samplesRight = std::move(windowRight);
    } else {
        voice.samplesRight.clear();
    }
    voice.stereo = stereo ? 1 : 0;
    // frameCount stays the length of the whole fill; samples holds count frames from windowStart
    // on. Markers and segments are not touched here.
    voice.frameCount = static_cast<int32_t>(frames);
    voice.windowed = 1;
    voice.windowStart = first;
    return true;
}

bool ReplayFillChunks(const Layer& layer, uint32_t rate, MixVoice& voice, const std::vector<float>* sourceLeft,
                      const std::vector<float>* sourceRight, bool stereo, float lengthSeconds)
{
    std::vector<float> readL, readR;
    if (!sourceLeft) {
        int outRate = 0;
        if (!ReadSourceSection(layer.filepath, 0.0f, FillChunksReadSeconds(layer.fillChunks, rate),
                               static_cast<int>(rate), layer.fmt != 0,
                               readL, readR, outRate, stereo, nullptr))
            return false;
        sourceLeft = &readL;
        sourceRight = stereo ? &readR : nullptr;
    }
    // Both sides are placed with the left's length, so a shorter right channel would be read past
    // its end; the voice becomes mono instead.
    if (stereo && (!sourceRight || sourceRight->size() < sourceLeft->size())) stereo = false;
    if (lengthSeconds <= 0.0f) lengthSeconds = layer.duration;
    const int64_t frames = FillFrames(rate, lengthSeconds);

    std::vector<float> left(static_cast<size_t>(frames), 0.0f), right(stereo ? static_cast<size_t>(frames) : 0, 0.0f);
    voice.stereo = stereo ? 1 : 0;
    voice.frameCount = static_cast<int32_t>(frames);
    ClearFillState(voice);

    const int64_t srcLength = static_cast<int64_t>(sourceLeft->size());
    int64_t p = 0;
    for (const FillChunk& c : layer.fillChunks) {
        const int64_t from = p - c.x;
        PlaceChunk(c, from, sourceLeft->data(), srcLength, left.data(), frames);
        if (stereo) PlaceChunk(c, from, sourceRight->data(), srcLength, right.data(), frames);
        AppendFillChunk(voice, c.s, c.l, c.x);
        if (c.x > 0 && frames > 0) {
            const float t = (static_cast<float>(p) - c.x / 2) / frames;
            if (t > 0.0f && t < 1.0f) AddSpliceMarker(voice, t, static_cast<float>(c.x) / frames);
        }
        p += static_cast<int64_t>(c.l) - c.x;
    }
    voice.samples = std::move(left);
    voice.samplesRight = std::move(right);
    return true;
}

bool ReplayFillChunksMultichannel(const Layer& layer, const MixVoice& voice, uint32_t rate,
                                  std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles)
{
    if (voice.segments.empty()) return false;
    std::vector<std::vector<float>> source;
    std::vector<int32_t> sourceRoles;
    if (!ReadMultichannelSource(layer.filepath, 0.0f, FillChunksReadSeconds(voice.segments, rate),
                                static_cast<int>(rate), source,
                                sourceRoles, nullptr))
        return false;
    if (source.empty() || source[0].empty()) return false;
    // The pitch ratio stretches the voice's length; like every section read it stays within the cap.
    const double stretched = std::min(voice.frameCount * static_cast<double>(Ratio(layer.pitchShift)) + 0.5,
                                      static_cast<double>(rate) * kMaxSourceReadSeconds);
    const int64_t frames = stretched >= 1.0 ? static_cast<int64_t>(stretched) : 1;
    channels.assign(source.size(), std::vector<float>(static_cast<size_t>(frames), 0.0f));
    for (size_t c = 0; c < source.size(); ++c)
        PlaceFillChunks(voice.segments, source[c].data(), static_cast<int64_t>(source[c].size()), channels[c].data(),
                        frames);
    roles = std::move(sourceRoles);
    return true;
}

bool RetryFillChunkSection(Layer& layer, uint32_t rate, int chunkIndex, const std::vector<uint32_t>& triedStarts)
{
    auto& chunks = layer.fillChunks;
    if (layer.fillLoop || chunkIndex < 0 || chunkIndex >= static_cast<int>(chunks.size())) return false;
    const double needed = std::max(static_cast<double>(LargestChunkEnd(chunks)) / std::max(rate, 1u),
                                   static_cast<double>(layer.duration) * Ratio(layer.pitchShift));
    std::vector<float> src, unusedRight;
    int outRate = 0;
    bool stereo = false;
    if (!ReadSourceSection(layer.filepath, 0.0f, FillReadSeconds(needed), static_cast<int>(rate), false, src,
                           unusedRight, outRate, stereo, nullptr))
        return false;
    const int irate = static_cast<int>(rate);
    const FillChunk chunk = chunks[chunkIndex];
    const int total = static_cast<int>(src.size());
    // Another section comes from the part of the source the first render chose from: the offset on.
    const int head = static_cast<int>(FillHeadFrames(rate, layer.sourceOffset, src.size()));
    int s = 0, e = 0;
    if (head > 0) {
        // The search runs on a copy from the offset on; adding head turns its result back into
        // file frames, the count chunk starts use.
        FindActiveRegion(std::vector<float>(src.begin() + head, src.end()), irate, s, e);
        s += head;
        e += head;
    } else {
        FindActiveRegion(src, irate, s, e);
    }
    if (e - s < chunk.l) {
        // An active part shorter than the chunk widens to all frames after the offset; if these
        // are too few as well, nothing is changed.
        s = head;
        e = total;
        if (e - s < chunk.l) return false;
    }
    int hop = 0, winLen = 0;
    std::vector<WindowStats> windows;
    AnalyzeWindows(src, irate, s, e, hop, winLen, windows);
    const int count = static_cast<int>(windows.size());
    if (count < 2) return false;
    hop = std::max(hop, 1);

    const bool hasPrev = chunkIndex > 0, hasNext = chunkIndex + 1 < static_cast<int>(chunks.size());
    const int64_t prevEnd = hasPrev ? static_cast<int64_t>(chunks[chunkIndex - 1].s) + chunks[chunkIndex - 1].l : 0;
    const int64_t nextStart = hasNext ? chunks[chunkIndex + 1].s : 0;
    const int body = e - s;
    const int minSep = std::min(std::max(static_cast<int>(0.2 * body), static_cast<int>(rate * 0.3)), body / 3);
    auto windowAt = [&](int64_t frame) {
        // Neighbouring chunks may lie outside the analysed part, so the index is held to the first
        // or last window.
        return static_cast<int>(std::clamp<int64_t>((frame - s) / hop, 0, count - 1));
    };

    int best = -1;
    float bestScore = 0.0f;
    for (const WindowStats& win : windows) {
        const int64_t f = win.start;
        if (f < s || f > e - chunk.l) continue;
        bool skip = false;
        for (uint32_t t : triedStarts)
            if (std::abs(f - static_cast<int64_t>(t)) < minSep / 2) skip = true;
        if (hasPrev && std::abs(prevEnd - f) < minSep) skip = true;
        if (hasNext && std::abs(f + chunk.l - nextStart) < minSep) skip = true;
        if (skip) continue;
        float score = 0.0f;
        if (hasPrev || hasNext) {
            // The lower the better: the previous chunk's end is compared with the candidate's
            // start, the candidate's end with the next chunk's start.
            if (hasPrev)
                score += WindowDistance(windows[windowAt(prevEnd - winLen / 2)], windows[windowAt(f)]);
            if (hasNext)
                score += WindowDistance(windows[windowAt(f + chunk.l - winLen / 2)], windows[windowAt(nextStart)]);
        } else {
            // A lone chunk has no joins to match, so the start furthest from the tried ones wins:
            // 5000 frames away scores -5000 and beats -2000. Without tried starts all tie and the
            // first window that fits is taken.
            int64_t nearest = body;
            for (uint32_t t : triedStarts) nearest = std::min(nearest, std::abs(f - static_cast<int64_t>(t)));
            score = -static_cast<float>(nearest);
        }
        if (best < 0 || score < bestScore) {
            best = static_cast<int>(f);
            bestScore = score;
        }
    }
    if (best < 0) return false;

    const int nextX = hasNext ? chunks[chunkIndex + 1].x : 0;
    // The shift stays within a quarter of either fade, so fades of 200 and 400 allow 50 frames,
    // and keeps the chunk inside [s, e).
    int maxLag = 128;
    if (chunk.x > 0) maxLag = std::min(maxLag, chunk.x / 4);
    if (nextX > 0) maxLag = std::min(maxLag, nextX / 4);
    maxLag = std::min({maxLag, e - best - chunk.l, best - s});
    int lag = 0;
    if (maxLag >= 5 && (chunk.x > 0 || nextX > 0)) {
        const int c1 = std::min(chunk.x / 2, 256), c2 = std::min(nextX / 2, 256);
        float bestCorr = 0.0f;
        bool found = false;
        for (int l = -maxLag; l <= maxLag; ++l) {
            float score = 0.0f;
            // Scores both joins at the same shift: the frames before the previous chunk's end
            // against the new start, and the new end against the frames from the next chunk's
            // start. Joins compared over 16 frames or fewer are left out.
            if (c1 > 16) score += WindowCorrelation(src, static_cast<int>(prevEnd) - c1, best + l, c1);
            if (c2 > 16) score += WindowCorrelation(src, best + l + chunk.l - c2, static_cast<int>(nextStart), c2);
            if (!found || score > bestCorr) {
                bestCorr = score;
                lag = l;
                found = true;
            }
        }
    }
    int64_t newStart = static_cast<int64_t>(best) + lag;
    newStart = std::clamp<int64_t>(newStart, head, std::max<int64_t>(total - chunk.l, head));
    const bool changed = newStart != chunk.s;
    // Just the start changes. Length and fade stay, so the other chunks keep their places in the
    // output; the audio itself is not rendered here. Landing on the old start returns false.
    chunks[chunkIndex].s = static_cast<int32_t>(newStart);
    return changed;
}
