#pragma once
// The user's sound libraries in memory: one indexed sound file (LibraryFile), one indexed folder or
// saved palette (SoundLibrary) and the one manager that holds them with its scan and background
// analysis state (LibraryManager, the global `libraryManager`).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"
#include "base/text_utils.h"
#include "library/keyword_index.h"

struct Project;

//-----------------------------------------------------------------------------
// Records
//-----------------------------------------------------------------------------

// Number of spectral bands: 20-150, 150-750, 750-2000, 2000-6000, 6000-16000 Hz.
constexpr int kSpectralBandCount = 5;

// One indexed sound file. A plain value record, copied freely (scan results into libraries,
// palettes out of libraries). The defaults are values the rest of the system meets for a file
// that could not be measured: weight 0.5, loudness -100 dB, no pitch. A library holds a million
// records, so a record is held compactly: its texts are shared immutable texts, 8 bytes each
// (a path read from an index shares its folder's text, the name mostly shares the path's), and
// the small integers take the bytes their values need, after the floats, so that nothing is
// padded but the record's end.
struct LibraryFile {
    PathText path;           // full path; the record's key everywhere
    StemText name;           // mostly the stem of the path, sharing the path's text
    SharedText description;  // gathered from the file's metadata
    SharedText keywords;     // gathered from the file's metadata and UCS fields
    FileIdText fileId;       // id in the FileRegistry; empty = not registered yet
    uint64_t fingerprint = 0;  // FileFingerprint; 0 = unknown
    uint64_t fileSize = 0;
    int64_t modifiedTime = 0;  // seconds since 1970; 0 = unknown
    uint64_t multiMonoGroup = 0;  // 0 = not in a multi-mono set
    float duration = 0.0f;     // seconds
    float sampleRate = 0.0f;   // Hz
    std::array<float, kSpectralBandCount> bands{};  // relative to the strongest band, 0..1
    float brightness = 0.5f;
    float highRatio = 0.0f;
    float weight = 0.5f;
    float crestDb = 0.0f;
    float peakPosition = 0.0f;
    float zeroCrossRate = 0.0f;
    float crestDb2 = 0.0f;
    float loudnessDb = -100.0f;  // -100 = silent or unknown
    float temporalCentroid = 0.5f;
    float spectralFlux = 0.0f;
    float pitchHz = 0.0f;  // 0 = none found
    float pitchCents = 0.0f;
    float pitchConfidence = 0.0f;
    float flatness = 0.0f;
    float harmonicity = 0.0f;
    float inharmonicity = 0.0f;
    float attackPosition = 0.0f;
    float attackTime = 0.0f;  // seconds
    // Read from an index, a value beyond a field's type is taken as the nearest it holds.
    int16_t bitsPerSample = 0;
    int16_t layoutCode = -1;      // channel layout declared by the file; -1 = not declared
    int16_t interpretation = 0;   // ChannelInterpretation; 0 = follow the library
    int8_t channels = 0;          // 0..64
    int8_t multiMonoRole = -1;    // MultiMonoRole; -1 = none
    int8_t midiNote = -1;         // -1 = none
};

// One indexed folder or one saved palette.
struct SoundLibrary {
    std::string folder;  // root folder scanned; empty for a record without a folder
    std::string name;    // display name; the index file is named after it
    std::vector<LibraryFile> files;
    bool enabled = true;
    int32_t prefsTag = -1;  // bus reservation: >= 0 serves only that bus; -1 = every bus
    std::string summary;
    std::string topics;
    std::string formats;
    int64_t scannedTime = 0;  // seconds since 1970; 0 = unknown
    bool folderMissing = false;
    bool savedPalette = false;
    int32_t paletteInterpret = 0;  // ChannelInterpretation for the whole library; 0 = none
    bool mmDisableGrouping = false;
    std::vector<std::string> previousNames;  // oldest first
    int32_t schemaVersion = 0;
};

// Value of the manager's entry index, keyed by a file path. May be stale: every use checks the
// positions against `libraries` and the path of the file it points at.
struct LibraryEntryRef {
    int32_t channels = 0;
    int32_t layoutCode = -1;
    uint64_t multiMonoGroup = 0;
    int32_t multiMonoRole = -1;
    int32_t interpretation = 0;
    int32_t libraryIndex = -1;
    int32_t fileIndex = -1;
};

// The entry index: for each path among the libraries' files, the position of its first
// occurrence in an open hash table of 12 bytes a path, and, for the few paths in more than one
// place, the position of the last occurrence beside it. The values live in the records
// themselves; a table of copied keys and values cost more than the records it pointed at.
struct LibraryEntryIndex {
    struct Slot {
        uint32_t tag = 0;  // from the path's hash, never 0; 0 = free
        int32_t library = -1, file = -1;  // the first occurrence
    };
    // The last occurrence of a path whose slot's first occurrence is not its only one.
    struct Last {
        uint32_t slot = 0;
        int32_t library = -1, file = -1;
    };
    std::vector<Slot> slots;
    std::vector<Last> lasts;  // ordered by slot, one per slot at most
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    void clear()
    {
        std::vector<Slot>().swap(slots);
        std::vector<Last>().swap(lasts);
        count = 0;
    }
};

// One identification produced by the background file identification, applied on the UI thread.
struct AnalysisResult {
    std::string libraryName;
    std::string path;
    std::string fileId;
    uint64_t fingerprint = 0;
    uint64_t fileSize = 0;
    int32_t fileIndex = -1;  // the file's position when the job was made; checked against path
};

// A library folder as the preferences keep it: folder, enabled flag and the library's prefsTag.
struct LibraryFolderSetting {
    std::string folder;
    bool enabled = true;
    int32_t prefsTag = -1;
};

// Library folders waiting to be added and scanned (filled by the preferences reader and the demo
// installer, emptied by ProcessPendingLibraryFolders). UI thread only.
extern std::vector<LibraryFolderSetting> PendingLibraryFolders;

//-----------------------------------------------------------------------------
// Text written by a worker thread and read by the UI thread every frame
//-----------------------------------------------------------------------------

// Holds at most Capacity - 1 bytes; longer texts are cut at a UTF-8 character boundary.
template <size_t Capacity>
class SharedStatusText {
public:
    void Set(std::string_view text)
    {
        const size_t n = Utf8CutLength(text, Capacity - 1);
        std::lock_guard<std::mutex> lock(mutex_);
        text_.assign(text.data(), n);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }
    std::string Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    static constexpr size_t capacity = Capacity;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

//-----------------------------------------------------------------------------
// The manager
//-----------------------------------------------------------------------------

// `libraries`, the indexes and the dirty flags change on the UI thread only. The scan thread and
// its workers publish through the atomics and the status texts; finished scans and background
// analysis results pass through mutex-guarded lists.
struct LibraryManager {
    std::vector<SoundLibrary> libraries;
    std::vector<KeywordIndexEntry> keywordIndex;
    bool keywordIndexDirty = true;
    LibraryEntryIndex entryIndex;
    bool entryIndexDirty = true;
    std::vector<float> weightCache;  // sorted weights of the files of the enabled libraries
    bool weightCacheDirty = true;

    std::atomic<bool> scanning{false};  // clearing it asks the scan and its workers to stop
    std::atomic<float> scanProgress{0.0f};
    std::atomic<int32_t> scanDone{0};
    std::atomic<int32_t> scanTotal{0};
    std::string scanLibraryName;
    SharedStatusText<256> scanStatus;
    SharedStatusText<128> scanFolderName;
    std::thread scanThread;
    std::atomic<bool> scanThreadLive{false};  // the scan thread has not returned yet (a stopped scan may still be ending)
    struct WaitingScan {
        std::string folder;
        bool enabled = true;
        int32_t prefsTag = -1;
        bool reanalyseAll = false;
    };
    std::vector<WaitingScan> waitingScans;  // asked for while a stopped scan was ending; UI thread only
    int32_t maxScanWorkers = 16;
    std::atomic<uint32_t> scanReused{0};
    std::atomic<uint32_t> scanAnalysed{0};

    std::atomic<bool> analysisRunning{false};  // clearing it asks the background analysis to stop
    std::atomic<uint32_t> analysisDone{0};
    std::atomic<uint32_t> analysisTotal{0};
    std::thread analysisThread;
    std::mutex analysisMutex;
    std::vector<AnalysisResult> analysisResults;  // guarded by analysisMutex
    std::vector<std::string> pendingIndexWrites;
    bool analysisStarted = false;

    std::mutex resultsMutex;
    std::vector<SoundLibrary> finishedScans;  // guarded by resultsMutex

    // The start-up read of the indexes runs on a worker of its own (StartLibraryLoad). While
    // `loading` holds, `libraries` does not yet hold what the indexes keep: scans wait, and what
    // needs the libraries says so. The read's result waits in `loaded` until a frame takes it
    // (TakeLoadedLibraries), which clears `loading`.
    struct LoadedLibraries {
        std::vector<SoundLibrary> libraries;
        std::vector<KeywordIndexEntry> keywordIndex;
        LibraryEntryIndex entryIndex;
    };
    std::atomic<bool> loading{false};
    std::atomic<bool> loadStop{false};  // asks the read to stop (shutdown)
    std::atomic<uint64_t> loadBytesDone{0};
    std::atomic<uint64_t> loadBytesTotal{0};
    std::thread loadThread;
    bool loadEnded = false;     // guarded by resultsMutex
    LoadedLibraries loaded;     // guarded by resultsMutex

    std::string libraryFolder;  // folder of the index files
    std::vector<std::string> queuedFolders;
    std::vector<std::string> queuedFolderNames;
    std::mutex scanFailedMutex;
    // Files the scans left out, kept per folder until that folder is scanned again (and over
    // restarts, in the skipped-files list beside the indexes).
    std::vector<std::string> scanFailedFiles;    // guarded by scanFailedMutex
    std::vector<std::string> scanFailedFolders;  // the scanned folder of each entry; guarded by scanFailedMutex
    std::vector<std::string> scanFailedReasons;  // why each entry was left out; guarded by scanFailedMutex
    SharedStatusText<256> scanMessage;
    double lastFolderCheck = 0.0;  // UI time of the last folder-presence check
};

extern LibraryManager libraryManager;

// Marks every index derived from `libraries` for a rebuild (the set of libraries changed).
void MarkLibrariesChanged(LibraryManager& manager);

// Rebuilds `entryIndex` when it is marked dirty. A path in several libraries keeps the position and
// interpretation of its first occurrence and the channel fields of its last.
void RebuildLibraryEntryIndex(LibraryManager& manager);

// The entry of that path as the index last built it (positions of its first occurrence, channel
// fields of its last, from the records as they are now), without rebuilding it. False for a path
// the index does not hold or whose positions no longer name a record of that path.
bool FindLibraryEntry(const LibraryManager& manager, std::string_view path, LibraryEntryRef& out);

// The library's record of that path (byte-equal), or null. Uses the entry index and falls back to a
// linear search when the entry is stale or missing; a stale entry, or a record found only by the
// search, marks the index dirty.
LibraryFile* FindLibraryFile(LibraryManager& manager, std::string_view path);

// True when the path is in the project's banned files.
bool IsSoundBanned(const Project& project, std::string_view path);
// True when the file is banned by its id or by its path.
bool IsFileBanned(const Project& project, const LibraryFile& file);

// Display order of libraries: names compared with ASCII letters folded, a prefix first.
bool LibraryNameLess(const LibraryManager& manager, int a, int b);
