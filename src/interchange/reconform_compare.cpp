/*
 * Decides by comparing samples whether a host application's edit pieces carry a neighbouring
 * clip's audio, a mix of two clips, or a fade. File audio comes through one cache that keeps
 * channel 0 of each loaded file, so a file is decoded once and a failed load is remembered.
 * Positions are sample counts on the timeline at a rate the caller passes; windows of a clip's own
 * media or its delivered print are cut to the piece's span and compared with it index by index.
 * The tests answer 1, 0 or -1, where -1 means there was too little to judge.
 */
#include "interchange/reconform_compare.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/paths.h"
#include "library/sound_file_handle.h"
#include "base/session_log.h"

namespace {

// A missing group map, a clip without an entry and an empty list all come back as null, so callers
// need one test only.
const std::vector<int32_t>* HostPieces(ReconformComparison& c, int32_t clip)
{
    if (!c.hostGroups) return nullptr;
    const auto it = c.hostGroups->find(clip);
    return it == c.hostGroups->end() || it->second.empty() ? nullptr : &it->second;
}

// Does no range check: the index must have passed ValidClip or be known to be good, as
// HostGroupStart, HostGroupEnd and MeasureHostFade assume of their owner clip.
const ImportedClip& Clip(const ReconformComparison& c, int32_t i) { return (*c.clips)[(size_t)i]; }

bool ValidClip(const ReconformComparison& c, int32_t i) { return c.clips && i >= 0 && i < (int32_t)c.clips->size(); }

}  // namespace

void ReconformLog(ComparisonAudioCache& cache, const std::string& text)
{
    // The text goes in as an argument, not as the format, because it can hold file names with
    // percent signs.
    LogLine("[Reconform] %s\n", text.c_str());
    if (cache.warnings) cache.warnings->push_back(text);
}

const ComparisonAudio* LoadComparisonAudio(ComparisonAudioCache& cache, const std::string& path)
{
    if (path.empty()) return nullptr;
    const auto found = cache.files.find(path);
    if (found != cache.files.end()) return found->second.samples.empty() ? nullptr : &found->second;
    // The entry is made before the file is opened, so a failure leaves an empty one behind and the
    // next call returns null without a second open or warning. Map nodes do not move on insertion,
    // so a pointer returned earlier survives later loads.
    ComparisonAudio& entry = cache.files[path];

    SF_INFO info{};
    // A file without frames or channels opens as nothing and stays an empty entry.
    SNDFILE* file = OpenReadableSoundFile(path, info);
    if (!file) return nullptr;
    const std::string quoted = "\"" + FileNameOf(path) + "\"";
    const std::string tooLong = quoted + " is too long to compare in memory - placed by its edges";
    // The frame count in the header is tested first, before any memory is reserved for the
    // samples.
    if (info.frames > cache.fileSampleLimit) {
        ReconformLog(cache, tooLong);
        sf_close(file);
        return nullptr;
    }
    if (cache.loadedSamples + info.frames > cache.budgetSamples) {
        ReconformLog(cache, "audio comparison budget reached at " + quoted + " - placed by its edges");
        sf_close(file);
        return nullptr;
    }
    const int channels = info.channels;
    // Reads about 2^20 interleaved values at a time, for example 524288 frames of a stereo file;
    // the lower bound of 1 keeps the block from becoming zero.
    const sf_count_t block = std::max<sf_count_t>(1048576 / channels, 1);
    std::vector<int32_t> buffer((size_t)(block * channels));
    std::vector<int32_t> kept;
    kept.reserve((size_t)info.frames);
    for (;;) {
        const sf_count_t got = sf_readf_int(file, buffer.data(), block);
        if (got <= 0) break;
        // Checked again while reading, since the decoder may deliver more frames than the header
        // announced. Clearing what was kept turns the file into a failed entry below.
        if ((int64_t)kept.size() + got > cache.fileSampleLimit) {
            kept.clear();
            ReconformLog(cache, tooLong);
            break;
        }
        for (sf_count_t i = 0; i < got; ++i) kept.push_back(buffer[(size_t)(i * channels)]);
    }
    sf_close(file);
    if (kept.empty()) return nullptr;
    entry.rate = info.samplerate;
    cache.loadedSamples += (int64_t)kept.size();
    entry.samples = std::move(kept);
    return &entry;
}

int32_t ClipSourceRate(ComparisonAudioCache& cache, const ImportedClip& clip)
{
    if (const ComparisonAudio* audio = LoadComparisonAudio(cache, clip.mediaPath)) return audio->rate;
    // Without readable media the edit rate serves only if it can be a sample rate: 44100 is taken
    // as it is, while 25 falls through to 48000.
    if (clip.editRate >= 8000) return (int32_t)std::lround(clip.editRate);
    return 48000;
}

std::vector<int32_t> LoadDeliveryWindow(ReconformComparison& c, int32_t clip, int32_t rate, int64_t t0, int64_t count,
                                        int32_t mode)
{
    if (!ValidClip(c, clip) || count <= 0) return {};
    const ComparisonAudio* audio = nullptr;
    const ClipMatch* match = nullptr;
    int64_t origin = 0;
    if (mode == 0) {
        audio = LoadComparisonAudio(*c.cache, Clip(c, clip).mediaPath);
        if (!audio || audio->rate != rate) return {};
        origin = ClipMediaOrigin(Clip(c, clip), rate);
    } else {
        if (!c.matches) return {};
        const auto it = c.matches->find(clip);
        if (it == c.matches->end()) return {};
        match = &it->second;
        // Methods 1 and 3 are taken as they are; method 2 must have been confirmed by audio with a
        // score of at least 0.9, or the window would hold unrelated sound.
        const bool usable = match->method == 1 || match->method == 3 ||
                            (match->method == 2 && match->audioMatched && match->score >= 0.9);
        if (!usable || match->deliveredPath.empty() || match->rate != rate) return {};
        audio = LoadComparisonAudio(*c.cache, match->deliveredPath);
        if (!audio) return {};
    }
    const int64_t size = (int64_t)audio->samples.size();
    std::vector<int32_t> window((size_t)count, 0);
    bool any = false;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t t = t0 + k;
        // Each method maps timeline sample t to a file index in its own way. The last branch runs
        // backwards: with returnedOrigin 1000, returnedEnd 500 and alignOffset 0, t = 1000 reads
        // index 499 and t = 1001 reads 498.
        int64_t index;
        if (mode == 0)
            index = t - origin;
        else if (match->method == 1)
            index = t - match->deliveredOrigin;
        else if (match->method == 2)
            index = t - match->returnedOrigin + match->alignOffset;
        else
            index = match->returnedEnd - 1 - (t - match->returnedOrigin) + match->alignOffset;
        // Samples outside the file stay zero, so the window keeps its full length and index k
        // still means t0 + k.
        if (index < 0 || index >= size) continue;
        window[(size_t)k] = audio->samples[(size_t)index];
        any = true;
    }
    if (!any) return {};
    return window;
}

// Compares signs rather than values, so a fade or positive gain rendered into the piece does not
// count as a difference.
int32_t ComparePieceWithNeighbour(ReconformComparison& c, int32_t piece, int32_t neighbour)
{
    if (!ValidClip(c, piece)) return -1;
    const ComparisonAudio* audio = LoadComparisonAudio(*c.cache, Clip(c, piece).mediaPath);
    if (!audio) return -1;
    const int32_t rate = audio->rate;
    const int64_t origin = ClipMediaOrigin(Clip(c, piece), rate);
    const std::vector<int32_t>& x = audio->samples;
    bool anyNonZero = false;
    for (int32_t v : x)
        if (v != 0) {
            anyNonZero = true;
            break;
        }
    // A silent piece contradicts no neighbour, so it counts as the same audio.
    if (!anyNonZero) return 1;
    int32_t result = -1;
    // The delivered print is tried only if the neighbour's own media gave no verdict; a 0 from the
    // first pass is final.
    for (int32_t mode = 0; mode < 2 && result == -1; ++mode) {
        const std::vector<int32_t> w = LoadDeliveryWindow(c, neighbour, rate, origin, (int64_t)x.size(), mode);
        if (w.empty()) continue;
        int64_t counted = 0, agreeing = 0;
        for (size_t k = 0; k < x.size() && k < w.size(); ++k) {
            if (x[k] == 0) continue;
            const int32_t y = w[k];
            // Neighbour samples below 2^14, about -102 dB of full scale, are left out because
            // their sign may be mere noise.
            if (y <= -16384 || y >= 16384) {
                ++counted;
                if ((x[k] > 0) == (y > 0)) ++agreeing;
            }
        }
        // With 100 samples counted, 98 agreeing signs pass and 97 fail; at the minimum of 16 a
        // single disagreement already fails (1500 < 1568).
        if (counted >= 16) result = agreeing * 100 >= counted * 98 ? 1 : 0;
    }
    return result;
}

int32_t PieceIsMixOfNeighbours(ReconformComparison& c, int32_t piece, int32_t before, int32_t after)
{
    if (!ValidClip(c, piece) || before < 0 || after < 0) return -1;
    const ComparisonAudio* audio = LoadComparisonAudio(*c.cache, Clip(c, piece).mediaPath);
    if (!audio) return -1;
    const int32_t rate = audio->rate;
    const int64_t origin = ClipMediaOrigin(Clip(c, piece), rate);
    const int64_t n = (int64_t)audio->samples.size();
    // Each side falls back to its delivered print by itself, so one window may come from returned
    // media and the other from a print.
    std::vector<int32_t> a = LoadDeliveryWindow(c, before, rate, origin, n, 0);
    if (a.empty()) a = LoadDeliveryWindow(c, before, rate, origin, n, 1);
    std::vector<int32_t> b = LoadDeliveryWindow(c, after, rate, origin, n, 0);
    if (b.empty()) b = LoadDeliveryWindow(c, after, rate, origin, n, 1);
    if (a.empty() || b.empty()) return -1;
    // The audio entry stays in the cache, so its samples are still valid here.
    return FitAsMixOfTwo(audio->samples, a, b);
}

// Fits x as a*A + b*B by least squares in separate blocks of 128 samples, so the gains may change
// along a crossfade. A remainder shorter than a block is ignored.
int32_t FitAsMixOfTwo(const std::vector<int32_t>& x, const std::vector<int32_t>& A, const std::vector<int32_t>& B)
{
    const size_t n = std::min({x.size(), A.size(), B.size()});
    if (n < 128) return -1;
    constexpr double kScale = 1.0 / 2147483648.0;
    std::vector<double> scores;
    for (size_t start = 0; start + 128 <= n; start += 128) {
        double Sxx = 0, SAA = 0, SBB = 0, SAB = 0, SAx = 0, SBx = 0;
        for (size_t i = start; i < start + 128; ++i) {
            const double xv = x[i] * kScale, av = A[i] * kScale, bv = B[i] * kScale;
            Sxx += xv * xv;
            SAA += av * av;
            SBB += bv * bv;
            SAB += av * bv;
            SAx += av * xv;
            SBx += bv * xv;
        }
        // Equals a mean square of 1e-9 over 128 samples, about -90 dB; quieter blocks would score
        // noise and are skipped.
        if (Sxx < 1.28e-7) continue;
        double a = 0, b = 0;
        bool solvedA = false;
        const double det = SAA * SBB - SAB * SAB;
        // The determinant vanishes when one source is silent or both are proportional, and the two
        // gains cannot be separated. One source is then fitted alone, A first.
        if (std::fabs(det) > 1e-18) {
            a = (SAx * SBB - SBx * SAB) / det;
            b = (SBx * SAA - SAx * SAB) / det;
            solvedA = true;
        } else if (SAA > 1e-18) {
            a = SAx / SAA;
            solvedA = true;
        } else if (SBB > 1e-18) {
            b = SBx / SBB;
        } else {
            continue;
        }
        // A crossfade does not invert polarity, so a gain below zero beyond rounding scores the
        // block as no mix at all.
        if ((solvedA && a < -0.001) || b < -0.001) {
            scores.push_back(0.0);
            continue;
        }
        // Residual energy worked out from the sums already gathered, without a second pass;
        // rounding can push it slightly below zero, hence the clamp. The score is the share of the
        // piece's energy that the fit explains.
        const double R = Sxx - 2 * (a * SAx + b * SBx) + a * a * SAA + 2 * a * b * SAB + b * b * SBB;
        scores.push_back(1.0 - std::max(R, 0.0) / Sxx);
    }
    if (scores.size() < 2) return -1;
    std::sort(scores.begin(), scores.end());
    // Takes the median, the upper middle one for an even count (index 2 of 4 or of 5), so a few
    // bad blocks do not decide.
    const size_t index = (scores.size() & ~(size_t)1) / 2;
    return scores[index] >= 0.95 ? 1 : 0;
}

// Moves the owner's start back to the first non-zero sample of pieces that begin before it. A
// piece with origin 1000 and 24 leading zeros gives 1024; silent or unreadable pieces change
// nothing.
int64_t HostGroupStart(ReconformComparison& c, int32_t clip, int32_t rate)
{
    const ImportedClip& owner = Clip(c, clip);
    int64_t start = RescaleSampleCount(owner.timelineStart, owner.editRate, rate);
    if (const std::vector<int32_t>* pieces = HostPieces(c, clip))
        for (int32_t p : *pieces) {
            if (!ValidClip(c, p) || Clip(c, p).timelineStart >= owner.timelineStart) continue;
            const ComparisonAudio* audio = LoadComparisonAudio(*c.cache, Clip(c, p).mediaPath);
            if (!audio) continue;
            const auto it = std::find_if(audio->samples.begin(), audio->samples.end(), [](int32_t v) { return v != 0; });
            if (it == audio->samples.end()) continue;
            start = std::min(start, ClipMediaOrigin(Clip(c, p), rate) + (int64_t)(it - audio->samples.begin()));
        }
    return start;
}

int64_t HostGroupEnd(ReconformComparison& c, int32_t clip, int32_t rate)
{
    const ImportedClip& owner = Clip(c, clip);
    int64_t end = RescaleSampleCount(owner.timelineStart + owner.length, owner.editRate, rate);
    if (const std::vector<int32_t>* pieces = HostPieces(c, clip))
        for (int32_t p : *pieces) {
            if (!ValidClip(c, p) || Clip(c, p).timelineStart < owner.timelineStart + owner.length) continue;
            const ComparisonAudio* audio = LoadComparisonAudio(*c.cache, Clip(c, p).mediaPath);
            if (!audio) continue;
            int64_t k = (int64_t)audio->samples.size() - 1;
            while (k >= 0 && audio->samples[(size_t)k] == 0) --k;
            if (k < 0) continue;
            // The end is exclusive, hence the + 1: origin 5000 with its last non-zero sample at
            // index 99 gives 5100.
            end = std::max(end, ClipMediaOrigin(Clip(c, p), rate) + k + 1);
        }
    return end;
}

// Divides piece samples by the owner's media at the same timeline position and looks for where
// that ratio falls below its settled level. The edge is the outer end of the fade: its start on
// the before side, its end on the after side.
float MeasureHostFade(ReconformComparison& c, int32_t clip, int32_t side, int32_t rate, int64_t mediaOrigin,
                      const std::vector<int32_t>& media, int64_t edge)
{
    const std::vector<int32_t>* pieces = HostPieces(c, clip);
    if (!pieces) return 0.0f;
    const ImportedClip& owner = Clip(c, clip);
    struct Point {
        int64_t t;
        double ratio;
    };
    std::vector<Point> points;
    for (int32_t p : *pieces) {
        if (!ValidClip(c, p)) continue;
        const ImportedClip& piece = Clip(c, p);
        const bool before = piece.timelineStart < owner.timelineStart;
        if (before != (side == HostSide_Before)) continue;
        const ComparisonAudio* audio = LoadComparisonAudio(*c.cache, piece.mediaPath);
        if (!audio || audio->rate != rate) continue;
        const int64_t po = ClipMediaOrigin(piece, rate);
        const int64_t ps = RescaleSampleCount(piece.timelineStart, piece.editRate, rate);
        const int64_t pe = ps + RescaleSampleCount(piece.length, piece.editRate, rate);
        for (int64_t t = ps; t < pe; ++t) {
            const int64_t pi = t - po, mi = t - mediaOrigin;
            if (pi < 0 || pi >= (int64_t)audio->samples.size() || mi < 0 || mi >= (int64_t)media.size()) continue;
            const int32_t x = audio->samples[(size_t)pi], y = media[(size_t)mi];
            // Both samples must reach 2^16, which rules out division by zero and ratios dominated
            // by rounding.
            if (std::llabs((long long)x) >= 65536 && std::llabs((long long)y) >= 65536)
                points.push_back({t, (double)x / (double)y});
        }
    }
    if (points.size() < 32) return points.empty() ? 0.0f : -1.0f;
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.t != b.t ? a.t < b.t : a.ratio < b.ratio; });
    // The reference level comes from the points nearest the owner, where the fade should be over:
    // the latest ones before it, the earliest ones after it. 100 points give 26, and 128 is the
    // most used.
    const size_t k = std::min(points.size() / 4 + 1, (size_t)128);
    std::vector<double> ratios;
    if (side == HostSide_Before)
        for (size_t i = points.size() - k; i < points.size(); ++i) ratios.push_back(points[i].ratio);
    else
        for (size_t i = 0; i < k; ++i) ratios.push_back(points[i].ratio);
    std::sort(ratios.begin(), ratios.end());
    const double r = ratios[k / 2];
    // A negative median means the piece runs against the media's polarity, so no fade level can be
    // read from it.
    if (r <= 0) return -1.0f;
    int64_t length;
    // The last point under 98 percent of the reference ends a fade-in, the first one starts a
    // fade-out. With edge 48000 and the last low point at 52799, the length is 4800 samples, or
    // 0.1 seconds at 48000.
    if (side == HostSide_Before) {
        int64_t fadeEnd = edge;
        for (const Point& p : points)
            if (p.ratio < 0.98 * r) fadeEnd = p.t + 1;
        length = std::max<int64_t>(fadeEnd - edge, 0);
    } else {
        int64_t fadeStart = edge;
        for (const Point& p : points)
            if (p.ratio < 0.98 * r) {
                fadeStart = p.t;
                break;
            }
        length = std::max<int64_t>(edge - fadeStart, 0);
    }
    return (float)((double)length / rate);
}
