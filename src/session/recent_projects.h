#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AppState;

// Small services that remember things across runs or frames: the recent-project list, the
// launcher order of the demo projects and project descriptions.

// Most recent first; holds at most this many entries when a project is added.
inline constexpr size_t MaxRecentProjects = 10;

// Puts path at the front of the recent list (removing other copies of it); ignores text that is
// not a usable path.
void AddRecentProject(AppState& state, const std::string& path);

// Orders demo project names as "launcher_order.txt" in folder lists them; names it does not list
// follow, sorted ignoring case.
std::vector<std::string> ReadLauncherOrder(std::vector<std::string> names, const std::string& folder);

// The "projectDescription" of a project file, read once per path and run.
const std::string& ReadProjectDescription(const std::string& path);
