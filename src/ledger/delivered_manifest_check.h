#pragma once
// Whether a file is a delivered file that carries a manifest.

#include <string>

// True when the file's iXML, or the ledger, yields a manifest. This form answers from the iXML
// chunk alone: a manifest block in it counts.
bool ReadDeliveredManifest(const std::string& path);
