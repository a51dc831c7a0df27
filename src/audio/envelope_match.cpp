#include "audio/envelope_match.h"

#include "audio/level_primitives.h"

float EnvelopeCorrelation(const float* a, const float* b, int n)
{
    // The same Pearson measure the renderer's level primitives use, mapped to 0..1.
    return CorrelationSimilarity(a, b, n);
}

float EnvelopeSimilarity(const float* a, const float* b, int n)
{
    // The cosine measure of the level primitives.
    return CosineSimilarity(a, b, n);
}
