#include "library/search_query.h"

#include <array>
#include <cstring>
#include <thread>

#include "library/library_manager.h"

//-----------------------------------------------------------------------------
// Parsing
//-----------------------------------------------------------------------------

static void FlushToken(std::string& token, std::vector<SearchTerm>& out)
{
    if (token.empty()) return;
    SearchTerm term;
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
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
    return table;
}

static constexpr std::array<unsigned char, 256> kFold = MakeCaseFoldTable();

static inline bool IsWordByte(unsigned char c)
{
    unsigned char f = kFold[c];
    return f >= 'a' && f <= 'z';
}

// Case-folded search for needle in text at or after start; npos when absent. The first byte is
// located with memchr on both of its letter cases, which keeps long paths cheap.
static size_t FoldedFind(std::string_view text, std::string_view needle, size_t start)
{
    const size_t n = needle.size();
    if (n == 0 || n > text.size() || start > text.size() - n) return std::string_view::npos;
    const unsigned char first = kFold[static_cast<unsigned char>(needle[0])];
    const bool letter = first >= 'a' && first <= 'z';
    const unsigned char firstUpper = letter ? static_cast<unsigned char>(first - 'a' + 'A') : first;
    const char* base = text.data();
    const size_t last = text.size() - n;  // last position an occurrence may start at
    size_t pos = start;
    while (pos <= last) {
        const size_t span = last - pos + 1;
        const char* lo = static_cast<const char*>(std::memchr(base + pos, first, span));
        const char* hit = lo;
        if (letter) {
            const size_t upSpan = lo ? static_cast<size_t>(lo - (base + pos)) : span;
            const char* up = static_cast<const char*>(std::memchr(base + pos, firstUpper, upSpan));
            if (up) hit = up;
        }
        if (!hit) return std::string_view::npos;
        size_t p = static_cast<size_t>(hit - base);
        size_t k = 1;
        while (k < n && kFold[static_cast<unsigned char>(base[p + k])] == kFold[static_cast<unsigned char>(needle[k])])
            ++k;
        if (k == n) return p;
        pos = p + 1;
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
        p = FoldedFind(text, core, p + 1);
    }
    return false;
}

int MatchTier(const LibraryFile& file, const SearchTerm& term)
{
    if (term.text.size() < 2) return 0;
    if (MatchTermInText(file.name, term)) return 3;
    if (MatchTermInText(file.path, term)) return 2;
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
            continue;
        }
        if (longEnough) {
            ++counted;
            tierSum += tier;
        }
    }
    if (counted >= 1 && tierSum >= 1) {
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
    for (size_t i = begin; i < end; ++i)
        scores[i] = candidates[i] ? ScoreSearchTerms(*candidates[i], *job.terms, full) : 0.0f;
}

std::vector<std::pair<size_t, size_t>> PlanScoringParts(size_t n, unsigned hardwareThreads)
{
    std::vector<std::pair<size_t, size_t>> parts;
    if (n < kParallelScoringThreshold || hardwareThreads < 2) {
        parts.emplace_back(0, n);
        return parts;
    }
    const size_t w = hardwareThreads < kMaxScoringParts ? hardwareThreads : kMaxScoringParts;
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
    scores.assign(candidates.size(), 0.0f);
    static const float fullScore = kFullTermScore;
    SearchChunkJob job{&candidates, &terms, &scores, &fullScore};
    const auto parts = PlanScoringParts(candidates.size(), std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    workers.reserve(parts.size());
    for (size_t i = 1; i < parts.size(); ++i)
        workers.emplace_back(ScoreSearchChunk, job, parts[i].first, parts[i].second);
    ScoreSearchChunk(job, parts[0].first, parts[0].second);
    for (std::thread& worker : workers) worker.join();
}

std::string QueryCacheKey(const std::vector<SearchTerm>& terms)
{
    std::string key;
    for (const SearchTerm& term : terms) {
        key.push_back(static_cast<char>('0' + term.mode));
        key += term.text;
        key.push_back('\x1F');
    }
    return key;
}
