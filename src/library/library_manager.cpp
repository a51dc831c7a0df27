#include "library/library_manager.h"

#include "model/project.h"
#include "platform/heap_settings.h"

#include <algorithm>
#include <functional>
#include <iterator>

// A million records load at start-up: a field that pads the record costs megabytes.
static_assert(sizeof(void*) != 8 || sizeof(LibraryFile) == 184, "LibraryFile is no longer packed");

LibraryManager libraryManager;
std::vector<LibraryFolderSetting> PendingLibraryFolders;

void MarkLibrariesChanged(LibraryManager& manager)
{
    manager.keywordIndexDirty = true;
    manager.entryIndexDirty = true;
    manager.weightCacheDirty = true;
}

namespace {

// The path's hash and the slot its probe starts at, for a table of `slots` slots.
struct EntryProbe {
    uint32_t tag;
    size_t start;
};

EntryProbe ProbeFor(std::string_view path, size_t slots)
{
    const uint64_t hash = std::hash<std::string_view>()(path);
    // The low half picks the slot (a multiply in place of a division), the high half is the tag.
    const size_t start = size_t((uint64_t(uint32_t(hash)) * slots) >> 32);
    return EntryProbe{uint32_t(hash >> 32) | 1u, start};
}

// The record at a position, or null when the libraries no longer have it.
const LibraryFile* FileAt(const LibraryManager& manager, int32_t library, int32_t file)
{
    if (library < 0 || size_t(library) >= manager.libraries.size()) return nullptr;
    const std::vector<LibraryFile>& files = manager.libraries[size_t(library)].files;
    if (file < 0 || size_t(file) >= files.size()) return nullptr;
    return &files[size_t(file)];
}

// The slot holding that path, whose first position still names a record of it, or else the free
// slot its probe ends at; npos when the table has neither.
size_t ProbeEntrySlots(const LibraryManager& manager, std::string_view path, const EntryProbe& probe)
{
    const std::vector<LibraryEntryIndex::Slot>& slots = manager.entryIndex.slots;
    for (size_t i = probe.start, n = 0; n < slots.size(); ++n, i = i + 1 == slots.size() ? 0 : i + 1) {
        const LibraryEntryIndex::Slot& slot = slots[i];
        if (slot.tag == 0) return i;
        if (slot.tag != probe.tag) continue;
        const LibraryFile* file = FileAt(manager, slot.library, slot.file);
        if (file && file->path == path) return i;
    }
    return std::string_view::npos;
}

// The slot holding that path; null when none.
const LibraryEntryIndex::Slot* FindEntrySlot(const LibraryManager& manager, std::string_view path)
{
    const std::vector<LibraryEntryIndex::Slot>& slots = manager.entryIndex.slots;
    if (slots.empty()) return nullptr;
    const size_t i = ProbeEntrySlots(manager, path, ProbeFor(path, slots.size()));
    if (i == std::string_view::npos || manager.entryIndex.slots[i].tag == 0) return nullptr;
    return &manager.entryIndex.slots[i];
}

}  // namespace

void RebuildLibraryEntryIndex(LibraryManager& manager)
{
    if (!manager.entryIndexDirty) return;
    LibraryEntryIndex& index = manager.entryIndex;
    index.clear();
    size_t total = 0;
    for (const SoundLibrary& library : manager.libraries) total += library.files.size();
    // At most two thirds full, so that probes stay short.
    ResizeLargeBuffer(index.slots, total + total / 2 + 1);
    std::string spelled;  // a path whose folder is shared, spelled whole for its hash
    for (size_t i = 0; i < manager.libraries.size(); ++i) {
        const std::vector<LibraryFile>& files = manager.libraries[i].files;
        for (size_t j = 0; j < files.size(); ++j) {
            const std::string_view path = files[j].path.View(spelled);
            // A third of the slots stay free, so the probe always ends.
            const EntryProbe probe = ProbeFor(path, index.slots.size());
            const size_t at = ProbeEntrySlots(manager, path, probe);
            LibraryEntryIndex::Slot& slot = index.slots[at];
            if (slot.tag == 0) {
                slot.tag = probe.tag;
                slot.library = static_cast<int32_t>(i);
                slot.file = static_cast<int32_t>(j);
                ++index.count;
            } else {
                // A later occurrence: its position goes aside, the last one kept below.
                index.lasts.push_back(LibraryEntryIndex::Last{uint32_t(at), static_cast<int32_t>(i), static_cast<int32_t>(j)});
            }
        }
    }
    // Ordered by slot, and of each slot's occurrences only the last one stays.
    std::stable_sort(index.lasts.begin(), index.lasts.end(),
                     [](const LibraryEntryIndex::Last& a, const LibraryEntryIndex::Last& b) { return a.slot < b.slot; });
    auto kept = index.lasts.begin();
    for (auto it = index.lasts.begin(); it != index.lasts.end(); ++it) {
        if (std::next(it) != index.lasts.end() && std::next(it)->slot == it->slot) continue;
        *kept++ = *it;
    }
    index.lasts.erase(kept, index.lasts.end());
    index.lasts.shrink_to_fit();
    manager.entryIndexDirty = false;
}

bool FindLibraryEntry(const LibraryManager& manager, std::string_view path, LibraryEntryRef& out)
{
    const LibraryEntryIndex::Slot* slot = FindEntrySlot(manager, path);
    if (!slot) return false;
    const LibraryFile* first = FileAt(manager, slot->library, slot->file);
    const LibraryFile* last = first;
    const std::vector<LibraryEntryIndex::Last>& lasts = manager.entryIndex.lasts;
    const uint32_t at = uint32_t(slot - manager.entryIndex.slots.data());
    auto later = std::lower_bound(lasts.begin(), lasts.end(), at,
                                  [](const LibraryEntryIndex::Last& l, uint32_t s) { return l.slot < s; });
    if (later != lasts.end() && later->slot == at) {
        const LibraryFile* file = FileAt(manager, later->library, later->file);
        if (file && file->path == path) last = file;
    }
    out.channels = last->channels;
    out.layoutCode = last->layoutCode;
    out.multiMonoGroup = last->multiMonoGroup;
    out.multiMonoRole = last->multiMonoRole;
    out.interpretation = first->interpretation;
    out.libraryIndex = slot->library;
    out.fileIndex = slot->file;
    return true;
}

LibraryFile* FindLibraryFile(LibraryManager& manager, std::string_view path)
{
    if (path.empty()) return nullptr;
    RebuildLibraryEntryIndex(manager);
    if (const LibraryEntryIndex::Slot* slot = FindEntrySlot(manager, path))
        return &manager.libraries[size_t(slot->library)].files[size_t(slot->file)];
    // Missing or stale: the search below finds it, and a record found only by the search marks
    // the index for a rebuild.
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
    for (const std::string& banned : project.bannedFiles)
        if (file.path == banned) return true;
    return false;
}
