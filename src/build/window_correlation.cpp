/*
 * Scores the likeness of two stretches of audio, with one strided loop behind both entry points.
 */
#include "build/window_correlation.h"

#include <cmath>

float NormalisedCorrelation(const float* x, const float* y, int n)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i < n; i += 2) {
        const double a = x[i], b = y[i];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    const double root = std::sqrt(xx * yy);
    // A silent window makes the root 0, so the threshold avoids dividing by zero and yields 0.
    return root > 1e-12 ? static_cast<float>(xy / root) : 0.0f;
}

float WindowCorrelation(const std::vector<float>& samples, int a, int b, int n)
{
    const long size = static_cast<long>(samples.size());
    if (a < 0 || b < 0 || n < 0 || static_cast<long>(a) + n > size || static_cast<long>(b) + n > size) return 0.0f;
    return NormalisedCorrelation(samples.data() + a, samples.data() + b, n);
}
