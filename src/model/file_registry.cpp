/*
 * Remembers files by id, so that a stored path can be corrected after its file has moved and files
 * of equal content can share one id. The entries lie in one array with a slot table for finding
 * them by id; an alias map leads duplicate ids to the id kept, and a content index leads a
 * fingerprint and size to a position in that array. The public operations take the registry's lock
 * and call steps that expect it held. Changes raise the generation, after which files are looked
 * for on disk again.
 */
#include "model/file_registry.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"

FileRegistry& GetFileRegistry()
{
    static FileRegistry registry;  // thread-safe initialisation
    return registry;
}

//-----------------------------------------------------------------------------
// The entries by id
//-----------------------------------------------------------------------------

// The hash of an id's text, whatever form the id is held in.
static size_t IdHash(const FileIdText& id) noexcept
{
    char buffer[FileIdText::kHeldDigits];
    return FileIdHash()(id.View(buffer));
}

// Probes from the hash's slot onwards, wrapping at the end, and returns the id's slot or the free
// one where it would go. Slots hold an entry's position plus one. The mask needs a power-of-two
// size, so this must not run while slots_ is empty, and a search for an absent id ends only
// because try_emplace keeps at least half the slots free. With 16 slots, hash 47 starts at slot 15
// and goes on to 0.
size_t FileEntryTable::Slot(std::string_view id) const noexcept
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = FileIdHash()(id) & mask;; i = (i + 1) & mask) {
        const uint32_t at = slots_[i];
        if (at == kFree || items_[at - 1].first == id) return i;
    }
}

size_t FileEntryTable::Slot(const FileIdText& id) const noexcept
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = IdHash(id) & mask;; i = (i + 1) & mask) {
        const uint32_t at = slots_[i];
        if (at == kFree || items_[at - 1].first == id) return i;
    }
}

FileEntryTable::iterator FileEntryTable::find(std::string_view id) noexcept
{
    if (items_.empty()) return end();
    const uint32_t at = slots_[Slot(id)];
    return at == kFree ? end() : items_.data() + (at - 1);
}

FileEntryTable::iterator FileEntryTable::FindId(const FileIdText& id) noexcept
{
    if (items_.empty()) return end();
    const uint32_t at = slots_[Slot(id)];
    return at == kFree ? end() : items_.data() + (at - 1);
}

FileEntry& FileEntryTable::at(std::string_view id)
{
    const iterator it = find(id);
    if (it == end()) throw std::out_of_range("no file entry of that id");
    return it->second;
}

// The count must be a power of two above the number of entries. The new table is allocated before
// the old one is given up, so a failed allocation changes nothing. Ids are unique, so refilling
// looks for a free slot without comparing.
void FileEntryTable::Reslot(size_t slots)
{
    std::vector<uint32_t>(slots, kFree).swap(slots_);
    const size_t mask = slots - 1;
    for (size_t k = 0; k < items_.size(); ++k) {
        size_t i = IdHash(items_[k].first) & mask;
        while (slots_[i] != kFree) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(k + 1);
    }
}

void FileEntryTable::reserve(size_t count)
{
    if (count > UINT32_MAX - 1) throw std::length_error("too many file entries");
    items_.reserve(count);
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    // At least two slots per entry: a count of 100 gives 256. The table is never made smaller
    // here.
    if (slots > slots_.size()) Reslot(slots);
}

// An existing entry is returned untouched, with false. The result points into items_, so a later
// insertion or erase can invalidate it.
std::pair<FileEntryTable::iterator, bool> FileEntryTable::try_emplace(const FileIdText& id)
{
    if (!items_.empty()) {
        const uint32_t at = slots_[Slot(id)];
        if (at != kFree) return {items_.data() + (at - 1), false};
    }
    // Growing comes before the new slot is looked up, because Reslot moves the slots. The first
    // insertion makes 32 slots; the 17th entry would pass half of them, so they become 64.
    if ((items_.size() + 1) * 2 > slots_.size()) reserve(std::max<size_t>(16, items_.size() * 2));
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() * 2);
    items_.emplace_back(id, FileEntry());
    // The entry is stored first: if that throws, no slot refers to a position that does not exist.
    slots_[Slot(id)] = static_cast<uint32_t>(items_.size());
    return {items_.data() + (items_.size() - 1), true};
}

std::pair<FileEntryTable::iterator, bool> FileEntryTable::emplace(const FileIdText& id, FileEntry entry)
{
    auto made = try_emplace(id);
    if (made.second) made.first->second = std::move(entry);
    return made;
}

// Frees the slot, then fills the gap in items_ with the last entry. That entry's position changes,
// so erasing any but the last one makes positions held elsewhere, as in the content index, wrong.
void FileEntryTable::erase(iterator at)
{
    const size_t mask = slots_.size() - 1;
    const uint32_t gone = static_cast<uint32_t>(at - items_.data()) + 1;
    size_t hole = Slot(at->first);
    // The slots after the hole that would not be found past it move back into it.
    for (size_t i = (hole + 1) & mask; slots_[i] != kFree; i = (i + 1) & mask) {
        const size_t home = IdHash(items_[slots_[i] - 1].first) & mask;
        // An entry moves back if a search from its home slot would pass the hole. With the hole at
        // 4, an entry at slot 5 with home 3 moves (distance 2 against 1), while one with home 5
        // stays (0 against 1).
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole] = kFree;
    // The last entry takes the erased one's place.
    const uint32_t last = static_cast<uint32_t>(items_.size());
    if (gone != last) {
        // Found by the last entry's id, so this has to happen before that entry is moved from.
        slots_[Slot(items_.back().first)] = gone;
        *at = std::move(items_.back());
    }
    items_.pop_back();
}

void FileEntryTable::clear() noexcept
{
    items_.clear();
    std::fill(slots_.begin(), slots_.end(), kFree);
}

void FileEntryTable::swap(FileEntryTable& other) noexcept
{
    items_.swap(other.items_);
    slots_.swap(other.slots_);
}

//-----------------------------------------------------------------------------
// Internal steps (lock held)
//-----------------------------------------------------------------------------

const std::string& CanonicalFileId(const FileRegistry& registry, const std::string& id)
{
    // Follows a single alias, which suffices because RegisterFileLocked points aliases at an
    // entry's own id. The result may be the argument itself, so the caller's string must outlive
    // it.
    auto it = registry.aliases.find(id);
    return it != registry.aliases.end() ? it->second : id;
}

const FileIdText* FindFileByContent(const FileRegistry& registry, uint64_t fingerprint, uint64_t size)
{
    // 0 stands for unknown content: two such files must not be taken for the same one.
    if (fingerprint == 0) return nullptr;
    // The pairs of a fingerprint come in the order they were added.
    const int64_t at = registry.contentIndex.FindFirst(registry.entries, fingerprint, size);
    return at == ContentIndex::kNotFound ? nullptr : &registry.entries.begin()[at].first;
}

// Quietly leaves out an empty or relative path, the current location, a path already listed and,
// once the list is full, any new one; earlier alternates are not pushed out.
void AddAlternateLocation(FileEntry& entry, std::string_view path)
{
    if (path.empty()) return;
    if (path == entry.location) return;
    if (!IsAbsolutePath(std::string(path))) return;
    if (std::find(entry.alternates.begin(), entry.alternates.end(), path) != entry.alternates.end()) return;
    if (entry.alternates.size() >= kMaxAlternateLocations) return;
    entry.alternates.emplace_back(path);
}

// The same for a path as the records hold it, spelled only when it is no alternate already.
static void AddAlternateLocation(FileEntry& entry, const PathText& path)
{
    if (path.empty() || path == entry.location) return;
    const std::string spelled = path.str();
    AddAlternateLocation(entry, std::string_view(spelled));
}

bool EntryPathPresent(const FileEntry& entry, const std::string& path)
{
    return FileExistsWithSize(path, entry.size);
}

// Looks on disk once per generation and remembers the answer in the entry, so a file that appears
// or vanishes meanwhile is noticed only after the generation changes. An empty result means that
// neither the location nor an alternate was present.
std::string CurrentEntryLocation(FileRegistry& registry, FileEntry& entry)
{
    const int32_t generation = static_cast<int32_t>(registry.generation);
    if (entry.presenceGeneration == generation && entry.presenceGeneration != -1)
        return entry.present ? entry.location.str() : std::string();
    entry.presenceGeneration = generation;
    if (EntryPathPresent(entry, entry.location)) {
        entry.present = true;
        return entry.location;
    }
    for (size_t i = 0; i < entry.alternates.size(); ++i) {
        if (!EntryPathPresent(entry, entry.alternates[i])) continue;
        // The first alternate present becomes the location and leaves the list, so the next check
        // tries it first.
        entry.location = entry.alternates[i];
        entry.alternates.erase(entry.alternates.begin() + static_cast<std::ptrdiff_t>(i));
        entry.present = true;
        return entry.location;
    }
    entry.present = false;
    return std::string();
}

// The index stores positions, not ids. The entry must have its fingerprint and size by now, or Add
// keeps a separate copy of them.
void AddToContentIndex(FileRegistry& registry, uint64_t fingerprint, uint64_t size, FileEntryTable::const_iterator entry)
{
    if (fingerprint == 0) return;
    registry.contentIndex.Add(registry.entries, fingerprint, size, static_cast<size_t>(entry - registry.entries.begin()));
}

// A pair with the kKept flag is an index into kept_, which holds its own fingerprint and size;
// without the flag it is an entry's position, and the content is read from the entry.
uint64_t ContentIndex::FingerprintOf(const FileEntryTable& entries, uint32_t pair) const
{
    if (pair & kKept) return kept_[pair & ~kKept].fingerprint;
    return entries.begin()[pair].second.fingerprint;
}

void ContentIndex::reserve(const FileEntryTable& entries, size_t count)
{
    if (count <= pairs_.capacity()) return;
    pairs_.reserve(count);
    next_.reserve(count);
    size_t buckets = 1;
    while (buckets < count) buckets *= 2;
    if (buckets > heads_.size()) Rechain(entries, buckets);
}

void ContentIndex::swap(ContentIndex& other) noexcept
{
    pairs_.swap(other.pairs_);
    next_.swap(other.next_);
    heads_.swap(other.heads_);
    kept_.swap(other.kept_);
    std::swap(shift_, other.shift_);
}

// Spreads the pairs over that many buckets (a power of two), each bucket's chain in the order the
// pairs were added. Never fewer than 16: with one bucket the shift would be the whole 64 bits,
// which does not shift at all.
void ContentIndex::Rechain(const FileEntryTable& entries, size_t buckets)
{
    buckets = std::max<size_t>(buckets, 16);
    std::vector<uint32_t> heads(buckets, kNone), tails(buckets, kNone);
    unsigned bits = 0;
    while ((size_t(1) << bits) < buckets) ++bits;
    // 1024 buckets take 10 bits and give a shift of 54.
    shift_ = 64 - bits;
    heads_.swap(heads);
    // Takes the pairs in the order added and appends each at its bucket's tail; FindFirst relies
    // on this to return the earliest match.
    for (size_t i = 0; i < pairs_.size(); ++i) {
        const size_t b = Bucket(FingerprintOf(entries, pairs_[i]));
        next_[i] = kNone;
        if (heads_[b] == kNone) heads_[b] = static_cast<uint32_t>(i);
        else next_[tails[b]] = static_cast<uint32_t>(i);
        tails[b] = static_cast<uint32_t>(i);
    }
}

void ContentIndex::Add(const FileEntryTable& entries, uint64_t fingerprint, uint64_t size, size_t position)
{
    if (pairs_.size() >= heads_.size()) Rechain(entries, std::max<size_t>(16, heads_.size() * 2));
    // The entry holds the pair's content as it is added, but for a caller that gives another.
    uint32_t pair = static_cast<uint32_t>(position);
    const FileEntry& entry = entries.begin()[position].second;
    // A bare position suffices while the entry itself holds this content and the position stays
    // clear of the kKept flag; otherwise the content goes into kept_.
    if (position >= kKept || entry.fingerprint != fingerprint || entry.size != size) {
        pair = kKept | static_cast<uint32_t>(kept_.size());
        kept_.push_back(KeptPair{fingerprint, size, static_cast<uint32_t>(position)});
    }
    const uint32_t at = static_cast<uint32_t>(pairs_.size());
    next_.push_back(kNone);
    try {
        pairs_.push_back(pair);
    } catch (...) {
        next_.pop_back();  // the lists stay of one length
        throw;
    }
    // Walks to the chain's end so that older pairs stay ahead. The pointer is taken after next_
    // has grown, since growth may move its elements.
    uint32_t* link = &heads_[Bucket(fingerprint)];
    while (*link != kNone) link = &next_[*link];
    *link = at;
}

// Turns the entry's position-only pairs into kept ones holding its present content. The chain is
// found by the entry's fingerprint, so this has to run before the entry's fingerprint or size
// changes.
void ContentIndex::KeepContent(const FileEntryTable& entries, size_t position)
{
    if (heads_.empty() || position >= kKept) return;
    const FileEntry& entry = entries.begin()[position].second;
    if (entry.fingerprint == 0) return;
    for (uint32_t i = heads_[Bucket(entry.fingerprint)]; i != kNone; i = next_[i]) {
        if (pairs_[i] != position) continue;
        pairs_[i] = kKept | static_cast<uint32_t>(kept_.size());
        kept_.push_back(KeptPair{entry.fingerprint, entry.size, static_cast<uint32_t>(position)});
    }
}

int64_t ContentIndex::FindFirst(const FileEntryTable& entries, uint64_t fingerprint, uint64_t size) const
{
    if (heads_.empty()) return kNotFound;
    for (uint32_t i = heads_[Bucket(fingerprint)]; i != kNone; i = next_[i]) {
        const uint32_t pair = pairs_[i];
        uint32_t position = pair;
        if (pair & kKept) {
            const KeptPair& kept = kept_[pair & ~kKept];
            // Different contents can share a bucket, so fingerprint and size are both compared.
            if (kept.fingerprint != fingerprint || kept.size != size) continue;
            position = kept.position;
        }
        if (position >= entries.size()) continue;  // the entry is gone
        const FileEntry& entry = entries.begin()[position].second;
        if (!(pair & kKept) && (entry.fingerprint != fingerprint || entry.size != size)) continue;
        return position;
    }
    return kNotFound;
}

//-----------------------------------------------------------------------------
// Operations
//-----------------------------------------------------------------------------

// RegisterFile with the registry's lock held. The texts are kept as given: shared ones stay
// shared.
static void RegisterFileLocked(FileRegistry& registry, const FileIdText& id, const PathText& location,
                               uint64_t fingerprint, uint64_t size)
{
    // An id already known, directly or by alias, keeps its location and may gain an alternate. A
    // new id with known content becomes an alias of the entry holding it, and otherwise it gets an
    // entry of its own.
    if (id.empty()) return;
    // The id itself or the alias's target (aliases are few: most registrations find none).
    const FileIdText* key = &id;
    FileIdText aliasTarget;
    if (!registry.aliases.empty()) {
        char buffer[FileIdText::kHeldDigits];
        if (auto alias = registry.aliases.find(id.View(buffer)); alias != registry.aliases.end()) {
            aliasTarget = alias->second;
            key = &aliasTarget;
        }
    }
    // One lookup for a new id (nearly every id of a library read the first time): its entry is
    // made where the lookup ends, and taken out again when its content turns out to be known.
    auto it = registry.entries.end();
    bool made = false;
    if (key == &id) std::tie(it, made) = registry.entries.try_emplace(id);
    else it = registry.entries.FindId(*key);
    if (!made && it != registry.entries.end()) {
        FileEntry& entry = it->second;
        // Content is only filled in where it was unknown; a different fingerprint for a known
        // entry is not taken over.
        if (entry.fingerprint == 0 && fingerprint != 0) {
            entry.fingerprint = fingerprint;
            entry.size = size;
            AddToContentIndex(registry, fingerprint, size, it);
        }
        if (!location.empty()) AddAlternateLocation(entry, location);
        ++registry.generation;
        return;
    }
    if (fingerprint != 0) {
        if (const FileIdText* same = FindFileByContent(registry, fingerprint, size)) {
            // Copied because the pointer leads into the table that the next lines change.
            const FileIdText target = *same;
            // The entry just made is the table's last and has no pair: no entry moves, so the
            // content index's positions hold.
            if (made) registry.entries.erase(it);
            registry.aliases[id.str()] = target.str();
            AddAlternateLocation(registry.entries[target], location);
            ++registry.generation;
            return;
        }
    }
    if (!made) it = registry.entries.try_emplace(id).first;
    FileEntry& entry = it->second;
    entry.location = location;
    entry.fingerprint = fingerprint;
    entry.size = size;
    AddToContentIndex(registry, fingerprint, size, it);
    ++registry.generation;
}

void RegisterFile(FileRegistry& registry, const FileRef& ref)
{
    if (ref.id.empty()) return;
    const FileIdText id(ref.id);
    const PathText location(ref.location);
    std::lock_guard<std::mutex> hold(registry.lock);
    RegisterFileLocked(registry, id, location, ref.fingerprint, ref.size);
}

void RegisterSharedFiles(FileRegistry& registry, const std::vector<SharedFileRef>& refs)
{
    if (refs.empty()) return;
    // Held for the whole batch, so no other locked operation runs between two of its files.
    std::lock_guard<std::mutex> hold(registry.lock);
    for (const SharedFileRef& ref : refs) RegisterFileLocked(registry, ref.id, ref.location, ref.fingerprint, ref.size);
}

FileRef AcquireFileRef(FileRegistry& registry, std::string_view path, uint64_t fingerprint, uint64_t size)
{
    std::lock_guard<std::mutex> hold(registry.lock);
    // Known content yields the id it already has. The ref carries that entry's location, which can
    // differ from the given path; the path is offered as an alternate.
    if (const FileIdText* same = FindFileByContent(registry, fingerprint, size)) {
        FileEntry& entry = registry.entries.FindId(*same)->second;
        AddAlternateLocation(entry, path);
        ++registry.generation;
        return FileRef{same->str(), entry.location, fingerprint, size};
    }
    std::string id = RandomHex8();
    while (registry.entries.count(id) || registry.aliases.count(id)) id = RandomHex8();
    const FileIdText key(id);
    FileEntry entry;
    entry.location = path;
    entry.fingerprint = fingerprint;
    entry.size = size;
    const auto made = registry.entries.emplace(key, std::move(entry)).first;
    AddToContentIndex(registry, fingerprint, size, made);
    ++registry.generation;
    return FileRef{id, std::string(path), fingerprint, size};
}

FileRef FileRefForPath(FileRegistry& registry, std::string_view path)
{
    uint64_t fingerprint = 0, size = 0;
    // A file that cannot be fingerprinted gets a ref with an empty id and is not registered. The
    // fingerprint is taken before AcquireFileRef locks the registry, so other threads need not
    // wait for it.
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
    // Gives the canonical id, which differs from the one asked for when that is an alias, and the
    // location as recorded, without looking on disk.
    out = FileRef{key, it->second.location.str(), it->second.fingerprint, it->second.size};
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
        // An unknown id is recorded with the hint as its location and no fingerprint; RegisterFile
        // can fill in the content later.
        if (!registry.entries.count(CanonicalFileId(registry, idText)) && !hintPath.empty()) {
            FileEntry entry;
            entry.location = hintPath;
            registry.entries.emplace(idText, std::move(entry));
            ++registry.generation;
        }
    }
    // The block above has released the lock by now: LookupFileLocation takes it again, and one
    // thread must not lock a std::mutex twice.
    return LookupFileLocation(registry, id);
}

void ResolveFileReference(std::string& path, std::string_view id)
{
    if (id.empty()) return;
    FileRegistry& registry = GetFileRegistry();
    // Only an absolute path serves as a hint, so a relative one is not recorded as a location from
    // here. When no file is found, the path stays as it was.
    std::string location = (!path.empty() && IsAbsolutePath(path)) ? ResolveFileLocation(registry, id, path)
                                                                    : LookupFileLocation(registry, id);
    // An unchanged path keeps its buffer: a copy of the project taken meanwhile shares nothing,
    // but nothing is gained by freeing it either.
    if (!location.empty() && location != path) path = std::move(location);
}
