/*
 * Holds the one open document and refreshes what depends on its layers: the passes first, then the
 * voices, the group gains and the play position.
 */
#include "model/project.h"

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "audio/group_gains.h"
#include "render/post_passes.h"

Project activeProject;

UserShape::UserShape()
{
    for (int k = 0; k < kCurvePoints; k++) {
        weight[k] = 0.5f;
        intensity[k] = 0.5f;
    }
}

void RebuildDerivedState()
{
    Project& project = activeProject;
    ApplyDensityPass(project);
    // Both switches are copied before the next two passes, which are handed only the project.
    project.finePassEnabled = appState.finePassEnabled;
    project.heroClearanceEnabled = appState.heroClearanceEnabled;
    ApplyHeroClearance(project);
    ApplyFinePass(project);
    SyncVoicesWithLayers();
    NormaliseGroupGains(liveMixEngine, true);

    // The audio thread continues from the playhead.
    SetPlayPosition(liveMixEngine, appState.playhead);
}
