#include "export/export_rollback.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "export/pending_exports.h"
#include "platform/process_lock.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

ExportRollback* ActiveExportRollback = nullptr;
std::string ExportFailureReason;

static bool StatvfsAvailableBytes(const std::string& folder, uint64_t& bytes)
{
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return false;
    bytes = uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
    return true;
}

bool (*AvailableDiskBytes)(const std::string& folder, uint64_t& bytes) = StatvfsAvailableBytes;

// Nothing there, or its status cannot be read: the name is free.
static bool PathExists(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Rename, or copy and delete when the two lie on different volumes; replaces what is at to.
static bool MoveReplacing(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::remove(from, ec);
    return true;
}

ExportRollback::~ExportRollback() { RollbackExport(*this); }

namespace {

const char* const kPreviousSuffix = ".zk-previous";
const char* const kReplacedSuffix = ".zk-replaced";
const char* const kPartialSuffix = ".zk-partial";

bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::string PreviousName(const std::string& path, int n)
{
    return path + kPreviousSuffix + (n == 0 ? std::string() : std::to_string(n));
}

}  // namespace

void RecoverSetAside(const std::string& kind, const std::string& output, const std::string& setAside, uint64_t size)
{
    std::error_code ec;
    if (kind == "written" || kind == "unused" || kind == "unrecorded") {
        // A new file its writer finished; its partial mark may still be there.
        if (IsRegularFile(setAside) && fs::file_size(setAside, ec) == 0 && !ec) fs::remove(setAside, ec);
        if (kind == "written" || !IsRegularFile(output) || fs::file_size(output, ec) != size || ec || !fs::remove(output, ec))
            return;
        if (kind == "unused")
            LogLine("[Export] recovered %s: removed a file of an interrupted export that its unfinished session never used\n",
                        output.c_str());
        else
            LogLine("[Export] recovered %s: removed a file of an interrupted export that was never recorded as delivered\n",
                        output.c_str());
        return;
    }
    if (kind == "dropped") {
        // The export committed: the earlier delivery it set aside goes, as the commit would have done.
        if (IsRegularFile(setAside) && fs::file_size(setAside, ec) == size && !ec && fs::remove(setAside, ec))
            LogLine("[Export] recovered %s: its export had committed - removed the earlier delivery it set aside\n",
                        output.c_str());
        return;
    }
    const auto status = fs::symlink_status(setAside, ec);
    if (ec || status.type() != fs::file_type::regular || fs::file_size(setAside, ec) != (kind == "partial" ? 0 : size) || ec)
        return;  // not (or no longer) what the export left there
    if (kind == "previous") {
        // Its replacement never finished: what stands at output is partial or never delivered.
        fs::remove(output, ec);
        if (MoveReplacing(setAside, output))
            LogLine("[Export] recovered %s: an export was interrupted before it finished - put the earlier delivery back\n",
                        output.c_str());
        else
            LogLine("[Export] recovered %s: could not put the earlier delivery back (kept as %s)\n", output.c_str(),
                        setAside.c_str());
    }
    else if (kind == "partial") {
        if (IsRegularFile(output) && fs::remove(output, ec))
            LogLine("[Export] recovered %s: removed a partial file left by an interrupted export\n", output.c_str());
        fs::remove(setAside, ec);
    }
    else if (kind == "replaced" && fs::remove(setAside, ec)) {
        LogLine("[Export] recovered %s: its replacement was complete - removed the earlier delivery kept beside it\n",
                    output.c_str());
    }
}

static thread_local std::function<void()>* beforeCommitStep = nullptr;

void BeginExportInto(ExportRollback& record, const std::string& folder)
{
    RecoverPendingExports();  // what exports killed half way recorded, before this one sets anything aside
    if (record.pendingExport != 0) return;
    record.pendingExport = NotePendingExport(folder);
    // Its prints are recorded just before it commits: until then a finished output that the ledger
    // does not hold was never delivered, and a recovery puts the earlier delivery back.
    if (beforeCommitStep && *beforeCommitStep) NotePendingPrints(record.pendingExport);
}

// The record has ended: its folder is no longer an export under way. A rollback that could not
// put an earlier delivery back keeps it listed, for the next start to try again.
static void EndPendingExport(ExportRollback& record)
{
    if (record.pendingExport == 0) return;
    ForgetPendingExport(record.pendingExport);
    record.pendingExport = 0;
}

void NoteSessionFile(ExportRollback& record, const std::string& sessionPath)
{
    NotePendingOutput(record.pendingExport, "session", sessionPath, std::string(), 0);
}

bool SetAsideExistingOutput(ExportRollback& record, const std::string& path)
{
    std::lock_guard<std::mutex> lock(record.mutex);
    if (path.empty()) return true;
    for (const auto& aside : record.setAside)
        if (aside.target == path) return true;
    if (std::find(record.partialMarks.begin(), record.partialMarks.end(), path) != record.partialMarks.end()) return true;
    // Each step is listed before it is taken: a kill between leaves a line that names nothing there.
    if (!PathExists(path)) {
        // A new output: marked partial until its writer finishes.
        NotePendingOutput(record.pendingExport, "partial", path, path + kPartialSuffix, 0);
        if (FILE* mark = std::fopen((path + kPartialSuffix).c_str(), "wb")) {
            std::fclose(mark);
            record.partialMarks.push_back(path);
        }
        return true;
    }
    std::string chosen;
    for (int n = 0; n <= 99 && chosen.empty(); ++n) {
        const std::string name = PreviousName(path, n);
        if (!PathExists(name)) chosen = name;
    }
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (!chosen.empty() && !ec) NotePendingOutput(record.pendingExport, "previous", path, chosen, size);
    if (chosen.empty() || !MoveReplacing(path, chosen)) {
        LogLine("[Export] could not set aside the existing %s - it will be overwritten, and a failed export will leave it in place\n",
                    path.c_str());
        return false;
    }
    record.setAside.push_back({path, chosen, ec ? 0 : size});
    return true;
}

void NoteWrittenPath(ExportRollback& record, const std::string& path)
{
    std::lock_guard<std::mutex> lock(record.mutex);
    auto& paths = record.writtenPaths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    // The writer has finished this file: a kill from here on keeps it.
    for (auto& aside : record.setAside) {
        const std::string replaced = path + kReplacedSuffix;
        if (aside.target != path || aside.path == replaced) continue;
        NotePendingOutput(record.pendingExport, "replaced", path, replaced, aside.size);
        if (MoveReplacing(aside.path, replaced)) aside.path = replaced;
    }
    auto mark = std::find(record.partialMarks.begin(), record.partialMarks.end(), path);
    if (mark != record.partialMarks.end()) {
        // A new file finished: listed with its size, so that a recovery can tell it is still
        // what this export wrote when the session it serves was never finished.
        std::error_code ec;
        const uint64_t size = fs::file_size(path, ec);
        if (!ec) NotePendingOutput(record.pendingExport, "written", path, path + kPartialSuffix, size);
        fs::remove(path + kPartialSuffix, ec);
        record.partialMarks.erase(mark);
    }
}

// Removes the partial marks left in the record; remove: the files they mark as well.
static void DropPartialMarks(ExportRollback& record, bool removeFiles)
{
    for (const std::string& path : record.partialMarks) {
        std::error_code ec;
        if (removeFiles) fs::remove(path, ec);
        fs::remove(path + kPartialSuffix, ec);
    }
    record.partialMarks.clear();
}

void (*ExportCommittedHook)() = nullptr;
void (*ExportCommitStepHook)(const char* step) = nullptr;

BeforeExportCommit::BeforeExportCommit(std::function<void()> step) : step_(std::move(step)), previous_(beforeCommitStep)
{
    beforeCommitStep = &step_;
}

BeforeExportCommit::~BeforeExportCommit()
{
    beforeCommitStep = previous_;
}

void CommitExport(ExportRollback& record)
{
    if (beforeCommitStep && *beforeCommitStep) (*beforeCommitStep)();
    // From here on the export stands: a kill while the earlier deliveries go leaves the list
    // saying so, and the recovery finishes the commit instead of putting them back.
    NotePendingCommit(record.pendingExport);
    record.committed = true;
    for (const auto& aside : record.setAside) {
        std::error_code ec;
        fs::remove(aside.path, ec);
        if (ec) LogLine("[Export] could not remove the replaced %s\n", aside.path.c_str());
    }
    record.setAside.clear();
    DropPartialMarks(record, false);
    if (ExportCommitStepHook) ExportCommitStepHook("earlier deliveries removed");
    EndPendingExport(record);
    if (ExportCommittedHook) ExportCommittedHook();
}

void RollbackExport(ExportRollback& record)
{
    if (record.committed || record.rolledBack) return;
    record.rolledBack = true;
    DropPartialMarks(record, true);
    int removed = 0, restored = 0;
    bool allRestored = true;
    for (const std::string& path : record.writtenPaths) {
        std::error_code ec;
        if (fs::remove(path, ec)) removed++;
    }
    record.writtenPaths.clear();
    for (auto it = record.setAside.rbegin(); it != record.setAside.rend(); ++it) {
        std::error_code ec;
        fs::remove(it->target, ec);
        if (MoveReplacing(it->path, it->target)) {
            restored++;
        } else {
            allRestored = false;
            LogLine("[Export] Rollback: could not restore %s (kept as %s)\n", it->target.c_str(), it->path.c_str());
        }
    }
    record.setAside.clear();
    for (auto it = record.createdFolders.rbegin(); it != record.createdFolders.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // a folder that is not empty stays
    }
    record.createdFolders.clear();
    LogLine("[Export] Rollback: removed %d files, restored %d previous\n", removed, restored);
    if (allRestored) EndPendingExport(record);
}

namespace {
thread_local std::string* reasonSink = nullptr;
thread_local bool delegatedWriter = false;
}  // namespace

FailureReasonCapture::FailureReasonCapture(std::string& sink) : previous_(reasonSink) { reasonSink = &sink; }

FailureReasonCapture::~FailureReasonCapture() { reasonSink = previous_; }

void SetExportFailureReason(const std::string& text)
{
    if (reasonSink) {
        if (reasonSink->empty() && !text.empty()) *reasonSink = text;
        return;
    }
    if (!ExportFailureReason.empty() || text.empty()) return;
    ExportFailureReason = text;
    LogLine("[Export] failure reason: %s\n", text.c_str());
}

bool CheckDiskSpaceBeforeExport(const std::string& folder, const char* what)
{
    uint64_t bytes = 0;
    if (!AvailableDiskBytes(folder, bytes) || bytes >= 67108864ull) return true;
    char text[128];
    std::snprintf(text, sizeof text, "disk full (%.0f MB free) - %s refused before writing anything", double(bytes) / 1048576.0,
                  what ? what : "export");
    SetExportFailureReason(text);
    return false;
}

std::string DiskFullReason(const std::string& path, const std::string& fallback)
{
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    uint64_t bytes = 0;
    if (AvailableDiskBytes(folder, bytes) && bytes < 268435456ull) {
        char text[64];
        std::snprintf(text, sizeof text, "disk full (%.0f MB free)", double(bytes) / 1048576.0);
        return text;
    }
    return fallback;
}

bool CreateExportFolders(ExportRollback& record, const std::string& folder)
{
    if (folder.empty()) return true;
    std::vector<fs::path> missing;
    for (fs::path p = fs::path(folder); !p.empty() && !PathExists(p.string()); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        if (!fs::create_directory(*it, ec) && ec) return false;
        record.createdFolders.push_back(it->string());
    }
    return true;
}

namespace {
std::mutex writerMutex;
std::condition_variable writerFree;
std::thread::id writerOwner;
int writerDepth = 0;
ProcessFileLock writerFile;  // the same lock for the writers of other processes

std::string DeliveryWriterLockFile()
{
    const std::string folder = LocalAppDataFolder("");
    return folder.empty() ? std::string() : folder + "/delivery_writer.lock";
}

void LogWaitingForWriter(int32_t holder)
{
    LogLine("[Export] another instance (process %d) is writing deliveries - waiting for it to finish\n", int(holder));
    std::fflush(stdout);
}
}  // namespace

DeliveryWriterDelegate::DeliveryWriterDelegate() { delegatedWriter = true; }

DeliveryWriterDelegate::~DeliveryWriterDelegate() { delegatedWriter = false; }

void AcquireDeliveryWriter()
{
    if (delegatedWriter) return;
    std::unique_lock<std::mutex> lock(writerMutex);
    const std::thread::id self = std::this_thread::get_id();
    writerFree.wait(lock, [&] { return writerDepth == 0 || writerOwner == self; });
    writerOwner = self;
    if (writerDepth++ > 0) return;
    lock.unlock();  // the other threads of this process wait on writerDepth meanwhile
    if (!LockProcessFile(DeliveryWriterLockFile(), writerFile, LogWaitingForWriter))
        LogLine("[Export] could not take the delivery-writer lock file - only this instance's writers wait for each other\n");
}

void ReleaseDeliveryWriter()
{
    if (delegatedWriter) return;
    std::lock_guard<std::mutex> lock(writerMutex);
    if (writerDepth == 0 || writerOwner != std::this_thread::get_id()) return;
    if (--writerDepth == 0) {
        UnlockProcessFile(writerFile);
        writerOwner = std::thread::id();
        writerFree.notify_all();
    }
}

ExportWriterScope::ExportWriterScope(ExportRollback& record) : record_(&record)
{
    AcquireDeliveryWriter();
    previous_ = ActiveExportRollback;
    ActiveExportRollback = &record;
}

ExportWriterScope::~ExportWriterScope()
{
    RollbackExport(*record_);  // still holding the lock: nothing else writes while the folder is put back
    ActiveExportRollback = previous_;
    ReleaseDeliveryWriter();
}
