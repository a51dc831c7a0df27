/*
 * Turns typed text into signed terms, grades library files against them and keeps the resulting
 * score list in the project. ScoreCandidatesParallel first compares the project's cached list and
 * query; on a miss ScoreCandidates cuts the list into index ranges that run in parallel. Each file
 * then passes through ScoreSearchTerms, MatchTier and MatchTermInText down to FoldedFind. The
 * parts share read-only inputs and write separate score slots, so they take no lock.
 */
#include "library/search_query.h"

#include <array>
#include <cstring>
#include <thread>

#include "base/parallel_parts.h"
#include "library/library_manager.h"
#include "model/project.h"

//-----------------------------------------------------------------------------
// Parsing
//-----------------------------------------------------------------------------

static void FlushToken(std::string& token, std::vector<SearchTerm>& out)
{
    // Runs of separators, and separators at either end of the query, arrive here with an empty
    // token and add no term.
    if (token.empty()) return;
    SearchTerm term;
    // A sign counts only when text follows it: a lone "-" stays a plain one-byte term, which
    // scoring skips as too short.
    if (token.size() >= 2 && token[0] == '+') {
        term.mode = kTermRequired;
        term.text = token.substr(1);
    } else if (token.size() >= 2 && token[0] == '-') {
        term.mode = kTermExcluded;
        term.text = token.substr(1);
    } else {
        term.text = token;
    }
    out.push_back(std::move(term));
    token.clear();
}

std::vector<SearchTerm> ParseSearchQuery(std::string_view query)
{
    std::vector<SearchTerm> terms;
    std::string token;
    for (char c : query) {
        if (c == ' ' || c == '\t' || c == ',' || c == ';')
            FlushToken(token, terms);
        else
            token.push_back(c);
    }
    // The last term has no separator behind it, so it is flushed here.
    FlushToken(token, terms);
    return terms;
}

std::vector<SearchTerm> ParseSearchQuery(const char* query)
{
    if (!query) return {};
    return ParseSearchQuery(std::string_view(query));
}

//-----------------------------------------------------------------------------
// Matching
//-----------------------------------------------------------------------------

static constexpr std::array<unsigned char, 256> MakeCaseFoldTable()
{
    // Bytes outside A to Z map to themselves, so the bytes of UTF-8 sequences have to match
    // exactly.
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
    return table;
}

static constexpr std::array<unsigned char, 256> kFold = MakeCaseFoldTable();

// Digits, underscores and bytes from 0x80 up end a word: "kick" is found in "kick_01" and "kick2"
// but not in "kicks".
static inline bool IsWordByte(unsigned char c)
{
    unsigned char f = kFold[c];
    return f >= 'a' && f <= 'z';
}

// Case-folded search for needle in text at or after start; npos when absent. Candidates are found
// sixteen positions at a time by comparing the first two needle bytes: an ASCII letter matches
// both of its cases exactly when the byte with bit 5 set equals the lower-case letter.
typedef unsigned char ByteVector16 __attribute__((vector_size(16)));

struct FoldedByte {
    unsigned char value;  // lower-case letter, or the byte itself
    unsigned char mask;   // 0x20 for letters, else 0
};

// 'K' (0x4B) and 'k' (0x6B) both give 0x6B once 0x20 is set. Other bytes get mask 0, because
// setting the bit would make '[' (0x5B) equal to '{' (0x7B).
static inline FoldedByte FoldPattern(unsigned char c)
{
    const unsigned char f = kFold[c];
    return (f >= 'a' && f <= 'z') ? FoldedByte{f, 0x20} : FoldedByte{c, 0};
}

// The caller makes sure that needle.size() bytes are readable at the position, and passes in from
// how many it has already compared.
static inline bool FoldedEqualFrom(const char* at, std::string_view needle, size_t from)
{
    for (size_t k = from; k < needle.size(); ++k)
        if (kFold[static_cast<unsigned char>(at[k])] != kFold[static_cast<unsigned char>(needle[k])]) return false;
    return true;
}

size_t FoldedFind(std::string_view text, std::string_view needle, size_t start)
{
    const size_t n = needle.size();
    // The length is compared before the subtraction, which would wrap around for a needle longer
    // than the text.
    if (n == 0 || n > text.size() || start > text.size() - n) return std::string_view::npos;
    const char* base = text.data();
    const size_t last = text.size() - n;  // last position an occurrence may start at
    // A one-byte needle has no second byte for the paired comparison below.
    if (n == 1) {
        for (size_t p = start; p <= last; ++p)
            if (FoldedEqualFrom(base + p, needle, 0)) return p;
        return std::string_view::npos;
    }
    const FoldedByte first = FoldPattern(static_cast<unsigned char>(needle[0]));
    const FoldedByte second = FoldPattern(static_cast<unsigned char>(needle[1]));
    size_t p = start;
    // Sixteen start positions per step, reading bytes p .. p + 16 (second byte included).
    const ByteVector16 zero = {};
    const ByteVector16 firstValue = zero + first.value, firstMask = zero + first.mask;
    const ByteVector16 secondValue = zero + second.value, secondMask = zero + second.mask;
    // Needs at + 15 <= last. The highest byte read is then at + 16 <= last + 1, which lies inside
    // the text because the needle has at least two bytes here.
    auto scanBlock = [&](size_t at, size_t from) -> size_t {
        ByteVector16 a, b;
        std::memcpy(&a, base + at, 16);
        std::memcpy(&b, base + at + 1, 16);
        const auto hits = ((a | firstMask) == firstValue) & ((b | secondMask) == secondValue);
        // Matching lanes are all ones, so two 64-bit words tell whether the block has a candidate
        // before the lanes are looked at singly.
        uint64_t halves[2];
        std::memcpy(halves, &hits, 16);
        if (halves[0] | halves[1])
            for (size_t i = from; i < 16; ++i)
                if (hits[i] && FoldedEqualFrom(base + at + i, needle, 2)) return at + i;
        return std::string_view::npos;
    };
    if (last >= 15) {
        // Full blocks, then one block that ends at the last start position (overlapping the
        // previous one), so short tails need no byte-by-byte loop.
        for (; p + 15 <= last; p += 16)
            if (size_t found = scanBlock(p, 0); found != std::string_view::npos) return found;
        if (p <= last) {
            // With start 0 and last 20, the first block covers 0 to 15 and p is 16; this one
            // begins at 5 and takes lanes from 11 on, positions 16 to 20. Skipping the lower lanes
            // also keeps positions before start from being returned.
            const size_t at = last - 15;
            return scanBlock(at, p - at);
        }
        return std::string_view::npos;
    }
    for (; p <= last; ++p) {
        const unsigned char a = static_cast<unsigned char>(base[p]), b = static_cast<unsigned char>(base[p + 1]);
        if ((a | first.mask) == first.value && (b | second.mask) == second.value && FoldedEqualFrom(base + p, needle, 2))
            return p;
    }
    return std::string_view::npos;
}

bool MatchTermInText(std::string_view text, const SearchTerm& term)
{
    std::string_view core = term.text;
    if (core.empty()) return false;
    const bool openLeft = core.front() == '*';
    const bool openRight = core.back() == '*';
    if (openLeft) core.remove_prefix(1);
    // For the text "*" one character is both the front and the back; the first removal empties
    // core, so the second must not run.
    if (openRight && !core.empty()) core.remove_suffix(1);
    if (core.size() < 2) return false;
    if (core.size() > text.size()) return false;
    if (openLeft && openRight) return FoldedFind(text, core, 0) != std::string_view::npos;

    size_t p = FoldedFind(text, core, 0);
    while (p != std::string_view::npos) {
        const bool leftOk = openLeft || p == 0 || !IsWordByte(static_cast<unsigned char>(text[p - 1]));
        const size_t end = p + core.size();
        const bool rightOk = openRight || end == text.size() || !IsWordByte(static_cast<unsigned char>(text[end]));
        if (leftOk && rightOk) return true;
        if (p + 1 + core.size() > text.size()) return false;
        // Steps on by one byte, as a later occurrence may still stand as a word: in "kicks kick"
        // the one at 0 fails on the "s" and the one at 6 passes.
        p = FoldedFind(text, core, p + 1);
    }
    return false;
}

int MatchTier(const LibraryFile& file, const SearchTerm& term)
{
    if (term.text.size() < 2) return 0;
    if (MatchTermInText(file.name, term)) return 3;
    // One buffer per thread, since the scoring parts run this at the same time.
    thread_local std::string spelled;  // a path whose folder is shared, spelled whole; kept for its room
    if (MatchTermInText(file.path.View(spelled), term)) return 2;
    if (MatchTermInText(file.description, term)) return 2;
    if (MatchTermInText(file.keywords, term)) return 2;
    return 0;
}

//-----------------------------------------------------------------------------
// Scoring
//-----------------------------------------------------------------------------

float ScoreSearchTerms(const LibraryFile& file, const std::vector<SearchTerm>& terms, float fullScore)
{
    int counted = 0;
    int tierSum = 0;
    for (const SearchTerm& term : terms) {
        const bool longEnough = term.text.size() >= 2;
        const int tier = longEnough ? MatchTier(file, term) : 0;
        if (term.mode == kTermRequired && tier == 0) return -1.0f;
        if (term.mode == kTermExcluded) {
            if (tier > 0) return -1.0f;
            // Excluded terms stay out of counted, so adding one doesn't lower the score of the
            // files that remain.
            continue;
        }
        if (longEnough) {
            ++counted;
            tierSum += tier;
        }
    }
    if (counted >= 1 && tierSum >= 1) {
        // One term found in the name and one in the description give (3 + 2) / (3 * 2) = 0.83,
        // about 41.7 of 50. A plain term found nowhere still counts below the line: 3 / 6 gives
        // 25.
        float ratio = static_cast<float>(tierSum) / (3.0f * static_cast<float>(counted));
        return (ratio < 1.0f ? ratio : 1.0f) * fullScore;
    }
    return 0.0f;
}

void ScoreSearchChunk(const SearchChunkJob& job, size_t begin, size_t end)
{
    const std::vector<const LibraryFile*>& candidates = *job.candidates;
    std::vector<float>& scores = *job.scores;
    const float full = job.fullScore ? *job.fullScore : kFullTermScore;
    // A null candidate scores 0, the same as a file without a match, and not the -1 of a rejected
    // one.
    for (size_t i = begin; i < end; ++i)
        scores[i] = candidates[i] ? ScoreSearchTerms(*candidates[i], *job.terms, full) : 0.0f;
}

std::vector<std::pair<size_t, size_t>> PlanScoringParts(size_t n, unsigned hardwareThreads)
{
    std::vector<std::pair<size_t, size_t>> parts;
    // hardware_concurrency may return 0 when the count is unknown; that case also ends up as one
    // part.
    if (n < kParallelScoringThreshold || hardwareThreads < 2) {
        parts.emplace_back(0, n);
        return parts;
    }
    const size_t w = hardwareThreads < kMaxScoringParts ? hardwareThreads : kMaxScoringParts;
    // Rounded up so that w parts cover the list: 4001 candidates on 8 threads give seven parts of
    // 501 and a last one of 494.
    const size_t c = (n + w - 1) / w;
    for (size_t i = 0; i < w; ++i) {
        const size_t begin = i * c;
        if (begin >= n) break;
        parts.emplace_back(begin, begin + c < n ? begin + c : n);
    }
    return parts;
}

void ScoreCandidates(const std::vector<const LibraryFile*>& candidates, const std::vector<SearchTerm>& terms,
                     std::vector<float>& scores)
{
    // Sized before the parts start, because they write by index and the storage must not move
    // under them.
    scores.assign(candidates.size(), 0.0f);
    static const float fullScore = kFullTermScore;
    SearchChunkJob job{&candidates, &terms, &scores, &fullScore};
    const auto parts = PlanScoringParts(candidates.size(), std::thread::hardware_concurrency());
    RunParallelParts(parts.size(), [&](size_t p) { ScoreSearchChunk(job, parts[p].first, parts[p].second); });
}

std::string QueryCacheKey(const std::vector<SearchTerm>& terms)
{
    std::string key;
    for (const SearchTerm& term : terms) {
        // The mode digit and the end byte keep queries apart: "ab c" gives "0ab", 0x1F, "0c",
        // 0x1F. Term order counts, so the same words reordered are scored anew.
        key.push_back(static_cast<char>('0' + term.mode));
        key += term.text;
        key.push_back('\x1F');
    }
    return key;
}

const std::vector<float>& ScoreCandidatesParallel(Project& project, const std::vector<const LibraryFile*>& candidates,
                                                  const std::vector<SearchTerm>& terms)
{
    std::string key = QueryCacheKey(terms);
    // The list is known by its address and count, not its contents: code that changes entries in
    // place has to clear termScoresValid to get new scores.
    if (project.termScoresValid && project.termScoreList == candidates.data() &&
        project.termScoreCount == candidates.size() && project.termScoreQuery == key)
        return project.termScores;
    ScoreCandidates(candidates, terms, project.termScores);
    project.termScoreList = candidates.data();
    project.termScoreCount = candidates.size();
    project.termScoreQuery = std::move(key);
    project.termScoresValid = 1;
    return project.termScores;
}
