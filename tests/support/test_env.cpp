#include "support/test_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zktest {

static std::filesystem::path g_home;

void InstallTemporaryHome()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zktest-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();
    g_home = made;
    auto set = [](const char* name, const std::filesystem::path& p) {
        std::filesystem::create_directories(p);
        setenv(name, p.c_str(), 1);
    };
    set("HOME", g_home);
    set("XDG_CONFIG_HOME", g_home / ".config");
    set("XDG_STATE_HOME", g_home / ".local/state");
    set("XDG_DATA_HOME", g_home / ".local/share");
    set("XDG_CACHE_HOME", g_home / ".cache");
    set("XDG_DOCUMENTS_DIR", g_home / "Documents");
    std::filesystem::path runtime = g_home / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Keep a sound server's runtime folder when the test script started one.
    if (!getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // No test asks the user's desktop for anything (its file chooser above all): the session bus
    // is one that is not there, unless a test starts a bus of its own.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-bus").string()).c_str(), 1);
}

void RemoveTemporaryHome()
{
    if (getenv("ZKTEST_KEEP_HOME") || g_home.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

const std::filesystem::path& TemporaryHome() { return g_home; }

std::filesystem::path MakeScratchDir(const std::string& hint)
{
    static std::atomic<int> counter{0};
    std::filesystem::path p = g_home / "scratch" / (hint + "-" + std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path ExeDir()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

bool LongWalksWanted()
{
    const char* all = std::getenv("ZK_SANITIZE_ALL");
    return all && *all;
}

}  // namespace zktest
