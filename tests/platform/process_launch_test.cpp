// Opening pages and files goes through xdg-open with an argument vector. A stand-in xdg-open
// early in PATH records the arguments it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process_launch.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

class FakeXdgOpen : public testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = zktest::MakeScratchDir("xdg");
        record_ = dir_ / "args.txt";
        fs::path script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << (dir_ / "args.tmp").string()
                              << "'\nmv '" << (dir_ / "args.tmp").string() << "' '" << record_.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    // The arguments the stand-in received, or "" when it did not run within a few seconds.
    std::string Received()
    {
        for (int i = 0; i < 300 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        fs::remove(record_);
        return s.str();
    }

    fs::path dir_, record_;
    std::string oldPath_;
};

}  // namespace

TEST_F(FakeXdgOpen, WebPagesOnlyAndAsOneArgument)
{
    const std::string tricky = "https://example.invalid/a b;$(touch x)&c='d'";
    EXPECT_TRUE(OpenWebUrl(tricky));
    EXPECT_EQ(Received(), "[" + tricky + "]");
    EXPECT_TRUE(OpenWebUrl("HTTP://example.invalid/"));
    EXPECT_EQ(Received(), "[HTTP://example.invalid/]");

    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "-https://x", "https://",
                                "https://x/\nsecond", "ftp://example.invalid/"}) {
        EXPECT_FALSE(IsWebUrl(refused)) << refused;
        EXPECT_FALSE(OpenWebUrl(refused)) << refused;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(FakeXdgOpen, PathsAndReveal)
{
    EXPECT_TRUE(OpenPathWithDesktop("/tmp/some folder/a.wav"));
    EXPECT_EQ(Received(), "[/tmp/some folder/a.wav]");
    EXPECT_TRUE(OpenPathWithDesktop("-rf"));
    EXPECT_EQ(Received(), "[./-rf]");
    EXPECT_TRUE(RevealInFileManager("/tmp/some folder/a.wav"));
    EXPECT_EQ(Received(), "[/tmp/some folder]");
    EXPECT_TRUE(RevealInFileManager("/tmp/some folder/Library/"));
    EXPECT_EQ(Received(), "[/tmp/some folder]") << "a folder written with a trailing slash";
    EXPECT_FALSE(SpawnDetached({"zk-no-such-program-anywhere"}));
}
