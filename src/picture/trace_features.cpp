/*
 * Measures one picture at a time against the one before it and writes brightness, colour, motion
 * and camera shift into that frame's record. TraceState carries the previous pixels, histogram and
 * brightness profiles between calls, so frames have to be analysed in order. Column and row
 * profiles, the sums of luma along each column and row, are correlated with the previous ones to
 * find the camera's shift. Pixels are then compared both in place and along that shift, which
 * separates motion in the picture from motion of the whole picture. The frame counter is stored
 * last, after the record is complete.
 */
#include "picture/trace_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// std::clamp returns NaN for a NaN input, because both of its comparisons are false, so NaN is
// tested first.
float ClampOr(float v, float lo, float hi, float ifNaN)
{
    if (std::isnan(v)) return ifNaN;
    return std::clamp(v, lo, hi);
}

// Difference of two pixels: log-luma change plus the change of the two chroma differences.
float PixelDifference(const uint8_t* p, const uint8_t* q)
{
    // Logarithms make a step in the dark weigh more than the same step in the light: grey 0.1 to
    // 0.2 gives about 0.65, 0.8 to 0.9 only about 0.12. The added 0.01 keeps the logarithm of
    // black finite. A change equal in all channels cancels out of the chroma part.
    const float rp = p[0] / 255.0f, gp = p[1] / 255.0f, bp = p[2] / 255.0f;
    const float rq = q[0] / 255.0f, gq = q[1] / 255.0f, bq = q[2] / 255.0f;
    const float lp = 0.2126f * rp + 0.7152f * gp + 0.0722f * bp;
    const float lq = 0.2126f * rq + 0.7152f * gq + 0.0722f * bq;
    const float dg = gp - gq;
    return std::fabs(std::log(lp + 0.01f) - std::log(lq + 0.01f)) +
           0.3f * (std::fabs((rp - rq) - dg) + std::fabs((bp - bq) - dg));
}

}  // namespace

int32_t FindProfileShift(const std::vector<float>& a, const std::vector<float>& b, int32_t maxShift)
{
    const int64_t n = int64_t(a.size());
    if (n == 0 || b.size() != a.size() || maxShift < 0) return 0;
    double ma = 0.0, mb = 0.0;
    for (int64_t j = 0; j < n; j++) {
        ma += a[size_t(j)];
        mb += b[size_t(j)];
    }
    ma /= double(n);
    mb /= double(n);
    double va = 0.0;
    for (int64_t j = 0; j < n; j++) va += (a[size_t(j)] - ma) * (a[size_t(j)] - ma);
    // A flat profile has nothing to align, and its near-zero variance would end up in the divisor
    // of the score.
    if (va < 1e-6) return 0;

    int32_t best = 0;
    bool found = false;
    double bestScore = 0.0;
    for (int32_t L = -maxShift; L <= maxShift; L++) {
        // Keeps both j and j + L inside the profiles. With n = 100, L = 10 compares j from 0 to 89
        // and L = -10 compares j from 10 to 99.
        const int64_t from = std::max<int64_t>(0, -int64_t(L));
        const int64_t to = std::min<int64_t>(n, n - L);  // j + L < n
        const int64_t count = std::max<int64_t>(0, to - from);
        if (count < n / 2) continue;
        double cov = 0.0, vb = 0.0;
        for (int64_t j = from; j < to; j++) {
            // The means and va come from the whole profiles, while cov and vb cover just the
            // overlap. Variation of a outside the overlap therefore lowers the score of a large
            // shift.
            const double db = b[size_t(j + L)] - mb;
            cov += (a[size_t(j)] - ma) * db;
            vb += db * db;
        }
        if (vb < 1e-6) continue;
        const double score = cov / std::sqrt(va * vb);
        // The first shift that qualifies is taken even when its score is negative. After that only
        // a strictly better score replaces it, which is what keeps the smaller L on a tie.
        if (!found || score > bestScore) {
            found = true;
            bestScore = score;
            best = L;
        }
    }
    return found ? best : 0;
}

namespace {

// The shift of the whole picture: the profile's shift only when both halves of the profile
// moved by it too. An object crossing a still, plain background shifts the profile as a pan
// would, but leaves the half without it unmoved: that is motion in the picture, not of the camera.
int32_t CameraShift(const std::vector<float>& current, const std::vector<float>& previous, int32_t maxShift)
{
    const int32_t lag = FindProfileShift(current, previous, maxShift);
    if (lag == 0 || current.size() != previous.size() || current.size() < 4) return lag;
    const size_t half = current.size() / 2;
    // With an odd size the second half is one longer: 5 values split into 2 and 3.
    for (size_t from : {size_t(0), half}) {
        const size_t to = from == 0 ? half : current.size();
        const std::vector<float> a(current.begin() + from, current.begin() + to);
        const std::vector<float> b(previous.begin() + from, previous.begin() + to);
        // The halves may differ from the whole by one step. A flat half reports 0, so it vetoes a
        // shift of 2 or more.
        if (std::abs(FindProfileShift(a, b, maxShift) - lag) > 1) return 0;
    }
    return lag;
}

}  // namespace

void AnalyzeTraceFrame(TraceState& state, int32_t index, float time, const uint8_t* pixels, int32_t width,
                       int32_t height)
{
    TraceAnalysis& t = *state.analysis;
    if (index < 0 || size_t(index) >= t.frames.size()) return;
    TraceFrame& f = t.frames[size_t(index)];
    // Clears every field first, so whatever is not measured below keeps its default instead of a
    // value from an earlier run.
    f = TraceFrame();
    f.time = time;
    const int64_t count = int64_t(std::max(0, width)) * int64_t(std::max(0, height));
    if (count < 1 || !pixels) {
        // A frame without a picture still counts as analysed, with only its time set. The previous
        // picture is kept, so the next frame is compared with the last one that had pixels.
        state.framesAnalysed.store(index + 1, std::memory_order_release);
        return;
    }

    // Eight bins for each of three channels, one channel after the other. A full value of 1.0
    // would land in bin 8, hence the min with 7.
    std::vector<float> histogram(24, 0.0f);
    std::vector<float> columns(size_t(width), 0.0f);
    std::vector<float> rows(size_t(height), 0.0f);
    double sumLuma = 0.0, sumR = 0.0, sumG = 0.0, sumB = 0.0, sumSat = 0.0;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = pixels + size_t(y) * size_t(width) * 4;
        float rowSum = 0.0f;
        for (int32_t x = 0; x < width; x++) {
            const uint8_t* p = row + size_t(x) * 4;
            const float c0 = p[0] / 255.0f, c1 = p[1] / 255.0f, c2 = p[2] / 255.0f;
            const float luma = 0.2126f * c0 + 0.7152f * c1 + 0.0722f * c2;
            sumLuma += luma;
            sumR += c0;
            sumG += c1;
            sumB += c2;
            const float hi = std::max({c0, c1, c2}), lo = std::min({c0, c1, c2});
            sumSat += hi > 0.001f ? (hi - lo) / hi : 0.0f;
            histogram[size_t(std::min(7, int(c0 * 8.0f)))] += 1.0f;
            histogram[size_t(8 + std::min(7, int(c1 * 8.0f)))] += 1.0f;
            histogram[size_t(16 + std::min(7, int(c2 * 8.0f)))] += 1.0f;
            columns[size_t(x)] += luma;
            rowSum += luma;
        }
        rows[size_t(y)] = rowSum;
    }
    const double inv = 1.0 / double(count);
    f.brightness = float(inv * sumLuma);
    f.saturation = float(inv * sumSat);
    const float meanR = float(inv * sumR), meanG = float(inv * sumG), meanB = float(inv * sumB);
    // Positive when red outweighs blue. Means of 0.6 red, 0.5 green and 0.4 blue give 0.2 / 0.55,
    // about 0.36.
    f.colorTemp = ClampOr((meanR - meanB) / std::max(0.01f, 0.5f * meanG + 0.3f), -1.0f, 1.0f, -1.0f);
    // Dividing by the pixel count makes each channel's bins sum to 1, so pictures of different
    // sizes can be compared.
    for (float& bin : histogram) bin = float(bin * inv);

    if (state.prevHistogram.size() == histogram.size()) {
        float diff = 0.0f;
        for (size_t i = 0; i < histogram.size(); i++) diff += std::fabs(histogram[i] - state.prevHistogram[i]);
        // Each channel can differ by 2 at most, when all its pixels change bins, so dividing by 6
        // gives a range of 0 to 1.
        f.histogramDiff = diff / 6.0f;
    }

    // The profiles and the pixel offsets below only line up when both pictures have the same size.
    const bool samePrevious = !state.prevPixels.empty() && state.prevWidth == width && state.prevHeight == height &&
                              state.prevPixels.size() == size_t(count) * 4;
    if (samePrevious) {
        // A column x now matches column x + lagX before, so a positive lagX means the picture
        // moved left.
        const int32_t lagX = CameraShift(columns, state.prevColumnProfile, std::max(4, width / 10));
        const int32_t lagY = CameraShift(rows, state.prevRowProfile, std::max(4, height / 10));
        const float diagonal = std::sqrt(float(width) * float(width) + float(height) * float(height));
        // A shift of 8% of the diagonal counts as full camera motion. At 320 x 180 the diagonal is
        // about 367, so a shift of 10 gives about 0.34.
        f.cameraMotion =
            ClampOr(std::sqrt(float(lagX * lagX + lagY * lagY)) / (diagonal * 0.08f), 0.0f, 1.0f, 0.0f);

        const uint8_t* prev = state.prevPixels.data();
        double rawSum = 0.0, compSum = 0.0;
        int64_t rawCount = 0, compCount = 0;
        std::array<double, 16> cellSum{};
        std::array<int64_t, 16> cellCount{};
        // Samples every second pixel in both directions. A sample whose shifted position falls
        // outside the previous picture counts towards the raw sum only.
        for (int32_t y = 0; y < height; y += 2) {
            for (int32_t x = 0; x < width; x += 2) {
                const uint8_t* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
                rawSum += PixelDifference(p, prev + (size_t(y) * size_t(width) + size_t(x)) * 4);
                rawCount++;
                const int32_t qx = x + lagX, qy = y + lagY;
                if (qx >= 0 && qx < width && qy >= 0 && qy < height) {
                    const float e = PixelDifference(p, prev + (size_t(qy) * size_t(width) + size_t(qx)) * 4);
                    compSum += e;
                    compCount++;
                    // Cells form a 4 x 4 grid, row by row: at 320 x 180, pixel (200, 100) falls in
                    // column 2, row 2, cell 10.
                    const int cell = int((4 * int64_t(x)) / width + 4 * ((4 * int64_t(y)) / height));
                    cellSum[size_t(cell)] += e;
                    cellCount[size_t(cell)]++;
                }
            }
        }
        // Dividing by 3 is scaling, not a limit: a change from black to white everywhere gives
        // about 1.54.
        f.motion = compCount >= 1 ? float(compSum / (3.0 * double(compCount))) : 0.0f;
        f.rawMotion = rawCount >= 1 ? float(rawSum / (3.0 * double(rawCount))) : 0.0f;

        float m[16];
        float peak = 0.0f, total = 0.0f, squares = 0.0f;
        for (int c = 0; c < 16; c++) {
            m[c] = cellCount[size_t(c)] > 0 ? float(cellSum[size_t(c)] / double(cellCount[size_t(c)])) : 0.0f;
            peak = std::max(peak, m[c]);
            total += m[c];
            squares += m[c] * m[c];
        }
        f.localMotionPeak = std::max(0.0f, peak) / 3.0f;
        // Without motion there is no centre to compute, so pan and spread keep their defaults.
        if (total > 1e-6f) {
            float mx = 0.0f, my = 0.0f;
            for (int c = 0; c < 16; c++) {
                mx += m[c] * ((float(c % 4) + 0.5f) * 0.25f);
                my += m[c] * ((float(c / 4) + 0.5f) * 0.25f);
            }
            mx /= total;
            my /= total;
            // Maps the motion's centre from 0..1 to -1..1. Cell centres lie between 0.125 and
            // 0.875, so the result stays within -0.75..0.75.
            f.panX = 2.0f * mx - 1.0f;
            f.panY = 2.0f * my - 1.0f;
            float spread = 0.0f;
            for (int c = 0; c < 16; c++) {
                const float dx = (float(c % 4) + 0.5f) * 0.25f - mx, dy = (float(c / 4) + 0.5f) * 0.25f - my;
                spread += m[c] * (dx * dx + dy * dy);
            }
            // Weighted root mean square distance from the centre of motion: 0 for a single cell,
            // about 0.99 for even motion, and clamped when motion sits in opposite corners.
            f.spatialSpread = ClampOr(std::sqrt(spread / total) / 0.4f, 0.0f, 1.0f, 0.0f);
        }
        // q is 1 when all cells move equally and 1/16 when one cell holds all the motion. The next
        // line stretches that to 0..1, so concentrated motion scores high; two equal cells give
        // about 0.93.
        const float q = squares <= 1e-9f ? 1.0f : total * total / (16.0f * squares);
        f.foregroundMass = ClampOr((1.0f - q) * 16.0f / 15.0f, 0.0f, 1.0f, 0.0f);
    }

    // Reads the record at index - 1, which must already have been measured.
    f.brightnessDelta = index > 0 ? f.brightness - t.frames[size_t(index - 1)].brightness : 0.0f;

    state.prevHistogram = std::move(histogram);
    state.prevPixels.assign(pixels, pixels + size_t(count) * 4);
    state.prevColumnProfile = std::move(columns);
    state.prevRowProfile = std::move(rows);
    state.prevWidth = width;
    state.prevHeight = height;
    // The release store comes after all writes to the record, so a thread that loads this count
    // with acquire sees finished frames.
    state.framesAnalysed.store(index + 1, std::memory_order_release);
}
