#include "ui/panels/export_watch.h"

#include <cstdio>
#include <functional>

#include "export/export_state.h"
#include "model/app_state.h"
#include "base/session_log.h"

void WatchExport(double now)
{
    ExportState& e = exportState;
    // The thread runner writes the text before the flag; the text is read only after the flag.
    if (e.exporting.load() && !e.exportDone.load() && e.errorFlag.exchange(false)) {
        const std::string text = std::string("Export FAILED - ") + (e.errorText[0] ? e.errorText : "internal error");
        e.exportStatusText.Set(text);
        LogLine("[BgTask] %s\n", e.exportStatusText.Get().c_str());
        e.exportFailed.store(true);
        e.exportDone.store(true);
    }
    if (!e.exporting.load() || !e.exportDone.load()) return;

    JoinThreadHandle(e.thread);  // waits only the first time; nothing when the thread never started
    if (e.exportProgress.load() >= 0.0f) e.exportProgress.store(1.0f);
    if (e.exportFinishTime == 0.0) e.exportFinishTime = now > 0.0 ? now : 1e-9;
    if (now - e.exportFinishTime < ExportLingerSeconds) return;

    e.exporting.store(false);
    e.exportDone.store(false);
    e.exportFinishTime = 0.0;
    std::function<void()> complete = std::move(e.onExportComplete);
    e.onExportComplete = nullptr;
    if (complete) complete();
    if (e.closeAfterExport) {
        e.closeAfterExport = false;
        appState.closeRequested = true;
    }
}
