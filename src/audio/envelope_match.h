#pragma once
// How alike two loudness envelopes are, for placing a source stretch against a target shape.

// Pearson correlation of the n values mapped to (r + 1) / 2 in 0..1; 0.5 when either is flat.
float EnvelopeCorrelation(const float* a, const float* b, int n);
// Cosine similarity of the n values, clamped to 0..1.
float EnvelopeSimilarity(const float* a, const float* b, int n);
