#pragma once
// Starting a reconform: the returned file is read and the plan built on the busy-work worker;
// the plan then waits (reconformReady) until the main thread applies it.

#include <atomic>
#include <string>

#include "interchange/reconform_plan.h"

struct ReconformJob {
    std::string path;
    std::string mediaRoot;  // where media embedded in the returned AAF file is written
    bool isText = false;    // read as a session text, not as an AAF file
};

// The returned session and its plan: written by the worker, read by the main thread only once
// reconformReady is seen (acquire).
extern AafImportSession reconformSession;
extern ReconformPlan reconformPlan;
extern std::atomic<bool> reconformReady;

// Main thread: starts the job; does nothing for an empty path or while busy work or a trace runs.
void StartAAFReconform(const std::string& path);
// The busy job's body.
void RunReconformImport(const ReconformJob& job);
// Reads an original delivery's AAF file; its embedded media goes under mediaRoot + "/Original".
bool ReadOriginalAAF(const std::string& mediaRoot, const std::string& path, AafImportSession& session);
// Main thread, once per frame: applies a finished plan when nothing is busy.
void PollReconformReady();
