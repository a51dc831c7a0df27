#include "export/pending_exports.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "platform/thread_runners.h"
#include "export/export_rollback.h"
#include "platform/process_liveness.h"
#include "platform/process_lock.h"
#include "base/session_log.h"

namespace {

std::mutex listMutex;  // one change of the list at a time in this process
std::thread recoveryThread;
// The lock of each listed export of this process, held from its listing until its lines go (an
// export whose rollback could not put everything back keeps it until the process ends).
std::map<int, HeldLockFile> heldExports;  // under listMutex

// Export numbers are drawn at random from a range older lists (which counted from 1) never reach;
// the lock file, created only when nothing has its name, makes each one unique among the
// exports listed by every process.
constexpr int kFirstExportNumber = 1 << 24;

struct PendingLine {
    int32_t pid = 0;
    int number = 0;  // 0: a line of an older list, which names a folder only
    std::vector<std::string> fields;  // after the process id and the export number, unescaped
    std::string text;                 // the line as stored
};

// The list is changed by one process at a time: its lock file beside it.
struct ListLock {
    ListLock(const std::string& path) : guard(listMutex) { LockProcessFile(path + ".lock", file); }
    ~ListLock() { UnlockProcessFile(file); }
    std::lock_guard<std::mutex> guard;
    ProcessFileLock file;
};

std::vector<std::string> SplitTabs(const std::string& text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t tab = text.find('\t', at);
        parts.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return parts;
        at = tab + 1;
    }
}

bool ParseNumber(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= INT32_MAX;
}

std::vector<PendingLine> ReadList(const std::string& path)
{
    std::vector<PendingLine> lines;
    const std::string text = ReadTextFile(path);
    size_t at = 0;
    std::string_view raw;
    while (NextLine(text, at, raw)) {
        PendingLine line;
        line.text = std::string(raw);
        std::vector<std::string> parts = SplitTabs(line.text);
        long pid = 0, number = 0;
        if (parts.size() < 2 || !ParseNumber(parts[0], pid)) continue;  // not a line we write
        line.pid = int32_t(pid);
        if (parts.size() >= 4 && ParseNumber(parts[1], number)) {
            line.number = int(number);
            for (size_t i = 2; i < parts.size(); ++i) line.fields.push_back(UnescapeTsvField(parts[i]));
        }
        else {
            line.fields.push_back(line.text.substr(parts[0].size() + 1));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteList(const std::string& path, const std::vector<PendingLine>& lines)
{
    if (lines.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return !ec;
    }
    std::string text;
    for (const PendingLine& line : lines) text += line.text + "\n";
    return WriteFileAtomically(path, text);
}

bool AppendLine(const std::string& path, int number, const std::vector<std::string>& fields)
{
    std::string text = std::to_string(CurrentProcessId()) + "\t" + std::to_string(number);
    for (const std::string& field : fields) text += "\t" + EscapeTsvField(field);
    ListLock lock(path);
    return AppendLineToFile(path, text);
}

bool IsOutputKind(const std::string& kind)
{
    return kind == "previous" || kind == "replaced" || kind == "partial" || kind == "written";
}

// The folder of the exports' lock files, beside the list.
std::string LockFolderOf(const std::string& listPath) { return listPath + ".locks"; }

std::string LockFileOf(const std::string& listPath, int number)
{
    return LockFolderOf(listPath) + "/" + std::to_string(number) + ".lock";
}

// What the lock of a listed export tells: Running while its exporter runs; Ended (and held then
// holds it) once no one holds it; Missing for an export listed by an older version, which named
// its process alone: such an export is over once the delivery-writer lock is ours, since every
// version that lists exports writes them under it.
LockFileHolder ExportHolder(const std::string& listPath, const PendingLine& line, HeldLockFile& held)
{
    if (line.number == 0) return LockFileHolder::Missing;
    return TakeLockOfEndedHolder(LockFileOf(listPath, line.number), held);
}

// The path lexically normal, without a trailing separator.
std::string NormalPath(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// True for a path strictly inside folder (both absolute).
bool LiesInside(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty() || path[0] != '/' || folder[0] != '/') return false;
    const std::string inner = NormalPath(path), outer = NormalPath(folder);
    if (inner.find("/../") != std::string::npos || inner.size() <= outer.size()) return false;
    return inner.compare(0, outer.size(), outer) == 0 && (outer == "/" || inner[outer.size()] == '/');
}

// True when the set-aside is the name the exporter gives it beside output for this kind:
// output + ".zk-previous" (or with a number from 1 to 99), ".zk-replaced" or ".zk-partial".
bool IsSetAsideOf(const std::string& kind, const std::string& output, const std::string& setAside)
{
    if (setAside.size() <= output.size() || setAside.compare(0, output.size(), output) != 0) return false;
    const std::string suffix = setAside.substr(output.size());
    if (kind == "replaced") return suffix == ".zk-replaced";
    if (kind == "partial" || kind == "written") return suffix == ".zk-partial";
    const std::string previous = ".zk-previous";
    if (suffix.compare(0, previous.size(), previous) != 0) return false;
    const std::string n = suffix.substr(previous.size());
    if (n.empty()) return true;
    return n.size() <= 2 && n[0] != '0' && n.find_first_not_of("0123456789") == std::string::npos;
}

// "<name>.tmp<digits>_<digits>": the names of the temporaries a session file is saved through.
bool IsTemporaryNameOf(const std::string& name, const std::string& target)
{
    if (name.size() <= target.size() + 4 || name.compare(0, target.size(), target) != 0 ||
        name.compare(target.size(), 4, ".tmp") != 0)
        return false;
    const std::string rest = name.substr(target.size() + 4);
    const size_t bar = rest.find('_');
    if (bar == 0 || bar == std::string::npos || bar + 1 == rest.size()) return false;
    return rest.find_first_not_of("0123456789_") == std::string::npos && rest.find('_', bar + 1) == std::string::npos;
}

// The temporaries of a dead export's session file. Its writer is gone and the delivery-writer lock
// is held, so none of them is being written: each goes, however new (a save's own clean-up spares
// the brand-new ones, which a start right after the kill would leave beside the delivery).
void RemoveSessionTemporaries(const std::string& session)
{
    const std::filesystem::path path(session);
    const std::string target = path.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code fe;
        if (!IsTemporaryNameOf(name, target) || it->symlink_status(fe).type() != std::filesystem::file_type::regular)
            continue;
        if (std::filesystem::remove(it->path(), fe))
            LogLine("[Export] recovered %s: removed the temporary %s of its interrupted save\n", session.c_str(), name.c_str());
    }
}

// Puts right what one dead export recorded: for each output, the last thing the export did to it.
void RecoverExport(const std::vector<PendingLine>& lines)
{
    const PendingLine& first = lines.front();
    if (first.number == 0) {
        // An older list named the folder only: nothing tells what in it is this program's.
        LogLine("[Export] an export into %s was interrupted (process %d) - nothing recorded to put right\n",
                    first.fields[0].c_str(), first.pid);
        return;
    }
    std::string folder, session;
    std::map<std::string, const PendingLine*> lastOf;  // output -> its last line
    std::vector<std::string> order;
    for (const PendingLine& line : lines)
        if (line.fields[0] == "export" && line.fields.size() >= 2 && folder.empty()) folder = line.fields[1];
    // Only the files an exporter writes are acted on: inside the export's folder, each beside its
    // set-aside under the name the exporter gives it. A list this program did not write (edited,
    // restored from a backup, brought from another computer) names nothing else of the user's.
    int refused = 0;
    bool committed = false, recordsPrints = false;
    for (const PendingLine& line : lines) {
        const std::string& kind = line.fields[0];
        if (kind == "commit") committed = true;
        if (kind == "prints") recordsPrints = true;
        if (kind == "session" && line.fields.size() >= 2) {
            if (LiesInside(line.fields[1], folder)) session = line.fields[1];
            else refused++;
        }
        if (!IsOutputKind(kind) || line.fields.size() < 4) continue;
        if (!LiesInside(line.fields[1], folder) || !IsSetAsideOf(kind, line.fields[1], line.fields[2])) {
            refused++;
            continue;
        }
        if (!lastOf.count(line.fields[1])) order.push_back(line.fields[1]);
        lastOf[line.fields[1]] = &line;
    }
    if (folder.empty()) {
        LogLine("[Export] an interrupted export (process %d) named no folder - nothing put right\n", first.pid);
        return;
    }
    LogLine("[Export] recovered %s: an export into it was interrupted (process %d) - putting it right\n",
                folder.c_str(), first.pid);
    if (refused > 0)
        LogLine("[Export] %d listed file(s) of that export are not files an export writes there - left alone\n", refused);
    // The new files of an export that serve a session file (the AAF export's essence) are of no use
    // when that file never finished: the earlier session, put back, does not name them.
    bool sessionFinished = session.empty();
    if (!session.empty() && lastOf.count(session)) {
        const std::string& kind = lastOf[session]->fields[0];
        sessionFinished = kind == "replaced" || kind == "written";
    }
    for (const std::string& output : order) {
        const PendingLine& line = *lastOf[output];
        const uint64_t size = std::strtoull(line.fields[3].c_str(), nullptr, 10);
        std::string kind = line.fields[0];
        if (committed) {
            // Killed inside its commit: every output stands as written (a session file is never
            // noted finished before it), every earlier delivery set aside goes.
            if (kind == "previous") kind = "dropped";
            else if (kind == "partial") kind = "written";
        }
        else if (kind == "written" && !sessionFinished) {
            kind = "unused";
        }
        else if (recordsPrints && session.empty() && ExportOutputOnRecord &&
                 (kind == "written" || kind == "replaced") && !ExportOutputOnRecord(output)) {
            // Finished before its print was recorded: never delivered.
            kind = kind == "written" ? "unrecorded" : "previous";
        }
        RecoverSetAside(kind, output, line.fields[2], size);
    }
    if (!session.empty()) RemoveSessionTemporaries(session);
}

// Lock files no listed export names and no one holds: left by a kill between a lock's creation
// and its listing, or between an export's lines going and its lock. Under the delivery-writer
// lock, so no export of another process is being listed meanwhile.
void RemoveUnusedExportLocks(const std::string& listPath)
{
    std::vector<PendingLine> lines;
    {
        ListLock lock(listPath);
        lines = ReadList(listPath);
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LockFolderOf(listPath), ec)) {
        const std::string name = entry.path().filename().string();
        bool listed = false;
        for (const PendingLine& line : lines) listed = listed || name == std::to_string(line.number) + ".lock";
        if (listed) continue;
        HeldLockFile held;
        if (TakeLockOfEndedHolder(entry.path().string(), held) != LockFileHolder::Ended) continue;
        std::error_code removed;
        if (HeldLockFileIsAt(held, entry.path().string())) std::filesystem::remove(entry.path(), removed);
        ReleaseHeldLockFile(held);
    }
}

}  // namespace

std::string PendingExportsFile()
{
    const std::string folder = LocalAppDataFolder("");
    return folder.empty() ? std::string() : folder + "/pending_exports.txt";
}

int NotePendingExport(const std::string& folder)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || folder.empty()) return 0;
    std::error_code ec;
    std::filesystem::create_directories(LockFolderOf(path), ec);
    static std::mt19937 draws{std::random_device{}()};
    std::uniform_int_distribution<int> range(kFirstExportNumber, INT32_MAX);
    HeldLockFile held;
    int number = 0;
    {
        std::lock_guard<std::mutex> guard(listMutex);
        for (int attempt = 0; attempt < 16 && number == 0; ++attempt) {
            const int drawn = range(draws);
            if (CreateHeldLockFile(LockFileOf(path, drawn), std::to_string(CurrentProcessId()) + "\n", held)) number = drawn;
        }
    }
    if (number == 0) {
        LogLine("[Export] could not create the lock of this export in %s - it goes on unlisted\n",
                LockFolderOf(path).c_str());
        return 0;
    }
    if (!AppendLine(path, number, {"export", folder})) {
        std::filesystem::remove(LockFileOf(path, number), ec);
        ReleaseHeldLockFile(held);
        return 0;
    }
    std::lock_guard<std::mutex> guard(listMutex);
    heldExports[number] = held;
    return number;
}

bool NotePendingOutput(int exportNumber, const char* kind, const std::string& output, const std::string& setAside,
                       uint64_t size)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || exportNumber <= 0) return false;
    return AppendLine(path, exportNumber, {kind, output, setAside, std::to_string(size)});
}

bool (*ExportOutputOnRecord)(const std::string& path) = nullptr;

bool NotePendingPrints(int exportNumber)
{
    return NotePendingOutput(exportNumber, "prints", std::string(), std::string(), 0);
}

bool NotePendingCommit(int exportNumber)
{
    return NotePendingOutput(exportNumber, "commit", std::string(), std::string(), 0);
}

void ForgetPendingExport(int exportNumber)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || exportNumber <= 0) return;
    ListLock lock(path);
    std::vector<PendingLine> lines = ReadList(path), kept;
    for (PendingLine& line : lines)
        if (line.pid != CurrentProcessId() || line.number != exportNumber) kept.push_back(std::move(line));
    if (kept.size() != lines.size() && !WriteList(path, kept)) {
        LogLine("[Export] could not update %s\n", path.c_str());
        return;  // still listed: its lock stays held, so no recovery takes the lines for a dead export's
    }
    auto held = heldExports.find(exportNumber);
    if (held == heldExports.end()) return;
    std::error_code ec;
    std::filesystem::remove(LockFileOf(path, exportNumber), ec);
    ReleaseHeldLockFile(held->second);
    heldExports.erase(held);
}

int RecoverPendingExports()
{
    const std::string path = PendingExportsFile();
    if (path.empty()) return 0;
    // Nothing of an ended export listed: nothing to wait for (another instance may be exporting,
    // and this start, or this instance's exit, must not wait for it).
    bool anyEnded = false;
    {
        ListLock lock(path);
        std::map<std::pair<int32_t, int>, bool> asked;
        for (const PendingLine& line : ReadList(path)) {
            const auto key = std::make_pair(line.pid, line.number);
            if (anyEnded || asked.count(key)) continue;
            asked[key] = true;
            HeldLockFile probe;
            const LockFileHolder holder = ExportHolder(path, line, probe);
            ReleaseHeldLockFile(probe);
            anyEnded = holder == LockFileHolder::Ended || holder == LockFileHolder::Missing;
        }
    }
    if (!anyEnded) return 0;
    // No export of another process runs meanwhile (nor of another thread of this one).
    struct WriterLock {
        WriterLock() { AcquireDeliveryWriter(); }
        ~WriterLock() { ReleaseDeliveryWriter(); }
    } writer;
    std::vector<PendingLine> listed;
    {
        ListLock lock(path);
        listed = ReadList(path);
    }
    // Ended exports, keyed by process and export number, their lines in file order; the locks of
    // those that had one are held until their lines are gone.
    std::map<std::pair<int32_t, int>, std::vector<PendingLine>> dead;
    std::map<std::pair<int32_t, int>, bool> running;
    std::map<int, HeldLockFile> taken;
    for (const PendingLine& line : listed) {
        const auto key = std::make_pair(line.pid, line.number);
        if (!running.count(key)) {
            HeldLockFile held;
            const LockFileHolder holder = ExportHolder(path, line, held);
            running[key] = holder != LockFileHolder::Ended && holder != LockFileHolder::Missing;
            if (holder == LockFileHolder::Ended) taken[line.number] = held;
        }
        if (!running[key]) dead[key].push_back(line);
    }
    for (const auto& entry : dead) RecoverExport(entry.second);
    if (!dead.empty()) {
        ListLock lock(path);
        std::vector<PendingLine> lines = ReadList(path), kept;
        for (PendingLine& line : lines)
            if (!dead.count({line.pid, line.number})) kept.push_back(std::move(line));
        if (!WriteList(path, kept)) LogLine("[Export] could not update %s\n", path.c_str());
        else
            for (auto& [number, held] : taken) {
                std::error_code ec;
                if (HeldLockFileIsAt(held, LockFileOf(path, number))) std::filesystem::remove(LockFileOf(path, number), ec);
            }
    }
    for (auto& entry : taken) ReleaseHeldLockFile(entry.second);
    RemoveUnusedExportLocks(path);
    std::fflush(stdout);
    return int(dead.size());
}

void StartPendingExportRecovery()
{
    if (recoveryThread.joinable()) return;
    recoveryThread = std::thread([] { RunThreadGuarded("export recovery", [] { RecoverPendingExports(); }); });
}

void JoinPendingExportRecovery()
{
    if (recoveryThread.joinable()) recoveryThread.join();
}
