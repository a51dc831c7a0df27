#pragma once

// Atomic file writes (a temporary beside the target, committed to the disk and renamed over
// it, so a crash or a full disk leaves the previous file whole), the plain text-file helpers
// used beside them, and FileFingerprint, the quick content identity of a sound file.
// All paths are UTF-8. Nothing here logs; callers word the failure.

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// "<target>.tmp<thread number>_<counter>": unique per thread and call. Creates nothing.
std::string MakeTempPath(const std::string& targetPath);

// Flushes the temporary to the disk and renames it over the target (copying across file
// systems), then flushes the folder. Tries 21 times, 50 ms apart. A temporary that cannot be
// flushed fails at once (the disk may not hold it). On failure the temporary is deleted, the
// target is left as it was, and the result is false.
bool CommitTempFile(const std::string& tempPath, const std::string& targetPath);

// A temporary being written for a target. Its descriptor holds a lock on the file from creation
// to commit or discard, which is how a later save tells a live temporary from one left behind by
// a save that was killed.
struct TempFile {
    std::string path;
    int fd = -1;
};
// Removes the target's stale temporaries (RemoveStaleTempFiles), then creates a new, empty
// temporary under a name no other file has. False when it cannot be created (nothing is left).
bool CreateTempFile(const std::string& targetPath, TempFile& temp);
// Appends the bytes as they are; false on a short write or an error (a full disk).
bool WriteTempFile(TempFile& temp, const void* data, size_t size);
// Flushes the temporary to the disk and renames it over the target as CommitTempFile does, then
// releases it. On failure the temporary is deleted and the target is left as it was.
bool CommitTempFile(TempFile& temp, const std::string& targetPath);
// Deletes the temporary and releases it (a failed or abandoned save).
void DiscardTempFile(TempFile& temp);
// Deletes what interrupted saves left beside the target: files named like its temporaries
// ("<target>.tmp<n>_<n>") that no process holds, and that are not brand new (a temporary is
// locked a moment after it is created). Errors are ignored.
void RemoveStaleTempFiles(const std::string& targetPath);

// Writes the text through a temporary (CreateTempFile) and CommitTempFile. Each "\n" is stored as "\r\n" (the
// program's text files keep CR LF). False when the folder is missing, a write fails (the
// temporary is deleted) or the commit fails; the previous target stays in place.
bool WriteFileAtomically(const std::string& path, const std::string& text);

// WriteFileAtomically for one of many files written at once under names never used before: no
// temporaries left by earlier saves are looked for (a name never written has none; looking reads
// the whole folder for every file), and the renames are not yet made durable: the caller flushes
// each folder with SyncFolder once the files are written, before anything relies on them.
bool WriteNewFileAtomically(const std::string& path, const std::string& text);
// Makes the renames into the folder durable.
void SyncFolder(const std::string& folder);

// Appends the text and a line end (each "\n" stored as "\r\n"), creating the file. Not atomic.
bool AppendLineToFile(const std::string& path, const std::string& text);

// The whole file with CR LF read back as LF. Empty when missing, empty, unreadable or above 64 MiB.
inline constexpr uint64_t kMaxTextFileBytes = 64ull * 1024 * 1024;
std::string ReadTextFile(const std::string& path);

// The one reader of the program's own files, as bytes. Only regular files are read (a pipe or a
// device under a file's name must not block the caller) and none above maxBytes (also when it
// grows while being read). out holds the file only when the result is Ok.
enum class FileReadStatus { Ok, CannotOpen, NotRegular, TooLarge, ReadError };
FileReadStatus ReadFileBytes(const std::string& path, std::string& out, uint64_t maxBytes = kMaxTextFileBytes);
// The same file handed to `part` in pieces of at most partBytes, in order, for a file too large
// to hold whole; reading stops (Ok) when `part` returns false. TooLarge or ReadError may come
// after some pieces were handed over: the caller then drops what it made of them. An allocation
// failure, in `part` too, is thrown to the caller.
FileReadStatus ReadFileInParts(const std::string& path, uint64_t maxBytes, size_t partBytes,
                               const std::function<bool(std::string_view)>& part);

// fopen for a UTF-8 path (mode such as "rb" or "wb"); the descriptor is not inherited by
// child processes. Null on failure.
FILE* OpenFileUtf8(const std::string& path, const char* mode);

// FNV-1a-style 64-bit hash from the program's own seed over the first 64 KiB, the last 64 KiB
// (when larger than 64 KiB; the ranges may overlap) and the eight size bytes; never 0. True and
// both outputs filled, or false with the outputs untouched. Stored in project files, recipes,
// chains, file locations and the ledger: the value must never change.
inline constexpr uint64_t kFingerprintSeed = 0x5a656c6b6f726131ull;  // "Zelkora1"
inline constexpr size_t kFingerprintChunk = 65536;
bool FileFingerprint(const std::string& path, uint64_t* outFingerprint, uint64_t* outSize);
// FileFingerprint of several files at once, the same values: the hash of one file is a chain of
// multiplications each waiting on the last, so up to four files' chains are run side by side.
// ok[i] tells whether fingerprints[i] and sizes[i] were filled.
struct FileFingerprintResult {
    bool ok = false;
    uint64_t fingerprint = 0;
    uint64_t size = 0;
};
void FileFingerprints(const std::string* paths, size_t count, FileFingerprintResult* results);

// A file whose fingerprint was read, left open with the bytes read for it, so that a reader of
// the whole file takes its two ends from memory and needs no second open. Closes its descriptor.
struct FingerprintedFile {
    int fd = -1;                // open for reading while the reader needs it; -1 when it could not be
    bool ok = false;            // fingerprint, size, modified, head and tail are filled
    uint64_t fingerprint = 0;
    uint64_t size = 0;          // from the open file's status
    int64_t modified = 0;       // its last-write time as FileModifiedTime reads it
    std::vector<uint8_t> head;  // bytes [0, min(size, kFingerprintChunk))
    std::vector<uint8_t> tail;  // bytes [size - kFingerprintChunk, size) when size > kFingerprintChunk, else empty
    FingerprintedFile() = default;
    FingerprintedFile(const FingerprintedFile&) = delete;
    FingerprintedFile& operator=(const FingerprintedFile&) = delete;
    FingerprintedFile(FingerprintedFile&& other) noexcept;
    FingerprintedFile& operator=(FingerprintedFile&& other) noexcept;
    ~FingerprintedFile();
    void Close();  // closes the descriptor; the bytes stay
};
// FileFingerprints that keeps each file open with its bytes. Buffers of the entries are reused;
// a descriptor an entry still holds is closed first. An entry that is not ok has no descriptor.
void FingerprintFilesKeptOpen(const std::string* paths, size_t count, FingerprintedFile* files);
