#include "ui/panels/export_watch.h"

#include <cstdio>
#include <functional>

#include "export/export_state.h"

namespace {
double doneSeenAt = -1.0;
}

void WatchExport(double now)
{
    ExportState& e = exportState;
    if (e.errorFlag.exchange(false)) {
        const std::string reason = e.errorText[0] ? std::string(e.errorText) : std::string("internal error");
        const std::string text = "Export FAILED - " + reason;
        e.exportStatusText.Set(text);
        std::printf("[BgTask] %s\n", text.c_str());
        e.exportFailed.store(true);
        e.exportDone.store(true);
    }
    if (!e.exporting.load() || !e.exportDone.load()) {
        doneSeenAt = -1.0;
        return;
    }
    JoinThreadHandle(e.thread);  // nothing when the thread never started
    if (doneSeenAt < 0.0) doneSeenAt = now;
    if (now - doneSeenAt < 0.8) return;
    doneSeenAt = -1.0;
    e.exporting.store(false);
    e.exportDone.store(false);
    std::function<void()> complete = std::move(e.onExportComplete);
    e.onExportComplete = nullptr;
    if (complete) complete();
}
