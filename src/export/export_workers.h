#pragma once
// The few worker threads an export writes its independent files on (stems, tracks, clips). The
// export thread takes part; tasks begin in index order, and a failed task stops every later task
// that has not begun, so the files before the first failure are all written as one thread would.

#include <functional>

// Threads for one kind's files; 0 picks one per core this process may run on, at most
// kMaxExportWriters. Tests and benchmarks set it (1 writes on the export thread alone).
extern int ExportWriterThreads;
constexpr int kMaxExportWriters = 8;

int ExportWriterCount();

// Runs task(0) .. task(count - 1) on up to threads threads and returns when every begun task has
// ended. A task returning false stops the tasks of higher index not yet begun.
void RunExportTasks(int count, int threads, const std::function<bool(int)>& task);
