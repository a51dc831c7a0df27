#include "interchange/reconform_align.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/fft.h"

namespace {

constexpr int64_t kAnchor = 64;
constexpr int kMaxOccurrences = 64;
constexpr int64_t kMaxQuery = 480000;
constexpr double kFullScale = 4.656612873077393e-10;  // 2^-31

// The correlations of several queries against one reference: the reference and the queries go
// through one batched forward transform, each product through its own inverse. Each result is
// empty when its query is flat; all are empty when the sizes do not fit.
std::vector<std::vector<double>> CorrelateQueries(const std::vector<const std::vector<float>*>& queries,
                                                  const std::vector<float>& reference)
{
    std::vector<std::vector<double>> results(queries.size());
    if (queries.empty() || queries.size() + 1 > (size_t)kRealFftBatch) return results;
    const int64_t n = (int64_t)queries[0]->size(), m = (int64_t)reference.size();
    for (const std::vector<float>* q : queries)
        if ((int64_t)q->size() != n) return results;
    if (n < 64 || m < n || n + m > 0x10000000) return results;

    std::vector<double> Q(queries.size(), 0.0);
    std::vector<double> means(queries.size(), 0.0);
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

    const int L = RealFftFastSize((int)std::min<int64_t>(n + m, (int64_t)kRealFftMaxSize + 1));
    if (L == 0) return results;
    RealFftPlan plan;
    if (!MakeRealFftPlan(plan, L)) return results;
    const size_t count = queries.size() + 1;
    std::vector<std::vector<float>> signals(count, std::vector<float>((size_t)L, 0.0f));
    std::copy(reference.begin(), reference.end(), signals[0].begin());
    for (size_t j = 0; j < queries.size(); ++j)
        for (int64_t i = 0; i < n; ++i) signals[j + 1][(size_t)i] = (float)((double)(*queries[j])[(size_t)i] - means[j]);
    std::vector<std::vector<FftComplex>> spectra(count, std::vector<FftComplex>((size_t)RealFftBins(L)));
    std::vector<const float*> in(count);
    std::vector<FftComplex*> out(count);
    for (size_t s = 0; s < count; ++s) {
        in[s] = signals[s].data();
        out[s] = spectra[s].data();
    }
    RealFftForwardBatch(plan, in.data(), out.data(), (int)count);

    // Running window sums of the reference, shared by every query.
    std::vector<double> prefix((size_t)m + 1, 0.0), prefix2((size_t)m + 1, 0.0);
    for (int64_t i = 0; i < m; ++i) {
        prefix[(size_t)i + 1] = prefix[(size_t)i] + reference[(size_t)i];
        prefix2[(size_t)i + 1] = prefix2[(size_t)i] + (double)reference[(size_t)i] * reference[(size_t)i];
    }
    std::vector<FftComplex> product((size_t)RealFftBins(L));
    std::vector<float> inverse((size_t)L);
    for (size_t j = 0; j < queries.size(); ++j) {
        if (Q[j] <= 1e-20) continue;
        const std::vector<FftComplex>& A = spectra[0];
        const std::vector<FftComplex>& B = spectra[j + 1];
        for (size_t k = 0; k < product.size(); ++k) {
            // A times the conjugate of B.
            product[k].re = A[k].re * B[k].re + A[k].im * B[k].im;
            product[k].im = A[k].im * B[k].re - A[k].re * B[k].im;
        }
        RealFftInverse(plan, product.data(), inverse.data());
        std::vector<double>& c = results[j];
        c.resize((size_t)(m - n + 1));
        for (int64_t k = 0; k <= m - n; ++k) {
            const double s = prefix[(size_t)(k + n)] - prefix[(size_t)k];
            const double s2 = prefix2[(size_t)(k + n)] - prefix2[(size_t)k];
            const double V = s2 - s * s / (double)n;
            c[(size_t)k] = V <= 1e-20 ? 0.0 : ((double)inverse[(size_t)k] / L) / std::sqrt(V * Q[j]);
        }
    }
    return results;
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

    const int64_t dn = (int64_t)delivered.size();
    bool found = false;
    int64_t kept = 0;
    int occurrences = 0;
    for (int64_t p = 0; p + kAnchor <= dn && occurrences < kMaxOccurrences; ++p) {
        if (delivered[(size_t)p] != returned[(size_t)anchor]) continue;
        if (!std::equal(returned.begin() + anchor, returned.begin() + anchor + kAnchor, delivered.begin() + p)) continue;
        ++occurrences;
        const int64_t d = p - anchor;
        if (s + d < 0 || e + d > dn) continue;
        if (!std::equal(returned.begin() + s, returned.begin() + e, delivered.begin() + (s + d))) continue;
        if (!found || std::llabs(d - expected) < std::llabs(kept - expected)) kept = d;
        found = true;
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
