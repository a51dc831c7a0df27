/*
 * Turns a voice's source channels into rows of speaker gains for a layout, and separately decides
 * from channel counts how a layer is carried onto a delivery track; the two functions share no
 * state.
 */
#include "export/channel_plan.h"

#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "library/band_weights.h"
#include "audio/channel_map.h"
#include "audio/level_primitives.h"
#include "audio/spatial_format.h"
#include "model/layer.h"

void BuildChannelGainMatrix(std::vector<std::vector<float>>& matrix, const MixVoice& voice, bool stereoSource,
                            const SpatialFormat& layout, float spatialScale, float lfeSend)
{
    const std::vector<int32_t> sources =
        stereoSource ? std::vector<int32_t>{kSpeakerL, kSpeakerR} : std::vector<int32_t>{kSpeakerC};
    const int outputs = static_cast<int>(layout.speakers.size());
    matrix.resize(sources.size());
    for (size_t s = 0; s < sources.size(); ++s) SpeakerChannelGains(sources[s], layout, matrix[s]);
    const float amount = VoiceSpatialAmount(voice, spatialScale);
    SpatialiseSourceToLayout(matrix, voice, static_cast<int>(sources.size()), outputs, layout, amount, voice.elevation, true);
    // The send is split over the rows: a stereo source at 0.3 adds 0.15 to each row, a mono one
    // the full 0.3. A layout without an LFE speaker gets nothing.
    if (lfeSend > 0.0f) {
        for (int c = 0; c < outputs; ++c) {
            if (layout.speakers[c] != kSpeakerLFE) continue;
            for (auto& row : matrix) row[c] += lfeSend / static_cast<float>(sources.size());
            break;
        }
    }
}

ChannelPlan ExportChannelPlan(const Layer& layer, int trackFormat)
{
    ChannelPlan plan;
    plan.targetChannels = FormatChannelCount(trackFormat);
    const int32_t layerChannels = FormatChannelCount(layer.fmt);
    plan.upmix = layerChannels < plan.targetChannels;
    plan.foldDown = layerChannels > plan.targetChannels;
    // Only tracks of format 2 or 3 take the send; for other formats the band test is not even run.
    plan.lfeSend = (trackFormat == 2 || trackFormat == 3) && IsDominantBand(layer);
    return plan;
}
