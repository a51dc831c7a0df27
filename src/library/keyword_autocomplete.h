#pragma once
// The vocabulary offered while the user types keywords: every word of the file names, the last
// folder names, the descriptions and the keywords of the enabled libraries, with its count and most
// frequent written form, answering prefix queries. UI thread only.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/keyword_index.h"

struct LibraryManager;

// Looked up by a view of the token, so counting a word already seen makes no string.
struct KeywordTokenHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KeywordFormCounts = std::unordered_map<std::string, int32_t, KeywordTokenHash, std::equal_to<>>;
using KeywordCountTable = std::unordered_map<std::string, int32_t, KeywordTokenHash, std::equal_to<>>;
using KeywordFormTable = std::unordered_map<std::string, KeywordFormCounts, KeywordTokenHash, std::equal_to<>>;

// Rebuilds the manager's keywordIndex from its enabled libraries and clears keywordIndexDirty.
void TokenizeLibraryNames(LibraryManager& manager);

// Counts the tokens of one text: runs between separators (space ( ) , - . / ; [ ] _ \ and zero),
// split again before an upper-case letter that follows a lower-case one; 2 to 30 bytes and not all
// digits. Keys are lower case; the written forms keep their case.
void AddIndexTokens(KeywordCountTable& counts, KeywordFormTable& forms, const char* text, size_t length);

// At most maxCount display texts of words that begin with the prefix (not the prefix itself), most
// frequent first, chosen from the first 64 matching keys. The pointers stay valid until the next
// rebuild of the index.
void CompleteKeyword(const std::vector<KeywordIndexEntry>& index, const char* prefix, std::vector<const char*>& out,
                     int maxCount);
