/*
 * Finds the print behind a delivered file and rebuilds its session from the stored record.
 * RecoverPrintFromLedger gathers candidate index rows key by key, trying each further key only
 * while no row has been found, and roughly in order of cost: names first, then the file's header,
 * its bytes and its decoded samples. A single surviving row leads through ReadIndexRowRecord to
 * the record's JSON, and ReadRecordIntoManifest copies that into the manifest. The JSON keys read
 * here are those written in print_record.cpp, so both sides must change together.
 */
#include "ledger/print_lookup.h"

#include <cstdio>
#include <cstring>

#include <sndfile.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "ledger/event_provenance.h"
#include "ledger/ledger_index.h"
#include "export/print_identity.h"
#include "ledger/print_record.h"
#include "ledger/print_sidecar.h"
#include "ledger/provenance_blocks.h"
#include "model/file_registry.h"
#include "library/sound_file_handle.h"
#include "model/event_json.h"
#include "base/json_reader.h"
#include "model/layer_json.h"
#include "model/project.h"
#include "base/session_log.h"

// A relative path that stays inside the ledger folder.
static bool SafeRecordPath(const std::string& rel)
{
    // A leading slash of either kind is refused on every platform, whatever IsAbsolutePath says of
    // it.
    if (rel.empty() || IsAbsolutePath(rel) || rel[0] == '/' || rel[0] == '\\') return false;
    size_t start = 0;
    // Each segment between slashes is compared whole, so "2024/../x" fails at its second segment
    // while a folder named "..a" passes. The last segment ends at rel.size(), which moves start
    // past the end and stops the loop.
    while (start <= rel.size()) {
        size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool ReadIndexRowRecord(const LedgerIndexRow& row, JsonValue& record)
{
    const std::string prints = GetPrintsDir();
    if (prints.empty() || !SafeRecordPath(row.recordPath)) return false;
    std::string text;
    if (!ReadLedgerFile(prints + "/" + row.recordPath, text)) return false;
    record = ParseJson(text);
    // A record that parses to something other than an object gives false, yet the caller's record
    // has already been overwritten.
    return record.kind == JsonKind::Object;
}

std::string ReadPrintTokenFromBext(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return std::string();
    SF_BROADCAST_INFO bext;
    std::memset(&bext, 0, sizeof(bext));
    const int ok = sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext));
    // Closed before the result is looked at, so that both outcomes release the handle; bext is a
    // local copy and stays readable.
    sf_close(file);
    if (ok != SF_TRUE) return std::string();
    // The field has a fixed width and may be filled to its last byte without a terminating zero,
    // hence the bounded length.
    const std::string ref(bext.originator_reference, strnlen(bext.originator_reference, sizeof(bext.originator_reference)));
    // Ten characters guarantee eight after the prefix: "ZK12345678" gives "~ZK12345678", and
    // anything beyond them is ignored.
    if (ref.size() >= 10 && ref.compare(0, 2, "ZK") == 0) return "~ZK" + ref.substr(2, 8);
    // The size stored in the file may exceed the array that holds the text, so the smaller of the
    // two bounds the read.
    const size_t historyCap = std::min<size_t>(bext.coding_history_size, sizeof(bext.coding_history));
    return FindPrintToken(std::string(bext.coding_history, strnlen(bext.coding_history, historyCap)));
}

static bool LedgerHasPcmHashes()
{
    bool any = false;
    // The callback cannot end the scan; once a hash is found, the remaining lines merely skip the
    // field lookup.
    ScanLedgerIndex([&](std::string_view line) { any = any || !LedgerIndexField(line, 16).empty(); });
    return any;
}

static void ReadRecordIntoManifest(const JsonValue& record, DeliveredManifest& m)
{
    ReadDeliveredEventsAndLayers(record, m);
    // The manifest's t0 is the earliest layer start, so the layers must be read first. Starts of
    // 12.5 and 10.0 give 10.0; with no layers the huge starting value survives and becomes 0.
    float t0 = 1e30f;
    for (const Layer& l : m.layers) t0 = std::min(t0, l.startTime);
    m.t0 = t0 > 1e29f ? 0.0f : t0;
    m.printId = JsonMember(record, "printId").text.str();
    m.operation = JsonMember(record, "operation").text.str();
    m.appVersion = JsonMember(record, "appVersion").text.str();
    m.outputPath = JsonMember(record, "outputPath").text.str();

    for (const JsonValue& clip : JsonMember(record, "deliveredClips").items) {
        const std::string key = JsonMember(clip, "key").text.str();
        std::vector<int32_t> indices;
        // An entry that is not a number becomes -1 instead of being dropped, so the later ones
        // keep their positions.
        for (const JsonValue& v : JsonMember(clip, "results").items)
            indices.push_back(v.kind == JsonKind::Number ? JsonAsInt(v, -1) : -1);
        if (!key.empty()) m.deliveredClips[key] = std::move(indices);
    }
    const JsonValue& layout = JsonMember(JsonMember(record, "session"), "trackLayout");
    for (const JsonValue& group : JsonMember(layout, "groups").items) {
        DeliveredBusRecord bus;
        const JsonValue& id = JsonMember(group, "busId");
        bus.busId = id.kind == JsonKind::Number ? JsonAsInt(id, -1) : -1;
        bus.name = JsonMember(group, "name").text.str();
        bus.targetLUFS = JsonAsNumber(JsonMember(group, "targetLUFS"), -24.0f);
        for (const JsonValue& slot : JsonMember(group, "slots").items) {
            int32_t fmt = JsonAsInt(JsonMember(slot, "fmt"), 0);
            if (JsonMember(slot, "fmt").kind != JsonKind::Number) fmt = 0;
            // A known format name overrides the number beside it; with an unknown or missing name
            // the number stands, and the range check below decides whether the slot is kept.
            const std::string name = JsonMember(slot, "fmtName").text.str();
            if (name == "mono") fmt = 0;
            else if (name == "stereo") fmt = 1;
            else if (name == "5.1") fmt = 2;
            else if (name == "7.1") fmt = 3;
            const JsonValue& n = JsonMember(slot, "n");
            if (n.kind != JsonKind::Number) continue;
            const int32_t count = JsonAsInt(n, 0);
            if (count >= 1 && fmt >= 0 && fmt <= 3) bus.trackGroups.emplace_back(fmt, count);
        }
        // A bus needs both an id and a name; without either it is dropped along with its slots.
        if (bus.busId >= 0 && !bus.name.empty()) m.busRecords.push_back(std::move(bus));
    }
    for (const JsonValue& v : JsonMember(layout, "shapeHome").items)
        m.shapeHomeBusIds.push_back(v.kind == JsonKind::Number ? JsonAsInt(v, -1) : -1);
    m.version = 1;
    m.hasLayers = !m.layers.empty();
}

bool RecoverPrintFromLedger(const std::string& path, DeliveredManifest& manifest, const std::string& name)
{
    if (path.empty() && name.empty()) return false;
    std::string token = name.empty() ? std::string() : FindPrintToken(name);
    std::vector<LedgerIndexRow> matches;
    if (!token.empty()) matches = FindIndexRowsByPrintToken(token);
    if (matches.empty() && !path.empty()) {
        // The token is kept even when it finds no row, because the sidecar import further down is
        // given it.
        token = FindPrintToken(FileNameOf(path));
        if (!token.empty()) matches = FindIndexRowsByPrintToken(token);
    }
    if (matches.empty() && !path.empty()) {
        const std::string t = ReadPrintTokenFromBext(path);
        if (!t.empty()) {
            token = t;
            matches = FindIndexRowsByPrintToken(t);
        }
    }
    uint64_t fingerprint = 0, size = 0;
    const bool fingerprinted = !path.empty() && FileFingerprint(path, &fingerprint, &size);
    if (!fingerprinted) fingerprint = 0;
    if (matches.empty() && fingerprinted) matches = FindIndexRowsByOutputHash(fingerprint);
    std::string pcmText;
    // Decoding the whole file is the dearest step: it is taken only when some row or a sidecar
    // nearby could match its result (placing a library sound asks this of every file).
    if (matches.empty() && !path.empty() && (LedgerHasPcmHashes() || !FindSidecarFiles(path).empty())) {
        const uint64_t p = HashAudioPcm(path);
        // Zero means that nothing could be hashed; pcmText then stays empty and the later PCM
        // lookup is skipped.
        if (p != 0) {
            pcmText = HexU64(p);
            matches = FindIndexRowsByPcmHash(pcmText);
        }
    }
    if (matches.empty() && !path.empty() && ImportPrintSidecar(path, token, fingerprint, pcmText)) {
        // The import may have added rows, so the same keys are asked again in the same order.
        if (!token.empty()) matches = FindIndexRowsByPrintToken(token);
        if (matches.empty() && fingerprinted) matches = FindIndexRowsByOutputHash(fingerprint);
        if (matches.empty() && !pcmText.empty()) matches = FindIndexRowsByPcmHash(pcmText);
    }
    if (matches.empty()) return false;
    // Several rows can share a token or a PCM hash. If exactly one of them has this file's
    // fingerprint it wins; with none or several, the list stays as it was and the check below
    // gives up.
    if (matches.size() > 1 && fingerprinted) {
        const std::string hex = HexU64(fingerprint);
        std::vector<LedgerIndexRow> same;
        for (const LedgerIndexRow& r : matches)
            if (r.outputHash == hex) same.push_back(r);
        if (same.size() == 1) matches = std::move(same);
    }
    if (matches.size() > 1) {
        LogLine("[Ledger] %d prints match %s - ambiguous, not guessing\n", int(matches.size()), token.c_str());
        return false;
    }
    const LedgerIndexRow& row = matches[0];
    JsonValue record;
    if (!ReadIndexRowRecord(row, record)) {
        LogLine("[Ledger] index row found but its record is unreadable (%s)\n", row.recordPath.c_str());
        return false;
    }
    ReadRecordIntoManifest(record, manifest);
    if (manifest.hasLayers)
        LogLine("[Ledger] recovered %s from the ledger - %d block(s), %d event(s)\n", row.printToken.c_str(),
                    int(manifest.layers.size()), int(manifest.events.size()));
    // A record without layers has still filled the manifest by now, so a caller must go by the
    // result.
    return manifest.hasLayers;
}
