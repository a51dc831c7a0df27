#include "ledger/ledger_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "base/json_reader.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Lookups
//-----------------------------------------------------------------------------

// The print ids of the record files (their names), and the temporaries of killed record writes
// removed on the way.
static std::set<std::string> RecordIdsOnDisk(const std::string& records)
{
    std::set<std::string> ids;
    std::error_code ec;
    fs::recursive_directory_iterator it(records, fs::directory_options::skip_permission_denied, ec), end;
    for (int walked = 0; !ec && it != end && walked < 1000000; ++walked) {
        std::error_code fe;
        if (it->is_regular_file(fe)) {
            const std::string name = it->path().filename().string();
            const size_t temp = name.rfind(".json.tmp");
            if (name.size() == 37 && name.compare(32, 5, ".json") == 0) ids.insert(name.substr(0, 32));
            else if (temp != std::string::npos) RemoveStaleTempFiles((it->path().parent_path() / name.substr(0, temp + 5)).string());
        }
        it.increment(ec);
    }
    return ids;
}

bool ReconcileLedgerIndex()
{
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return false;
    const std::string records = prints + "/records";
    std::error_code ec;
    if (!fs::is_directory(records, ec)) return false;
    std::set<std::string> onDisk = RecordIdsOnDisk(records);
    size_t indexed = 0, unmatched = 0;
    const bool readable = ScanLedgerIndex([&](std::string_view line) {
        indexed++;
        if (!onDisk.erase(std::string(LedgerIndexField(line, 1)))) unmatched++;
    });
    // Only records the index lacks call for a rebuild: a row whose record is gone (removed by hand,
    // or an index another tool wrote) keeps what it tells, so it is left as it stands.
    if (readable && onDisk.empty()) return false;
    LogLine("[Ledger] %zu record(s) without an index row, %zu row(s) without a record - rebuilding the index\n",
                onDisk.size(), unmatched);
    RebuildLedgerIndex();
    return true;
}

// Scans the index, rebuilt first when it cannot be read; false when there is none to scan. The
// first scan of a run puts records and index in agreement first (a writer killed between a record
// and its row, or holding the lock, leaves them apart).
static bool ScanIndex(const std::function<void(std::string_view)>& onRow)
{
    static std::once_flag reconciled;
    std::call_once(reconciled, [] { ReconcileLedgerIndex(); });
    if (ScanLedgerIndex(onRow)) return true;
    if (RebuildLedgerIndex() < 0) return false;
    return ScanLedgerIndex(onRow);
}

// The rows whose column holds exactly the key (escaped: a text column, read through
// UnescapeTsvField). Only matching lines are parsed, so a lookup costs little more than reading
// the file: a field is decoded only when it differs from the key as the writer escapes it and
// could still mean it (an edited index: a bare "\r", a backslash before another letter).
static std::vector<LedgerIndexRow> FindRows(int column, const std::string& key, bool escaped)
{
    const std::string storedKey = escaped ? EscapeTsvField(key) : key;
    std::vector<LedgerIndexRow> out;
    LedgerIndexRow row;
    ScanIndex([&](std::string_view line) {
        const std::string_view field = LedgerIndexField(line, column);
        const bool match = field == storedKey || (escaped && field.find_first_of("\\\r") != std::string_view::npos &&
                                                  UnescapeTsvField(field) == key);
        if (match && ParseLedgerIndexRow(line, row)) out.push_back(row);
    });
    return out;
}

// Whether a record file of the print stands in any month's folder (records/<year>/<month>/).
static bool RecordOfPrintExists(const std::string& printId)
{
    if (printId.size() != 32 || printId.find_first_of("/\\.") != std::string::npos) return false;
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return false;
    std::error_code ec;
    for (fs::directory_iterator year(prints + "/records", ec), end; !ec && year != end; year.increment(ec)) {
        std::error_code ye;
        for (fs::directory_iterator month(year->path(), ye); !ye && month != end; month.increment(ye)) {
            std::error_code fe;
            if (fs::is_regular_file(month->path() / (printId + ".json"), fe)) return true;
        }
    }
    return false;
}

bool FindIndexRowByPrintId(const std::string& printId, LedgerIndexRow& row)
{
    if (printId.empty()) return false;
    std::vector<LedgerIndexRow> rows = FindRows(1, printId, true);
    if (rows.empty() && RecordOfPrintExists(printId)) {
        // Recorded, but the row never made it into the index (another run was killed between).
        RebuildLedgerIndex();
        rows = FindRows(1, printId, true);
    }
    if (rows.empty()) return false;
    row = std::move(rows[0]);
    return true;
}

std::vector<LedgerIndexRow> FindIndexRowsByPrintToken(const std::string& token)
{
    if (token.empty()) return {};
    return FindRows(2, token, true);
}

std::vector<LedgerIndexRow> FindIndexRowsByOutputHash(uint64_t outputHash)
{
    if (outputHash == 0) return {};
    return FindRows(15, HexU64(outputHash), false);
}

std::vector<LedgerIndexRow> FindIndexRowsByPcmHash(const std::string& pcmHash)
{
    if (pcmHash.empty()) return {};
    return FindRows(16, pcmHash, false);
}

//-----------------------------------------------------------------------------
// Rebuild
//-----------------------------------------------------------------------------

namespace {

struct RebuildSourceContext {
    std::string printId;
    std::map<std::string, const JsonValue*> fileRefs;
    std::vector<std::string> roots;
    std::set<std::string> written;
    std::string* out = nullptr;
};

uint64_t DecimalSize(std::string_view text)
{
    if (text.empty() || text.size() > 20) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

void AppendRebuiltSourceRow(RebuildSourceContext& ctx, const std::string& fileId, const std::string& path,
                            const char* part)
{
    if (fileId.empty() && path.empty()) return;
    if (!TakeSourceRowKey(ctx.written, fileId, part)) return;
    LedgerSourceRow row;
    row.fileId = fileId;
    row.part = part;
    row.path = path;
    auto ref = ctx.fileRefs.find(fileId);
    if (ref != ctx.fileRefs.end()) {
        row.hash = JsonMember(*ref->second, "hash").text.str();
        const JsonValue& size = JsonMember(*ref->second, "size");
        if (!size.text.empty()) row.size = DecimalSize(size.text);
        if (!JsonMember(*ref->second, "path").text.empty()) row.path = JsonMember(*ref->second, "path").text.str();
    }
    row.library = LibraryNameForPath(row.path, ctx.roots);
    *ctx.out += FormatLedgerSourceLine(ctx.printId, row);
    ctx.out->push_back('\n');
}

std::string TextOf(const JsonValue& v) { return v.text.str(); }

float NumberOf(const JsonValue& v) { return v.kind == JsonKind::Number ? float(v.number) : 0.0f; }

int32_t IntOf(const JsonValue& v)
{
    if (v.kind != JsonKind::Number || !(v.number > -2147483649.0 && v.number < 2147483648.0)) return 0;
    return int32_t(v.number);
}

// The record's place relative to the ledger folder, "/" separated. The walk starts inside the
// ledger folder, so the place is the walked path after the folder's own text; anything else
// falls back to where the recorder puts such a record.
std::string RelativeRecordPath(const std::string& ledger, const fs::path& record, const std::string& printId,
                               const std::string& createdUTC)
{
    const std::string& text = record.native();
    if (text.size() > ledger.size() + 1 && text.compare(0, ledger.size(), ledger) == 0 && text[ledger.size()] == '/') {
        std::string rel = text.substr(ledger.size() + 1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return rel;
    }
    return GetPrintRecordPath(printId, createdUTC);
}

void AppendRecordRows(const std::string& ledger, const fs::path& file, const JsonValue& root, std::string& index,
                      std::string& sources)
{
    LedgerIndexRow row;
    row.printId = TextOf(JsonMember(root, "printId"));
    row.printToken = TextOf(JsonMember(root, "printToken"));
    row.createdUTC = TextOf(JsonMember(root, "createdUTC"));
    row.operation = TextOf(JsonMember(root, "operation"));
    row.outputName = TextOf(JsonMember(root, "outputName"));
    row.outputPath = TextOf(JsonMember(root, "outputPath"));
    row.durationSec = NumberOf(JsonMember(root, "durationSec"));
    row.startTC = NumberOf(JsonMember(root, "startTC"));
    row.sampleRate = IntOf(JsonMember(root, "sampleRate"));
    row.channels = IntOf(JsonMember(root, "channels"));
    row.channelLayout = TextOf(JsonMember(root, "channelLayout"));
    const JsonValue& project = JsonMember(root, "project");
    row.projectName = TextOf(JsonMember(project, "name"));
    row.projectUuid = TextOf(JsonMember(project, "uuid"));
    row.parentPrintId = TextOf(JsonMember(root, "parentPrintId"));
    row.outputHash = TextOf(JsonMember(root, "outputHash"));
    row.pcmHash = TextOf(JsonMember(JsonMember(root, "audioFingerprint"), "pcmHash"));
    row.recordPath = RelativeRecordPath(ledger, file, row.printId, row.createdUTC);
    index += FormatLedgerIndexLine(row);
    index.push_back('\n');

    RebuildSourceContext ctx;
    ctx.printId = row.printId;
    ctx.out = &sources;
    for (const JsonValue& ref : JsonMember(root, "fileRefs").items) ctx.fileRefs[TextOf(JsonMember(ref, "id"))] = &ref;
    for (const JsonValue& r : JsonMember(JsonMember(root, "session"), "libraryRoots").items)
        ctx.roots.push_back(TextOf(r));
    // Layer and event objects have many members: each is walked once for the few it needs.
    static const JsonValue& null = JsonSharedNull();
    for (const JsonValue& layer : JsonMember(root, "results").items) {
        const JsonValue *fileId = &null, *filepath = &null, *alloy[3] = {&null, &null, &null};
        static const char* const parts[3] = {"alloyMid", "alloyHigh", "alloyEnv"};
        for (const auto& [key, value] : layer.members) {
            if (key == "fileId") { if (fileId == &null) fileId = &value; }
            else if (key == "filepath") { if (filepath == &null) filepath = &value; }
            else
                for (int k = 0; k < 3; k++)
                    if (key == parts[k] && alloy[k] == &null) alloy[k] = &value;
        }
        AppendRebuiltSourceRow(ctx, TextOf(*fileId), TextOf(*filepath), "primary");
        for (int k = 0; k < 3; k++)
            AppendRebuiltSourceRow(ctx, TextOf(JsonMember(*alloy[k], "fileId")),
                                   TextOf(JsonMember(*alloy[k], "filepath")), parts[k]);
    }
    for (const JsonValue& event : JsonMember(root, "events").items) {
        const JsonValue *pinId = &null, *pin = &null, *files = &null, *ids = &null;
        for (const auto& [key, value] : event.members) {
            const JsonValue** slot = key == "pinnedFileId" ? &pinId : key == "pinnedFile" ? &pin
                                   : key == "pinnedFiles"  ? &files : key == "pinnedFileIds" ? &ids : nullptr;
            if (slot && *slot == &null) *slot = &value;
        }
        AppendRebuiltSourceRow(ctx, TextOf(*pinId), TextOf(*pin), "pin");
        for (int32_t i = 0; i < JsonArraySize(*files); i++)
            AppendRebuiltSourceRow(ctx, TextOf(JsonArrayAt(*ids, i)), TextOf(JsonArrayAt(*files, i)), "pin");
    }
}

}  // namespace

int32_t RebuildLedgerIndex()
{
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return -1;
    const std::string records = prints + "/records";
    struct stat st;
    if (stat(records.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;

    std::lock_guard<std::mutex> guard(LedgerMutex());
    LedgerIndexLock lock(prints);

    std::vector<fs::path> files;
    {
        std::error_code ec;
        fs::recursive_directory_iterator it(records, fs::directory_options::skip_permission_denied, ec), end;
        while (!ec && it != end) {
            std::error_code fe;
            if (it->is_regular_file(fe) && it->path().extension().string() == ".json") files.push_back(it->path());
            it.increment(ec);
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    std::string index = std::string(kLedgerIndexHeader) + "\n";
    std::string sources = std::string(kLedgerSourcesHeader) + "\n";
    int32_t count = 0;
    std::string text;
    for (const fs::path& file : files) {
        if (!ReadLedgerFile(file.string(), text)) continue;
        const JsonValue root = ParseJson(text);
        if (root.kind != JsonKind::Object) {
            LogLine("[Ledger] rebuild: unparseable record skipped - %s\n", file.string().c_str());
            continue;
        }
        if (JsonMember(root, "printId").text.empty()) continue;
        AppendRecordRows(prints, file, root, index, sources);
        count++;
    }
    // The stale mark goes first: an append failing from here on (another process) marks it again.
    ClearLedgerIndexStale();
    if (!WriteFileAtomically(GetLedgerIndexPath(), index) || !WriteFileAtomically(GetLedgerSourcesPath(), sources)) {
        MarkLedgerIndexStale();
        LogLine("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    LogLine("[Ledger] rebuilt index from %d record%s\n", count, count == 1 ? "" : "s");
    return count;
}

//-----------------------------------------------------------------------------
// Statistics
//-----------------------------------------------------------------------------

namespace {

// One level of the ledger walk. rel is the path below the ledger folder ("" or ending in "/"),
// reused as a buffer. False when the walk breaks off.
bool WalkLedgerFolder(int dirFd, std::string& rel, LedgerStats& stats, int depth)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // Sub-folders are entered only as real folders (links to folders are not followed).
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            struct stat ls;
            if (fstatat(dirfd(dir), name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(ls.st_mode)) {
                if (depth >= 64) continue;
                const int fd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                const size_t mark = rel.size();
                rel.append(name).push_back('/');
                ok = fd >= 0 && WalkLedgerFolder(fd, rel, stats, depth + 1);
                rel.resize(mark);
                if (!ok) break;
                continue;
            }
        }
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        stats.totalBytes += (uint64_t)st.st_size;
        const size_t length = std::strlen(name);
        if (length >= 5 && std::memcmp(name + length - 5, ".json", 5) == 0 &&
            (rel.find("records") != std::string::npos || std::strstr(name, "records")))
            stats.exports++;
    }
    if (errno != 0) ok = false;
    closedir(dir);
    return ok;
}

}  // namespace

LedgerStats GetLedgerStats()
{
    LedgerStats stats;
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return stats;
    const int fd = open(prints.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return stats;
    // Every record file counts as one export; every file's size counts toward the total. A walk
    // that breaks off gives no partial figure.
    std::string rel;
    if (!WalkLedgerFolder(fd, rel, stats, 0)) return LedgerStats();
    stats.valid = true;
    return stats;
}
