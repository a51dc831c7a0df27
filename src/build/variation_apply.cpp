/*
 * Restores a stored sound choice into a layer field by field and leaves it unmuted.
 */
#include "build/variation_apply.h"

#include "model/layer.h"
#include "model/project.h"

void ApplyVariation(Layer& layer, const LayerCandidate& variation)
{
    // Must run before the fields are overwritten, since afterwards both sides would match and
    // chunks of the old sound would stay.
    if (layer.filepath != variation.filepath || layer.sourceOffset != variation.sourceOffset) layer.fillChunks.clear();
    layer.name = variation.name;
    layer.filepath = variation.filepath;
    layer.fileId = variation.fileId;
    layer.sourceOffset = variation.sourceOffset;
    layer.sourceDuration = variation.sourceDuration;
    layer.fadeIn = variation.fadeIn;
    layer.fadeOut = variation.fadeOut;
    layer.audioSyncOffset = variation.audioSyncOffset;
    layer.srcW = variation.srcW;
    if (layer.muted) activeProject.muteGeneration++;
    layer.muted = 0;
}
