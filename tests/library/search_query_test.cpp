/*
 * Checks the keyword search from query text to score. ParseSearchQuery cuts the query into terms
 * with a mode, MatchTermInText decides whether one term occurs in a text, MatchTier grades a match
 * by the field it falls in, and ScoreSearchTerms combines the grades or rejects the file. Scoring
 * of whole lists is checked against those single-file scores, and the block search against a
 * byte-by-byte matcher kept here. The cache test is one sequence sharing a Project, so each step
 * depends on the state the previous one left.
 */
#include "library/search_query.h"

#include <gtest/gtest.h>

#include "library/library_manager.h"
#include "model/project.h"

namespace {

// Builds the term directly, so an empty text, a leading sign or a space reaches the matcher as
// written instead of being interpreted by ParseSearchQuery.
SearchTerm Plain(const char* text) { return SearchTerm{text, kTermPlain}; }

TEST(ParseSearchQuery, SplitsAtSeparatorsAndReadsSigns)
{
    auto terms = ParseSearchQuery("metal,impact;  -distant +heavy");
    // Four terms, although two spaces follow the semicolon: a run of separators yields no empty
    // term.
    ASSERT_EQ(terms.size(), 4u);
    EXPECT_EQ(terms[0].text, "metal");
    EXPECT_EQ(terms[0].mode, kTermPlain);
    EXPECT_EQ(terms[1].text, "impact");
    EXPECT_EQ(terms[2].text, "distant");
    EXPECT_EQ(terms[2].mode, kTermExcluded);
    EXPECT_EQ(terms[3].text, "heavy");
    EXPECT_EQ(terms[3].mode, kTermRequired);
}

TEST(ParseSearchQuery, EdgeTokens)
{
    EXPECT_TRUE(ParseSearchQuery(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(ParseSearchQuery(" ,;\t ").empty());

    // Only the first sign is taken off a token, so "++x" becomes the required term "+x".
    auto terms = ParseSearchQuery("+ - ++x Door\nSlam door");
    ASSERT_EQ(terms.size(), 5u);
    EXPECT_EQ(terms[0].text, "+");  // a lone sign is a plain one-byte term
    EXPECT_EQ(terms[0].mode, kTermPlain);
    EXPECT_EQ(terms[1].text, "-");
    EXPECT_EQ(terms[2].text, "+x");
    EXPECT_EQ(terms[2].mode, kTermRequired);
    EXPECT_EQ(terms[3].text, "Door\nSlam");  // line breaks are not separators
    EXPECT_EQ(terms[4].text, "door");        // duplicates and case stay
}

TEST(MatchTermInText, WordBoundsAndWildcards)
{
    struct Case {
        const char* term;
        const char* text;
        bool match;
    } cases[] = {
        {"door", "Door_Slam", true},
        {"door", "door2", true},
        {"door", "trap door", true},
        {"door", "doors", false},
        {"door", "trapdoor", false},
        {"door", "trapdoor door", true},  // a later occurrence satisfies the bounds
        {"*door", "trapdoor", true},
        {"door*", "doors", true},
        {"*oo*", "door", true},
        {"DOOR", "door", true},
        {"door", "door\xC3\xA9", true},  // bytes >= 128 are word bounds
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", false},  // non-ASCII letters do not fold
        {"\xC3\xA9t\xC3\xA9", "l'\xC3\xA9t\xC3\xA9", true},
        {"*", "anything", false},
        {"**", "anything", false},
        {"a", "a", false},
        {"*a*", "a b a", false},
        {"d*r", "d*r", true},  // an inner star is an ordinary character
        {"door", "doo", false},
        {"", "door", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchTermInText(c.text, Plain(c.term)), c.match) << c.term << " in " << c.text;
}

// The matching rules written the plain way, byte by byte, to check the block search against.
bool ReferenceMatch(const std::string& text, const std::string& termText)
{
    // Folds only A to Z, so bytes from 128 up compare exactly. Digits and underscores are not word
    // bytes either, which is why "door" matches in "door2" and "Door_Slam".
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto word = [&](char c) { return fold(c) >= 'a' && fold(c) <= 'z'; };
    // Must come before front() and back(), which are undefined on an empty string.
    if (termText.empty()) return false;
    const bool left = termText.front() == '*', right = termText.back() == '*';
    std::string core = termText.substr(left ? 1 : 0);
    // For the term "*" both flags are set by the same star and the core is already empty, so there
    // is nothing left to pop.
    if (right && !core.empty()) core.pop_back();
    if (core.size() < 2 || core.size() > text.size()) return false;
    for (size_t p = 0; p + core.size() <= text.size(); ++p) {
        bool equal = true;
        for (size_t k = 0; k < core.size() && equal; ++k) equal = fold(text[p + k]) == fold(core[k]);
        if (!equal) continue;
        const size_t end = p + core.size();
        // A star waives the bound on its own side only. An occurrence that fails its bounds does
        // not end the search: for "door" in "trapdoor door", position 4 fails on the 'p' before it
        // and position 9 succeeds.
        if ((left || p == 0 || !word(text[p - 1])) && (right || end == text.size() || !word(text[end]))) return true;
    }
    return false;
}

TEST(MatchTermInText, AgreesWithThePlainRulesOnRandomTexts)
{
    // '@' and '`' stand directly before 'A' and 'a' and differ by the same bit as the two cases of
    // a letter, so folding that merely sets that bit would confuse them. The list has no
    // terminating zero, so sizeof gives exactly the number of choices.
    const char alphabet[] = {'a', 'b', 'A', 'B', 'o', 'O', '_', ' ', '1', '*', '\xC3', '\xA9', '@', '`'};
    uint32_t state = 12345;
    auto next = [&] {
        // The unsigned product wraps modulo 2^32, and the fixed seed repeats the same rounds on
        // each run. The low eight bits are dropped because they repeat after short periods in such
        // a generator.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text(next() % 70, ' ');
        for (char& c : text) c = alphabet[next() % sizeof(alphabet)];
        std::string term(1 + next() % 5, ' ');
        for (char& c : term) c = alphabet[next() % sizeof(alphabet)];
        if (next() % 3 == 0 && text.size() > 4) {  // often a term that does occur, in another case
            // Needs the size check above: with at most 3 bytes the subtraction would wrap or give
            // a zero divisor. The start is at most size - 4, so the longest piece, 4 bytes, still
            // fits.
            const size_t at = next() % (text.size() - 3);
            term = text.substr(at, 2 + next() % 3);
            for (char& c : term) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        }
        ASSERT_EQ(MatchTermInText(text, Plain(term.c_str())), ReferenceMatch(text, term))
            << "term '" << term << "' text '" << text << "'";
    }
}

LibraryFile MakeFile(const char* name, const char* path, const char* description = "", const char* keywords = "")
{
    LibraryFile file;
    file.name = name;
    file.path = path;
    file.description = description;
    file.keywords = keywords;
    return file;
}

TEST(MatchTier, FirstFieldDecides)
{
    LibraryFile file = MakeFile("Glass_Break", "/sfx/Impacts/Glass_Break.wav", "window shatter", "debris");
    // "glass" is in the path as well, yet the name decides the tier.
    EXPECT_EQ(MatchTier(file, Plain("glass")), 3);
    EXPECT_EQ(MatchTier(file, Plain("impacts")), 2);
    EXPECT_EQ(MatchTier(file, Plain("window")), 2);
    EXPECT_EQ(MatchTier(file, Plain("debris")), 2);
    EXPECT_EQ(MatchTier(file, Plain("wood")), 0);
    EXPECT_EQ(MatchTier(file, Plain("g")), 0);
}

TEST(ScoreSearchTerms, GradesAndRejections)
{
    LibraryFile file = MakeFile("metal_hit", "/sfx/heavy/metal_hit.wav", "a clang of steel", "");
    // A plain or required term adds its tier out of 3. For "metal heavy" the name gives 3 and the
    // path 2, so 5 of 6 is reached: 50 * 5 / 6, about 41.67. A score of -1 marks a rejected file,
    // distinct from 0 for one that matched nothing.
    auto score = [&](const char* query) { return ScoreSearchTerms(file, ParseSearchQuery(query), kFullTermScore); };
    EXPECT_FLOAT_EQ(score("metal hit"), 50.0f);
    EXPECT_FLOAT_EQ(score("metal heavy"), 50.0f * 5.0f / 6.0f);
    EXPECT_FLOAT_EQ(score("steel wood"), 50.0f * 2.0f / 6.0f);
    EXPECT_FLOAT_EQ(score("wood"), 0.0f);
    EXPECT_FLOAT_EQ(score("metal -clang"), -1.0f);
    EXPECT_FLOAT_EQ(score("metal -wood"), 50.0f);  // an absent excluded term is not counted
    EXPECT_FLOAT_EQ(score("metal +wood"), -1.0f);
    EXPECT_FLOAT_EQ(score("+a"), -1.0f);   // required one-byte term can never match
    // The description does contain the word "a", but a one-byte term never matches, so excluding
    // it rejects nothing.
    EXPECT_FLOAT_EQ(score("-a metal"), 50.0f);
    EXPECT_FLOAT_EQ(score("+ metal"), 50.0f);  // a lone '+' is neither counted nor matched
    EXPECT_FLOAT_EQ(score(""), 0.0f);
}

TEST(ScoringParts, ThreadsStartAtFourThousandCandidates)
{
    auto one = PlanScoringParts(3999, 8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], std::make_pair(size_t{0}, size_t{3999}));

    auto eight = PlanScoringParts(4000, 8);
    ASSERT_EQ(eight.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(eight[i], std::make_pair(i * 500, i * 500 + 500));

    EXPECT_EQ(PlanScoringParts(100000, 1).size(), 1u);
    EXPECT_EQ(PlanScoringParts(100000, 64).size(), 16u);  // at most 16 parts
    // ceil(4001 / 16) = 251: parts stop at the end, the last one short.
    auto many = PlanScoringParts(4001, 16);
    EXPECT_EQ(many.back().second, 4001u);
    // The last part runs from 3765 to 4001 and holds 236 candidates.
    EXPECT_EQ(many.back().first, 15u * 251u);
    // 17 candidates per part would leave empty parts: they are not started.
    auto sparse = PlanScoringParts(4000, 16);
    size_t covered = 0;
    for (auto& part : sparse) {
        EXPECT_LT(part.first, part.second);
        covered += part.second - part.first;
    }
    EXPECT_EQ(covered, 4000u);
}

TEST(ScoreCandidates, ParallelScoresEqualSerialScores)
{
    std::vector<LibraryFile> files;
    // 5000 candidates lie above the 4000 at which PlanScoringParts begins to split. Names repeat
    // every 4 files and descriptions every 3, so rejected, partly matched and fully matched files
    // are spread over the whole list.
    for (int i = 0; i < 5000; ++i) {
        const char* names[] = {"Door_Slam", "Metal_Hit", "Glass_Break", "Wind_Gust"};
        const char* name = names[i % 4];
        files.push_back(MakeFile(name, (std::string("/sfx/lib/") + name + std::to_string(i) + ".wav").c_str(),
                                 i % 3 ? "heavy" : "light"));
    }
    std::vector<const LibraryFile*> candidates;
    // The candidates point into files, so files must not grow after this.
    for (const LibraryFile& file : files) candidates.push_back(&file);
    auto terms = ParseSearchQuery("door heavy -light");
    std::vector<float> scores;
    ScoreCandidates(candidates, terms, scores);
    ASSERT_EQ(scores.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        ASSERT_FLOAT_EQ(scores[i], ScoreSearchTerms(*candidates[i], terms, kFullTermScore)) << i;
}

TEST(ScoreCandidatesParallel, ReusesTheProjectCacheForTheSameListAndQuery)
{
    std::vector<LibraryFile> files = {MakeFile("door_slam", "/a/door_slam.wav"), MakeFile("wind", "/a/wind.wav")};
    std::vector<const LibraryFile*> list = {&files[0], &files[1]};
    Project project;
    auto terms = ParseSearchQuery("door");
    EXPECT_EQ(ScoreCandidatesParallel(project, list, terms), (std::vector<float>{50.0f, 0.0f}));
    EXPECT_TRUE(project.termScoresValid);

    // The rename is a probe: a fresh computation would give 50, so the 0 below proves that stored
    // scores came back.
    files[1].name = "door";  // not seen while the cache holds: same list, size and query
    EXPECT_EQ(ScoreCandidatesParallel(project, list, terms)[1], 0.0f);

    std::vector<const LibraryFile*> copy = list;  // another list object
    // The copy holds the same pointers and the query is unchanged, so 50 shows that the list is
    // told apart by object, not by contents.
    EXPECT_EQ(ScoreCandidatesParallel(project, copy, terms)[1], 50.0f);
    files[1].name = "wind";
    list.push_back(&files[0]);  // the list grew
    EXPECT_EQ(ScoreCandidatesParallel(project, list, terms), (std::vector<float>{50.0f, 0.0f, 50.0f}));
    files[1].name = "door";
    // The text is still "door" and only the sign differs. A comparison by text alone would return
    // the stored 0.
    EXPECT_EQ(ScoreCandidatesParallel(project, list, ParseSearchQuery("+door"))[1], 50.0f);  // another query
    files[1].name = "wind";
    project.termScoresValid = 0;  // the build invalidates before each event
    EXPECT_EQ(ScoreCandidatesParallel(project, list, ParseSearchQuery("+door"))[1], -1.0f);
}

TEST(QueryCacheKey, EncodesModeAndText)
{
    EXPECT_EQ(QueryCacheKey({}), "");
    // Each term is its mode digit, its text and a closing 0x1F. The literal is split because a hex
    // escape takes every hex digit that follows: "\x1F1bc" would be read as one escape.
    EXPECT_EQ(QueryCacheKey(ParseSearchQuery("a +bc -d")), std::string("0a\x1F" "1bc\x1F" "2d\x1F"));
}

}  // namespace
