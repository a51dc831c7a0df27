/*
 * Delivers the bundled demo folder into the user's documents and remembers each item by a
 * "kind/name" key, so that later runs can tell new items from ones already offered.
 * InstallDemoItems does the file work and returns what it added. InstallDemoContent passes that
 * result on to the recent projects and the pending library folders, then saves the preferences.
 * File errors are collected in error codes, and an item whose copy fails gets no key, so the next
 * run tries it again.
 */
#include "session/demo_content.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "base/atomic_file.h"
#include "base/folder_walk.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "session/recent_projects.h"
#include "base/text_utils.h"
#include "library/library_manager.h"
#include "model/app_state.h"

namespace fs = std::filesystem;

namespace {

// Each name serves as the source folder, the target folder and the first part of the stored key.
// Changing one would leave the old keys unmatched, and items the user had deleted would be copied
// again.
const char* const kKinds[] = {"Recipes", "Chains", "Projects", "Libraries"};

// Gives a copied item the install time, everything inside a folder included.
void TouchTree(const fs::path& target, fs::file_time_type now)
{
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::last_write_time(it->path(), now, ec);
    }
    // For a plain file this is the only stamp. For a folder it covers the root, which the
    // recursive walk does not visit.
    fs::last_write_time(target, now, ec);
}

// The target must not exist yet: after a failed copy, whatever stands at that path is removed, and
// that would include an older item of the user's.
bool CopyItem(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    if (fs::is_directory(source, ec))
        fs::copy(source, target, fs::copy_options::recursive, ec);
    else
        fs::copy_file(source, target, ec);
    if (!ec) return true;
    std::error_code ignored;
    fs::remove_all(target, ignored);  // no partial item stays behind
    return false;
}

// A project named "Intro" resolves to Projects/Intro/Intro.zkproj, so a folder whose inner file
// has another name does not count as a demo project.
fs::path DemoProjectFile(const std::string& documentsFolder, const std::string& name)
{
    return fs::path(documentsFolder) / "Projects" / name / (name + ".zkproj");
}

}  // namespace

bool ReadDemoDeliveredList(const std::string& path, std::set<std::string>& keys)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // The header is compared after trimming, because the binary stream keeps a carriage return at
    // the line's end. On false, the caller's set is left as it was.
    if (!in || !std::getline(in, line) || TrimWhitespace(line) != DemoDeliveredHeader) return false;
    while (std::getline(in, line)) {
        std::string key = TrimWhitespace(line);
        if (!key.empty()) keys.insert(key);
    }
    return true;
}

DemoInstallResult InstallDemoItems(const std::string& demoFolder, const std::string& documentsFolder, bool force,
                                   fs::file_time_type now)
{
    DemoInstallResult result;
    std::error_code ec;
    if (documentsFolder.empty() || !fs::is_directory(demoFolder, ec)) return result;

    const std::string listPath = documentsFolder + "/.demo_version";
    std::set<std::string> delivered;
    bool listRead = ReadDemoDeliveredList(listPath, delivered);
    size_t keysRead = delivered.size();
    std::vector<std::string> newProjects;

    for (const char* kind : kKinds) {
        fs::path source = fs::path(demoFolder) / kind;
        if (!fs::is_directory(source, ec)) continue;
        fs::path kindTarget = fs::path(documentsFolder) / kind;
        fs::create_directories(kindTarget, ec);

        std::vector<fs::path> entries;
        for (auto it = fs::directory_iterator(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());

        for (const fs::path& entry : entries) {
            std::string name = entry.filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::string key = std::string(kind) + "/" + name;
            // Force only bypasses the delivered list; the check for an existing target below still
            // applies.
            if (!force && delivered.count(key)) continue;
            fs::path target = kindTarget / name;
            std::error_code st;
            // The link itself is examined, not what it points to, so even a dangling link counts
            // as the user's item and is left in place.
            fs::file_status status = fs::symlink_status(target, st);
            // With any other error it is unknown whether something is there, so the item is passed
            // over and no key is added.
            if (st && st != std::errc::no_such_file_or_directory) continue;
            if (fs::exists(status)) {
                delivered.insert(key);  // the user's copy wins
                continue;
            }
            if (!CopyItem(entry, target)) continue;
            delivered.insert(key);
            TouchTree(target, now);
            ++result.count;
            std::error_code dirError;
            bool isFolder = fs::is_directory(target, dirError);
            if (std::string(kind) == "Projects" && fs::exists(DemoProjectFile(documentsFolder, name), dirError))
                newProjects.push_back(name);
            if (std::string(kind) == "Libraries" && isFolder) result.libraryFolders.push_back(target.string());
        }
    }

    std::vector<std::string> ordered = ReadLauncherOrder(std::move(newProjects), demoFolder);
    for (size_t i = 0; i < ordered.size(); ++i) {
        fs::path file = DemoProjectFile(documentsFolder, ordered[i]);
        // Gives the first project the install time and each following one a minute less, for
        // example 12:00, 11:59, 11:58, so that sorting by newest first yields the launcher order.
        fs::last_write_time(file, now - std::chrono::minutes(i), ec);
        result.projectPaths.push_back(file.string());
    }

    // Keys are only ever added to the set, so a different size means new ones: 20 read and 2
    // delivered gives 22. An unreadable list is written even when nothing was added.
    if (!listRead || delivered.size() != keysRead) {
        std::string text = std::string(DemoDeliveredHeader) + "\n";
        for (const std::string& key : delivered) text += key + "\n";
        fs::create_directories(documentsFolder, ec);
        WriteFileAtomically(listPath, text);
    }
    return result;
}

// Copies nothing. It takes the names from the bundled Projects folder and keeps those whose
// project file exists in the documents folder.
std::vector<std::string> InstallDemoProjects(const std::string& demoFolder, const std::string& documentsFolder)
{
    std::vector<std::string> paths;
    if (documentsFolder.empty()) return paths;
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fs::path(demoFolder) / "Projects", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code st;
        if (!name.empty() && name[0] != '.' && fs::exists(fs::symlink_status(DemoProjectFile(documentsFolder, name), st)))
            names.push_back(name);
    }
    for (const std::string& name : ReadLauncherOrder(std::move(names), demoFolder))
        paths.push_back(DemoProjectFile(documentsFolder, name).string());
    return paths;
}

void InstallDemoContent(bool force)
{
    std::string exe = GetExeFolder();
    std::string documents = DocumentsFolder();
    if (exe.empty() || documents.empty()) return;
    auto now = fs::file_time_type::clock::now();
    std::string demoFolder = exe + "/DemoContent";
    DemoInstallResult result = InstallDemoItems(demoFolder, documents, force, now);

    bool repaired = false;
    if (!appState.recentsRepaired) {
        appState.recentsRepaired = true;
        // Remembered so that the one-time flag reaches the preferences even when this run
        // installed nothing and returns early.
        repaired = true;
        for (const std::string& path : InstallDemoProjects(demoFolder, documents)) {
            // Repaired entries go to the back and stop at the limit, so they push out none of the
            // user's own recent projects.
            if (appState.recentProjects.size() >= MaxRecentProjects) break;
            auto& list = appState.recentProjects;
            if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
        }
    }
    if (result.count == 0) {
        if (repaired) SavePrefs();
        return;
    }
    for (const std::string& folder : result.libraryFolders) {
        bool known = std::any_of(libraryManager.libraries.begin(), libraryManager.libraries.end(),
                                 [&](const SoundLibrary& l) { return l.folder == folder; }) ||
                     std::any_of(PendingLibraryFolders.begin(), PendingLibraryFolders.end(),
                                 [&](const LibraryFolderSetting& s) { return s.folder == folder; });
        if (!known) PendingLibraryFolders.push_back(LibraryFolderSetting{folder, true, -1});
    }
    // Added in reverse, so the launcher's first project is the latest addition.
    for (auto it = result.projectPaths.rbegin(); it != result.projectPaths.rend(); ++it) AddRecentProject(appState, *it);
    SavePrefs();
}

void InstallDemoContentStep()
{
    InstallDemoContent(false);
}
