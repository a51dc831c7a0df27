/*
 * Keeps the recent-project list, puts demo names in launcher order and looks up project
 * descriptions. The functions do not call each other: the list lives in the application state, the
 * order is worked out from the folder's file on each call, and descriptions stay in a cache inside
 * their function.
 */
#include "session/recent_projects.h"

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
    // The new path is already in, so a full list of ten plus an unknown path holds eleven here and
    // loses its oldest entry.
    if (list.size() > MaxRecentProjects) list.resize(MaxRecentProjects);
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
        // The match is exact, and a matched name leaves names, so the unlisted rest remains for
        // the sort. With b, C, a and a file listing only C, the result is C, a, b.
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
    // The entry is made before the read, so a file that gave no description is not read again.
    // References returned earlier stay valid, as unordered_map does not move its elements when it
    // grows.
    std::string& text = cache[path];
    JsonValue root = ParseJson(ReadTextFile(path));  // a missing or unreadable file reads as no description
    if (root.kind == JsonKind::Object) text = JsonMember(root, "projectDescription").text;
    return text;
}

