#include "model/auto_save.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "model/project_file.h"
#include "model/project_lock.h"
#include "model/selection.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Backups
//-----------------------------------------------------------------------------

// Longest file name the file system takes; the backup name keeps room for its suffix and for
// the temporary that a write goes through.
static constexpr size_t kMaxFileNameBytes = 255;
static constexpr size_t kTemporarySuffixBytes = 32;

std::string BackupPath(const std::string& projectPath, int number)
{
    const fs::path project(projectPath);
    std::string stem = project.stem().string();
    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), ".backup%d.zkproj", number);
    const size_t room = kMaxFileNameBytes - kTemporarySuffixBytes - std::strlen(".backup10.zkproj");
    TruncateUtf8(stem, room);
    return (project.parent_path() / "Backups" / (stem + suffix)).string();
}

int RotateBackups(const std::string& projectPath, int count)
{
    if (projectPath.empty() || count < 1) return 0;
    std::error_code ec;
    fs::create_directories(fs::path(BackupPath(projectPath, 1)).parent_path(), ec);
    int gap = 1;
    while (gap < count && fs::exists(BackupPath(projectPath, gap), ec)) gap++;
    if (gap == count) fs::remove(BackupPath(projectPath, count), ec);
    for (int i = gap - 1; i >= 1; i--) fs::rename(BackupPath(projectPath, i), BackupPath(projectPath, i + 1), ec);
    return gap;
}

std::string RotatedBackupPath(const std::string& projectPath, const std::string& path, int count, int filled)
{
    if (projectPath.empty() || path.empty()) return path;
    for (int i = 1; i <= count && i <= filled; i++)
        if (path == BackupPath(projectPath, i)) return i < filled ? BackupPath(projectPath, i + 1) : std::string();
    return path;
}

// stem + ".zkproj", or stem + "-N.zkproj" (N from 2) when that file exists: set-aside copies of
// work never land on one another.
static std::string UnusedProjectPath(const std::string& stem)
{
    std::error_code ec;
    std::string path = stem + ".zkproj";
    for (int n = 2; fs::exists(path, ec) && n < 100; n++) path = stem + "-" + std::to_string(n) + ".zkproj";
    return path;
}

// An offered backup about to drop off the end of the rotation is moved out of it first: the work
// the user was offered is never deleted by the session's own auto-saves.
static void KeepOfferedBackupOutOfRotation(const std::string& projectPath)
{
    AppState& s = appState;
    const std::string last = BackupPath(projectPath, kProjectBackupCount);
    if (s.recoveryOfferProject.empty() || s.recoveryOfferPath != last) return;
    const std::string numbered = ".backup" + std::to_string(kProjectBackupCount) + ".zkproj";
    const std::string base = last.substr(0, last.size() - numbered.size());
    const std::string kept = UnusedProjectPath(base + ".offered");
    std::error_code ec;
    fs::rename(last, kept, ec);
    if (ec) return;  // the rotation then withdraws the offer with a word
    LogLine("[Recovery] Offered backup kept out of the rotation: %s\n", kept.c_str());
    s.recoveryOfferPath = kept;
}

// The offer of a project's newer backup names the file that holds that work: the rotation moves
// it one number up, so the offer moves with it instead of naming the session's own new backup.
static void FollowRotatedRecoveryOffer(const std::string& projectPath, int filled)
{
    AppState& s = appState;
    if (s.recoveryOfferProject.empty() || s.recoveryOfferPath.empty()) return;
    const std::string moved = RotatedBackupPath(projectPath, s.recoveryOfferPath, kProjectBackupCount, filled);
    if (moved == s.recoveryOfferPath) return;
    if (moved.empty()) LogLine("[Recovery] Offered backup rotated out - offer withdrawn: %s\n", s.recoveryOfferPath.c_str());
    s.recoveryOfferPath = moved;
    if (moved.empty()) s.recoveryOfferProject.clear();
}

bool AutoSaveProject(const std::string& projectPath)
{
    std::vector<std::string> libraryPaths;
    const ProjectSaveArgs args = MakeProjectSaveArgs(false, libraryPaths);
    std::string target;
    bool ok = false;
    if (!projectPath.empty()) {
        // The new backup is written in full before the rotation, so a failed auto-save never
        // pushes a good backup out.
        target = BackupPath(projectPath, 1);
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        const std::string folder = fs::path(projectPath).parent_path().string();
        TempFile temp;
        if (WriteProjectTemp(target, BuildProjectText(args, folder, PathRemapTable()), temp)) {
            KeepOfferedBackupOutOfRotation(projectPath);
            const int filled = RotateBackups(projectPath, kProjectBackupCount);
            FollowRotatedRecoveryOffer(projectPath, filled);
            ok = CommitTempFile(temp, target);
            if (!ok) LogLine("[Project] Could not replace %s (flush/rename failed)\n", target.c_str());
            else LogLine("[Project] Saved %s - 0 audio files collected\n", target.c_str());
        }
    }
    else {
        target = RecoveryPath();
        if (target.empty()) return false;
        ok = WriteProjectFile(target, args);
    }
    if (!ok) return false;
    appState.autoSaveTimer = 0;
    if (!projectPath.empty()) WriteProjectLock(projectPath);
    else WriteRecoveryLock();
    LogLine("[AutoSave] Backed up to %s\n", target.c_str());
    return true;
}

bool AutoSaveTick()
{
    try {
        return ProjectHasUnsavedContent() && AutoSaveProject(appState.projectPath);
    }
    catch (...) {
        return false;
    }
}

bool EmergencyAutoSave()
{
    // The crash message promises the work was kept only when this wrote it.
    return AutoSaveTick();
}

//-----------------------------------------------------------------------------
// Recovery of untitled work
//-----------------------------------------------------------------------------

std::string RecoveryPath()
{
    const std::string appData = AppDataFolder();
    if (appData.empty()) return {};
    const fs::path folder = fs::path(appData) / "Recovery";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return (folder / "Untitled.recovery.zkproj").string();
}

void DiscardRecoveryFile()
{
    const std::string path = RecoveryPath();
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(LockPath(path), ec);
}

void WriteRecoveryLock()
{
    const std::string path = RecoveryPath();
    if (!path.empty()) WriteLockFile(LockPath(path));
}

static constexpr int64_t kRecoveredCopyLifetimeSeconds = 2592000;  // 30 days

static bool IsRecoveredCopyName(const std::string& name)
{
    static const std::string kPrefix = "Untitled.recovered-";
    static const std::string kExtension = ".zkproj";
    return name.size() >= kPrefix.size() + kExtension.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
           name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0;
}

void OfferUntitledRecovery()
{
    const std::string recovery = RecoveryPath();
    if (recovery.empty()) return;
    const fs::path folder = fs::path(recovery).parent_path();
    std::error_code ec;

    if (fs::exists(recovery, ec)) {
        if (ProjectLockState(recovery) == ProjectLock_Live) return;  // another window is still editing it
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
        // Never over an earlier offered copy of the same second.
        const fs::path offered = UnusedProjectPath((folder / (std::string("Untitled.recovered-") + stamp)).string());
        fs::rename(recovery, offered, ec);
        if (ec) return;
        fs::remove(LockPath(recovery), ec);
        appState.recoveryOfferPath = offered.string();
        appState.recoveryOfferProject.clear();
        LogLine("[Recovery] Unsaved untitled session found - offering %s\n", appState.recoveryOfferPath.c_str());
        return;
    }

    const int64_t now = int64_t(std::time(nullptr));
    std::string newest;
    int64_t newestTime = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsRecoveredCopyName(name)) continue;
        const std::string path = it->path().string();
        const int64_t modified = FileModifiedTime(path);
        if (modified == 0) continue;
        if (now - modified > kRecoveredCopyLifetimeSeconds) {
            std::error_code removeError;
            fs::remove(path, removeError);
            continue;
        }
        if (newest.empty() || modified > newestTime) {
            newest = path;
            newestTime = modified;
        }
    }
    if (!newest.empty()) {
        appState.recoveryOfferPath = newest;
        appState.recoveryOfferProject.clear();
    }
}

void OfferUntitledRecoveryStep() { OfferUntitledRecovery(); }
