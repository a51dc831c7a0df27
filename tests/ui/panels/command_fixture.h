#pragma once

// What the dispatcher's tests share: a command by id, and an empty project, engine, undo history
// and selection to start from.
#include <mutex>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/command_dispatch.h"

namespace zktest {

inline void Dispatch(CommandId id) { DispatchCommand(CommandValue(id)); }

// No events, layers or voices; no undo history; nothing selected; the playhead at 0.
inline void ResetCommandProject(float totalDuration, float fps)
{
    AppState& s = appState;
    Project& p = activeProject;
    p.events.clear();
    p.layers.clear();
    p.scenes.clear();
    p.totalDuration = totalDuration;
    p.fps = fps;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
        liveMixEngine.voiceCount.store(0);
    }
    ClearUndoHistory();
    s.selection.clear();
    s.selectedEvent = -1;
    s.playhead = 0.0f;
    s.viewStart = 0.0f;
    s.activeTab = SideTab_Events;
    s.trace = TraceAnalysis();
    s.importedMarkers = ImportedMarkers();
    s.selectedTraceEvents.clear();
    s.selectedImportedMarkers.clear();
    s.busyWork.busy.store(false);
}

}  // namespace zktest
