#include "library/library_manager.h"

#include "model/project.h"

LibraryManager libraryManager;
std::vector<LibraryFolderSetting> PendingLibraryFolders;

void MarkLibrariesChanged(LibraryManager& manager)
{
    manager.keywordIndexDirty = true;
    manager.entryIndexDirty = true;
    manager.weightCacheDirty = true;
}

void RebuildLibraryEntryIndex(LibraryManager& manager)
{
    if (!manager.entryIndexDirty) return;
    manager.entryIndex.clear();
    for (size_t i = 0; i < manager.libraries.size(); ++i) {
        const SoundLibrary& library = manager.libraries[i];
        for (size_t j = 0; j < library.files.size(); ++j) {
            const LibraryFile& file = library.files[j];
            auto [it, inserted] = manager.entryIndex.try_emplace(file.path);
            LibraryEntryRef& entry = it->second;
            // Channel fields follow the last occurrence, the position the first.
            entry.channels = file.channels;
            entry.layoutCode = file.layoutCode;
            entry.multiMonoGroup = file.multiMonoGroup;
            entry.multiMonoRole = file.multiMonoRole;
            if (inserted) {
                entry.interpretation = file.interpretation;
                entry.libraryIndex = static_cast<int32_t>(i);
                entry.fileIndex = static_cast<int32_t>(j);
            }
        }
    }
    manager.entryIndexDirty = false;
}

LibraryFile* FindLibraryFile(LibraryManager& manager, std::string_view path)
{
    if (path.empty()) return nullptr;
    RebuildLibraryEntryIndex(manager);
    auto it = manager.entryIndex.find(std::string(path));
    if (it != manager.entryIndex.end()) {
        const LibraryEntryRef& entry = it->second;
        if (entry.libraryIndex >= 0 && static_cast<size_t>(entry.libraryIndex) < manager.libraries.size()) {
            SoundLibrary& library = manager.libraries[entry.libraryIndex];
            if (entry.fileIndex >= 0 && static_cast<size_t>(entry.fileIndex) < library.files.size()) {
                LibraryFile& file = library.files[entry.fileIndex];
                if (file.path == path) return &file;
            }
        }
        // A stale entry: the next lookup rebuilds the index.
        manager.entryIndexDirty = true;
    }
    for (SoundLibrary& library : manager.libraries) {
        for (LibraryFile& file : library.files) {
            if (file.path != path) continue;
            // Found past the index: the index is stale.
            manager.entryIndexDirty = true;
            return &file;
        }
    }
    // A path no library holds says nothing about the index: marking it would rebuild the whole
    // index after every lookup of a file that is not in a library.
    return nullptr;
}

bool LibraryNameLess(const LibraryManager& manager, int a, int b)
{
    // An empty name sorts first, a prefix before the longer name: both follow from the comparison.
    return CompareIgnoreCase(manager.libraries[a].name, manager.libraries[b].name);
}

bool IsSoundBanned(const Project& project, std::string_view path)
{
    for (const std::string& banned : project.bannedFiles)
        if (banned == path) return true;
    return false;
}

bool IsFileBanned(const Project& project, const LibraryFile& file)
{
    if (!file.fileId.empty())
        for (const std::string& id : project.bannedFileIds)
            if (id == file.fileId) return true;
    return IsSoundBanned(project, file.path);
}
