/*
 * Turns loose words into sound categories and names by scoring them against a fixed table. Words
 * are lower-cased and weighed against each row, and the best row of the single leading CatShort
 * group gives the match from which display names, base names and file-name stems are built. Names
 * for built layers take a separate, coarser path that compares search terms as substrings with the
 * family keywords. Nothing has to be set up first: the row words and the CatID index are built on
 * first use and only read afterwards, so calls share no changing state.
 */
#include "library/ucs_categories.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/text_utils.h"

//-----------------------------------------------------------------------------
// Word tables
//-----------------------------------------------------------------------------

const SoundFamily kSoundFamilies[15] = {
    {"AMBExt", "Ambience", "ambience|ambient|atmos|room|space|outdoor|indoor|city|nature|bg"},
    {"CRASH", "Crash", "crash|smash|shatter|break|glass|ceramic|collapse"},
    {"DSGN", "Designed", "design|synth|processed|morph|texture|pad|drone|tone|abstract"},
    {"EXPL", "Explosion", "explosion|explode|boom|blast|detonate|bomb"},
    {"FIRE", "Fire", "fire|flame|burn|torch|ignite|ember"},
    {"FOL", "Foley", "foley|footstep|cloth|body|movement|rustle"},
    {"GUN", "Gunshot", "gun|shot|rifle|pistol|shotgun|bullet|muzzle|firearm"},
    {"HIT", "Impact", "hit|impact|punch|slam|thud|thump|knock|strike|stomp|kick"},
    {"MECH", "Mechanical", "mechanical|machine|motor|engine|gear|hydraulic|servo|robot"},
    {"META", "Metal", "metal|clang|ring|scrape|grind|chain|iron|steel"},
    {"MVMT", "Movement", "whoosh|swoosh|swish|flyby|passby|rush|wind|gust|sweep"},
    {"SCI", "SciFi", "scifi|sci-fi|laser|zap|beam|plasma|energy|electric|spark"},
    {"STRN", "Strain", "strain|creak|stress|tension|bend|warp"},
    {"WATR", "Water", "water|splash|drip|rain|ocean|wave|stream|pour|bubble"},
    {"WOOD", "Wood", "wood|timber|branch|crack|snap|plank"},
};

// Entries are compared as whole lower-case words, so they must be lower case themselves. The count
// is fixed by the declaration: with fewer entries the rest would be null pointers, which
// InWordList would then compare as text.
const char* const kNoiseWords[31] = {
    "loop",   "lp",   "st",     "mono",   "stereo", "mix",   "final", "take",  "takes", "edit",  "master",
    "wav",    "aiff", "aif",    "flac",   "seamless", "bounce", "render", "export", "sfx", "fx", "sound",
    "sounds", "audio", "the",   "and",    "layer",  "comp",  "raw",   "designed", "design",
};

const char* const kDescriptorWords[40] = {
    "sub",  "deep", "heavy", "body",  "bright", "air",  "light", "big",   "small", "large",
    "huge", "tiny", "soft",  "hard",  "loud",   "quiet", "high", "low",   "long",  "short",
    "fast", "slow", "thick", "thin",  "wet",    "dry",  "warm",  "dark",  "full",  "wide",
    "near", "far",  "close", "distant", "mid",  "mids", "hi",    "lo",    "med",   "medium",
};

template <size_t N>
static bool InWordList(const char* const (&list)[N], std::string_view word)
{
    for (const char* entry : list)
        if (word == entry) return true;
    return false;
}

bool IsNoiseWord(std::string_view lowerWord) { return InWordList(kNoiseWords, lowerWord); }
bool IsDescriptorWord(std::string_view lowerWord) { return InWordList(kDescriptorWords, lowerWord); }

//-----------------------------------------------------------------------------
// Small text helpers (ASCII only)
//-----------------------------------------------------------------------------

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Plain range tests in place of isalnum, which depends on the locale and is undefined for the
// negative char values that bytes >= 0x80 can have.
static bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
static bool HasDigit(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

static std::string Join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

//-----------------------------------------------------------------------------
// Words and matching
//-----------------------------------------------------------------------------

void TokenizeWords(std::string_view text, std::vector<std::string>& out)
{
    std::string word;
    // Ends the current run. Single characters are dropped, so "sci-fi 5" gives "sci" and "fi".
    auto flush = [&] {
        if (word.size() >= 2) out.push_back(word);
        word.clear();
    };
    for (char c : text) {
        if (IsAsciiAlnum(c))
            word.push_back(LowerAscii(c));
        else
            flush();
    }
    // A run that reaches the end of the text has no separator after it to flush it.
    flush();
}

bool FuzzyKeywordMatch(std::string_view a, std::string_view b)
{
    if (a == b) return true;
    std::string_view shorter = a.size() < b.size() ? a : b;
    // For equal lengths a counts as the longer one; the remainder is then empty, so two different
    // words of the same length never match.
    std::string_view longer = a.size() < b.size() ? b : a;
    // The three-character floor keeps very short words from matching as plurals: "door" and
    // "doors" match, "fx" and "fxs" do not.
    if (shorter.size() < 3 || longer.substr(0, shorter.size()) != shorter) return false;
    std::string_view rest = longer.substr(shorter.size());
    return rest == "s" || rest == "es";
}

// The category and sub-category words of every row, tokenised once.
struct UcsRowWords {
    std::vector<std::string> category;
    std::vector<std::string> subCategory;
};

// Entry i belongs to kUcsTable[i], and UcsKeywordScore relies on that shared index. The local
// static is built once, even when several threads arrive together, and is not changed afterwards,
// so the reference can be read without a lock.
static const std::vector<UcsRowWords>& RowWords()
{
    static const std::vector<UcsRowWords> words = [] {
        std::vector<UcsRowWords> rows(kUcsTableSize);
        for (size_t i = 0; i < kUcsTableSize; ++i) {
            TokenizeWords(kUcsTable[i].category, rows[i].category);
            TokenizeWords(kUcsTable[i].subCategory, rows[i].subCategory);
        }
        return rows;
    }();
    return words;
}

static bool FuzzyMatchesAny(std::string_view keyword, const std::vector<std::string>& words)
{
    for (const std::string& word : words)
        if (FuzzyKeywordMatch(keyword, word)) return true;
    return false;
}

static bool SynonymsContain(const char* synonyms, std::string_view keyword)
{
    // The bars on both sides force a whole-word hit: "|rain|" is not found inside "|train|". This
    // needs a synonyms text that begins and ends with a bar too. Plurals are not tried here.
    std::string needle;
    needle.reserve(keyword.size() + 2);
    needle.push_back('|');
    needle.append(keyword);
    needle.push_back('|');
    return std::strstr(synonyms, needle.c_str()) != nullptr;
}

int UcsKeywordScore(std::string_view keyword, const UcsCategory& row)
{
    // Rows of the table have their words tokenised once; any other row is tokenised here.
    const ptrdiff_t index = &row - kUcsTable;
    std::vector<std::string> category, subCategory;
    const bool inTable = index >= 0 && static_cast<size_t>(index) < kUcsTableSize;
    if (!inTable) {
        TokenizeWords(row.category, category);
        TokenizeWords(row.subCategory, subCategory);
    }
    const UcsRowWords* words = inTable ? &RowWords()[static_cast<size_t>(index)] : nullptr;
    // The first test that succeeds decides, so a keyword counts once per row: a word in both the
    // category and the sub-category gives 6, not 9. The synonyms repeat those words, so they have
    // to be asked last.
    if (FuzzyMatchesAny(keyword, words ? words->category : category)) return 6;
    if (FuzzyMatchesAny(keyword, words ? words->subCategory : subCategory)) return 3;
    return SynonymsContain(row.synonyms, keyword) ? 1 : 0;
}

// Adds up the scores of the keywords for each row, then lets rows compete within their CatShort
// and the CatShorts with one another. The result stays at the unmatched default when no usable
// keyword is left, when two groups tie at the top or when the top sum is under 3. A keyword given
// twice counts twice.
UcsMatch KeywordsToCatId(const std::vector<std::string>& keywords)
{
    std::vector<std::string> cleaned;
    for (const std::string& keyword : keywords) {
        std::string lower = ToLowerCopy(keyword);
        // A digit anywhere discards the whole keyword, so "kick01" adds nothing to the score.
        if (lower.size() < 2 || HasDigit(lower) || IsNoiseWord(lower)) continue;
        cleaned.push_back(std::move(lower));
    }
    UcsMatch match;
    if (cleaned.empty()) return match;

    struct Group {
        int best = 0;
        int second = 0;
        size_t bestRow = 0;
    };
    std::vector<std::string_view> groupOrder;
    // The keys view the catShort texts of the static table, so they outlive the map.
    std::unordered_map<std::string_view, Group> groups;
    for (size_t row = 0; row < kUcsTableSize; ++row) {
        int sum = 0;
        for (const std::string& keyword : cleaned) sum += UcsKeywordScore(keyword, kUcsTable[row]);
        if (sum < 1) continue;
        std::string_view catShort = kUcsTable[row].catShort;
        auto [it, created] = groups.try_emplace(catShort);
        if (created) groupOrder.push_back(catShort);
        Group& group = it->second;
        // With row sums 6, 9 and 9 in one group, the first 9 moves 6 to second and becomes the
        // best row; the other 9 only raises second to 9, so the margin ends at 0. Among equal rows
        // the earlier one stays.
        if (sum > group.best) {
            group.second = group.best;
            group.best = sum;
            group.bestRow = row;
        } else if (sum > group.second) {
            group.second = sum;
        }
    }
    int top = 0;
    for (const auto& [name, group] : groups) top = std::max(top, group.best);
    const Group* winner = nullptr;
    int atTop = 0;
    for (std::string_view name : groupOrder) {
        const Group& group = groups[name];
        // A later group with the same sum overwrites winner, which does no harm: atTop is then
        // above 1 and the match is refused below.
        if (group.best == top) {
            ++atTop;
            winner = &group;
        }
    }
    // A sum of 3 takes one sub-category hit or three synonym hits on the same row; a lone synonym
    // is not enough to name a category.
    if (atTop != 1 || top < 3 || !winner) return match;
    const UcsCategory& row = kUcsTable[winner->bestRow];
    match.catId = row.catId;
    match.catShort = row.catShort;
    match.category = row.category;
    match.subCategory = row.subCategory;
    match.score = winner->best;
    // When only one row of the group scored, second is 0 and the margin equals the score.
    // KeywordsToBaseName uses the margin to choose between the CatID and the CatShort.
    match.margin = winner->best - winner->second;
    match.matched = true;
    return match;
}

std::vector<std::string> NameKeywords(const std::vector<std::string>& words, const UcsMatch& match,
                                      bool includeSubCategory, int maxCount)
{
    std::vector<std::string> result;
    if (maxCount <= 0) return result;
    std::vector<std::string> excluded;
    // For an unmatched result this is the word of the default category, "designed".
    TokenizeWords(match.category, excluded);
    if (includeSubCategory) TokenizeWords(match.subCategory, excluded);
    for (const std::string& word : words) {
        std::string lower = ToLowerCopy(word);
        if (lower.size() < 2 || HasDigit(lower) || IsNoiseWord(lower) || IsDescriptorWord(lower)) continue;
        if (FuzzyMatchesAny(lower, excluded)) continue;  // equal, or singular/plural of an excluded word
        // Only exact repeats are dropped here, so "bolt" and "bolts" can both be picked.
        if (std::find(result.begin(), result.end(), lower) != result.end()) continue;
        result.push_back(std::move(lower));
        // Tested after the word is added, which is why a maxCount of zero or less has to return at
        // the top.
        if (static_cast<int>(result.size()) >= maxCount) break;
    }
    return result;
}

static bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Splitting and rejoining also removes punctuation: "dirt & sand" becomes "Dirt Sand".
std::string TitleCaseWords(std::string_view text, bool singular)
{
    std::vector<std::string> words;
    TokenizeWords(text, words);
    for (std::string& word : words) {
        if (singular) {
            const size_t n = word.size();
            // "es" is cut only after h, s, x or z, as in "crashes"; "engines" fails this test and
            // loses just its "s" in the next one. That one leaves "glass" and "debris" whole
            // because of the letter before the last. strchr would also find a zero character, but
            // TokenizeWords yields letters and digits only.
            if (n > 4 && EndsWith(word, "es") && std::strchr("hsxz", word[n - 3]))
                word.resize(n - 2);
            else if (n >= 4 && word[n - 1] == 's' && !std::strchr("sui", word[n - 2]))
                word.resize(n - 1);
        }
        word = CapitalizeWord(word);
    }
    return Join(words, " ");
}

//-----------------------------------------------------------------------------
// Names
//-----------------------------------------------------------------------------

std::string KeywordsToUcsName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords)
{
    // keywords decide the category, nameWords supply up to two more words. "designed" is left out
    // in front of other words and returns only when nothing else remains; with neither a match nor
    // words the name is empty.
    UcsMatch m = KeywordsToCatId(keywords);
    std::vector<std::string> parts;
    if (m.matched && m.category != "designed") parts.push_back(TitleCaseWords(m.category, true));
    for (const std::string& word : NameKeywords(nameWords, m, false, 2)) parts.push_back(CapitalizeWord(word));
    if (parts.empty()) return m.matched ? TitleCaseWords(m.category, true) : std::string();
    return Join(parts, " ");
}

// A margin of 3 or more means that one row clearly leads its group, so the name starts with the
// full CatID and the sub-category words are left out of the rest. Below that it starts with the
// CatShort and those words may stay. Best sums of 9 and 3 give margin 6 and the CatID; 6 and 6
// give 0 and the CatShort. An unmatched result has margin 0 and starts with "dsgn".
std::string KeywordsToBaseName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords)
{
    UcsMatch m = KeywordsToCatId(keywords);
    std::string name = ToLowerCopy(m.margin < 3 ? m.catShort : m.catId);
    for (const std::string& word : NameKeywords(nameWords, m, m.margin >= 3, 2)) name += "_" + word;
    return name;
}

// allWords choose the category, sharedWords supply the words after it. Without a match
// KeywordsToBaseName would put "dsgn" in front, so the name words are joined alone.
std::string VariationBaseName(const std::vector<std::string>& allWords, const std::vector<std::string>& sharedWords)
{
    const UcsMatch m = KeywordsToCatId(allWords);
    if (m.matched) return KeywordsToBaseName(allWords, sharedWords);
    return Join(NameKeywords(sharedWords, m, false, 2), "_");
}

// A known catId replaces the row found from the keywords, along with the category words kept out
// of the name. An unknown one is ignored, and the keyword match or its default stands.
std::string KeywordsToUcsFileName(const std::vector<std::string>& keywords, const std::vector<std::string>& nameWords,
                                  std::string_view catId, int maxWords)
{
    UcsMatch m = KeywordsToCatId(keywords);
    std::string stem = m.catId;
    if (!catId.empty()) {
        if (const UcsCategory* row = FindUcsCategory(catId)) {
            // Taking the id from the row restores the table's spelling when the caller's differs
            // in case.
            stem = row->catId;
            m.category = row->category;
            m.subCategory = row->subCategory;
            m.matched = true;
        }
    }
    for (const std::string& word : NameKeywords(nameWords, m, false, maxWords)) stem += "_" + CapitalizeWord(word);
    return stem;
}

namespace {
// Keys that FoldedEqual calls equal must hash alike, so each byte is folded before it is mixed in.
// With raw bytes "airblow" would miss the entry "AIRBlow".
struct FoldedHash {
    size_t operator()(std::string_view text) const
    {
        uint64_t h = 1469598103934665603ull;
        for (char c : text) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};
}  // namespace

const UcsCategory* FindUcsCategory(std::string_view text)
{
    // Looked up for every file of a library when it is summarised: a hash of the CatIDs, each
    // keeping its first row, in place of a pass over the table.
    using CatIdIndex = std::unordered_map<std::string_view, const UcsCategory*, FoldedHash, FoldedEqual>;
    // The keys view the table's own strings and the values point into the table, so returned rows
    // stay valid for the whole run.
    static const CatIdIndex index = [] {
        CatIdIndex rows;
        for (size_t i = 0; i < kUcsTableSize; ++i) rows.try_emplace(kUcsTable[i].catId, &kUcsTable[i]);
        return rows;
    }();
    if (text.size() < 3) return nullptr;
    auto it = index.find(text);
    return it != index.end() ? it->second : nullptr;
}

// Each keyword hit adds 2, or 3 for a required term, so one term can count several times:
// "gunshot", when not required, contains "gun" and "shot" and gives GUN 4. Excluded terms are
// skipped; they take nothing off.
std::string GuessCatId(const std::vector<SearchTerm>& terms)
{
    std::string result = "DSGNMisc";
    if (terms.empty()) return result;
    int best = 0;
    for (const SoundFamily& family : kSoundFamilies) {
        int score = 0;
        for (const SearchTerm& term : terms) {
            if (term.mode == kTermExcluded) continue;
            const std::string t = ToLowerCopy(term.text);
            std::string_view keywords = family.keywords;
            size_t start = 0;
            while (true) {
                const size_t bar = keywords.find('|', start);
                std::string_view k = keywords.substr(start, bar == std::string_view::npos ? bar : bar - start);
                // Containment counts in both directions: the term "footsteps" contains the keyword
                // "footstep", and the unfinished term "explo" lies inside both "explosion" and
                // "explode".
                const bool hit = (k.size() <= t.size() && t.find(k) != std::string::npos) ||
                                 (t.size() <= k.size() && k.find(t) != std::string_view::npos);
                if (hit) score += term.mode == kTermRequired ? 3 : 2;
                if (bar == std::string_view::npos) break;
                start = bar + 1;
            }
        }
        // Strictly greater, so on a tie the family that stands earlier in the table wins.
        // Reordering the table can therefore change results.
        if (score > best) {
            best = score;
            result = family.code;
        }
    }
    return result;
}

static bool IsNameBreak(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

std::string LeadingNameWord(std::string_view name)
{
    // Leading separators are skipped first, so "__kick-01" gives "kick" and not an empty word.
    size_t begin = 0;
    while (begin < name.size() && IsNameBreak(name[begin])) ++begin;
    size_t end = begin;
    while (end < name.size() && !IsNameBreak(name[end])) ++end;
    if (end == begin) return "Sound";
    return std::string(name.substr(begin, end - begin));
}

// A term "gunshot" with index 0 gives "GUN_Gunshot_01". Without a usable term the leading words of
// the two names stand in: no terms, "kick_a" and "snare b" give "DSGNMisc_kick snare Designed_01".
std::string MakeUcsSoundName(const std::vector<SearchTerm>& terms, std::string_view currentName,
                             std::string_view secondName, int index)
{
    const std::string code = GuessCatId(terms);
    std::string words;
    for (const SearchTerm& term : terms) {
        if (term.mode == kTermExcluded) continue;
        if (!words.empty()) words.push_back(' ');
        std::string text = term.text;
        if (!text.empty()) text[0] = UpperAscii(text[0]);
        words += text;
    }
    if (words.empty()) {
        words = LeadingNameWord(currentName);
        if (!secondName.empty()) {
            std::string second = LeadingNameWord(secondName);
            // Two names with the same leading word would otherwise repeat it.
            if (second != words) words += " " + second;
        }
        words += " Designed";
    }
    // Sixteen bytes hold the underscore, a sign, ten digits and the terminator. The two digits are
    // a minimum width: index 99 gives "_100".
    char number[16];
    std::snprintf(number, sizeof(number), "_%02d", index + 1);
    return code + "_" + words + number;
}

//-----------------------------------------------------------------------------
// Labels
//-----------------------------------------------------------------------------

// Length in bytes of the UTF-8 character that starts at text[i] (1 for stray bytes).
static size_t Utf8CharLength(std::string_view text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. A length that runs past the end or lacks its continuation bytes falls back to 1, so
    // callers move forward and stay inside the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// The first character of a word, ASCII letters upper-cased.
static std::string FirstCharacterUpper(std::string_view word)
{
    // word must not be empty, since out[0] is written; AbbreviateName passes only non-empty runs.
    std::string out(word.substr(0, Utf8CharLength(word, 0)));
    out[0] = UpperAscii(out[0]);
    return out;
}

// One word gives its first three characters with their case unchanged, two give both initials,
// more give the first, second and last initials: "kick" becomes "kic", "Low Tom Room Mic" becomes
// "LTM".
void AbbreviateName(const char* name, char* out, size_t size)
{
    if (!out || size == 0) return;
    // Terminated before name is looked at, so a null name leaves an empty label and not old
    // contents.
    out[0] = '\0';
    if (!name) return;
    std::string_view text(name);
    std::vector<std::string_view> words;
    size_t i = 0;
    // Collecting stops at eight words, so in a longer name the last initial comes from the eighth.
    while (i < text.size() && words.size() < 8) {
        auto isBreak = [](char c) { return c == ' ' || c == '\t' || c == '_' || c == '-'; };
        while (i < text.size() && isBreak(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isBreak(text[i])) ++i;
        // Separators at the end of the name leave an empty run, which must not count as a word.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::string label;
    if (words.empty()) {
        label = "?";
    } else if (words.size() == 1) {
        size_t end = 0;
        for (int chars = 0; chars < 3 && end < words[0].size(); ++chars) end += Utf8CharLength(words[0], end);
        label = std::string(words[0].substr(0, end));
    } else if (words.size() == 2) {
        label = FirstCharacterUpper(words[0]) + FirstCharacterUpper(words[1]);
    } else {
        label = FirstCharacterUpper(words[0]) + FirstCharacterUpper(words[1]) + FirstCharacterUpper(words.back());
    }
    CopyUtf8ToFixed(out, size, label);
}
