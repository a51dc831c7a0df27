/*
 * Stresses RunParallelParts by counting, in one atomic per part, how often the part's body ran.
 * Counters are read only after the call returns, so a part still running or skipped shows as a
 * count other than one. Plain, nested, concurrent and throwing uses are covered.
 */
#include "base/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// How often each part ran, checked to be exactly once.
void ExpectEachPartOnce(const std::vector<std::atomic<int>>& runs, const std::string& what)
{
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << what << ", part " << i;
}

}  // namespace

TEST(ParallelPartsRace, EveryPartRunsOnceBeforeTheCallReturns)
{
    // With zero parts the call must simply return, as there is no counter the body could touch.
    for (size_t count : {0u, 1u, 2u, 7u, 64u, 5000u}) {
        std::vector<std::atomic<int>> runs(count);
        RunParallelParts(count, [&](size_t i) { runs[i].fetch_add(1); });
        ExpectEachPartOnce(runs, std::to_string(count) + " parts");
    }
}

TEST(ParallelPartsRace, CallersOnManyThreadsAndNestedSplitsShareThePool)
{
    constexpr int kCallers = 6, kRounds = 40, kOuter = 5, kInner = 9;
    std::vector<std::atomic<int>> runs(kCallers * kRounds * kOuter * kInner);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r)
                RunParallelParts(kOuter, [&](size_t o) {
                    // Gives each inner split its own nine counters: c = 1, r = 2, o = 3 gives ((40
                    // + 2) * 5 + 3) * 9 = 1917, so slots 1917 to 1925.
                    const size_t base = (((size_t)c * kRounds + r) * kOuter + o) * kInner;
                    RunParallelParts(kInner, [&](size_t i) { runs[base + i].fetch_add(1); });
                });
        });
    for (std::thread& t : callers) t.join();
    ExpectEachPartOnce(runs, "nested");
}

TEST(ParallelPartsRace, AThrowingPartIsReportedAfterTheOthersEnd)
{
    std::vector<std::atomic<int>> runs(200);
    EXPECT_THROW(RunParallelParts(runs.size(),
                                  [&](size_t i) {
                                      // Counted before the throw, so part 3 also shows one run.
                                      runs[i].fetch_add(1);
                                      if (i == 3) throw std::runtime_error("part 3");
                                  }),
                 std::runtime_error);
    ExpectEachPartOnce(runs, "with a throwing part");
    // The pool still takes work.
    std::vector<std::atomic<int>> again(50);
    RunParallelParts(again.size(), [&](size_t i) { again[i].fetch_add(1); });
    ExpectEachPartOnce(again, "after the throw");
}
