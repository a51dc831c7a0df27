#pragma once
// The built-in Universal Category System table and the naming helpers around it: keywords to the
// best-fitting UCS row and from there to display names, base names and UCS file-name stems; CatID
// lookup; names for built layers; short labels. Pure functions over read-only tables, any thread.
//
// Case folding is ASCII only; texts are byte strings, bytes >= 0x80 are neither letters nor digits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/search_query.h"

// One row of the UCS table.
struct UcsCategory {
    const char* catId;        // as published, mixed case ("AIRBlow")
    const char* catShort;     // upper case ("AIR")
    const char* category;     // lower case ("dirt & sand")
    const char* subCategory;  // lower case ("crash & debris")
    const char* synonyms;     // "|word|word|...|": category words, sub-category words, synonyms
};

// The 753 rows in the order of the published list (generated at build time from data/ucs).
extern const UcsCategory kUcsTable[];
extern const size_t kUcsTableSize;

// Result of KeywordsToCatId; the default is the "DSGNMisc" row, unmatched.
struct UcsMatch {
    std::string catId = "DSGNMisc";
    std::string catShort = "DSGN";
    std::string category = "designed";
    std::string subCategory = "misc";
    int32_t score = 0;
    int32_t margin = 0;  // score minus the second-best score within the same CatShort
    bool matched = false;
};

// One row of the coarse family table behind GuessCatId.
struct SoundFamily {
    const char* code;
    const char* displayName;
    const char* keywords;  // words separated by "|"
};

extern const SoundFamily kSoundFamilies[15];
extern const char* const kNoiseWords[31];       // never category or name keywords
extern const char* const kDescriptorWords[40];  // never name keywords (they count for the category)

bool IsNoiseWord(std::string_view lowerWord);
bool IsDescriptorWord(std::string_view lowerWord);

// Appends the lower-cased ASCII letter-and-digit runs of at least 2 characters to out.
void TokenizeWords(std::string_view text, std::vector<std::string>& out);

// Equal, or the longer is the shorter (at least 3 characters) plus "s" or "es".
bool FuzzyKeywordMatch(std::string_view a, std::string_view b);

// 6 for a category word, 3 for a sub-category word, 1 for a synonym word, else 0.
int UcsKeywordScore(std::string_view keyword, const UcsCategory& row);

UcsMatch KeywordsToCatId(const std::vector<std::string>& keywords);

// Name words in order, lower case, without short, digit, noise and descriptor words, the match's
// category words (and sub-category words when asked) and their plurals, and repeats.
std::vector<std::string> NameKeywords(const std::vector<std::string>& words, const UcsMatch& match,
                                      bool includeSubCategory, int maxCount);

// The words of text in title case, optionally made singular ("crashes" -> "Crash").
std::string TitleCaseWords(std::string_view text, bool singular);

std::string KeywordsToUcsName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords);
std::string KeywordsToBaseName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords);
// The base name of variation files: KeywordsToBaseName when the words match a UCS row, else the
// picked name words joined by "_" (empty when there are none), so the caller can fall back.
std::string VariationBaseName(const std::vector<std::string>& allWords, const std::vector<std::string>& sharedWords);
std::string KeywordsToUcsFileName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords,
                                  std::string_view catId, int maxWords);

// The first row whose CatID equals text ignoring ASCII case; null for texts under 3 characters.
const UcsCategory* FindUcsCategory(std::string_view text);

// The family code that best fits the terms ("DSGNMisc" when none scores).
std::string GuessCatId(const std::vector<SearchTerm>& terms);

// The name of a built layer: family code, "_", words, "_%02d" of index + 1.
std::string MakeUcsSoundName(const std::vector<SearchTerm>& terms, std::string_view currentName,
                             std::string_view secondName, int index);

// The first run of the name between "_", "-", "." and " "; "Sound" when there is none.
std::string LeadingNameWord(std::string_view name);

// A label of up to three characters for a name ("Music Bus" -> "MB"), zero-terminated in out.
void AbbreviateName(const char* name, char* out, size_t size);
// The bus button's label: the same abbreviation (cut on whole UTF-8 characters).
inline void NormalizeCatIdToken(const char* name, char* out, size_t size) { AbbreviateName(name, out, size); }
