// The export status text is written by the export thread while the UI reads it every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "export/export_state.h"

namespace {

TEST(ExportStatusRace, AReaderSeesOnlyWholeTexts)
{
    ExportState state;
    const std::string a(200, 'a'), b(120, 'b');
    std::atomic<bool> stop{false}, reading{false};
    std::thread job([&] {
        while (!reading.load()) std::this_thread::yield();  // on a busy machine the reader may start late
        for (int i = 0; i < 20000; i++) state.exportStatusText.Set(i % 2 ? a : b);
        stop.store(true);
    });
    int reads = 0;
    while (!stop.load()) {
        reading.store(true);
        const std::string seen = state.exportStatusText.Get();
        EXPECT_TRUE(seen.empty() || seen == a || seen == b);
        reads++;
    }
    job.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
