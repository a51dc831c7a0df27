// The ledger's records and its index table can be edited, synced or cut by anything outside the
// program. The input is one print record and, after its first NUL byte, an index.tsv: reading the
// index, rebuilding it from the record and looking rows up must never crash, every row the index
// gives must format and parse back to the same row, and a rebuilt index holds one row per usable
// record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"

namespace {

using fuzz::Check;
namespace fs = std::filesystem;

void WriteFile(const std::string& path, std::string_view bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    Check(std::fclose(file) == 0);
}

bool SameRow(const LedgerIndexRow& a, const LedgerIndexRow& b)
{
    return a.printId == b.printId && a.printToken == b.printToken && a.createdUTC == b.createdUTC &&
           a.operation == b.operation && a.outputName == b.outputName && a.outputPath == b.outputPath &&
           a.channelLayout == b.channelLayout && a.projectName == b.projectName && a.projectUuid == b.projectUuid &&
           a.parentPrintId == b.parentPrintId && a.recordPath == b.recordPath && a.sampleRate == b.sampleRate &&
           a.channels == b.channels;
}

void CheckRowRoundTrip(const LedgerIndexRow& row)
{
    const std::string line = FormatLedgerIndexLine(row);
    Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    LedgerIndexRow back;
    Check(ParseLedgerIndexRow(line, back) == !row.printId.empty());
    if (row.printId.empty()) return;
    Check(SameRow(row, back));
    LedgerIndexRow third;
    Check(ParseLedgerIndexRow(FormatLedgerIndexLine(back), third));
    Check(FormatLedgerIndexLine(third) == FormatLedgerIndexLine(back));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    Check(setenv("XDG_CONFIG_HOME", fuzz::ProcessFolder("zk_ledger_fuzz").c_str(), 1) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view record = input.substr(0, nul);
    const std::string_view index = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const std::string prints = GetPrintsDir();
    std::error_code ec;
    fs::remove_all(prints, ec);
    const std::string folder = prints + "/records/2026/01";
    fs::create_directories(folder, ec);
    Check(!ec);
    WriteFile(folder + "/fuzzed.json", record);
    WriteFile(GetLedgerIndexPath(), index);

    // The table as it stands, line by line and as rows.
    size_t start = 0;
    while (start <= index.size()) {
        size_t end = index.find('\n', start);
        if (end == std::string_view::npos) end = index.size();
        LedgerIndexRow row;
        if (ParseLedgerIndexRow(index.substr(start, end - start), row)) CheckRowRoundTrip(row);
        for (int column = 0; column <= kLedgerIndexColumns + 1; column++)
            Check(LedgerIndexField(index.substr(start, end - start), column).size() <= end - start);
        start = end + 1;
    }
    std::vector<LedgerIndexRow> rows;
    if (ReadLedgerIndex(rows)) {
        for (const LedgerIndexRow& row : rows) CheckRowRoundTrip(row);
        if (!rows.empty()) {
            LedgerIndexRow found;
            Check(FindIndexRowByPrintId(rows.front().printId, found));
        }
    }
    else {
        Check(rows.empty());
    }

    // Rebuilt from the record: one row when it is a usable record, none otherwise.
    const int32_t count = RebuildLedgerIndex();
    Check(count == 0 || count == 1);
    Check(ReadLedgerIndex(rows));
    Check(rows.size() == size_t(count));
    for (const LedgerIndexRow& row : rows) CheckRowRoundTrip(row);
    (void)GetLedgerStats();
    return 0;
}
