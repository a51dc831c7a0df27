#pragma once
// Normalised correlation of two windows of one signal, used to line up splices.

#include <vector>

// Sum x[a+i] x[b+i] / sqrt(sum x[a+i]^2 sum x[b+i]^2) over every second frame i < n; 0 when a or b
// is negative, a window runs past the end, or the root is not above 1e-12.
float WindowCorrelation(const std::vector<float>& samples, int a, int b, int n);

// The same measure of two windows x[0..n) and y[0..n) that may lie in different buffers.
float NormalisedCorrelation(const float* x, const float* y, int n);
