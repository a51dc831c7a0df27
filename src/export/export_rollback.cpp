#include "export/export_rollback.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "export/pending_exports.h"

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

// The output a leftover of an interrupted export belongs to; empty for any other name.
std::string OutputOfLeftover(const std::string& name)
{
    for (const char* suffix : {kReplacedSuffix, kPartialSuffix}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return name.substr(0, name.size() - n);
    }
    const size_t at = name.rfind(kPreviousSuffix);
    if (at == std::string::npos || at == 0) return std::string();
    const std::string number = name.substr(at + std::strlen(kPreviousSuffix));
    if (number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos) return std::string();
    return name.substr(0, at);
}

}  // namespace

void RecoverInterruptedOutput(const std::string& path)
{
    std::vector<std::string> previous;  // earliest first
    for (int n = 0; n <= 99; ++n)
        if (IsRegularFile(PreviousName(path, n))) previous.push_back(PreviousName(path, n));
    const std::string replaced = path + kReplacedSuffix, partial = path + kPartialSuffix;
    const bool hasReplaced = IsRegularFile(replaced), hasPartial = IsRegularFile(partial);
    std::error_code ec;
    if (!previous.empty()) {
        // Its replacement never finished: what stands at path is partial or never delivered.
        fs::remove(path, ec);
        if (MoveReplacing(previous.front(), path))
            std::printf("[Export] recovered %s: an export was interrupted before it finished - put the earlier delivery back\n",
                        path.c_str());
        else
            std::printf("[Export] recovered %s: could not put the earlier delivery back (kept as %s)\n", path.c_str(),
                        previous.front().c_str());
        for (size_t i = 1; i < previous.size(); ++i)
            if (fs::remove(previous[i], ec))
                std::printf("[Export] recovered %s: removed %s, set aside by an export that never finished\n",
                            path.c_str(), previous[i].c_str());
    }
    else if (hasPartial && fs::remove(path, ec)) {
        std::printf("[Export] recovered %s: removed a partial file left by an interrupted export\n", path.c_str());
    }
    if (hasReplaced && fs::remove(replaced, ec))
        std::printf("[Export] recovered %s: its replacement was complete - removed the earlier delivery kept beside it\n",
                    path.c_str());
    if (hasPartial) fs::remove(partial, ec);
}

void RecoverInterruptedExports(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    std::vector<std::string> outputs;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (int walked = 0; !ec && it != end && walked < 100000; ++walked) {
        std::error_code fe;
        if (it->is_regular_file(fe)) {
            const std::string output = OutputOfLeftover(it->path().string());
            if (!output.empty() && std::find(outputs.begin(), outputs.end(), output) == outputs.end())
                outputs.push_back(output);
        }
        it.increment(ec);
    }
    for (const std::string& output : outputs) RecoverInterruptedOutput(output);
}

void BeginExportInto(ExportRollback& record, const std::string& folder)
{
    if (record.pendingFolder.empty() && NotePendingExport(folder)) record.pendingFolder = folder;
    RecoverInterruptedExports(folder);
}

// The record has ended: its folder is no longer an export under way. A rollback that could not
// put an earlier delivery back keeps it listed, for the next start to try again.
static void EndPendingExport(ExportRollback& record)
{
    if (record.pendingFolder.empty()) return;
    ForgetPendingExport(record.pendingFolder);
    record.pendingFolder.clear();
}

bool SetAsideExistingOutput(ExportRollback& record, const std::string& path)
{
    std::lock_guard<std::mutex> lock(record.mutex);
    if (path.empty()) return true;
    for (const auto& pair : record.setAside)
        if (pair.first == path) return true;
    if (std::find(record.partialMarks.begin(), record.partialMarks.end(), path) != record.partialMarks.end()) return true;
    RecoverInterruptedOutput(path);
    if (!PathExists(path)) {
        // A new output: marked partial until its writer finishes.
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
    if (chosen.empty() || !MoveReplacing(path, chosen)) {
        std::printf("[Export] could not set aside the existing %s - it will be overwritten, and a failed export will leave it in place\n",
                    path.c_str());
        return false;
    }
    record.setAside.emplace_back(path, chosen);
    return true;
}

void NoteWrittenPath(ExportRollback& record, const std::string& path)
{
    std::lock_guard<std::mutex> lock(record.mutex);
    auto& paths = record.writtenPaths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    // The writer has finished this file: a kill from here on keeps it.
    for (auto& pair : record.setAside) {
        const std::string replaced = path + kReplacedSuffix;
        if (pair.first == path && pair.second != replaced && MoveReplacing(pair.second, replaced)) pair.second = replaced;
    }
    auto mark = std::find(record.partialMarks.begin(), record.partialMarks.end(), path);
    if (mark != record.partialMarks.end()) {
        std::error_code ec;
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

void CommitExport(ExportRollback& record)
{
    record.committed = true;
    for (const auto& pair : record.setAside) {
        std::error_code ec;
        fs::remove(pair.second, ec);
        if (ec) std::printf("[Export] could not remove the replaced %s\n", pair.second.c_str());
    }
    record.setAside.clear();
    DropPartialMarks(record, false);
    EndPendingExport(record);
}

void RollbackExport(ExportRollback& record)
{
    if (record.committed) return;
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
        fs::remove(it->first, ec);
        if (MoveReplacing(it->second, it->first)) {
            restored++;
        } else {
            allRestored = false;
            std::printf("[Export] Rollback: could not restore %s (kept as %s)\n", it->first.c_str(), it->second.c_str());
        }
    }
    record.setAside.clear();
    for (auto it = record.createdFolders.rbegin(); it != record.createdFolders.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // a folder that is not empty stays
    }
    record.createdFolders.clear();
    std::printf("[Export] Rollback: removed %d files, restored %d previous\n", removed, restored);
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
    std::printf("[Export] failure reason: %s\n", text.c_str());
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
    writerDepth++;
}

void ReleaseDeliveryWriter()
{
    if (delegatedWriter) return;
    std::lock_guard<std::mutex> lock(writerMutex);
    if (writerDepth == 0 || writerOwner != std::this_thread::get_id()) return;
    if (--writerDepth == 0) {
        writerOwner = std::thread::id();
        writerFree.notify_all();
    }
}

ExportWriterScope::ExportWriterScope(ExportRollback& record)
{
    AcquireDeliveryWriter();
    previous_ = ActiveExportRollback;
    ActiveExportRollback = &record;
}

ExportWriterScope::~ExportWriterScope()
{
    ActiveExportRollback = previous_;
    ReleaseDeliveryWriter();
}
