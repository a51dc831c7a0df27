#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AppState;

// Small services that remember things across runs or frames: the recent-project list, the
// install id, the launcher order of the demo projects, project descriptions and the audio-file
// information the build engine asks for again and again.

// Most recent first; holds at most this many entries when a project is added.
inline constexpr size_t MaxRecentProjects = 10;

// Puts path at the front of the recent list (removing other copies of it); ignores text that is
// not a usable path.
void AddRecentProject(AppState& state, const std::string& path);

// The 16 lower-case hex digits that mark this installation, kept in "install_id" in the
// application-data folder and made once.
std::string GetInstallId();

// Orders demo project names as "launcher_order.txt" in folder lists them; names it does not list
// follow, sorted ignoring case.
std::vector<std::string> ReadLauncherOrder(std::vector<std::string> names, const std::string& folder);

// The "projectDescription" of a project file, read once per path and run.
const std::string& ReadProjectDescription(const std::string& path);

struct AudioFileInfo
{
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t frames = 0;
};

// Channel count, rate and length of an audio file, cached by path, size and modification time.
// False (info untouched) when the file does not open as audio.
bool CachedAudioFileInfo(const std::string& path, AudioFileInfo& info);
