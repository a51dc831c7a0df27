#include "model/file_registry.h"

#include <algorithm>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"

FileRegistry& GetFileRegistry()
{
    static FileRegistry registry;  // thread-safe initialisation
    return registry;
}

//-----------------------------------------------------------------------------
// Internal steps (lock held)
//-----------------------------------------------------------------------------

const std::string& CanonicalFileId(const FileRegistry& registry, const std::string& id)
{
    auto it = registry.aliases.find(id);
    return it != registry.aliases.end() ? it->second : id;
}

const std::string* FindFileByContent(const FileRegistry& registry, uint64_t fingerprint, uint64_t size)
{
    if (fingerprint == 0) return nullptr;
    auto it = registry.contentIndex.find(fingerprint);
    if (it == registry.contentIndex.end()) return nullptr;
    for (const auto& [pairSize, id] : it->second)
        if (pairSize == size && registry.entries.count(id)) return &id;
    return nullptr;
}

void AddAlternateLocation(FileEntry& entry, std::string_view path)
{
    if (path.empty()) return;
    if (path == entry.location) return;
    if (!IsAbsolutePath(std::string(path))) return;
    if (std::find(entry.alternates.begin(), entry.alternates.end(), path) != entry.alternates.end()) return;
    if (entry.alternates.size() >= kMaxAlternateLocations) return;
    entry.alternates.emplace_back(path);
}

bool EntryPathPresent(const FileEntry& entry, const std::string& path)
{
    return FileExistsWithSize(path, entry.size);
}

std::string CurrentEntryLocation(FileRegistry& registry, FileEntry& entry)
{
    const int32_t generation = static_cast<int32_t>(registry.generation);
    if (entry.presenceGeneration == generation && entry.presenceGeneration != -1)
        return entry.present ? entry.location : std::string();
    entry.presenceGeneration = generation;
    if (EntryPathPresent(entry, entry.location)) {
        entry.present = true;
        return entry.location;
    }
    for (size_t i = 0; i < entry.alternates.size(); ++i) {
        if (!EntryPathPresent(entry, entry.alternates[i])) continue;
        entry.location = std::move(entry.alternates[i]);
        entry.alternates.erase(entry.alternates.begin() + static_cast<std::ptrdiff_t>(i));
        entry.present = true;
        return entry.location;
    }
    entry.present = false;
    return std::string();
}

void AddToContentIndex(FileRegistry& registry, uint64_t fingerprint, uint64_t size, const std::string& id)
{
    if (fingerprint != 0) registry.contentIndex[fingerprint].emplace_back(size, id);
}

//-----------------------------------------------------------------------------
// Operations
//-----------------------------------------------------------------------------

// RegisterFile with the registry's lock held.
static void RegisterFileLocked(FileRegistry& registry, const FileRef& ref)
{
    if (ref.id.empty()) return;
    // The id itself or the alias's target: both outlive this call (no alias is added while key is used).
    const std::string& key = CanonicalFileId(registry, ref.id);
    auto it = registry.entries.find(key);
    if (it != registry.entries.end()) {
        FileEntry& entry = it->second;
        if (entry.fingerprint == 0 && ref.fingerprint != 0) {
            entry.fingerprint = ref.fingerprint;
            entry.size = ref.size;
            AddToContentIndex(registry, ref.fingerprint, ref.size, key);
        }
        if (!ref.location.empty()) AddAlternateLocation(entry, ref.location);
        ++registry.generation;
        return;
    }
    if (ref.fingerprint != 0) {
        if (const std::string* same = FindFileByContent(registry, ref.fingerprint, ref.size)) {
            const std::string target = *same;
            registry.aliases[ref.id] = target;
            AddAlternateLocation(registry.entries[target], ref.location);
            ++registry.generation;
            return;
        }
    }
    FileEntry entry;
    entry.location = ref.location;
    entry.fingerprint = ref.fingerprint;
    entry.size = ref.size;
    registry.entries.emplace(ref.id, std::move(entry));
    AddToContentIndex(registry, ref.fingerprint, ref.size, ref.id);
    ++registry.generation;
}

void RegisterFile(FileRegistry& registry, const FileRef& ref)
{
    if (ref.id.empty()) return;
    std::lock_guard<std::mutex> hold(registry.lock);
    RegisterFileLocked(registry, ref);
}

void RegisterFiles(FileRegistry& registry, const std::vector<FileRef>& refs)
{
    if (refs.empty()) return;
    std::lock_guard<std::mutex> hold(registry.lock);
    for (const FileRef& ref : refs) RegisterFileLocked(registry, ref);
}

FileRef AcquireFileRef(FileRegistry& registry, std::string_view path, uint64_t fingerprint, uint64_t size)
{
    std::lock_guard<std::mutex> hold(registry.lock);
    if (const std::string* same = FindFileByContent(registry, fingerprint, size)) {
        FileEntry& entry = registry.entries[*same];
        AddAlternateLocation(entry, path);
        ++registry.generation;
        return FileRef{*same, entry.location, fingerprint, size};
    }
    std::string id = RandomHex8();
    while (registry.entries.count(id) || registry.aliases.count(id)) id = RandomHex8();
    FileEntry entry;
    entry.location = std::string(path);
    entry.fingerprint = fingerprint;
    entry.size = size;
    registry.entries.emplace(id, std::move(entry));
    AddToContentIndex(registry, fingerprint, size, id);
    ++registry.generation;
    return FileRef{id, std::string(path), fingerprint, size};
}

FileRef FileRefForPath(FileRegistry& registry, std::string_view path)
{
    uint64_t fingerprint = 0, size = 0;
    if (!FileFingerprint(std::string(path), &fingerprint, &size)) return FileRef{std::string(), std::string(path), 0, 0};
    return AcquireFileRef(registry, path, fingerprint, size);
}

bool FindRegisteredFile(FileRegistry& registry, std::string_view id, FileRef& out)
{
    if (id.empty()) return false;
    std::lock_guard<std::mutex> hold(registry.lock);
    const std::string idText(id);
    const std::string& key = CanonicalFileId(registry, idText);
    auto it = registry.entries.find(key);
    if (it == registry.entries.end()) return false;
    out = FileRef{key, it->second.location, it->second.fingerprint, it->second.size};
    return true;
}

std::string LookupFileLocation(FileRegistry& registry, std::string_view id)
{
    if (id.empty()) return std::string();
    std::lock_guard<std::mutex> hold(registry.lock);
    const std::string idText(id);
    auto it = registry.entries.find(CanonicalFileId(registry, idText));
    if (it == registry.entries.end()) return std::string();
    return CurrentEntryLocation(registry, it->second);
}

std::string ResolveFileLocation(FileRegistry& registry, std::string_view id, std::string_view hintPath)
{
    if (id.empty()) return std::string();
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        const std::string idText(id);
        if (!registry.entries.count(CanonicalFileId(registry, idText)) && !hintPath.empty()) {
            FileEntry entry;
            entry.location = std::string(hintPath);
            registry.entries.emplace(idText, std::move(entry));
            ++registry.generation;
        }
    }
    return LookupFileLocation(registry, id);
}

void ResolveFileReference(std::string& path, std::string_view id)
{
    if (id.empty()) return;
    FileRegistry& registry = GetFileRegistry();
    std::string location = (!path.empty() && IsAbsolutePath(path)) ? ResolveFileLocation(registry, id, path)
                                                                    : LookupFileLocation(registry, id);
    // An unchanged path keeps its buffer: a copy of the project taken meanwhile shares nothing,
    // but nothing is gained by freeing it either.
    if (!location.empty() && location != path) path = std::move(location);
}
