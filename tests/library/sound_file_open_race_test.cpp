#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "library/sound_file_handle.h"
#include "support/test_env.h"

// Scan workers open sound files side by side, and some opens fail (a damaged or misnamed file):
// the sound library keeps a failed open's error in globals of its own. Under ThreadSanitizer an
// open that fails beside another, without the program's open lock, is reported.
TEST(SoundFileOpenRace, FailedOpensOnSeveralThreads)
{
    const auto dir = zktest::MakeScratchDir("failed_opens");
    const std::string bad = (dir / "not a sound.wav").string();
    std::ofstream(bad) << "RIFF but nothing a sound file holds";
    std::atomic<int> opened{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; i++) {
                SF_INFO info;
                if (SNDFILE* f = OpenReadableSoundFile(bad, info)) {
                    sf_close(f);
                    opened++;
                }
            }
        });
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(opened.load(), 0);
}
