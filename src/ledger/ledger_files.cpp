#include "ledger/ledger_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "platform/process_liveness.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Paths
//-----------------------------------------------------------------------------

std::string GetPrintsDir()
{
    const std::string app = AppDataFolder();
    return app.empty() ? std::string() : app + "/Prints";
}

std::string GetLedgerIndexPath() { return GetPrintsDir() + "/index.tsv"; }
std::string GetLedgerSourcesPath() { return GetPrintsDir() + "/sources.tsv"; }

std::string GetPrintRecordPath(const std::string& printId, const std::string& createdUTC)
{
    std::string year = "unknown", month = "00";
    if (createdUTC.size() >= 7 && createdUTC[4] == '-') {
        year = createdUTC.substr(0, 4);
        month = createdUTC.substr(5, 2);
    }
    return "records/" + year + "/" + month + "/" + printId + ".json";
}

void EnsureTsvHeader(const std::string& path, const char* header)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return;
    AppendLineToFile(path, header);
}

std::mutex& LedgerMutex()
{
    static std::mutex mutex;
    return mutex;
}

//-----------------------------------------------------------------------------
// Lock folder
//-----------------------------------------------------------------------------

// A name beside the lock folder for one writer's use ("<path>.new..." while it is made,
// "<path>.gone..." while it is removed).
static std::string SiblingName(const std::string& path, const char* what)
{
    thread_local std::mt19937_64 names{std::random_device{}()};
    return path + what + std::to_string(CurrentProcessId()) + "-" + std::to_string(names() % 1000000007);
}

// Gone from its name in one step, then emptied: a kill while its holder file is removed leaves no
// lock folder without a holder under the lock's name.
static void RemoveLockFolder(const std::string& path)
{
    std::error_code ec;
    const std::string gone = SiblingName(path, ".gone");
    if (rename(path.c_str(), gone.c_str()) == 0) fs::remove_all(gone, ec);
    else fs::remove_all(path, ec);
}

// A lock folder made whole (its holder file in it, held) under a name of its own and then given
// the lock's name, which fails when one is there: whoever finds the folder finds its holder.
// Gives false with errno EEXIST when the lock is taken; a file system that cannot rename without
// replacing gets the folder made in place, named a moment later.
static bool MakeLockFolder(const std::string& path, const std::string& text, HeldLockFile& holder)
{
    const std::string made = SiblingName(path, ".new");
    if (mkdir(made.c_str(), 0777) != 0) return false;
    std::error_code ec;
    if (!CreateHeldLockFile(made + "/holder", text, holder)) {
        fs::remove_all(made, ec);
        errno = EIO;
        return false;
    }
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int e = errno;
    ReleaseHeldLockFile(holder);
    fs::remove_all(made, ec);
    if (e == EEXIST || e == ENOTEMPTY) {
        errno = EEXIST;
        return false;
    }
    if (mkdir(path.c_str(), 0777) != 0) return false;
    CreateHeldLockFile(path + "/holder", text, holder);
    return true;
}

// Folders of writers killed while they made or removed a lock folder, older than a moment and
// held by no one.
static void RemoveLeftLockSiblings(const std::string& path)
{
    const fs::path lock(path);
    const std::string name = lock.filename().string();
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(lock.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string sibling = it->path().filename().string();
        if (sibling.compare(0, name.size() + 4, name + ".new") != 0 &&
            sibling.compare(0, name.size() + 5, name + ".gone") != 0)
            continue;
        std::error_code fe;
        if (!it->is_directory(fe) || now - it->last_write_time(fe) < std::chrono::seconds(5)) continue;
        HeldLockFile probe;
        const std::string holderPath = it->path().string() + "/holder";
        if (fs::exists(holderPath, fe) && TakeLockOfEndedHolder(holderPath, probe) == LockFileHolder::Running) continue;
        fs::remove_all(it->path(), fe);
        ReleaseHeldLockFile(probe);
    }
}

int64_t LedgerLockWaitNanos = 500'000'000;

// What the holder file of a lock this program writes says after the process id: its holder keeps
// it locked (an older program's names the process alone).
static const char* const kHeldMark = "\theld";

static int64_t NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Removes the lock folder and gives true when it may be taken over: its holder file is held by
// no one (the holder has
// ended, however long ago, whatever process now has its id), or, for a folder without one (a
// holder killed before it named itself) or with an older program's (a process id, which tells
// nothing), when it was last written more than kLedgerLockStaleNanos ago.
static bool TakeOverAbandonedLock(const std::string& path, const struct stat& folder)
{
    const std::string holderPath = path + "/holder";
    HeldLockFile probe;
    const LockFileHolder holder = TakeLockOfEndedHolder(holderPath, probe);
    if (holder == LockFileHolder::Running) return false;
    if (holder == LockFileHolder::Ended) {
        const bool ours = ReadTextFile(holderPath).find(kHeldMark) != std::string::npos;
        const bool still = HeldLockFileIsAt(probe, holderPath);
        // Removed while the probe holds it: no one else finds it abandoned meanwhile.
        if (ours && still) RemoveLockFolder(path);
        ReleaseHeldLockFile(probe);
        if (ours) return still;
    }
    const int64_t writtenNs = int64_t(folder.st_mtim.tv_sec) * 1'000'000'000 + folder.st_mtim.tv_nsec;
    if (NowNanos() - writtenNs <= kLedgerLockStaleNanos) return false;
    RemoveLockFolder(path);
    return true;
}

LedgerIndexLock::LedgerIndexLock(const std::string& ledgerFolder) : path(ledgerFolder + "/index.lock")
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::nanoseconds(LedgerLockWaitNanos);
    while (true) {
        // Held from the moment it is named: a kill from then on leaves a lock the next writer can
        // take at once.
        if (MakeLockFolder(path, std::to_string(CurrentProcessId()) + kHeldMark + "\n", holder)) {
            locked = true;
            RemoveLeftLockSiblings(path);
            return;
        }
        if (errno != EEXIST) break;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && TakeOverAbandonedLock(path, st)) continue;
        if (std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LogLine("[Ledger] index lock busy - appending unlocked (rebuild will heal)\n");
}

LedgerIndexLock::~LedgerIndexLock()
{
    if (locked) RemoveLockFolder(path);
    ReleaseHeldLockFile(holder);
}

//-----------------------------------------------------------------------------
// Stale mark
//-----------------------------------------------------------------------------

static std::atomic<bool> indexStale{false};

static std::string StaleMarkerPath() { return GetPrintsDir() + "/index.stale"; }

void MarkLedgerIndexStale()
{
    indexStale.store(true);
    if (!GetPrintsDir().empty()) AppendLineToFile(StaleMarkerPath(), "append failed");
}

void ClearLedgerIndexStale()
{
    indexStale.store(false);
    if (!GetPrintsDir().empty()) std::remove(StaleMarkerPath().c_str());
}

static bool IndexMarkedStale()
{
    if (indexStale.load()) return true;
    struct stat st;
    return stat(StaleMarkerPath().c_str(), &st) == 0;
}

//-----------------------------------------------------------------------------
// Reading
//-----------------------------------------------------------------------------

bool ReadLedgerFile(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = OpenFileUtf8(path, "rb");
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}

static std::string_view NextField(std::string_view line, size_t& pos, bool& more)
{
    const size_t tab = line.find('\t', pos);
    std::string_view field;
    if (tab == std::string_view::npos) {
        field = line.substr(pos);
        more = false;
        pos = line.size();
    }
    else {
        field = line.substr(pos, tab - pos);
        pos = tab + 1;
    }
    return field;
}

static double LeadingNumber(std::string_view text)
{
    double v = 0.0;
    if (!ParseDouble(text, &v)) return 0.0;
    return v;
}

static int32_t LeadingInt(std::string_view text)
{
    const double v = LeadingNumber(text);
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return int32_t(v);
}

bool ParseLedgerIndexRow(std::string_view line, LedgerIndexRow& row)
{
    std::string_view f[kLedgerIndexColumns];
    size_t pos = 0;
    bool more = true;
    int count = 0;
    while (more && count < kLedgerIndexColumns) f[count++] = NextField(line, pos, more);
    if (count < kLedgerIndexColumns) return false;
    row.printId = UnescapeTsvField(f[0]);
    row.printToken = UnescapeTsvField(f[1]);
    row.createdUTC = UnescapeTsvField(f[2]);
    row.operation = UnescapeTsvField(f[3]);
    row.outputName = UnescapeTsvField(f[4]);
    row.outputPath = UnescapeTsvField(f[5]);
    row.durationSec = float(LeadingNumber(f[6]));
    row.startTC = float(LeadingNumber(f[7]));
    row.sampleRate = LeadingInt(f[8]);
    row.channels = LeadingInt(f[9]);
    row.channelLayout = UnescapeTsvField(f[10]);
    row.projectName = UnescapeTsvField(f[11]);
    row.projectUuid = UnescapeTsvField(f[12]);
    row.parentPrintId = UnescapeTsvField(f[13]);
    row.outputHash = std::string(f[14]);
    row.pcmHash = std::string(f[15]);
    row.recordPath = UnescapeTsvField(f[16]);
    return !row.printId.empty();
}

bool ScanLedgerIndex(const std::function<void(std::string_view line)>& onRow)
{
    if (GetPrintsDir().empty() || IndexMarkedStale()) return false;
    std::string text;
    if (!ReadLedgerFile(GetLedgerIndexPath(), text)) return false;
    size_t pos = 0;
    std::string_view line;
    if (!NextLine(text, pos, line)) return false;
    if (line.size() < 15 || line.substr(0, 15) != "#zk_print_index") return false;
    if (line != kLedgerIndexHeader) {
        LogLine("[Ledger] index header mismatch (%.*s) - rebuild required\n", int(line.size()), line.data());
        return false;
    }
    while (NextLine(text, pos, line)) {
        if (line.empty() || line[0] == '#') continue;
        onRow(line);
    }
    return true;
}

bool ReadLedgerIndex(std::vector<LedgerIndexRow>& rows)
{
    rows.clear();
    LedgerIndexRow row;
    return ScanLedgerIndex([&](std::string_view line) {
        if (ParseLedgerIndexRow(line, row)) rows.push_back(row);
    });
}

std::string_view LedgerIndexField(std::string_view line, int column)
{
    size_t start = 0;
    for (int i = 1; i < column; i++) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return std::string_view();
        start = tab + 1;
    }
    const size_t end = line.find('\t', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

//-----------------------------------------------------------------------------
// Writing rows
//-----------------------------------------------------------------------------

std::string HashColumnText(std::string_view text)
{
    if (text.size() != 16) return std::string();
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
    return std::string(text);
}

// Appends the field escaped; most fields need no escape and are copied whole (the rebuild writes
// hundreds of thousands of them).
static void AppendEscaped(std::string& s, std::string_view v)
{
    if (v.find_first_of("\\\t\n\r") == std::string_view::npos) s.append(v);
    else s += EscapeTsvField(v);
}

std::string FormatLedgerIndexLine(const LedgerIndexRow& row)
{
    std::string s;
    s.reserve(256);
    auto text = [&](const std::string& v) {
        AppendEscaped(s, v);
        s.push_back('\t');
    };
    text(row.printId);
    text(row.printToken);
    text(row.createdUTC);
    text(row.operation);
    text(row.outputName);
    text(row.outputPath);
    s += FormatFloat("%g", double(row.durationSec));
    s.push_back('\t');
    s += FormatFloat("%g", double(row.startTC));
    s.push_back('\t');
    s += std::to_string(row.sampleRate);
    s.push_back('\t');
    s += std::to_string(row.channels);
    s.push_back('\t');
    text(row.channelLayout);
    text(row.projectName);
    text(row.projectUuid);
    text(row.parentPrintId);
    s += HashColumnText(row.outputHash);
    s.push_back('\t');
    s += HashColumnText(row.pcmHash);
    s.push_back('\t');
    AppendEscaped(s, row.recordPath);
    return s;
}

std::string FormatLedgerSourceLine(const std::string& printId, const LedgerSourceRow& row)
{
    std::string s;
    s.reserve(64 + row.path.size());
    AppendEscaped(s, printId);
    for (const std::string* v : {&row.fileId, &row.hash}) {
        s.push_back('\t');
        AppendEscaped(s, *v);
    }
    s.push_back('\t');
    s += std::to_string(row.size);
    for (const std::string* v : {&row.part, &row.library, &row.path}) {
        s.push_back('\t');
        AppendEscaped(s, *v);
    }
    return s;
}

//-----------------------------------------------------------------------------
// Library column
//-----------------------------------------------------------------------------

bool TakeSourceRowKey(std::set<std::string>& taken, const std::string& fileId, const char* part)
{
    std::string key = fileId;
    key.push_back('\x1f');
    key += part;
    return taken.insert(std::move(key)).second;
}

std::string LibraryNameForPath(const std::string& path, const std::vector<std::string>& roots)
{
    const std::string* best = nullptr;
    for (const std::string& root : roots) {
        if (root.empty() || root.size() > path.size()) continue;
        if (path.compare(0, root.size(), root) != 0) continue;
        if (!best || root.size() > best->size()) best = &root;
    }
    if (!best) return std::string();
    // FileNameOf takes the text after the last separator, so "D:" and "D:/" prefixes drop out.
    std::string name = FileNameOf(*best);
    if (name.size() == 2 && name[1] == ':' && best->size() == 2) return std::string();
    return name;
}
