#pragma once

#include <atomic>

#include "app/thread_runners.h"

// The running export as the shell sees it: its running flag, its thread and its failure report.
struct ExportState
{
    std::atomic<bool> exporting{false};  // from the start of an export until the UI root ends it
    ThreadHandle thread;                 // the export thread (8 MB stack)
    std::atomic<bool> errorFlag{false};  // written after errorText
    char errorText[256] = {};
};

extern ExportState exportState;

// While on (the default) the WAV writers put the originator reference and coding history into
// the broadcast extension of delivered files; "confidentialDelivery" turns it off.
extern bool writeIdentityFields;
