#include "session/render_frame_duties.h"

#include "model/busy_work.h"
#include "audio/mix_engine.h"
#include "session/voice_management.h"
#include "audio/voice_residency.h"
#include "base/text_utils.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "render/layer_chain.h"
#include "render/render_job.h"

void RunRenderFrameDuties()
{
    AppState& s = appState;
    Project& project = activeProject;
    // A placed Clip, a scene's Bed or an Undo / Redo has layers the voices do not follow yet (back
    // to a project never built, its voices go). A render or an export running holds the voice list:
    // the rebuild waits for its end. A refused Undo (during a render) asks for none.
    if (s.resyncVoices && !s.busyWork.busy.load() && !exportState.exporting.load()) {
        s.resyncVoices = false;
        RebuildVoicesFromEvents();
    }

    static float lastPlayhead = -1.0f;
    if (!s.busyWork.busy.load() && !exportState.exporting.load() && liveMixEngine.voicesReady.load()) {
        if (s.playhead != lastPlayhead && !liveMixEngine.playing.load())
            liveMixEngine.diagnosticsPending = 1;
        lastPlayhead = s.playhead;
        UpdateVoiceResidency(liveMixEngine, project.layers, (int32_t)project.layers.size());
        FeedFirstRenders(liveMixEngine, project.layers, project.events);
    }
    // Sounds the rendered-audio budget leaves silent are said once, when they start.
    static uint32_t lastOverBudget = 0;
    const uint32_t overBudget = liveMixEngine.voicesOverBudget.load();
    if (overBudget > 0 && lastOverBudget == 0)
        SetStatusMessage(FormatC("%u sounds near the playhead are silent: the audio memory budget (%llu MB) is full",
                                 overBudget, (unsigned long long)(AudioBudgetOf(liveMixEngine) >> 20)),
                         8.0f);
    lastOverBudget = overBudget;
    // Layers too long to render whole within the budget are said when a render leaves them silent.
    static uint32_t lastLayersOverBudget = 0;
    const uint32_t layersOver = liveMixEngine.layersOverBudget.load();
    if (layersOver > lastLayersOverBudget)
        SetStatusMessage(FormatC("%u long layer%s silent: %s whole render would take more than the audio memory "
                                 "budget (%llu MB)",
                                 layersOver, layersOver == 1 ? " is" : "s are", layersOver == 1 ? "its" : "each one's",
                                 (unsigned long long)(LayerRenderLimitOf(liveMixEngine) >> 20)),
                         8.0f);
    lastLayersOverBudget = layersOver;
}
