#include "platform/process_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "base/text_utils.h"

extern char** environ;

bool SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    try {
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    } catch (...) {
        // Without a reaper thread the child stays a zombie until we exit; it still runs.
    }
    return true;
}

bool IsWebUrl(const std::string& url)
{
    // Something must follow the scheme.
    auto startsWith = [&](std::string_view prefix) {
        return url.size() > prefix.size() && EqualsIgnoreCase(std::string_view(url).substr(0, prefix.size()), prefix);
    };
    if (!startsWith("https://") && !startsWith("http://")) return false;
    for (unsigned char c : url)
        if (c < 32 || c == 127) return false;
    return true;
}

bool OpenWebUrl(const std::string& url)
{
    return IsWebUrl(url) && SpawnDetached({"xdg-open", url});
}

bool OpenPathWithDesktop(const std::string& path)
{
    if (path.empty()) return false;
    // A leading "-" would read as an option of xdg-open.
    return SpawnDetached({"xdg-open", path[0] == '-' ? "./" + path : path});
}

bool RevealInFileManager(const std::string& path)
{
    // A folder kept with a trailing slash is still the item: its parent holds it.
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    std::string folder = std::filesystem::path(item).parent_path().string();
    return OpenPathWithDesktop(folder.empty() ? std::string(".") : folder);
}
