/*
 * Keeps sound files findable after they move, by tying file ids to new locations in the shared
 * registry and copying those locations back into a project. Rows of the saved list enter a
 * process-wide map and the registry together, while the relink functions edit registry entries
 * under its lock and raise its generation. A project's stored paths stay as they were until
 * RefreshProjectFilePaths runs, so it has to follow a relink. RelinkLibrary goes the other way: it
 * rewrites a library's own paths first, then registers them.
 */
#include "library/file_locations.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/file_registry.h"
#include "library/keyword_autocomplete.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_summary.h"
#include "library/multi_mono.h"
#include "model/project.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// The list of pinned file locations
//-----------------------------------------------------------------------------

PinnedLocations& GetFileLocations()
{
    static PinnedLocations locations;
    return locations;
}

std::string FileLocationsPath()
{
    std::string folder = AppDataFolder();
    // The empty folder is passed on as it is, so that a caller can test for empty instead of
    // opening a file at the root.
    return folder.empty() ? folder : folder + "/file_locations.tsv";
}

// Parsing stops at the first character that is no hex digit: "ff" gives 255, "xyz" and a value
// over 64 bits give 0. Zero is what the relink functions take as no recorded content, so a bad
// field costs the row its content but not its location.
static uint64_t ParseHexOrZero(std::string_view text)
{
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return r.ec == std::errc() ? value : 0;
}

static uint64_t ParseDecimalOrZero(std::string_view text)
{
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() ? value : 0;
}

void ReadFileLocationsFrom(const std::string& path)
{
    std::string text = ReadTextFile(path);  // CR LF already read as LF
    PinnedLocations& locations = GetFileLocations();
    FileRegistry& registry = GetFileRegistry();
    size_t start = 0;
    std::string_view line;
    while (NextLine(text, start, line)) {

        // The path is everything after the third tab, so it may itself contain tabs. A row "a1",
        // "ff", "10", "/s/x.wav" gives id a1, fingerprint 255 and size 10.
        size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) continue;
        size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        size_t tab3 = line.find('\t', tab2 + 1);
        if (tab3 == std::string_view::npos) continue;
        std::string id(line.substr(0, tab1));
        std::string location(line.substr(tab3 + 1));
        if (id.empty() || location.empty()) continue;
        PinnedLocation row;
        row.path = location;
        row.fingerprint = ParseHexOrZero(line.substr(tab1 + 1, tab2 - tab1 - 1));
        row.size = ParseDecimalOrZero(line.substr(tab2 + 1, tab3 - tab2 - 1));
        // Registering comes first because the move below empties row.path. A repeated id replaces
        // the earlier row in the map, and ids the list does not name stay.
        RegisterFile(registry, FileRef{id, row.path, row.fingerprint, row.size});
        locations[id] = std::move(row);
    }
}

std::string FormatFileLocations(const PinnedLocations& locations)
{
    std::string text;
    // The path goes last because the reader takes the rest of the line for it.
    for (const auto& [id, row] : locations)
        text += id + "\t" + HexU64(row.fingerprint) + "\t" + std::to_string(row.size) + "\t" + row.path + "\n";
    return text;
}

void ReadFileLocations()
{
    std::string path = FileLocationsPath();
    if (!path.empty()) ReadFileLocationsFrom(path);
}

//-----------------------------------------------------------------------------
// The project's stored paths
//-----------------------------------------------------------------------------

static void RefreshPath(FileRegistry& registry, std::string& path, const std::string& id)
{
    if (id.empty()) return;
    std::string location = LookupFileLocation(registry, id);
    // Without a location the old path stays, so a file that is still missing keeps its last known
    // name.
    if (!location.empty() && location != path) path = std::move(location);
}

static void RefreshFixedPath(FileRegistry& registry, char* field, size_t fieldSize, const std::string& id)
{
    std::string location = LookupFileLocation(registry, id);
    // The length is bounded by the field size, so the comparison cannot run past a field that has
    // no terminator.
    if (location.empty() || location == std::string_view(field, strnlen(field, fieldSize))) return;
    // The extra byte is for the terminator: a 260-byte field takes a location of at most 259
    // bytes.
    if (location.size() + 1 > fieldSize) {
        // A cut path would name another file.
        LogLine("[Library] location of %s is %zu bytes, longer than its %zu-byte field - kept %s\n", id.c_str(),
                    location.size(), fieldSize - 1, field);
        return;
    }
    std::memcpy(field, location.data(), location.size());
    field[location.size()] = '\0';
}

void RefreshProjectFilePaths(Project& project)
{
    FileRegistry& registry = GetFileRegistry();
    for (Layer& layer : project.layers) {
        RefreshPath(registry, layer.filepath, layer.fileId);
        RefreshPath(registry, layer.alloyMid.filepath, layer.alloyMid.fileId);
        RefreshPath(registry, layer.alloyHigh.filepath, layer.alloyHigh.fileId);
        RefreshPath(registry, layer.alloyEnv.filepath, layer.alloyEnv.fileId);
    }
    for (Event& event : project.events) {
        if (event.pinnedFile[0] != '\0' && !event.pinnedFileId.empty())
            RefreshFixedPath(registry, event.pinnedFile, sizeof(event.pinnedFile), event.pinnedFileId);
        // Paths and ids are parallel lists matched by position. The loop ends with the shorter
        // one, so a path without an id is left alone.
        for (size_t i = 0; i < event.pinnedFiles.size() && i < event.pinnedFileIds.size(); ++i)
            RefreshPath(registry, event.pinnedFiles[i], event.pinnedFileIds[i]);
    }
    for (size_t i = 0; i < project.bannedFiles.size() && i < project.bannedFileIds.size(); ++i)
        RefreshPath(registry, project.bannedFiles[i], project.bannedFileIds[i]);
}

//-----------------------------------------------------------------------------
// Relinking single files
//-----------------------------------------------------------------------------

int MatchFileLocation(FileRegistry& registry, const std::string& id, const std::string& path)
{
    uint64_t fingerprint = 0, size = 0;
    // The fingerprint is taken before the lock, so other users of the registry do not wait for the
    // file to be read.
    if (!FileFingerprint(path, &fingerprint, &size)) return kRelinkUnreadable;
    std::lock_guard<std::mutex> lock(registry.lock);
    const std::string key = CanonicalFileId(registry, id);
    auto it = registry.entries.find(key);
    if (it == registry.entries.end()) return kRelinkUnknownId;
    FileEntry& entry = it->second;
    // A recorded fingerprint must match together with the size, and a mismatch leaves the entry
    // untouched so that the caller can still choose RelocateFile. With a fingerprint of 0 the
    // chosen file defines the content from now on, and the entry becomes findable by it.
    if (entry.fingerprint != 0) {
        if (entry.fingerprint != fingerprint || entry.size != size) return kRelinkContentDiffers;
    } else {
        entry.fingerprint = fingerprint;
        entry.size = size;
        AddToContentIndex(registry, fingerprint, size, it);
    }
    AddAlternateLocation(entry, path);
    entry.location = path;
    ++registry.generation;
    return kRelinked;
}

int RelocateFile(FileRegistry& registry, const std::string& id, const std::string& path)
{
    uint64_t fingerprint = 0, size = 0;
    if (!FileFingerprint(path, &fingerprint, &size)) return kRelinkUnreadable;
    std::lock_guard<std::mutex> lock(registry.lock);
    const std::string key = CanonicalFileId(registry, id);
    auto it = registry.entries.find(key);
    if (it == registry.entries.end()) return kRelinkUnknownId;
    // The content it had stays found under its id, as before the move.
    registry.contentIndex.KeepContent(registry.entries, static_cast<size_t>(it - registry.entries.begin()));
    // The entry must not be overwritten before KeepContent has run, since its old fingerprint and
    // size are gone after the next two lines.
    FileEntry& entry = it->second;
    entry.fingerprint = fingerprint;
    entry.size = size;
    entry.location = path;
    // The alternates were places of the previous content, so they must not be offered for the new
    // one.
    entry.alternates.clear();
    AddToContentIndex(registry, fingerprint, size, it);
    ++registry.generation;
    return kRelinked;
}

int RecheckFileLocations(FileRegistry& registry)
{
    std::lock_guard<std::mutex> lock(registry.lock);
    ++registry.generation;
    int count = 0;
    for (auto& [id, entry] : registry.entries) {
        // Taken before the entry is looked at again, which can change its state. An entry with
        // presenceGeneration -1 has not been checked yet, so finding it now does not count as a
        // recovery.
        bool wasMissing = entry.presenceGeneration != -1 && !entry.present;
        std::string location = CurrentEntryLocation(registry, entry);
        if (wasMissing && !location.empty()) ++count;
    }
    return count;
}

//-----------------------------------------------------------------------------
// Searching a folder
//-----------------------------------------------------------------------------

static std::string LowerExtension(const std::string& fileName)
{
    size_t dot = fileName.rfind('.');
    // A leading dot marks a hidden file, not an extension: "Kick.WAV" gives ".wav", while ".wav"
    // gives an empty string.
    if (dot == std::string::npos || dot == 0) return {};
    return ToLowerCopy(fileName.substr(dot));
}

int RelinkFilesInFolder(FileRegistry& registry, const std::string& folder,
                        const std::function<bool(const std::string&)>& extensionFilter)
{
    // The missing entries are decided once, then looked up by content or name for each file
    // found: a folder of many files against many missing entries stays linear, and no entry is
    // checked on disk again for every file.
    std::unordered_map<uint64_t, std::vector<std::string>> missingByContent;  // fingerprint -> ids
    std::unordered_map<std::string, std::vector<std::string>> missingByName;  // file name -> ids without content
    std::unordered_set<uint64_t> wantedSizes;
    {
        // The lock is held for this collection and later for one file at a time, not during the
        // folder walk. The lists therefore hold ids, not pointers, and each id is looked up again
        // before use.
        std::lock_guard<std::mutex> lock(registry.lock);
        for (auto& [id, entry] : registry.entries) {
            if (!CurrentEntryLocation(registry, entry).empty()) continue;
            if (entry.fingerprint != 0) {
                missingByContent[entry.fingerprint].push_back(id);
                wantedSizes.insert(entry.size);
            } else if (!entry.location.empty()) {
                missingByName[FileNameOf(entry.location)].push_back(id);
            }
        }
    }
    if (missingByContent.empty() && missingByName.empty()) return 0;

    int count = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // An error in opening or advancing ends the walk without an exception, and what was relinked
    // up to then stays and is counted.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || statusError) continue;
        const std::string fullPath = it->path().string();
        const std::string name = it->path().filename().string();
        if (extensionFilter && !extensionFilter(LowerExtension(name))) continue;

        auto byName = missingByName.find(name);
        std::error_code sizeError;
        uint64_t fileSize = it->file_size(sizeError);
        if (sizeError) continue;
        // The size is cheap to get, so it decides whether a file is worth fingerprinting. With
        // missing files of 1000 and 2000 bytes, a 1500-byte file is passed over unless its name is
        // wanted.
        if (byName == missingByName.end() && !wantedSizes.count(fileSize)) continue;

        uint64_t fingerprint = 0, size = 0;
        if (!FileFingerprint(fullPath, &fingerprint, &size)) continue;

        std::lock_guard<std::mutex> lock(registry.lock);
        const int before = count;
        // Call only with the registry lock held, as it edits the entry in place.
        auto relink = [&](FileEntry& entry) {
            AddAlternateLocation(entry, fullPath);
            entry.location = fullPath;
            ++count;
        };
        // Entries relinked here leave the lists; the others wait for a later file.
        if (auto byContent = missingByContent.find(fingerprint); byContent != missingByContent.end()) {
            std::vector<std::string>& ids = byContent->second;
            // Several ids can share one content, and all of them are pointed at this file. The
            // entry is compared again because it may have changed since the lists were built, and
            // the size tells apart contents with equal fingerprints.
            std::erase_if(ids, [&](const std::string& id) {
                auto entry = registry.entries.find(id);
                if (entry == registry.entries.end() || entry->second.fingerprint != fingerprint ||
                    entry->second.size != size)
                    return false;
                relink(entry->second);
                return true;
            });
        }
        if (byName != missingByName.end()) {
            for (const std::string& id : byName->second) {
                auto entry = registry.entries.find(id);
                // An entry that gained a fingerprint in the meantime can no longer be matched by
                // name alone.
                if (entry == registry.entries.end() || entry->second.fingerprint != 0) continue;
                entry->second.fingerprint = fingerprint;
                entry->second.size = size;
                AddToContentIndex(registry, fingerprint, size, entry);
                relink(entry->second);
            }
            // The first file with the name wins: a second "kick.wav" in another subfolder finds no
            // list under its name. The erase comes after the loop because it invalidates byName.
            missingByName.erase(byName);
        }
        if (count != before) ++registry.generation;
    }
    return count;
}

//-----------------------------------------------------------------------------
// Moving a library
//-----------------------------------------------------------------------------

RelinkResult RelinkLibrary(LibraryManager& manager, int libraryIndex, const std::string& newFolder, bool busy)
{
    RelinkResult result;
    if (busy) {
        result.message = "Wait for the current export or build to finish, then relink";
        return result;
    }
    // A bad index returns with ok false and an empty message.
    if (libraryIndex < 0 || static_cast<size_t>(libraryIndex) >= manager.libraries.size()) return result;
    SoundLibrary& library = manager.libraries[libraryIndex];

    const std::string oldRoot = library.folder.empty() ? std::string() : StripTrailingSlash(library.folder);
    const std::string newRoot = newFolder.empty() ? std::string() : StripTrailingSlash(newFolder);
    std::string displayName = FileNameOf(newRoot);
    if (displayName.empty()) displayName = newRoot;

    result.total = static_cast<int32_t>(library.files.size());
    // Runs parallel to library.files, with an empty string for a file not found. The library stays
    // unchanged until enough files are counted, so a refusal needs no undo.
    std::vector<std::string> candidates(library.files.size());
    for (size_t i = 0; i < library.files.size(); ++i) {
        const std::string& path = library.files[i].path;
        if (oldRoot.empty() || path.size() <= oldRoot.size() || path.compare(0, oldRoot.size(), oldRoot) != 0) continue;
        // The prefix must end at a separator, or a root "/s/Drums" would also claim
        // "/s/Drums2/a.wav". With the new root "/n/D", "/s/Drums/a.wav" becomes "/n/D/a.wav".
        char next = path[oldRoot.size()];
        if (next != '/' && next != '\\') continue;
        std::string candidate = newRoot + path.substr(oldRoot.size());
        std::error_code ec;
        // The link itself is examined, not its target, so a symbolic link counts as found even
        // when it points nowhere.
        if (fs::exists(fs::symlink_status(candidate, ec))) {
            candidates[i] = std::move(candidate);
            ++result.found;
        }
    }

    // Of 5 files, 2 are too few (4 < 5) and 3 are enough (6 >= 5).
    if (result.total > 0 && (result.found == 0 || 2 * result.found < result.total)) {
        result.message = "Only " + std::to_string(result.found) + " of " + std::to_string(result.total) +
                         " files found in " + displayName + " - library not relinked";
        return result;
    }

    library.folder = newRoot;
    FileRegistry& registry = GetFileRegistry();
    for (size_t i = 0; i < library.files.size(); ++i) {
        // A file not found keeps its old path, although the library's folder is already the new
        // one.
        if (candidates[i].empty()) continue;
        LibraryFile& file = library.files[i];
        file.path = candidates[i];
        // The recorded fingerprint and size are passed on without reading the file: here a
        // matching relative path is enough.
        if (!file.fileId.empty()) RegisterFile(registry, FileRef{file.fileId, file.path, file.fingerprint, file.fileSize});
    }
    result.ok = true;

    library.scannedTime = static_cast<int64_t>(std::time(nullptr));
    library.folderMissing = false;
    ApplyLibraryGrouping(library);
    SummarizeLibrary(library);
    MarkLibrariesChanged(manager);
    RebuildInterpretationMap(manager);

    // Without a library folder there is no index to write, which counts as saved. A failed write
    // does not undo the move: ok stays true and the message gets a note.
    bool saved = true;
    if (!manager.libraryFolder.empty()) {
        saved = WriteLibraryIndex(library, LibraryIndexPath(manager, library.name));
        if (!saved) ReportIndexWriteFailure(library.name, "the new folder applies until you quit");
    }

    result.message = "Relinked " + library.name + ": " + std::to_string(result.found) + " of " +
                     std::to_string(result.total) + " files found";
    if (result.found < result.total) result.message += " (" + std::to_string(result.total - result.found) + " still missing)";
    if (!saved) result.message += " - couldn't save the library index";
    return result;
}
