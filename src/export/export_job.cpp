#include "export/export_job.h"

#include <cstdio>

#include "export/export_state.h"

// Stand-in until the delivery job lands: reports that nothing was delivered, as a failure.
void RunExportJob(const ExportJobOptions& options)
{
    const std::string text = "Export FAILED - the delivery job is not available (" + options.sessionName + ")";
    std::printf("[Export] %s\n", text.c_str());
    exportState.exportStatusText.Set(text);
    exportState.exportFailed.store(true);
    exportState.exportDone.store(true);
}
