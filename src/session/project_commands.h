#pragma once

// The document-level commands: New, Open (also of a backup or a recovery file in the project's
// place), Save and the shutdown of the project at exit. UI thread only; the menu, the launcher,
// recent projects, dropped files and forwarded paths reach them through the UI root.

#include <string>
#include <vector>

#include "model/project_file.h"

// Refused while busy work or an export runs (false); with unsaved work in a dirty project it
// opens the unsaved-changes prompt; otherwise starts a new project.
bool NewProjectCommand();
// As NewProjectCommand, for opening path: the file is read on a worker (StartProjectOpen) and
// becomes the open project at a later frame's start. False when refused or the file is missing.
bool OpenProjectCommand(const std::string& path);
// After the prompt was answered with a successful Save or with Discard: quit, open the pending
// path, or start a new project.
void ContinuePendingProjectAction();

void NewProject();
// loadFrom (may be empty): the file actually read (a backup or the recovery file). asUntitled:
// restoring an untitled session (no path, no lock, not in the recent list).
bool OpenProject(const std::string& path, const std::string& loadFrom, bool asUntitled);
// The UI thread's half of an open, given what the read made of the file: a refused read only
// says why (the open project stays as it was); a whole one becomes the open project, with its
// voices, view, settings, lock and recent entry. False when refused.
// The file an open of `path` reads (`loadFrom` when given); empty, with "File not found" said,
// when it cannot be read.
std::string ProjectFileToOpen(const std::string& path, const std::string& loadFrom);
struct Project;
struct ProjectLoadResult;
bool ApplyProjectRead(const std::string& path, const std::string& loadFrom, bool asUntitled, ProjectLoadResult& result,
                      Project& loaded);
// Appends ".zkproj" when missing and saves into the project's own folder (collecting audio).
// True only for a finished save: when some sounds could not be collected, the file is written
// (it names them where they are), the status says which were not collected, the project stays
// modified and the result is false.
bool SaveProject(std::string path);
// The status text of a save whose collection left sounds outside the project folder.
struct CollectedAudio;
std::string NotCollectedMessage(const CollectedAudio& collection);
// At exit: preferences, background threads, lock and recovery file.
void ShutdownProject();

// The writer's input as the save and the auto-save assemble it from the application state, the
// mix engine and the library manager; libraryPaths is the storage the args point into.
ProjectSaveArgs MakeProjectSaveArgs(bool collectAudio, std::vector<std::string>& libraryPaths);
