/*
 * Converts project events into the records that recipes and chains are saved as, and lists the
 * file ids such a record holds. Both conversions share CopyCommonFields and differ in the clip
 * file, gain and sync offset. PresetFileIds then supplies the ids whose locations are stored along
 * with a saved file.
 */
#include "presets/event_preset.h"

#include <algorithm>

#include "base/text_utils.h"
#include "model/event.h"

namespace {

// The fields both conversions take alike.
void CopyCommonFields(EventPreset& p, const Event& e)
{
    // Leaves out the name, gain, sync offset and clip fields, so these keep their defaults unless
    // the caller sets them.
    CopyUtf8ToFixed(p.keywords, FixedText(e.keywords));
    p.shape = e.shape;
    p.intensityMode = e.intensityMode;
    p.duration = e.duration;
    p.spread = e.spread;
    p.weightCenter = e.weightCenter;
    p.intensityScale = e.intensityScale;
    p.weightOffset = e.weightOffset;
    p.weightAny = e.weightAny;
    p.alloyMorph = e.alloyMorph;
    p.pitchVariation = e.pitchVariation;
    p.reverbSend = e.reverbSend;
    p.fillLayers = e.fillLayers;
    p.groupOverride = e.groupOverride;
    p.fmtOverride = e.fmtOverride;
    CopyUtf8ToFixed(p.libFilter, FixedText(e.libFilter));
    p.pinnedFiles = e.pinnedFiles;
    p.pinnedFileIds = e.pinnedFileIds;
    p.bedLayerLoop = e.bedLayerLoop;
    p.bedLayerWeight = e.bedLayerWeight;
    std::copy(std::begin(e.weight), std::end(e.weight), p.weight);
    std::copy(std::begin(e.intensity), std::end(e.intensity), p.intensity);
}

void CopyClipFile(EventPreset& p, const Event& e)
{
    CopyUtf8ToFixed(p.pinnedFile, FixedText(e.pinnedFile));
    p.pinnedFileId = e.pinnedFileId;
    p.clipSourceOffset = e.clipSourceOffset;
    p.clipSourceDuration = e.clipSourceDuration;
    p.clipFadeIn = e.clipFadeIn;
    p.clipFadeOut = e.clipFadeOut;
    p.clipPitchRate = e.clipPitchRate;
    p.clipReverse = e.clipReverse;
}

}  // namespace

EventPreset RecipeFromEvent(const Event& event)
{
    EventPreset p;
    CopyCommonFields(p, event);
    p.syncOffset = event.syncOffset;
    // A recipe takes the clip fields only from a Clip that has a file.
    if (event.shape == ShapeType_Clip && event.pinnedFile[0] != 0) {
        CopyClipFile(p, event);
        p.clipWeight = event.clipWeight;
    }
    return p;
}

ChainEvent ChainEventFromGroupEvent(const Event& event, float groupStart)
{
    ChainEvent c;
    CopyCommonFields(c.body, event);
    CopyClipFile(c.body, event);  // whatever the shape; clipWeight stays -1
    c.body.gain = event.gain;
    // With the group starting at 4.0, an event at 5.5 gets 1.5. SaveChain passes the earliest
    // time, so the result is not negative there.
    c.relTime = event.time - groupStart;
    c.syncOffset = event.syncOffset;
    c.hero = event.hero;
    c.alloy = event.alloy;
    c.weightAny = event.weightAny;
    return c;
}

std::vector<std::string> PresetFileIds(const EventPreset& preset)
{
    std::vector<std::string> ids;
    // Empty ids are skipped and duplicates kept, so positions here do not match those in
    // pinnedFiles.
    if (!preset.pinnedFileId.empty()) ids.push_back(preset.pinnedFileId);
    for (const std::string& id : preset.pinnedFileIds)
        if (!id.empty()) ids.push_back(id);
    return ids;
}
