#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/thread_runners.h"

// A status line written by the export thread and read by the UI every frame: a reader never sees
// a half-written text.
class ExportStatusText {
public:
    void Set(std::string_view text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.assign(text.substr(0, 255));
    }
    std::string Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The running export as the shell sees it: its running flag, its thread and its failure report.
struct ExportState
{
    std::atomic<bool> exporting{false};  // from the start of an export until the UI root ends it
    ThreadHandle thread;                 // the export thread (8 MB stack)
    std::atomic<bool> errorFlag{false};  // written after errorText (also: the thread could not start)
    char errorText[256] = {};
    ExportStatusText exportStatusText;     // "Exporting…", then the job's own lines
    std::atomic<bool> exportDone{false};   // the job has ended (the UI root clears it)
    std::atomic<bool> exportFailed{false};
    std::function<void()> onExportComplete;  // run by the UI root on the main thread at the end
    std::atomic<float> exportProgress{-1.0f};  // 0..1; negative while no bar is shown
    double exportFinishTime = 0.0;  // GUI time the UI root first saw exportDone; 0 while none
    bool closeAfterExport = false;  // the program closes once the export has ended
};

extern ExportState exportState;

// While on (the default) the WAV writers put the originator reference and coding history into
// the broadcast extension of delivered files; "confidentialDelivery" turns it off.
extern bool writeIdentityFields;
