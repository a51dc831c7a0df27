/*
 * Records clicks as layer indices while the rows are drawn, then turns one of them into a
 * busy-work job. Pushing the undo step comes before starting the job, so the step is taken ahead
 * of the job's changes.
 */
#include "ui/panels/layer_switching.h"

#include "model/busy_work.h"
#include "model/layer.h"
#include "model/undo.h"
#include "ui/panels/tab_callbacks.h"

void RequestPreviousSound(LayerSwitchRequests& requests, const Layer& layer, int32_t layerIndex)
{
    if (LayerHasPrevCandidate(layer)) requests.previous = layerIndex;
}

void RequestNextSound(LayerSwitchRequests& requests, const Layer& layer, int32_t layerIndex)
{
    if (LayerHasNextCandidate(layer)) requests.next = layerIndex;
    else requests.newSound = layerIndex;
}

LayerSwitchServed ServeLayerSwitchRequests(const LayerSwitchRequests& r, int32_t layerCount)
{
    // Rejects the -1 of an empty request as well as an index past the end. A lower-ranking request
    // is not kept for later once another is served.
    const auto valid = [&](int32_t i) { return i >= 0 && i < layerCount; };
    if (valid(r.previous)) {
        PushUndo();
        StartBusyWork("Switching layer\xE2\x80\xA6", PreviousCandidateJob(r.previous), false, -1.0f);
        return LayerSwitchServed::Previous;
    }
    if (valid(r.next)) {
        PushUndo();
        StartBusyWork("Switching layer\xE2\x80\xA6", NextCandidateJob(r.next), false, -1.0f);
        return LayerSwitchServed::Next;
    }
    if (valid(r.newSound)) {
        PushUndo();
        StartBusyWork("Loading next sound\xE2\x80\xA6", AnotherSoundJob(r.newSound), false, -1.0f);
        return LayerSwitchServed::NewSound;
    }
    return LayerSwitchServed::None;
}
