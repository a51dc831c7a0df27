/*
 * Writes the print records of one export into a single JSON file beside the delivery, and brings a
 * matching record back into the ledger from such a file. WritePrintSidecar wraps the record texts
 * through BuildPrintSidecarJson. ImportPrintSidecar goes the other way: FindSidecarFiles lists the
 * candidates, SplitSidecarRecords cuts each into record texts, and a single match is stored under
 * the prints folder before the index is rebuilt. The two directions share the file suffix and the
 * "records" array, so a change to either must suit both.
 */
#include "ledger/print_sidecar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "base/json_reader.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

static constexpr const char* kSidecarSuffix = ".zkprints.json";

std::string BuildPrintSidecarJson(const std::vector<std::string>& records)
{
    std::string s = "{\n\"zk_prints_sidecar\": 1,\n\"app\": \"Zelkora\",\n\"createdUTC\": \"" + UtcTimestamp() +
                    "\",\n\"records\": [\n";
    // Each record goes in verbatim, without escaping, so it must already be a complete JSON
    // object. The comma is written before each record but the first, which leaves none after the
    // last.
    for (size_t i = 0; i < records.size(); i++) {
        if (i) s += ",\n";
        s += records[i];
    }
    s += "]\n}";
    return s;
}

void WritePrintSidecar(const std::string& folder, const std::string& name, const std::vector<std::string>& records)
{
    if (folder.empty() || name.empty() || records.empty()) return;
    const std::string path = folder + "/" + name + kSidecarSuffix;
    if (WriteFileAtomically(path, BuildPrintSidecarJson(records)))
        LogLine("[Ledger] sidecar: %d record(s) \xe2\x86\x92 %s\n", int(records.size()), path.c_str());
    else
        LogLine("[Ledger] sidecar write failed (export unaffected): %s\n", path.c_str());
}

std::vector<std::string> SplitSidecarRecords(const std::string& text)
{
    std::vector<std::string> out;
    // The quoted key is 9 characters long, so shorter text cannot hold it. The same 9 starts the
    // search for the bracket just past the key.
    if (text.size() < 9) return out;
    const size_t key = text.find("\"records\"");
    if (key == std::string::npos) return out;
    const size_t open = text.find('[', key + 9);
    if (open == std::string::npos) return out;
    // Braces count only outside strings, and an escaped quote does not end a string, so a record
    // holding the text "a}b" stays whole. For [{"a":{"b":1}},{"c":2}] the depth runs 1, 2, 1, 0,
    // which cuts the first object, then 1, 0 for the second. A closing bracket ends the scan only
    // at depth 0, since arrays inside a record sit deeper.
    int depth = 0;
    bool inString = false, escaped = false;
    size_t start = 0;
    for (size_t i = open + 1; i < text.size(); i++) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{') {
            if (depth++ == 0) start = i;
        }
        else if (c == '}') {
            // A stray closing brace at depth 0 is ignored, so the depth cannot go negative.
            if (depth > 0 && --depth == 0) out.push_back(text.substr(start, i - start + 1));
        }
        else if (c == ']' && depth == 0) break;
    }
    return out;
}

static bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string ParentFolder(const std::string& path)
{
    // "/a/b.wav" gives "/a" and "/b.wav" gives "/". A bare "b.wav" gives empty text, for which
    // FindSidecarFiles returns no sidecars.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<std::string> FindSidecarFiles(const std::string& path)
{
    std::vector<std::string> out;
    const std::string folder = ParentFolder(path);
    if (folder.empty()) return out;
    // The order is a ranking: ImportPrintSidecar stops at the first sidecar with a match, so one
    // beside the file wins over one in the folder above.
    const std::string folders[3] = {folder, ParentFolder(folder), folder + "/Audio Files"};
    const std::string suffix = kSidecarSuffix;
    for (const std::string& dir : folders) {
        if (!IsDirectory(dir)) continue;
        // Names are gathered per folder, so that a listing that breaks off leaves none of its
        // names in the result.
        std::vector<std::string> found;
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // A folder that cannot be listed, or stops part-way, is skipped as a whole.
        bool failed = bool(ec);
        while (!failed && it != end) {
            const std::string name = it->path().filename().string();
            // The name must be longer than the suffix, which also keeps the size subtraction from
            // wrapping round.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(it->path().string());
            it.increment(ec);
            if (ec) failed = true;
        }
        if (failed) continue;
        // The directory iterator promises no order; sorting keeps the choice of the first matching
        // sidecar the same from run to run.
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// The exact timestamp form "YYYY-MM-DDTHH:MM:SSZ".
static bool IsTimestampText(std::string_view t)
{
    // A 'd' stands for one digit, any other character for itself. Only the shape is checked, not
    // calendar ranges. The size less the terminating zero is 20 characters.
    static const char form[] = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != sizeof(form) - 1) return false;
    for (size_t i = 0; i < t.size(); i++) {
        if (form[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != form[i]) return false;
    }
    return true;
}

// Exactly 32 lowercase hex digits; uppercase letters are refused.
static bool IsPrintIdText(std::string_view t)
{
    if (t.size() != 32) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool ImportPrintSidecar(const std::string& path, const std::string& token, uint64_t outputHash,
                        const std::string& pcmHash)
{
    // A zero output hash means none is known; its empty text switches that comparison off.
    const std::string hashText = outputHash ? HexU64(outputHash) : std::string();
    if (token.empty() && hashText.empty() && pcmHash.empty()) return false;

    int matches = 0;
    std::string matchText, matchId, matchCreated, sidecarName;
    for (const std::string& sidecar : FindSidecarFiles(path)) {
        std::string text;
        if (!ReadLedgerFile(sidecar, text)) continue;
        for (const std::string& record : SplitSidecarRecords(text)) {
            const JsonValue root = ParseJson(record);
            if (root.kind != JsonKind::Object) continue;
            // Empty search values are never compared, or a record with an empty field would match
            // them. A record counts once however many values agree, but two records matching by
            // different values, one by token and one by output hash, count as two.
            bool match = false;
            if (!token.empty() && JsonMember(root, "printToken").text == token) match = true;
            else if (!hashText.empty() && JsonMember(root, "outputHash").text == hashText) match = true;
            else if (!pcmHash.empty() && JsonMember(JsonMember(root, "audioFingerprint"), "pcmHash").text == pcmHash)
                match = true;
            if (!match) continue;
            matches++;
            // The texts are copied out because the record and its parsed root last only for this
            // pass of the loop.
            matchText = record;
            matchId = JsonMember(root, "printId").text.str();
            matchCreated = JsonMember(root, "createdUTC").text.str();
        }
        if (matches > 0) {
            sidecarName = FileNameOf(sidecar);
            break;
        }
    }
    if (matches == 0) return false;
    if (matches > 1) {
        LogLine("[Ledger] sidecar %s: %d records match - ambiguous, not guessing\n", sidecarName.c_str(), matches);
        return false;
    }
    if (matchId.empty()) return false;
    // The record's printId and createdUTC become a path in the ledger: only their exact forms do.
    if (!IsPrintIdText(matchId) || !IsTimestampText(matchCreated)) {
        LogLine("[Ledger] sidecar %s: record has a malformed printId or createdUTC - not imported\n",
                    sidecarName.c_str());
        return false;
    }
    LedgerIndexRow row;
    // A print already in the index needs no import, and its record is left as it is.
    if (FindIndexRowByPrintId(matchId, row)) return true;
    const std::string prints = GetPrintsDir();
    if (prints.empty()) return false;
    const std::string recordPath = prints + "/" + GetPrintRecordPath(matchId, matchCreated);
    struct stat st;
    // A record file that exists without an index row is kept, not overwritten; the rebuild below
    // is then the only step.
    if (stat(recordPath.c_str(), &st) != 0) {
        // The sidecar keeps CR LF on disk; the record is written back with plain line feeds,
        // which the atomic writer turns into CR LF again.
        std::string record;
        record.reserve(matchText.size());
        for (size_t i = 0; i < matchText.size(); i++)
            if (!(matchText[i] == '\r' && i + 1 < matchText.size() && matchText[i + 1] == '\n'))
                record.push_back(matchText[i]);
        matchText = std::move(record);
        std::error_code ec;
        fs::create_directories(fs::path(recordPath).parent_path(), ec);
        // The error code is tested, not the return value of create_directories, which is also
        // false when the folder already exists.
        if (ec || !WriteFileAtomically(recordPath, matchText)) {
            LogLine("[Ledger] sidecar import write failed: %s\n", recordPath.c_str());
            return false;
        }
    }
    // The rebuild must follow the write, so that the new record file is in place when the index is
    // made.
    RebuildLedgerIndex();
    LogLine("[Ledger] imported print %s from sidecar %s\n", matchId.c_str(), sidecarName.c_str());
    return true;
}
