/*
 * Hands out layer uids from one shared atomic counter and tells from a layer's candidate list and
 * index whether stepping back or forward is possible.
 */
#include "model/layer.h"

std::atomic<uint32_t> NextLayerUid{1};

uint32_t DrawLayerUid()
{
    uint32_t uid = NextLayerUid.fetch_add(1, std::memory_order_relaxed);
    if (uid == 0)  // after a wrap: 0 means "no layer" to the voices
        uid = NextLayerUid.fetch_add(1, std::memory_order_relaxed);
    return uid;
}

bool LayerHasPrevCandidate(const Layer& layer)
{
    if (layer.candidateIdx >= 0)
        return layer.candidateIdx >= 1;
    // With a negative index, any stored candidate counts as a previous one.
    return !layer.candidates.empty();
}

bool LayerHasNextCandidate(const Layer& layer)
{
    if (layer.candidateIdx < 0)
        return false;
    return layer.candidateIdx < (int32_t)layer.candidates.size() - 1;
}
