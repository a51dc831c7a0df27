#pragma once
// The print sidecar ".zkprints.json": the shareable records of one export, written beside the
// delivery so that its provenance travels to machines whose ledger never saw it. A ledger search
// that finds nothing looks for sidecars near the file and imports the one matching record.

#include <cstdint>
#include <string>
#include <vector>

// folder + "/" + name + ".zkprints.json"; nothing for an empty folder, name or list. A failed
// write is logged and never fails the export.
void WritePrintSidecar(const std::string& folder, const std::string& name, const std::vector<std::string>& records);
std::string BuildPrintSidecarJson(const std::vector<std::string>& records);
// The top-level objects of the array after the key "records"; an unfinished one is dropped.
std::vector<std::string> SplitSidecarRecords(const std::string& text);
// Sidecars in the file's folder, the folder above it and its "Audio Files" subfolder, each
// folder's in path order. A folder that cannot be listed is skipped.
std::vector<std::string> FindSidecarFiles(const std::string& path);
// True when exactly one record of the first sidecar with a match matched (by token, else output
// hash, else PCM hash) and that print is in the ledger afterwards.
bool ImportPrintSidecar(const std::string& path, const std::string& token, uint64_t outputHash,
                        const std::string& pcmHash);
