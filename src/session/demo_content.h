#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// Demo content: the "DemoContent" folder beside the executable ("Recipes", "Chains", "Projects",
// "Libraries") is copied into the documents folder, item by item, once per installation. What
// was delivered is kept in ".demo_version" there, so items the user deleted stay deleted until
// the explicit restore; items the user kept or changed are never overwritten.

struct DemoInstallResult
{
    int32_t count = 0;                        // items installed by this run
    std::vector<std::string> projectPaths;    // new demo project files, in launcher order
    std::vector<std::string> libraryFolders;  // new demo library folders
};

inline constexpr const char* DemoDeliveredHeader = "# Zelkora demo items delivered";

// Installs what has not been delivered before (force: what is missing, delivered or not), adds
// new demo projects to the recent list, queues new demo libraries for scanning and saves the
// preferences.
void InstallDemoContent(bool force);
// The start-up step "demo".
void InstallDemoContentStep();

DemoInstallResult InstallDemoItems(const std::string& demoFolder, const std::string& documentsFolder, bool force,
                                   std::filesystem::file_time_type now);
// Demo projects present in the documents folder, in launcher order.
std::vector<std::string> InstallDemoProjects(const std::string& demoFolder, const std::string& documentsFolder);
// Adds the keys of a ".demo_version" file; false when it cannot be read or its header is wrong.
bool ReadDemoDeliveredList(const std::string& path, std::set<std::string>& keys);
