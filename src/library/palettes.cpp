/*
 * Builds palettes from chosen paths, renames libraries on disk and in memory, and edits name lists
 * to match. A new palette is completed as a local object, then appended to the manager, and only
 * after that are the interpretation map rebuilt and the index written. A rename goes the other
 * way: the new index must be written before the old one is removed and the name changes, so a
 * failed write leaves the library under its old name. Both take their final name from the same
 * uniqueness check.
 */
#include "library/palettes.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/paths.h"
#include "base/text_utils.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_summary.h"
#include "library/multi_mono.h"
#include "library/sound_file_reader.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Palettes
//-----------------------------------------------------------------------------

std::string UniquePaletteName(LibraryManager& manager, const std::string& request)
{
    std::string name = SanitizeLibraryName(request);
    if (name.empty()) name = "Palette";
    // The -1 stands for no existing library, as the palette is not in the list yet.
    return MakeUniqueLibraryName(manager, name, -1);
}

int SavePalette(LibraryManager& manager, const std::vector<std::string>& paths, const std::string& sourceFolder,
                const std::string& name, std::string* message)
{
    // Keeps the caller's order, dropping empty paths and repeats.
    std::vector<std::string> wanted;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (!path.empty() && seen.insert(path).second) wanted.push_back(path);
    if (wanted.empty()) return 0;

    // What the libraries already know, the later library winning.
    std::unordered_map<std::string, const LibraryFile*> known;
    // These pointers refer into the manager's libraries, so they may be used only until the
    // palette is appended below.
    for (const SoundLibrary& library : manager.libraries)
        for (const LibraryFile& file : library.files) known[file.path] = &file;

    std::string request = name;
    if (request.empty()) {
        request = "Palette";
        if (!sourceFolder.empty()) {
            // The last component as given: a folder ending in "/" has none.
            size_t slash = sourceFolder.find_last_of("/\\");
            // "/sounds/Doors" gives the leaf "Doors" and the request "Doors Palette";
            // "/sounds/Doors/" gives an empty leaf and stays "Palette".
            std::string leaf = slash == std::string::npos ? sourceFolder : sourceFolder.substr(slash + 1);
            std::string stem = PathStem(leaf);
            if (!leaf.empty() && !stem.empty()) request = stem + " Palette";
        }
    }

    SoundLibrary palette;
    palette.name = UniquePaletteName(manager, request);
    palette.savedPalette = true;
    palette.scannedTime = static_cast<int64_t>(std::time(nullptr));
    for (const std::string& path : wanted) {
        std::error_code ec;
        // The error-code form does not throw on a file system error; a path that is missing or
        // can't be checked is skipped.
        if (!fs::exists(path, ec) || ec) continue;
        auto it = known.find(path);
        if (it != known.end()) {
            // A known file is copied with its stored data, which saves analysing it again.
            palette.files.push_back(*it->second);
            continue;
        }
        LibraryFile file;
        // A file that fails analysis is left out, so the returned count can be lower than the
        // number of paths.
        if (AnalyzeLibraryFile(path, file, nullptr)) palette.files.push_back(std::move(file));
    }
    if (palette.files.empty()) return 0;

    // Copied files still carry the set ids of their source library. Regrouping judges them by this
    // selection: if only the left file of a pair was picked, it ends up ungrouped.
    GroupMultiMonoFiles(palette.files);
    SummarizeLibrary(palette);
    // Counted before the move below takes the files out of the local object.
    const int count = static_cast<int>(palette.files.size());
    manager.libraries.push_back(std::move(palette));
    MarkLibrariesChanged(manager);
    // Must follow the append, since the map is built from the manager's list.
    RebuildInterpretationMap(manager);

    const SoundLibrary& added = manager.libraries.back();
    // Without a library folder no index is written and nothing is reported; the palette then lives
    // in memory only.
    if (!manager.libraryFolder.empty() && !WriteLibraryIndex(added, LibraryIndexPath(manager, added.name))) {
        std::string text = ReportIndexWriteFailure(added.name, "the palette is kept until you quit");
        if (message) *message = text;
    }
    return count;
}

//-----------------------------------------------------------------------------
// Renaming
//-----------------------------------------------------------------------------

static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool RenameLibrary(LibraryManager& manager, int index, const std::string& newName, std::string& message)
{
    message.clear();
    // An index out of range returns false with an empty message, as does an unchanged name; only
    // an invalid name or a failed write gives a text with false.
    if (index < 0 || static_cast<size_t>(index) >= manager.libraries.size()) return false;
    const std::string requested = SanitizeLibraryName(newName);
    if (requested.empty()) {
        message = "Library name not changed - name is empty or invalid";
        return false;
    }
    SoundLibrary& library = manager.libraries[index];
    if (requested == library.name) return false;
    // Passing the index lets the check tell this library from the others.
    const std::string unique = MakeUniqueLibraryName(manager, requested, index);
    if (unique == library.name) return false;
    const std::string old = library.name;

    if (!manager.libraryFolder.empty()) {
        const std::string oldPath = LibraryIndexPath(manager, old);
        const std::string newPath = LibraryIndexPath(manager, unique);
        // Added before the write so that the library handed to the index writer already lists the
        // old name; taken back if the write fails.
        library.previousNames.push_back(old);
        if (!WriteLibraryIndex(library, newPath)) {
            library.previousNames.pop_back();
            message = "Couldn't save " + Quoted(unique) + " - library keeps the name " + Quoted(old);
            LogLine("[Library] %s\n", message.c_str());
            return false;
        }
        std::error_code ec;
        if (!oldPath.empty()) {
            // On a case-insensitive file system a case-only rename wrote over the old file itself:
            // moving it gives the file the new letter case. Anywhere else the old file goes.
            if (EqualsIgnoreCase(old, unique) && fs::equivalent(oldPath, newPath, ec))
                fs::rename(oldPath, newPath, ec);
            else
                fs::remove(oldPath, ec);
            // Any scan checkpoint follows the index to its new name. If there is none, the call
            // only sets the error code, which is not read.
            fs::rename(oldPath + kScanCheckpointSuffix, newPath + kScanCheckpointSuffix, ec);
        }
    } else {
        library.previousNames.push_back(old);
    }
    // Changed last, once the new index is on disk, or at once when there is no library folder.
    library.name = unique;
    if (unique != requested)
        message = "Renamed to " + Quoted(unique) + " - " + Quoted(requested) + " is already used";
    return true;
}

void ReplaceNameInList(char* list, size_t capacity, std::string_view oldName, std::string_view newName)
{
    if (!list || capacity == 0 || !list[0]) return;
    // The scan stops at the capacity even if the buffer has no terminator.
    std::string_view text(list, strnlen(list, capacity));
    std::string result;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        // The last entry has no comma and runs to the end of the text.
        size_t comma = text.find(',', pos);
        size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view entry = text.substr(pos, end - pos);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        // An empty entry between commas is kept, so "A, ,B" becomes "A,,B"; a comma that ends the
        // text is dropped, so "A," becomes "A".
        if (!first) result += ',';
        first = false;
        // The whole entry must match, with case: "Hits" replaces neither "hits" nor "Hits 2".
        result += entry == oldName ? newName : entry;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    // The entries are views into the list, so the result is gathered separately and copied back
    // only after the scan.
    CopyUtf8ToFixed(list, capacity, result);
}
