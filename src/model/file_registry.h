#pragma once
// The process-wide table of known sound files: file id -> current location, up to 8 alternate
// locations, content fingerprint and size. Ids of equal content are aliased to one entry. Every
// stored file reference is (path as last known, id); openers ask the registry for the id's current
// location and fall back to the stored path only when it has none.
//
// Every operation takes the registry's lock for its whole duration (file-system checks included).
// The lock is not recursive and no other lock is taken while it is held. Functions documented as
// "lock held" are the internal steps and expect the caller to hold it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/shared_text.h"

struct Event;
struct Layer;

// A file reference as stored and exchanged.
struct FileRef {
    std::string id;        // empty = no reference
    std::string location;  // UTF-8 path
    uint64_t fingerprint = 0;  // 0 = none
    uint64_t size = 0;         // 0 = none recorded
};

constexpr size_t kMaxAlternateLocations = 8;

// The alternate locations of an entry: a list of paths, held behind one pointer that is null while
// the list is empty, as it is for nearly every entry (a library's files are seen in one place).
class AlternateLocations {
public:
    AlternateLocations() = default;
    AlternateLocations(const AlternateLocations& other)
        : list_(other.list_ ? std::make_unique<std::vector<std::string>>(*other.list_) : nullptr)
    {
    }
    AlternateLocations(AlternateLocations&&) noexcept = default;
    AlternateLocations& operator=(const AlternateLocations& other)
    {
        if (this != &other) list_ = other.list_ ? std::make_unique<std::vector<std::string>>(*other.list_) : nullptr;
        return *this;
    }
    AlternateLocations& operator=(AlternateLocations&&) noexcept = default;

    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;
    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return !list_ || list_->empty(); }
    const_iterator begin() const { return List().begin(); }
    const_iterator end() const { return List().end(); }
    const std::string& operator[](size_t i) const { return (*list_)[i]; }
    const std::string& front() const { return list_->front(); }
    const std::string& back() const { return list_->back(); }
    void emplace_back(std::string_view path)
    {
        if (!list_) list_ = std::make_unique<std::vector<std::string>>();
        list_->emplace_back(path);
    }
    void erase(const_iterator at)
    {
        list_->erase(at);
        if (list_->empty()) list_.reset();
    }
    void clear() { list_.reset(); }
    friend bool operator==(const AlternateLocations& a, const std::vector<std::string>& b) { return a.List() == b; }

private:
    const std::vector<std::string>& List() const
    {
        static const std::vector<std::string> none;
        return list_ ? *list_ : none;
    }
    std::unique_ptr<std::vector<std::string>> list_;
};

struct FileEntry {
    PathText location;              // may be empty or relative when registered so
    AlternateLocations alternates;  // absolute paths, at most 8, in the order added
    uint64_t fingerprint = 0;
    uint64_t size = 0;               // 0 = any size is accepted
    int32_t presenceGeneration = -1;  // registry generation of the last presence decision
    bool present = false;
};

// Hashes a text by its bytes, whatever holds them: the tables below are looked up with any text
// without making a key of it.
struct FileIdHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

// The entries by id: the entries side by side in one list, found through an open table of their
// positions (4 bytes a slot, at most half the slots used). A registry holds an entry for every
// file of every library, where a node apiece and a table of node pointers cost a third more.
// Reads like the map it replaced; an insertion may move the entries (no reference to one is held
// across it), and an erasure moves the last entry into the erased one's place.
class FileEntryTable {
public:
    using value_type = std::pair<FileIdText, FileEntry>;  // the id and its entry
    using iterator = value_type*;
    using const_iterator = const value_type*;

    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    iterator begin() noexcept { return items_.data(); }
    iterator end() noexcept { return items_.data() + items_.size(); }
    const_iterator begin() const noexcept { return items_.data(); }
    const_iterator end() const noexcept { return items_.data() + items_.size(); }

    iterator find(std::string_view id) noexcept;
    const_iterator find(std::string_view id) const noexcept { return const_cast<FileEntryTable*>(this)->find(id); }
    // The same for an id as the table holds it, compared without spelling it.
    iterator FindId(const FileIdText& id) noexcept;
    size_t count(std::string_view id) const noexcept { return find(id) != end() ? 1 : 0; }
    FileEntry& at(std::string_view id);
    const FileEntry& at(std::string_view id) const { return const_cast<FileEntryTable*>(this)->at(id); }
    // The entry of the id, made empty when the id is new (the id's text kept as given).
    FileEntry& operator[](const FileIdText& id) { return try_emplace(id).first->second; }
    std::pair<iterator, bool> try_emplace(const FileIdText& id);
    std::pair<iterator, bool> emplace(const FileIdText& id, FileEntry entry);
    void erase(iterator at);
    void reserve(size_t count);
    void clear() noexcept;
    void swap(FileEntryTable& other) noexcept;

private:
    static constexpr uint32_t kFree = 0;  // a slot holds a position + 1
    size_t Slot(std::string_view id) const noexcept;  // the slot holding id, or the free slot ending its run
    size_t Slot(const FileIdText& id) const noexcept;
    void Reslot(size_t slots);

    std::vector<value_type> items_;
    std::vector<uint32_t> slots_;  // a power of two in count, or none
};

// The content index: for each fingerprint, the (size, id) pairs in the order they were added. A
// pair is the position of its entry, whose fingerprint and size are the pair's own as long as the
// entry keeps its content; the pairs of an entry that takes another content keep the old one
// beside them (KeepContent). The pairs lie in one list, chained by fingerprint through a table of
// positions: a registry holds a pair for every file of every library, where a copy of each
// fingerprint, size and id cost a fifth of the registry.
class ContentIndex {
public:
    static constexpr int64_t kNotFound = -1;

    size_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }
    void reserve(const FileEntryTable& entries, size_t count);
    void swap(ContentIndex& other) noexcept;
    // Appends (size, the id at that position of entries) after the pairs of the same fingerprint.
    void Add(const FileEntryTable& entries, uint64_t fingerprint, uint64_t size, size_t position);
    // Before the entry at that position takes another content: its pairs keep the one it has.
    void KeepContent(const FileEntryTable& entries, size_t position);
    // The position in entries of the first pair of this fingerprint and size, in the order added;
    // kNotFound when none.
    int64_t FindFirst(const FileEntryTable& entries, uint64_t fingerprint, uint64_t size) const;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    // A pair with this bit is an index into kept_, else the position of an entry holding its content.
    static constexpr uint32_t kKept = 0x80000000u;
    struct KeptPair {
        uint64_t fingerprint = 0;
        uint64_t size = 0;
        uint32_t position = 0;
    };
    size_t Bucket(uint64_t fingerprint) const
    {
        return static_cast<size_t>((fingerprint * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    uint64_t FingerprintOf(const FileEntryTable& entries, uint32_t pair) const;
    void Rechain(const FileEntryTable& entries, size_t buckets);

    std::vector<uint32_t> pairs_;  // in the order added
    std::vector<uint32_t> next_;   // per pair: the next pair of its bucket, kNone at the end
    std::vector<uint32_t> heads_;  // per bucket: its first pair, kNone when empty
    std::vector<KeptPair> kept_;   // the content of pairs whose entry took another since
    unsigned shift_ = 64;
};

// A registry holds an entry for every file of every library: a million of them. Ids and locations
// are shared texts (the library records' own, for a library's files), and the content index holds
// a flat pair per id.
struct FileRegistry {
    std::mutex lock;
    FileEntryTable entries;
    std::unordered_map<std::string, std::string, FileIdHash, std::equal_to<>> aliases;  // id -> id of an entry with equal content
    ContentIndex contentIndex;  // fp -> (size, id) pairs
    uint32_t generation = 0;  // bumped by every registration and relink; invalidates all presence
};

// The one registry of the process, created on first use.
FileRegistry& GetFileRegistry();

// Makes a reference known. A known id keeps its first location; another path becomes an alternate.
// An unknown id whose content is already registered becomes an alias of that entry.
void RegisterFile(FileRegistry& registry, const FileRef& ref);
// RegisterFile of each in turn, under one hold of the lock (a library of many files), for
// references whose texts are shared already (a library's records): the registry keeps those
// texts rather than copies of them.
struct SharedFileRef {
    FileIdText id;
    PathText location;
    uint64_t fingerprint = 0;
    uint64_t size = 0;
};
void RegisterSharedFiles(FileRegistry& registry, const std::vector<SharedFileRef>& refs);

// The reference for a file just read: the id of a registered file with the same content (the path
// is added as an alternate), else a new random id. A fingerprint of 0 always yields a new id.
FileRef AcquireFileRef(FileRegistry& registry, std::string_view path, uint64_t fingerprint, uint64_t size);

// Fingerprints the file and acquires its reference; an unreadable file gives an empty id, the path
// as location and fingerprint and size 0, and registers nothing.
FileRef FileRefForPath(FileRegistry& registry, std::string_view path);

// The same two operations under the names the project and shell code use.
inline FileRef LookupSoundAnalysis(FileRegistry& registry, std::string_view path, uint64_t fingerprint, uint64_t size)
{
    return AcquireFileRef(registry, path, fingerprint, size);
}
inline FileRef GetSoundAnalysis(FileRegistry& registry, std::string_view path)
{
    return FileRefForPath(registry, path);
}

// True and out = {canonical id, stored location (no presence check), fingerprint, size} when the id
// is known; false (out untouched) for an empty or unknown id.
bool FindRegisteredFile(FileRegistry& registry, std::string_view id, FileRef& out);

// The current location of the id: its location when present, else the first present alternate
// (which is promoted to location). Empty for an empty or unknown id and when nothing is present.
std::string LookupFileLocation(FileRegistry& registry, std::string_view id);

// As LookupFileLocation, but an unknown id is first registered with hintPath (when not empty).
std::string ResolveFileLocation(FileRegistry& registry, std::string_view id, std::string_view hintPath);

// Updates a stored path from the registry. An absolute path may register the id; a relative or
// empty path only looks it up. The path is left as it was when the registry has no location.
void ResolveFileReference(std::string& path, std::string_view id);
// The same for a fixed-size text field: a resolved location that does not fit is never cut (a cut
// path names another file); the field keeps its old value and the failure is logged.
void ResolveFixedFieldReference(char* field, size_t fieldSize, const std::string& id);

// Updates every stored file path of one event (its pinned file, pinned files with ids, and the
// events it was bounced from). A location that does not fit the pinned file's fixed field is not
// written; the old path stays and the failure is logged.
void ResolveEventFileReferences(Event& event);
// The same for a list of events and, when given, the four references of every layer.
void ResolveProjectFileReferences(std::vector<Event>& events, std::vector<Layer>* layers);

// Internal steps, lock held ---------------------------------------------------------------------

// The alias target of id, or id itself.
const std::string& CanonicalFileId(const FileRegistry& registry, const std::string& id);
// The first registered id with this content (size 0 matches only size 0); null when none.
const FileIdText* FindFileByContent(const FileRegistry& registry, uint64_t fingerprint, uint64_t size);
// Records (size, the entry's id) under the fingerprint; a fingerprint of 0 records nothing.
void AddToContentIndex(FileRegistry& registry, uint64_t fingerprint, uint64_t size, FileEntryTable::const_iterator entry);
// Appends path to the alternates unless empty, equal to the location, relative, present already,
// or the list is full (a ninth distinct path is dropped).
void AddAlternateLocation(FileEntry& entry, std::string_view path);
// Decides the entry's presence at most once per generation, promoting the first present alternate.
std::string CurrentEntryLocation(FileRegistry& registry, FileEntry& entry);
// True when path is absolute, its size can be read and the entry's size is 0 or equal to it.
bool EntryPathPresent(const FileEntry& entry, const std::string& path);
