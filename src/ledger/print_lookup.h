#pragma once
// Finding the one print in the ledger that produced a delivered file: by the print token in a
// given name, in the file name or in its broadcast-extension data, then by the file's content
// fingerprint and PCM hash, and last through a sidecar beside it. It never guesses: several
// matches that the fingerprint cannot single out give nothing.

#include <string>

#include "ledger/ledger_files.h"

struct DeliveredManifest;
struct JsonValue;

// The row's record as a JSON object. A record path that is absolute or climbs out of the ledger
// folder is never opened.
bool ReadIndexRowRecord(const LedgerIndexRow& row, JsonValue& record);
// The print token of the file's broadcast-extension data (originator reference, else coding
// history), or empty text.
std::string ReadPrintTokenFromBext(const std::string& path);
// Loads the single matching print's record into the manifest; true when it holds a layer.
bool RecoverPrintFromLedger(const std::string& path, DeliveredManifest& manifest, const std::string& name);
