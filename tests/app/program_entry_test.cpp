// The program entry's logic without a window: the command line, the guarded start-up steps and
// what the first frame does after them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "session/background_threads.h"
#include "platform/http_client.h"
#include "session/prefs.h"
#include "app/program_entry.h"
#include "session/update_check.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "base/paths.h"

namespace {

TEST(ProgramCommandLine, FirstProjectArgument)
{
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a.zkproj"}, "a.zkproj"},
        {{"Scene 12.ZKPROJ"}, "Scene 12.ZKPROJ"},                   // any letter case
        {{"/home/u/Films/reel.zkproj"}, "/home/u/Films/reel.zkproj"},  // an absolute path, not an option
        {{"-open.zkproj", "b.zkproj"}, "b.zkproj"},                   // an option; the next one counts
        {{"--x=a.zkproj", "", "c.zkproj"}, "c.zkproj"},
        {{".zkproj"}, ".zkproj"},                                     // seven characters are enough
        {{"zkproj", "a.zkproj.bak", "notes.txt"}, ""},
        {{"a.wav", "b.Zkproj", "c.zkproj"}, "b.Zkproj"},              // the first one wins
    };
    for (const Case& c : cases) EXPECT_EQ(GetCommandLineProjectPath(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(ProgramCommandLine, OptionsAndTheirValues)
{
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(ParseProgramOptions({"--screenshot", "out.zkproj", "--frames", "5", "p.zkproj"}, o, error));
    EXPECT_EQ(o.screenshotPath, "out.zkproj");
    EXPECT_EQ(o.frames, 5);
    EXPECT_EQ(GetCommandLineProjectPath(o.arguments), "p.zkproj") << "an option's value is not the project";

    const std::vector<std::vector<std::string>> bad = {
        {"--screenshot"}, {"--frames"}, {"--frames", "0"}, {"--frames", "5x"}, {"--frames", ""}, {"--frames", "100001"},
    };
    for (const auto& args : bad) EXPECT_FALSE(ParseProgramOptions(args, o, error)) << ::testing::PrintToString(args);
    ASSERT_TRUE(ParseProgramOptions({"-h"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(ProgramStartup, AFailingStepIsLoggedAndTheNextOneRuns)
{
    testing::internal::CaptureStdout();
    const bool a = RunInitStep("library", [] { throw std::runtime_error("index unreadable"); });
    const bool b = RunInitStep("prefs", [] { throw 7; });
    int ran = 0;
    const bool c = RunInitStep("demo", [&] { ran++; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_EQ(ran, 1);
    EXPECT_NE(out.find("[Init] library failed: index unreadable\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Init] prefs failed\n"), std::string::npos) << out;

    std::vector<std::string> names;
    for (const InitStep& s : FirstFrameInitSteps()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"library", "prefs", "recovery", "exports", "migrate", "demo", "locations",
                                               "recipes", "chains"}));
}

TEST(ProgramStartup, UpdateCheckOncePerDay)
{
    struct Case {
        bool enabled;
        int64_t now, last;
        bool due;
    };
    const Case cases[] = {
        {true, 1800000000, 0, true},
        {true, 1800000000, 1800000000 - 86400, true},
        {true, 1800000000, 1800000000 - 86399, false},
        {false, 1800000000, 0, false},
        {true, 1800000000, 1800000000 + 5000, false},  // a clock set back: not before a day has passed
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateCheckDue(c.enabled, c.now, c.last), c.due) << c.now - c.last;
}

std::atomic<int> manifestFetches{0};
HttpResponse CountingGet(const char*)
{
    manifestFetches++;
    HttpResponse r;
    r.error = "offline in tests";
    return r;
}

void WritePrefs(const std::string& text)
{
    std::ofstream(PrefsFilePath(), std::ios::binary | std::ios::trunc) << text;
}

bool WaitForFetch(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (manifestFetches.load() > 0 && !UpdateCheckInProgress.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The first frame in the test's own home: the preferences it loads decide the output rate and
// whether the update check runs.
TEST(ProgramStartup, FirstFrameFollowsThePreferences)
{
    httpHooks.get = CountingGet;
    const long long now = static_cast<long long>(std::time(nullptr));
    WritePrefs("projectSampleRate=96000\nupdateCheckEnabled=1\nlastUpdateCheck=" + std::to_string(now - 3600) + "\n");
    sessionSampleRate = 48000;
    activeProject.trackLayout.busCount = 0;
    liveMixEngine.diagnosticsExtra = nullptr;

    RunFirstFrameStartup();
    EXPECT_TRUE(prefsLoadedThisRun);
    EXPECT_EQ(appState.projectSampleRate, 96000);
    EXPECT_EQ(sessionSampleRate.load(), 96000u);
    EXPECT_EQ(liveMixEngine.reverb.sampleRate, 96000u);
    EXPECT_EQ(audioDeviceManager.requestedSampleRate, 96000u) << "the output follows the preferred rate";
    EXPECT_GT(activeProject.trackLayout.busCount, 0) << "an empty untitled project gets the default layout";
    ASSERT_TRUE(liveMixEngine.diagnosticsExtra);
    EXPECT_EQ(liveMixEngine.diagnosticsExtra().rfind("av[", 0), 0u);
    // A started check holds the in-progress flag until its fetch has been counted, so both
    // being clear now means none was started.
    EXPECT_FALSE(UpdateCheckInProgress.load()) << "checked an hour ago";
    EXPECT_EQ(manifestFetches.load(), 0) << "checked an hour ago";

    // A day after the last check (and with the preference on) the check runs once.
    WritePrefs("updateCheckEnabled=1\nlastUpdateCheck=" + std::to_string(now - 86400) + "\n");
    RunFirstFrameStartup();
    EXPECT_TRUE(WaitForFetch(5000));
    EXPECT_EQ(manifestFetches.load(), 1);
    EXPECT_GE(LastUpdateCheckTime.load(), now);

    manifestFetches = 0;
    WritePrefs("updateCheckEnabled=0\nlastUpdateCheck=0\n");
    RunFirstFrameStartup();
    EXPECT_FALSE(UpdateCheckInProgress.load()) << "checks switched off";
    EXPECT_EQ(manifestFetches.load(), 0) << "checks switched off";
    httpHooks.get = nullptr;
    JoinBackgroundThreads();  // the start-up's threads, as the program's shutdown joins them
}

}  // namespace
