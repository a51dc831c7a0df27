#include "render/envelope_match.h"

#include <algorithm>
#include <cmath>

namespace {

float Clamp01(double v)
{
    return std::isnan(v) ? 0.0f : (float)std::clamp(v, 0.0, 1.0);
}

}  // namespace

float EnvelopeCorrelation(const float* a, const float* b, int n)
{
    if (n < 1) return 0.5f;
    double meanA = 0.0, meanB = 0.0;
    for (int i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= n;
    meanB /= n;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (int i = 0; i < n; ++i) {
        const double da = a[i] - meanA, db = b[i] - meanB;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    if (saa < 1e-9 || sbb < 1e-9) return 0.5f;  // a flat envelope has no shape to follow
    const double r = sab / std::sqrt(saa * sbb);
    return Clamp01((r + 1.0) / 2.0);
}

float EnvelopeSimilarity(const float* a, const float* b, int n)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int i = 0; i < n; ++i) {
        dot += (double)a[i] * b[i];
        na += (double)a[i] * a[i];
        nb += (double)b[i] * b[i];
    }
    return Clamp01(dot / (std::sqrt(na) * std::sqrt(nb)));
}
