#include "export/export_workers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "base/job_step.h"
#include "base/parallel_parts.h"
#include "export/export_rollback.h"

int ExportWriterThreads = 0;

int ExportWriterCount()
{
    if (ExportWriterThreads > 0) return ExportWriterThreads;
    return std::clamp(UsableCoreCount(), 1, kMaxExportWriters);
}

void RunExportTasks(int count, int threads, const std::function<bool(int)>& task)
{
    if (count < 1) return;
    threads = std::clamp(threads, 1, count);
    std::atomic<int> next{0};
    std::atomic<int> stopAfter{INT_MAX};  // the lowest failed index
    auto work = [&] {
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= count || i > stopAfter.load()) return;
            JobStep(JobKind::Export);
            if (task(i)) continue;
            int seen = stopAfter.load();
            while (i < seen && !stopAfter.compare_exchange_weak(seen, i)) {
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; t++) {
        try {
            workers.emplace_back([&] {
                DeliveryWriterDelegate delegate;  // the export thread holds the writer lock for us
                work();
            });
        } catch (...) {
            break;  // no thread to be had: the ones running (and this one) do the work
        }
    }
    work();
    for (std::thread& w : workers) w.join();
}
