/*
 * Four threads make 200 section reads each while a fifth keeps emptying the cache and asking for
 * its statistics. Bad reads are counted in an atomic and checked once, after all the threads have
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "render/source_cache.h"

// Renders on several threads read sections while a project reset empties the cache: every read
// still delivers the file's samples, and the cache stays consistent.
TEST(SourceCacheRace, ReadsWhileTheCacheIsEmptied)
{
    // The right channel is the left plus 1 at every frame, which a reader can check without
    // knowing where its section starts.
    const std::string path = zkrender::WriteFloatWav("race.wav", 2, 48000, 4800, [](int c, long i) {
        return static_cast<float>(c + 1) + static_cast<float>(i) / 4800.0f;
    });
    EmptySourceCache();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            std::vector<float> left, right;
            for (int k = 0; k < 200; ++k) {
                // Starts take 16 values, 0 to 15 ms, hence at most 16 entries at the end.
                const float start = static_cast<float>((k + t) % 16) * 0.001f;
                int rate = 0;
                bool stereo = false;
                if (!ReadSourceSection(path, start, 0.05f, 48000, true, left, right, rate, stereo, nullptr) ||
                    !stereo || left.size() != 2400 || right.size() != 2400 || std::fabs(right[0] - left[0] - 1.0f) > 1e-5f)
                    bad++;
            }
        });
    std::thread resetter([&] {
        while (!stop.load()) {
            EmptySourceCache();
            GetSourceCacheStats();
            std::this_thread::yield();
        }
    });
    for (auto& r : readers) r.join();
    // Set only after the readers have joined, so the emptying goes on through all their reads.
    stop = true;
    resetter.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(GetSourceCacheStats().entries, 16u);
}
