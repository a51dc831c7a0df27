#include "session/recent_projects.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/sound_file_handle.h"
#include "model/app_state.h"
#include "base/json_reader.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Recent projects

void AddRecentProject(AppState& state, const std::string& path)
{
    if (!HasPathSeparator(path)) return;
    auto& list = state.recentProjects;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > MaxRecentProjects) list.resize(MaxRecentProjects);
}

// ---------------------------------------------------------------------------------------------
// Install id

namespace {

bool IsInstallId(const std::string& text)
{
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string GetInstallId()
{
    static std::string cached;  // made once per run, on the UI thread
    if (!cached.empty()) return cached;
    std::string folder = AppDataFolder();
    std::string id;
    if (!folder.empty()) {
        std::ifstream in(folder + "/install_id");
        std::string line;
        if (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (IsInstallId(line)) id = line;
        }
    }
    if (id.empty()) {
        id = RandomHex8();
        if (!folder.empty()) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            WriteFileAtomically(folder + "/install_id", id + "\n");  // a failure leaves a run-only id
        }
    }
    cached = id;
    return cached;
}

// ---------------------------------------------------------------------------------------------
// Launcher order

std::vector<std::string> ReadLauncherOrder(std::vector<std::string> names, const std::string& folder)
{
    std::vector<std::string> result;
    std::ifstream in(folder + "/launcher_order.txt");
    std::string line;
    while (in && std::getline(in, line)) {
        std::string name = TrimWhitespace(line);
        if (name.empty() || name[0] == '#') continue;
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) continue;
        result.push_back(std::move(*it));
        names.erase(it);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return CompareIgnoreCase(a, b); });
    for (auto& n : names) result.push_back(std::move(n));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Project descriptions

const std::string& ReadProjectDescription(const std::string& path)
{
    static std::unordered_map<std::string, std::string> cache;  // UI thread only
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    std::string& text = cache[path];
    JsonValue root = ParseJson(ReadTextFile(path));  // a missing or unreadable file reads as no description
    if (root.kind == JsonKind::Object) text = JsonMember(root, "projectDescription").text;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Audio file information

namespace {

struct AudioInfoEntry
{
    uintmax_t size = 0;
    fs::file_time_type time{};
    AudioFileInfo info;
};

constexpr size_t kMaxAudioInfoEntries = 4096;

std::mutex& AudioInfoMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, AudioInfoEntry>& AudioInfoCache()
{
    static std::map<std::string, AudioInfoEntry> cache;
    return cache;
}

}  // namespace

bool CachedAudioFileInfo(const std::string& path, AudioFileInfo& info)
{
    std::error_code sizeError, timeError;
    uintmax_t size = fs::file_size(path, sizeError);
    fs::file_time_type time = fs::last_write_time(path, timeError);
    bool known = !sizeError && !timeError;
    if (known) {
        std::lock_guard<std::mutex> lock(AudioInfoMutex());
        auto it = AudioInfoCache().find(path);
        if (it != AudioInfoCache().end() && it->second.size == size && it->second.time == time) {
            info = it->second.info;
            return true;
        }
    }

    SF_INFO sf{};
    SNDFILE* f = OpenSoundFileForReading(path, sf);
    if (!f) return false;
    AudioFileInfo read{sf.channels, sf.samplerate, static_cast<int64_t>(sf.frames)};
    sf_close(f);

    if (known) {
        std::lock_guard<std::mutex> lock(AudioInfoMutex());
        auto& cache = AudioInfoCache();
        if (cache.size() > kMaxAudioInfoEntries && !cache.count(path)) cache.clear();
        cache[path] = AudioInfoEntry{size, time, read};
    }
    info = read;
    return true;
}
