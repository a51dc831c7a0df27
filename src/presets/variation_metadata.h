#pragma once

// The library metadata of one variation take: description, keywords and UCS category, derived
// from the source files its layers play (UCS-style names decide the category by majority, library
// descriptions add phrases) and from its events' keywords. Reads only; any thread that may read
// the project's events.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Layer;

struct VariationMetadata {
    std::vector<std::string> terms;  // search words, lower case, each once
    std::string majorityCatId;       // the CatID most source names carry, when one leads alone
    std::string description;         // "Zelkora variation", source CatIDs, phrases
    std::string keywords;            // source CatIDs, then name words, joined by ", "
    std::string catId;
    std::string category;
    std::string subCategory;
};

VariationMetadata BuildVariationMetadata(const std::vector<Layer>& layers, const std::set<int32_t>& events);

// The word steps, exposed for their tests.
std::string CleanPhrase(const std::string& text);
std::string TrimSpaces(const std::string& text);
// The description of the first library file with this id or path; empty while a scan runs.
std::string FindLibraryDescription(const std::string& fileId, const std::string& path);
