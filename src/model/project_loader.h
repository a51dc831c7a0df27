#pragma once

// Reading a project file into the document. A damaged, foreign or unreadable file is refused
// before the document is touched, so a failed open loses nothing; older files are read with
// defaults and converted legacy keys; newer files are read as far as their keys are known, with
// a warning. Every file the project names is made known to the file registry.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.h"

struct Project;
struct ProjectLoadResult;

// Fills result and project. result.ok is set only when the whole file was read; otherwise
// result.error says why and the project is as it was.
void LoadProjectFile(ProjectLoadResult& result, const std::string& path, Project& project);

// What a read on a worker shows while it runs, and its stop. Written by the reader, read by the
// UI thread; cancel the other way round.
enum class ProjectLoadStage : int { Reading, Parsing, Building };
struct ProjectLoadProgress {
    std::atomic<int> stage{int(ProjectLoadStage::Reading)};
    std::atomic<float> fraction{-1.0f};  // of the stage; negative while unknown
    std::atomic<bool> cancel{false};
};
inline constexpr const char* kProjectLoadCancelled = "Opening was cancelled";

// The read alone, into a project of its own (a fresh one), with the same messages as
// LoadProjectFile; touches nothing the UI thread owns, so it may run on a worker. A stop asked
// for through progress ends it with kProjectLoadCancelled.
void ReadProjectFile(ProjectLoadResult& result, const std::string& path, Project& loaded,
                     ProjectLoadProgress* progress);
// Hands a whole read over to the project; swaps only, so nothing here can fail, and from is left
// holding what the project held.
void TakeLoadedProject(Project& to, Project& from);

// The check run before parsing: brackets balanced and matched outside strings, nothing but white
// space after the outermost one, no NUL byte, not cut inside a string, no syntax error anywhere.
// True when sound; otherwise the reason (when asked for) is one of the texts of a damaged file.
bool DiagnoseProjectDamage(std::string_view text, std::string* reason);

// Project files are read whole; larger ones are refused as damaged.
inline constexpr uint64_t kMaxProjectFileBytes = 64ull * 1024 * 1024;

// The memory the records of a parsed project would take (events with their bounced sources,
// layers, user shapes, trace events and frames), counted before any is made.
size_t ProjectRecordBytes(const JsonValue& root);
// The same counted on the text of a structurally sound file before it is parsed, as a lower bound
// (lists of events, layers, user shapes and trace events; no bounced sources or frames).
size_t ProjectRecordBytesInText(std::string_view text);
// Whether that much is what a file of fileBytes can honestly describe: up to 256 MiB always,
// above that 32 bytes of records per byte of file.
inline constexpr size_t kProjectRecordFloorBytes = size_t(256) << 20;
inline constexpr size_t kProjectRecordBytesPerFileByte = 32;
bool ProjectRecordsFit(size_t recordBytes, size_t fileBytes);
// The same counted while a file of fileBytes is parsed (ParseJsonChecked), stopping the parse
// once the count no longer fits. After a sound parse its total is at least the count on the text
// (the two agree unless a list's key is written with escapes).
JsonListWatch ProjectRecordWatch(size_t fileBytes);

// True when the object has a member with exactly this key; false for any other kind.
bool JsonHasMember(const JsonValue& object, std::string_view key);

// A path of the file against the project's folder: empty stays empty, absolute paths come back
// unchanged, paths written on Windows are read in this system's form.
std::string ResolveProjectRelativePath(const std::string& folder, const std::string& path);
