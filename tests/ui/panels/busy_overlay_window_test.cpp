// The busy overlay in the real program, looked at mid-job: the window captured as the job starts
// is drawn behind the overlay the right way up, row for row where it was at rest. Both pictures
// are kept in the screenshots folder beside the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// The mean brightness of every pixel row.
std::vector<double> RowProfile(const std::vector<uint8_t>& rgba, int w, int h)
{
    std::vector<double> rows(size_t(h), 0.0);
    for (int y = 0; y < h; y++) {
        double sum = 0;
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            sum += p[0] + p[1] + p[2];
        }
        rows[size_t(y)] = sum / (3.0 * w);
    }
    return rows;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; i++) ma += a[i], mb += b[i];
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; i++) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(BusyOverlayWindow, TheBackdropIsDrawnUpright)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path dir = zktest::ExeDir() / "screenshots";  // kept to look at
    fs::create_directories(dir);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    ASSERT_TRUE(program.Frames(6));
    std::vector<uint8_t> rest, busy;
    int w = 0, h = 0, bw = 0, bh = 0;
    ASSERT_TRUE(program.SaveWindowPng((dir / "busy_overlay_rest.png").string(), &rest, &w, &h));

    // A job that runs until the test lets it end.
    static std::atomic<bool> release{false};
    release = false;
    ASSERT_TRUE(program.OnProgram([] {
        StartBusyWork("Updating audio\xE2\x80\xA6", [] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }, false, -1.0f);
    }));
    ASSERT_TRUE(program.WaitUntil(
        [] { return appState.busyWork.busy.load() && !appState.busyWork.backdropRequested && appState.busyWork.backdropTexture; },
        200, kWait));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.SaveWindowPng((dir / "busy_overlay_midjob.png").string(), &busy, &bw, &bh));
    release = true;
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);

    // The window has a dark title bar above and a lighter body: the rows' brightness keeps its
    // order when the backdrop is upright and turns round when it is flipped.
    const std::vector<double> a = RowProfile(rest, w, h), b = RowProfile(busy, w, h);
    std::vector<double> flipped(a.rbegin(), a.rend());
    const double upright = Correlation(a, b), upsideDown = Correlation(flipped, b);
    EXPECT_GT(upright, 0.6) << "mid-job picture against the picture at rest (the overlay dims it)";
    EXPECT_GT(upright, upsideDown + 0.2);

    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 600, kWait));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
