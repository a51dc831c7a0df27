#pragma once
// The library index files: one ".zklib" text file per library in the library folder, holding the
// library's flags and one tab-separated line per sound file, so the program starts without touching
// the sound files again. A scan in progress saves its partial result beside the index as
// "<name>.zklib.scanning" in the same format. Also the start-up loading of all indexes, the names
// libraries get, the rewrite after a change of a file's channel interpretation, and removal.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_manager.h"

// The version every index is written with. Readers take versions 3 to 11.
constexpr int kLibraryIndexVersion = 11;

constexpr const char* kLibraryIndexExtension = ".zklib";
constexpr const char* kScanCheckpointSuffix = ".scanning";

//-----------------------------------------------------------------------------
// Reading and writing
//-----------------------------------------------------------------------------

// The index text of a library (header lines and one line per file, each ended by "\n").
std::string FormatLibraryIndex(const SoundLibrary& library);
// Whether a header text (the folder, a previous name) can be written: it holds no line break.
bool HeaderTextWritable(std::string_view text);
// Writes the index through a temporary that replaces the target only when complete. False when
// the path is empty, a header text holds a line break or anything failed; the previous file then
// stays as it was.
// A file line as it was read, for writing its record again without converting every number
// anew (the most of a rescan's cost): kept only for lines of the current version, with the group
// number the line states, since the grouping that follows every read may give another.
struct KeptIndexLine {
    SharedText text;  // without its line end; empty: none kept
    uint64_t multiMonoGroup = 0;
};
// Lines larger than this in all are not kept: a rescan of a very large library formats its lines
// rather than hold the whole index text beside the records.
inline constexpr uint64_t kMaxKeptIndexBytes = 256ull << 20;

bool WriteLibraryIndex(const SoundLibrary& library, const std::string& path);
// The same, where kept (one entry per file, or null) holds the line each record was read from: a
// record whose group number is still the one its line states is written as that line, which reads
// back to the very same record.
bool WriteLibraryIndex(const SoundLibrary& library, const std::string& path, const KeptIndexLine* kept);

// A float field as the reader takes it: leading blanks and a sign accepted, trailing text ignored;
// 0 when empty, not a number, not finite or beyond the float range.
float ParseIndexFloat(std::string_view text);

// Registers the files that carry an id in the FileRegistry (RegisterFile of each, in order).
void RegisterLibraryFiles(const LibraryFile* files, size_t count);

// An index above this size is refused (with a reason); any smaller one loads when it fits in memory.
inline constexpr uint64_t kMaxLibraryIndexBytes = 4ull << 30;
// An index is read in parts of this size, never whole: a million records are large enough
// without their text beside them.
inline constexpr size_t kLibraryIndexReadPart = size_t(1) << 20;
// The reading stops at the start of a line that holds a zero byte or runs on longer than this:
// the lines before it load, with a notice; what follows is damage, never read as records.
inline constexpr uint64_t kMaxIndexLineBytes = uint64_t(64) << 20;

// Reads an index into a new record: files (registered in the FileRegistry when they carry an id),
// header fields, name from the file name, multi-mono groups. True when the index had at least one
// file line or a folder; false (record untouched, *why given when asked for) when it cannot be
// opened, is not a regular file, is above kMaxLibraryIndexBytes, has neither a version line of 3
// or later nor (the oldest, unversioned indexes) a folder line before its first file line, states
// a version below 3, or does not fit in memory. An index that ends in damage (kMaxIndexLineBytes)
// loads the files before it and leaves a notice (TakeLibraryIndexNotice); one with no index
// before the damage is refused.
bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why = nullptr);
// The same, and when kept is given and the index is below kMaxKeptIndexBytes, the line of each
// record read (one entry per file; else kept is left empty).
bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why, std::vector<KeptIndexLine>* kept);
// What a reading reports as it goes (the bytes of the file parsed so far, added up), and the flag
// that stops it: a stopped reading is refused ("stopped"). Either may be null.
struct IndexReadWatch {
    std::atomic<uint64_t>* bytesRead = nullptr;
    const std::atomic<bool>* stop = nullptr;
    std::atomic<uint64_t>* total = nullptr;  // a folder's reading: the bytes of all its indexes
};
bool ReadLibraryIndex(const std::string& path, SoundLibrary& library, std::string* why, std::vector<KeptIndexLine>* kept,
                      const IndexReadWatch& watch);

//-----------------------------------------------------------------------------
// Places and names
//-----------------------------------------------------------------------------

// libraryFolder + "/" + name + ".zklib"; empty when the folder is empty or the name cannot be a
// file name here (empty, ".", "..", or holding "/" or control bytes).
std::string LibraryIndexPath(const LibraryManager& manager, std::string_view name);
// The index path with ".scanning" appended; empty when the index path is.
std::string ScanCheckpointPath(const LibraryManager& manager, std::string_view name);


// The name a library of this folder has (a loaded library or a finished scan of the same folder)
// or will get (the stem of the folder's last component with control bytes dropped, "Library" when
// that is empty, "." or "..", made unique).
std::string LibraryNameForFolder(LibraryManager& manager, const std::string& folder);
// True when another library, the running scan, a finished scan or an index file has the name
// (ASCII case ignored). exceptIndex (-1 for none) is a library position to leave out.
bool LibraryNameInUse(LibraryManager& manager, std::string_view name, int exceptIndex);
// The name itself when free, else "name 2" .. "name 99", else "name <time mod 10000>".
std::string MakeUniqueLibraryName(LibraryManager& manager, const std::string& name, int exceptIndex);

//-----------------------------------------------------------------------------
// Start-up, changes, removal (UI thread)
//-----------------------------------------------------------------------------

// Start-up step "library": libraryFolder := AppDataFolder (created), then StartLibraryLoad.
void InitLibraries(LibraryManager& manager);
// Reloads every index of the library folder and drops stale checkpoints (older than 7 days and
// belonging to no library), on the calling thread.
void LoadLibraries(LibraryManager& manager);

// The same read on a worker of its own, so that the window draws meanwhile: sets `loading` and the
// byte counts the progress line shows. The libraries join the manager when a frame takes them.
// Nothing happens while a read runs already.
void StartLibraryLoad(LibraryManager& manager);
// At a frame start: when the read has ended, joins its worker and adds its libraries in front of
// any the manager got meanwhile (one of the same name stays as it is), applies the library
// settings waiting in PendingLibraryFolders to them, and clears `loading`. True when it took them.
bool TakeLoadedLibraries(LibraryManager& manager);
// Stops a running read and waits for its worker; what it read is dropped and `loading` cleared.
void StopLibraryLoad(LibraryManager& manager);
// "Loading libraries… 42%" while the read runs; empty otherwise.
std::string LibraryLoadStatus(const LibraryManager& manager);

// Sets the channel interpretation of every library file of that path and rewrites the changed
// indexes. True when anything changed. A failed rewrite is reported (log line, index notice and
// message when given); the change stays in memory.
bool SetFileInterpretation(LibraryManager& manager, std::string_view path, int interpretation,
                           std::string* message = nullptr);

// Deletes the library's index and checkpoint and removes it. Nothing happens while busy work runs
// or for a position outside the libraries.
void RemoveLibrary(LibraryManager& manager, int index, bool busy);

//-----------------------------------------------------------------------------
// Failed index writes
//-----------------------------------------------------------------------------

// Logs a failed index write of the library and keeps the text as the index notice, which the UI
// takes and shows as a status message. Returns the text.
std::string ReportIndexWriteFailure(std::string_view libraryName, std::string_view consequence);
// Logs an index that start-up could not load, and why, and keeps the text as the index notice.
// Returns the text.
std::string ReportIndexLoadFailure(std::string_view libraryName, std::string_view why);
// The latest index notice, emptied by the call (any thread).
std::string TakeLibraryIndexNotice();
