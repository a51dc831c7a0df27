#include "ledger/ledger_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app/atomic_file.h"
#include "app/text_utils.h"
#include "model/json_reader.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Lookups
//-----------------------------------------------------------------------------

// The index rows, rebuilt first when the index cannot be read. False when there are none to scan.
static bool LoadIndexRows(std::vector<LedgerIndexRow>& rows)
{
    if (ReadLedgerIndex(rows)) return true;
    if (RebuildLedgerIndex() < 0) return false;
    return ReadLedgerIndex(rows);
}

template <typename Pred>
static std::vector<LedgerIndexRow> FindRows(Pred pred)
{
    std::vector<LedgerIndexRow> rows, out;
    if (!LoadIndexRows(rows)) return out;
    for (LedgerIndexRow& row : rows)
        if (pred(row)) out.push_back(std::move(row));
    return out;
}

bool FindIndexRowByPrintId(const std::string& printId, LedgerIndexRow& row)
{
    if (printId.empty()) return false;
    std::vector<LedgerIndexRow> rows;
    if (!LoadIndexRows(rows)) return false;
    for (const LedgerIndexRow& r : rows)
        if (r.printId == printId) {
            row = r;
            return true;
        }
    return false;
}

std::vector<LedgerIndexRow> FindIndexRowsByPrintToken(const std::string& token)
{
    if (token.empty()) return {};
    return FindRows([&](const LedgerIndexRow& r) { return r.printToken == token; });
}

std::vector<LedgerIndexRow> FindIndexRowsByOutputHash(uint64_t outputHash)
{
    if (outputHash == 0) return {};
    const std::string text = HexU64(outputHash);
    return FindRows([&](const LedgerIndexRow& r) { return r.outputHash == text; });
}

std::vector<LedgerIndexRow> FindIndexRowsByPcmHash(const std::string& pcmHash)
{
    if (pcmHash.empty()) return {};
    return FindRows([&](const LedgerIndexRow& r) { return !r.pcmHash.empty() && r.pcmHash == pcmHash; });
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
    std::string key = fileId;
    key.push_back('\x1f');
    key += part;
    if (!ctx.written.insert(key).second) return;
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

// The record's place relative to the ledger folder, "/" separated.
std::string RelativeRecordPath(const fs::path& ledger, const fs::path& record, const std::string& printId,
                               const std::string& createdUTC)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(ledger, ec), ec);
    fs::path rel;
    if (!ec) {
        const fs::path b = fs::weakly_canonical(fs::absolute(record, ec), ec);
        if (!ec) rel = b.lexically_relative(a);
    }
    std::string text = rel.generic_string();
    if (text.empty()) return GetPrintRecordPath(printId, createdUTC);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void AppendRecordRows(const fs::path& ledger, const fs::path& file, const JsonValue& root, std::string& index,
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
    for (const JsonValue& layer : JsonMember(root, "results").items) {
        AppendRebuiltSourceRow(ctx, TextOf(JsonMember(layer, "fileId")), TextOf(JsonMember(layer, "filepath")),
                               "primary");
        for (const char* part : {"alloyMid", "alloyHigh", "alloyEnv"}) {
            const JsonValue& src = JsonMember(layer, part);
            AppendRebuiltSourceRow(ctx, TextOf(JsonMember(src, "fileId")), TextOf(JsonMember(src, "filepath")), part);
        }
    }
    for (const JsonValue& event : JsonMember(root, "events").items) {
        AppendRebuiltSourceRow(ctx, TextOf(JsonMember(event, "pinnedFileId")), TextOf(JsonMember(event, "pinnedFile")),
                               "pin");
        const JsonValue& files = JsonMember(event, "pinnedFiles");
        const JsonValue& ids = JsonMember(event, "pinnedFileIds");
        for (int32_t i = 0; i < JsonArraySize(files); i++)
            AppendRebuiltSourceRow(ctx, TextOf(JsonArrayAt(ids, i)), TextOf(JsonArrayAt(files, i)), "pin");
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
            std::printf("[Ledger] rebuild: unparseable record skipped - %s\n", file.string().c_str());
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
        std::printf("[Ledger] rebuild: index write FAILED\n");
        return -1;
    }
    std::printf("[Ledger] rebuilt index from %d record%s\n", count, count == 1 ? "" : "s");
    return count;
}

//-----------------------------------------------------------------------------
// Statistics
//-----------------------------------------------------------------------------

LedgerStats GetLedgerStats()
{
    LedgerStats stats;
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return stats;
    struct stat st;
    if (stat(prints.c_str(), &st) != 0) return stats;
    std::error_code ec;
    fs::recursive_directory_iterator it(prints, ec), end;
    if (ec) {
        stats.valid = true;
        return stats;
    }
    while (it != end) {
        std::error_code fe;
        if (it->is_regular_file(fe)) {
            const uintmax_t size = it->file_size(fe);
            if (!fe) stats.totalBytes += size;
            const std::string path = it->path().string();
            if (it->path().extension().string() == ".json" && path.find("records") != std::string::npos)
                stats.exports++;
        }
        it.increment(ec);
        if (ec) return LedgerStats();  // a walk that breaks off gives no partial figure
    }
    stats.valid = true;
    return stats;
}
