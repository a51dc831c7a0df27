#pragma once

// Unsaved work survives a crash or a power cut: a saved project is auto-saved into ten rotating
// backups in a "Backups" folder beside it, an untitled one into one recovery file in the
// application-data folder. At the next start an untitled recovery file is offered for restoring.

#include <string>

// The number of backups kept beside a saved project.
inline constexpr int kProjectBackupCount = 10;

// folder/Backups/<name>.backup<n>.zkproj, name being the project file's name without extension,
// shortened (on a character boundary) when needed so the whole file name stays within the file
// system's limit with its suffix intact.
std::string BackupPath(const std::string& projectPath, int number);
// Makes room for a new backup 1: backups 1 .. g-1 move one number up into the first missing
// number g, so a gap a killed rotation left is closed rather than carried up; with no gap, backup
// count is dropped and all move up. Returns g (count when one was dropped); errors are ignored.
int RotateBackups(const std::string& projectPath, int count);
// Where the file at path stands after a RotateBackups(projectPath, count) that returned filled:
// the backup one number up, empty when the rotation dropped it, path itself when it did not move.
std::string RotatedBackupPath(const std::string& projectPath, const std::string& path, int count, int filled);

// Writes a backup of the saved project (or the recovery file when projectPath is empty). The
// backups rotate only once the new one has been written; a pending recovery offer of one of them
// follows it to its new number, and is withdrawn when the rotation drops it. The project file and
// the dirty flag are never touched. True when written.
bool AutoSaveProject(const std::string& projectPath);
// Auto-saves when there is unsaved work; true when there was some and it was written. Never throws.
bool AutoSaveTick();
// The crash path's save of unsaved work; true when there was some and it was written. Never throws.
bool EmergencyAutoSave();

// <application data>/Recovery/Untitled.recovery.zkproj (the folder is created), or empty.
std::string RecoveryPath();
void DiscardRecoveryFile();
void WriteRecoveryLock();
// Start-up: a recovery file left by a crash becomes an offered copy; without one the newest
// offered copy is offered again, and copies older than 30 days are deleted.
void OfferUntitledRecovery();
// The start-up step "recovery".
void OfferUntitledRecoveryStep();
