#pragma once

// Saved projects travel with their sounds: every project is saved into a folder named after it,
// and a save that collects copies every sound file the project uses into the "Audio" folder
// beside the project file, writing the project with paths that begin with "Audio/".

#include <set>
#include <string>
#include <vector>

#include "model/path_remap.h"

struct Event;
struct Layer;
struct Project;

// The path to save to: unchanged when the file's folder is named after the file's stem, else
// the same file name inside a new folder of that name (created here; a failure is ignored).
std::string PrepareSavePaths(const std::string& projectFile);

// Copies the project's sources into projectFolder/Audio and returns the table of paths to write
// instead ("Audio/..." or, when a copy failed, the source path itself). Missing sources get no
// entry. A file already in the Audio folder under the wanted name is reused only when it holds
// the same bytes as the source; another file of that name makes the copy "name_2.ext" (or the
// next free number).
// What one collection did: the files it copied and the Audio folder when it made it (for a save
// that fails after it), the sources it found on disk, those it could not copy (their paths stay
// as they are, outside the project's folder) and why the first of those failed.
struct CollectedAudio {
    std::vector<std::string> copied;
    std::string createdFolder;
    std::string firstError;
    size_t sources = 0;
    std::vector<std::string> notCollected;
};
PathRemapTable CollectProjectAudio(const Project& project, const std::string& projectFolder,
                                   CollectedAudio* collected = nullptr);
// Removes what the collection wrote (the folder only when it is empty again).
void RemoveCollectedAudio(const CollectedAudio& collected);
// Removes the temporaries of copies into projectFolder/Audio that a killed save left (not those
// of a copy still being written). Every collection does this first, and so does opening a project.
void RemoveStaleCollectionTemporaries(const std::string& projectFolder);

// Both files fingerprint and their fingerprints and sizes are equal.
bool SameFileFingerprint(const std::string& a, const std::string& b);
// SameFileFingerprint, then the bytes compared: the fingerprint skips the middle of large files.
bool SameFileContent(const std::string& a, const std::string& b);

// The non-empty file ids the project names (bytewise order): every layer's id and those of its
// three Alloy sources, every event's pinned ids (not those of bounce sources), the banned ids.
std::set<std::string> CollectFileRefs(const std::vector<Layer>& layers, const std::vector<Event>& events,
                                      const std::vector<std::string>& bannedFileIds);
