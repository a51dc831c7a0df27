#pragma once
// The original delivery of a print: the AAF file the export wrote, found from the path its
// provenance recorded (or beside the returned file), read once per print, and its clips indexed
// by the tags in their names.

#include <functional>
#include <map>
#include <string>

#include "interchange/reconform_plan.h"

// Tagged stem + LF + name suffix -> the original delivery's clip.
using OriginalClipIndex = std::map<std::string, ImportedClip>;
// Reads an AAF file into a session; the reconform's resolver.
using OriginalDeliveryReader = std::function<bool(const std::string& path, AafImportSession& session)>;

struct OriginalDeliveryLookup {
    std::map<std::string, OriginalClipIndex> deliveries;  // by printKey, failed ones empty
    const AafImportSession* returned = nullptr;
    OriginalDeliveryReader resolver;
    ReconformPlan* plan = nullptr;
};

void IndexOriginalClips(OriginalClipIndex& index, const AafImportSession& session);
// The recorded path when it exists (network paths are never probed), else a file of its name
// beside the returned file, one folder up, or one subfolder below either; empty when none.
std::string ResolveOriginalDeliveryPath(const std::string& recorded, const std::string& returnedPath);
// The index of the print's original delivery (empty when it could not be found or read); valid
// while the lookup lives.
const OriginalClipIndex& ReadOriginalDelivery(OriginalDeliveryLookup& lookup, const DeliveredProvenance& provenance);
