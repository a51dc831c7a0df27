#include "interchange/reconform_align.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/fft.h"

namespace {

constexpr int64_t kAnchor = 64;
constexpr int kMaxOccurrences = 64;
constexpr int64_t kMaxQuery = 480000;
constexpr double kFullScale = 4.656612873077393e-10;  // 2^-31

// The correlations of several queries against one reference, by uniformly partitioned
// overlap-save: the query is cut into chunks of B samples, the reference into segments of 2B, and
// every product of a segment's spectrum with a chunk's conjugate spectrum lands in the output
// block it belongs to. Transforms of 2B points stay in cache, where one transform of the whole
// length would not; the sums are the same. Forward transforms go four at a time. Each result is
// empty when its query is flat; all are empty when the sizes do not fit.
std::vector<std::vector<double>> CorrelateQueries(const std::vector<const std::vector<float>*>& queries,
                                                  const std::vector<float>& reference)
{
    std::vector<std::vector<double>> results(queries.size());
    if (queries.empty()) return results;
    const int64_t n = (int64_t)queries[0]->size(), m = (int64_t)reference.size();
    for (const std::vector<float>* q : queries)
        if ((int64_t)q->size() != n) return results;
    if (n < 64 || m < n || n + m > 0x10000000) return results;

    std::vector<double> Q(queries.size(), 0.0), means(queries.size(), 0.0);
    bool anyUsable = false;
    for (size_t j = 0; j < queries.size(); ++j) {
        double sum = 0;
        for (float v : *queries[j]) sum += v;
        means[j] = sum / (double)n;
        double ss = 0;
        for (float v : *queries[j]) ss += ((double)v - means[j]) * ((double)v - means[j]);
        Q[j] = ss;
        if (ss > 1e-20) anyUsable = true;
    }
    if (!anyUsable) return results;

    int64_t B = 64;
    while (B < n && B < 65536) B *= 2;
    const int N = (int)(2 * B);
    const size_t bins = (size_t)RealFftBins(N);
    // The plan is kept for the next call of the same size (one reconform makes many).
    static thread_local RealFftPlan plan;
    if (plan.size != N && !MakeRealFftPlan(plan, N)) return results;

    const int64_t lags = m - n + 1;
    const int64_t chunks = (n + B - 1) / B;
    const int64_t blocks = (lags + B - 1) / B;
    const int64_t segments = blocks + chunks - 1;

    // Forward transforms of count signals of N points, made by fill(index, buffer), four at a time.
    std::vector<std::vector<float>> scratch(kRealFftBatch, std::vector<float>((size_t)N));
    auto transformAll = [&](int64_t count, std::vector<FftComplex>& spectra, const auto& fill) {
        spectra.assign((size_t)count * bins, FftComplex());
        for (int64_t first = 0; first < count; first += kRealFftBatch) {
            const int batch = (int)std::min<int64_t>(kRealFftBatch, count - first);
            const float* in[kRealFftBatch];
            FftComplex* out[kRealFftBatch];
            for (int b = 0; b < batch; ++b) {
                fill(first + b, scratch[(size_t)b]);
                in[b] = scratch[(size_t)b].data();
                out[b] = spectra.data() + (size_t)(first + b) * bins;
            }
            RealFftForwardBatch(plan, in, out, batch);
        }
    };
    std::vector<FftComplex> segmentSpectra;
    transformAll(segments, segmentSpectra, [&](int64_t s, std::vector<float>& buf) {
        const int64_t from = s * B;
        const int64_t count = std::max<int64_t>(0, std::min<int64_t>(2 * B, m - from));
        std::fill(buf.begin(), buf.end(), 0.0f);
        if (count > 0) std::copy(reference.begin() + from, reference.begin() + from + count, buf.begin());
    });

    // Running window sums of the reference, shared by every query.
    std::vector<double> prefix((size_t)m + 1, 0.0), prefix2((size_t)m + 1, 0.0);
    for (int64_t i = 0; i < m; ++i) {
        prefix[(size_t)i + 1] = prefix[(size_t)i] + reference[(size_t)i];
        prefix2[(size_t)i + 1] = prefix2[(size_t)i] + (double)reference[(size_t)i] * reference[(size_t)i];
    }

    std::vector<FftComplex> chunkSpectra, sum(bins);
    std::vector<float> inverse((size_t)N);
    for (size_t j = 0; j < queries.size(); ++j) {
        if (Q[j] <= 1e-20) continue;
        const std::vector<float>& q = *queries[j];
        transformAll(chunks, chunkSpectra, [&](int64_t p, std::vector<float>& buf) {
            std::fill(buf.begin(), buf.end(), 0.0f);
            const int64_t from = p * B, count = std::min<int64_t>(B, n - from);
            for (int64_t i = 0; i < count; ++i) buf[(size_t)i] = (float)((double)q[(size_t)(from + i)] - means[j]);
        });
        std::vector<double>& c = results[j];
        c.resize((size_t)lags);
        for (int64_t b = 0; b < blocks; ++b) {
            std::fill(sum.begin(), sum.end(), FftComplex());
            for (int64_t p = 0; p < chunks; ++p) {
                // Segment b + p times the conjugate of chunk p.
                const FftComplex* A = segmentSpectra.data() + (size_t)(b + p) * bins;
                const FftComplex* C = chunkSpectra.data() + (size_t)p * bins;
                for (size_t k = 0; k < bins; ++k) {
                    sum[k].re += A[k].re * C[k].re + A[k].im * C[k].im;
                    sum[k].im += A[k].im * C[k].re - A[k].re * C[k].im;
                }
            }
            RealFftInverse(plan, sum.data(), inverse.data());
            const int64_t last = std::min<int64_t>(B, lags - b * B);
            for (int64_t t = 0; t < last; ++t) {
                const int64_t k = b * B + t;
                const double s1 = prefix[(size_t)(k + n)] - prefix[(size_t)k];
                const double s2 = prefix2[(size_t)(k + n)] - prefix2[(size_t)k];
                const double V = s2 - s1 * s1 / (double)n;
                c[(size_t)k] = V <= 1e-20 ? 0.0 : ((double)inverse[(size_t)t] / N) / std::sqrt(V * Q[j]);
            }
        }
    }
    return results;
}

// A 12-bit hash of a sample value for the exact search's filter; mixes the high bits down, since
// 16- and 24-bit audio leaves the low bits of its 32-bit samples zero.
inline uint32_t AnchorHash(int32_t v)
{
    return ((uint32_t)v * 0x9E3779B1u) >> 20;
}

// Best lag (first on ties) and the best value more than 96 lags away (-2 when none).
void BestAndSecond(const std::vector<double>& c, size_t& bestLag, double& best, double& second)
{
    bestLag = 0;
    for (size_t k = 1; k < c.size(); ++k)
        if (c[k] > c[bestLag]) bestLag = k;
    best = c[bestLag];
    second = -2.0;
    for (size_t k = 0; k < c.size(); ++k)
        if ((k > bestLag ? k - bestLag : bestLag - k) > 96) second = std::max(second, c[k]);
}

}  // namespace

bool FindExactOffset(const std::vector<int32_t>& returned, int64_t from, int64_t to,
                     const std::vector<int32_t>& delivered, int64_t expected, int64_t& offset)
{
    const int64_t s = std::max<int64_t>(from, 0), e = std::min<int64_t>(to, (int64_t)returned.size());
    if (e - s < kAnchor) return false;
    int64_t anchor = -1;
    for (int64_t a = s; a + kAnchor <= e && anchor < 0; a += 16) {
        int32_t lo = returned[(size_t)a], hi = lo;
        bool gapFree = true;
        for (int64_t i = a; i < a + kAnchor; ++i) {
            const int32_t v = returned[(size_t)i];
            if (v == 0) {
                gapFree = false;
                break;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (gapFree && (int64_t)hi - lo > 0x40000) anchor = a;
    }
    if (anchor < 0) return false;

    // Every occurrence of the 64-sample anchor covers exactly one delivered position that is a
    // multiple of 64 (the first at or after it), so the scan reads one sample in 64 and looks its
    // value up among the anchor's: a 4096-bit filter first, then the anchor itself. Candidates
    // come out in ascending order, as a sample-by-sample scan finds them, and the scan reads a
    // quarter of the delivered file's cache lines.
    const int32_t* anchorValues = returned.data() + anchor;
    uint64_t filter[64] = {};
    for (int64_t j = 0; j < kAnchor; ++j) {
        const uint32_t h = AnchorHash(anchorValues[j]);
        filter[h >> 6] |= uint64_t{1} << (h & 63);
    }
    const int32_t* del = delivered.data();
    const int64_t dn = (int64_t)delivered.size();
    bool found = false;
    int64_t kept = 0;
    int occurrences = 0;
    for (int64_t q = 0; q < dn && occurrences < kMaxOccurrences; q += kAnchor) {
        const int32_t v = del[q];
        const uint32_t h = AnchorHash(v);
        if (!((filter[h >> 6] >> (h & 63)) & 1)) continue;
        for (int64_t j = kAnchor - 1; j >= 0 && occurrences < kMaxOccurrences; --j) {
            const int64_t p = q - j;
            if (anchorValues[j] != v || p < 0 || p + kAnchor > dn) continue;
            if (!std::equal(anchorValues, anchorValues + kAnchor, del + p)) continue;
            ++occurrences;
            const int64_t d = p - anchor;
            if (s + d < 0 || e + d > dn) continue;
            if (!std::equal(returned.begin() + s, returned.begin() + e, delivered.begin() + (s + d))) continue;
            if (!found || std::llabs(d - expected) < std::llabs(kept - expected)) kept = d;
            found = true;
        }
    }
    if (found) offset = kept;
    return found;
}

std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference)
{
    return CorrelateQueries({&query}, reference)[0];
}

CorrelationAlignment AlignByCorrelation(const std::vector<int32_t>& returned, int64_t from, int64_t to,
                                        const std::vector<int32_t>& delivered, int64_t low, int64_t high)
{
    CorrelationAlignment result;
    const int64_t s = std::max<int64_t>(from, 0), e = std::min<int64_t>(to, (int64_t)returned.size());
    const int64_t n = std::min(s + kMaxQuery, e) - s;
    if (n < 2048) return result;
    const int64_t lo = std::max<int64_t>(low, 0);
    const int64_t hi = std::min<int64_t>(high + (e - s), (int64_t)delivered.size());
    if (hi - lo < n) return result;

    std::vector<float> reference((size_t)(hi - lo));
    for (int64_t i = lo; i < hi; ++i) reference[(size_t)(i - lo)] = (float)(delivered[(size_t)i] * kFullScale);
    std::vector<float> forward((size_t)n), backward((size_t)n);
    for (int64_t i = 0; i < n; ++i) {
        forward[(size_t)i] = (float)(returned[(size_t)(s + i)] * kFullScale);
        backward[(size_t)i] = (float)(returned[(size_t)(e - 1 - i)] * kFullScale);
    }
    // Both passes share the reference's transform.
    const std::vector<std::vector<double>> passes = CorrelateQueries({&forward, &backward}, reference);
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<double>& c = passes[(size_t)pass];
        if (c.empty()) continue;
        size_t b;
        double best, second;
        BestAndSecond(c, b, best, second);
        (pass == 0 ? result.forwardBest : result.reversedBest) = best;
        (pass == 0 ? result.forwardSecond : result.reversedSecond) = second;
        const bool accepted = best >= 0.5 && best - std::max(second, 0.0) >= 0.15 && (!result.found || result.score < best);
        if (!accepted) continue;
        result.found = result.audioMatched = true;
        result.reversed = pass == 1;
        result.score = best;
        result.offset = pass == 0 ? lo + (int64_t)b - s : lo + (int64_t)b;
    }
    return result;
}
