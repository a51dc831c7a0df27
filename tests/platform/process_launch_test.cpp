// Opening pages and files goes through xdg-open with an argument vector. A stand-in xdg-open
// early in PATH records the arguments it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_launch.h"
#include "support/stand_in_xdg_open.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

class FakeXdgOpen : public testing::Test
{
protected:
    void SetUp() override { xdg_.emplace(zktest::MakeScratchDir("xdg")); }
    void TearDown() override { xdg_.reset(); }

    // The arguments the stand-in received, or "" when it did not run within a few seconds.
    std::string Received() { return xdg_->Received(); }

    std::optional<zktest::StandInXdgOpen> xdg_;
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
    EXPECT_FALSE(xdg_->Ran());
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
