/*
 * Scores how alike two equally long envelopes are, from 0 to 1, by correlation or by cosine.
 */
#include "render/envelope_match.h"

#include "render/level_primitives.h"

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
    // The same Pearson measure the renderer's level primitives use, mapped to 0..1.
    return CorrelationSimilarity(a, b, n);
}

float EnvelopeSimilarity(const float* a, const float* b, int n)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int i = 0; i < n; ++i) {
        dot += (double)a[i] * b[i];
        na += (double)a[i] * a[i];
        nb += (double)b[i] * b[i];
    }
    // An all-zero envelope, or n = 0, makes this 0 / 0, a NaN that Clamp01 turns into 0.
    return Clamp01(dot / (std::sqrt(na) * std::sqrt(nb)));
}
