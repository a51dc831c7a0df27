/*
 * Checks the table of UCS sound categories, the matching of words to its rows, and the names built
 * from the result. Keywords are scored against the rows by KeywordsToCatId, and the winner
 * supplies the prefix and the category words that the naming functions leave out. Search queries
 * take a second path, through GuessCatId into MakeUcsSoundName. Both fall back to DSGNMisc when
 * nothing matches. The order of the table counts, since a tie goes to the earlier row, so moving
 * rows can change results here.
 */
#include "library/ucs_categories.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

TEST(UcsTable, HoldsThePublishedListWithItsTransformations)
{
    // The totals here and at the end of the test describe the whole table, so adding or removing a
    // row means updating them.
    ASSERT_EQ(kUcsTableSize, 753u);
    struct Row {
        const char* catId;
        const char* catShort;
        const char* category;
        const char* subCategory;
        // Compared as a beginning only, because the lists are long; it pins the order of the first
        // words as well.
        const char* synonymsStart;
    } rows[] = {
        {"AIRBlow", "AIR", "air", "blow", "|air|blow|aerate|aerosol|airhose|"},
        {"DIRTCrsh", "DIRT", "dirt & sand", "crash & debris", "|dirt|sand|crash|debris|airborne|"},
        {"DSGNMisc", "DSGN", "designed", "misc", "|designed|misc|"},
        {"IR", "IR", "archived", "impulse response", "|archived|impulse|response|altiverb|"},
        {"SWSH", "SWSH", "swooshes", "swish", "|swooshes|swish|"},
        {"WOODTonl", "WOOD", "wood", "tonal", "|wood|tonal|2x4|beam|board|"},
    };
    for (const Row& row : rows) {
        const UcsCategory* found = nullptr;
        for (size_t i = 0; i < kUcsTableSize; ++i)
            if (std::string(kUcsTable[i].catId) == row.catId) found = &kUcsTable[i];
        ASSERT_NE(found, nullptr) << row.catId;
        EXPECT_STREQ(found->catShort, row.catShort);
        EXPECT_STREQ(found->category, row.category);
        EXPECT_STREQ(found->subCategory, row.subCategory);
        EXPECT_EQ(std::string(found->synonyms).rfind(row.synonymsStart, 0), 0u) << found->synonyms;
    }
    // The first and last rows are pinned because order matters; another test below also relies on
    // row 0 being AIRBlow.
    EXPECT_STREQ(kUcsTable[0].catId, "AIRBlow");
    EXPECT_STREQ(kUcsTable[kUcsTableSize - 1].catId, "WOODTonl");

    std::set<std::string> categories, shorts;
    int idIsShort = 0;
    for (size_t i = 0; i < kUcsTableSize; ++i) {
        const UcsCategory& row = kUcsTable[i];
        categories.insert(row.category);
        shorts.insert(row.catShort);
        // Adds 1 for a row whose id is just its short name, as with IR and SWSH.
        idIsShort += std::string(row.catId) == row.catShort;
        EXPECT_LE(std::string(row.catId).size(), 11u);
        // Synonym words: lower-case letters and digits only, none empty, none repeated.
        std::string synonyms = row.synonyms;
        // Two bars and at least one character. Checked first, so that front and back are not
        // called on an empty string.
        ASSERT_GE(synonyms.size(), 3u);
        ASSERT_EQ(synonyms.front(), '|');
        ASSERT_EQ(synonyms.back(), '|');
        std::set<std::string> seen;
        // Starts after the opening bar and takes one word for each turn. In "|air|blow|" the words
        // begin at 1 and 5, and the next start, 10, equals the length and ends the loop. The
        // search finds a bar each time because the last character is one.
        size_t start = 1;
        while (start < synonyms.size()) {
            size_t bar = synonyms.find('|', start);
            std::string word = synonyms.substr(start, bar - start);
            ASSERT_FALSE(word.empty()) << row.catId;
            for (char c : word) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << row.catId << " " << word;
            ASSERT_TRUE(seen.insert(word).second) << row.catId << " repeats " << word;
            start = bar + 1;
        }
    }
    EXPECT_EQ(categories.size(), 82u);
    EXPECT_EQ(shorts.size(), 100u);
    EXPECT_EQ(idIsShort, 24);
}

// Words match when they are equal, or when one is the other plus "s" or "es", in either order. A
// plural needs a stem of at least three letters, so "ab" and "abs" differ, while the equal pair
// "st" matches at two.
TEST(FuzzyKeywordMatch, PluralsOfThreeLetterStems)
{
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"hit", "hits", true},     {"crash", "crashes", true}, {"boxes", "box", true},  {"bus", "buses", true},
        {"ring", "rings2", false}, {"ring", "spring", false},  {"ring", "ringing", false}, {"ab", "abs", false},
        {"st", "st", true},        {"st", "sts", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FuzzyKeywordMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(KeywordsToCatId, ThePartsExamples)
{
    // The fallback row is filled in completely, so a caller that needs to know whether anything
    // was found must look at matched and not at the id.
    for (const Words& none : {Words{}, Words{"loop", "sfx"}, Words{"door2", "x"}, Words{"whoosh"}, Words{"weather"}}) {
        UcsMatch m = KeywordsToCatId(none);
        EXPECT_FALSE(m.matched);
        EXPECT_EQ(m.catId, "DSGNMisc");
        EXPECT_EQ(m.catShort, "DSGN");
        EXPECT_EQ(m.category, "designed");
        EXPECT_EQ(m.subCategory, "misc");
        EXPECT_EQ(m.score, 0);
    }
    // The capital letter does not matter. Several door rows fit this single word equally well,
    // which the margin of 0 shows, and the earliest of them is returned.
    UcsMatch door = KeywordsToCatId({"Door"});
    EXPECT_TRUE(door.matched);
    EXPECT_EQ(door.catId, "DOORAntq");
    EXPECT_EQ(door.score, 6);
    EXPECT_EQ(door.margin, 0);

    // The second word separates the glass rows: the winner leads by 3 instead of tying.
    UcsMatch glass = KeywordsToCatId({"glass", "crash"});
    EXPECT_EQ(glass.catId, "GLASCrsh");
    EXPECT_EQ(glass.margin, 3);
}

// A synonym counts 1 and a match needs 3: "aerosol" is a synonym of one row only (AIRBlow), and a
// repeated keyword counts again.
TEST(KeywordsToCatId, SynonymsWeighOneAndAMatchNeedsThree)
{
    struct Case { Words keywords; const char* catId; int score; };
    const Case cases[] = {
        {{"aerosol"}, "DSGNMisc", 0},
        {{"aerosol", "aerosol"}, "DSGNMisc", 0},
        {{"aerosol", "aerosol", "aerosol"}, "AIRBlow", 3},
    };
    for (const Case& c : cases) {
        const UcsMatch m = KeywordsToCatId(c.keywords);
        EXPECT_EQ(m.catId, c.catId) << c.keywords.size();
        EXPECT_EQ(m.score, c.score) << c.keywords.size();
        // A total below the threshold is reported as 0, not as the points collected, so score and
        // matched agree.
        EXPECT_EQ(m.matched, c.score > 0);
    }
    EXPECT_EQ(UcsKeywordScore("aerosol", kUcsTable[0]), 1);
}

TEST(UcsNaming, NamesFromKeywords)
{
    // The first list picks the category and the second supplies the words. "heavy" is left out as
    // a mere descriptor, and without a match the name is empty.
    EXPECT_EQ(KeywordsToUcsName({"metal", "hit"}, {"metal", "hit", "heavy"}), "Metal Hit");
    EXPECT_EQ(KeywordsToUcsName({"glass", "crash"}, {"glass", "crash", "window"}), "Glass Crash Window");
    EXPECT_EQ(KeywordsToUcsName({"loop"}, {"loop"}), "");

    // The base name is the short category and the remaining words in lower case. Words that repeat
    // the category are left out; when none remain, as with glass and crash, the whole id is used
    // instead.
    EXPECT_EQ(KeywordsToBaseName({"door", "slam"}, {"door", "slam"}), "door_slam");
    EXPECT_EQ(KeywordsToBaseName({"glass", "crash"}, {"glass", "crash"}), "glascrsh");
    EXPECT_EQ(KeywordsToBaseName({"metal", "hit"}, {"metal", "hit"}), "metl_hit");
    EXPECT_EQ(KeywordsToBaseName({}, {"whoosh"}), "dsgn_whoosh");

    EXPECT_EQ(KeywordsToUcsFileName({"metal", "hit"}, {"metal", "hit", "big", "clang"}, "", 4), "METLImpt_Hit_Clang");
    // An explicit CatID wins and its category words leave the name.
    EXPECT_EQ(KeywordsToUcsFileName({"metal"}, {"door", "slam", "doors"}, "doorwood", 4), "DOORWood_Slam");
    // "nope" is no known id and there are no keywords, so the default id is used. Of the five
    // words one is left, as "rumble" counts once whatever its case.
    EXPECT_EQ(KeywordsToUcsFileName({}, {"a", "x1", "Rumble", "rumble", "Low"}, "nope", 4), "DSGNMisc_Rumble");
}

// Most words fall to one rule each: "Heavy" is a descriptor, "take2" has a digit, "door" and
// "doors" name the category, and "creak" repeats "Creak". The limit applies to what is left, so 2
// cuts "latch", and 0 means no words rather than no limit.
TEST(UcsNaming, NameKeywordsDropsNoiseDescriptorsAndCategoryWords)
{
    UcsMatch doors = KeywordsToCatId({"door"});
    Words words = {"Heavy", "loop", "designed", "take2", "door", "doors", "Creak", "creak", "hinge", "latch"};
    EXPECT_EQ(NameKeywords(words, doors, false, 2), (Words{"creak", "hinge"}));
    EXPECT_EQ(NameKeywords(words, doors, false, 9), (Words{"creak", "hinge", "latch"}));
    EXPECT_TRUE(NameKeywords(words, doors, false, 0).empty());
}

// With the flag set plurals are reduced, but not by cutting each final "s": "axes" loses one
// letter and "crashes" two, while "glass", "gas", "virus" and "chassis" stay whole. The lone "&"
// is dropped.
TEST(TitleCaseWords, SingularRules)
{
    EXPECT_EQ(TitleCaseWords("crashes buses tapes", true), "Crash Bus Tape");
    EXPECT_EQ(TitleCaseWords("glass gas", true), "Glass Gas");
    EXPECT_EQ(TitleCaseWords("glasses doors axes virus chassis", true), "Glass Door Axe Virus Chassis");
    EXPECT_EQ(TitleCaseWords("doors", false), "Doors");
    EXPECT_EQ(TitleCaseWords("dirt & sand", true), "Dirt Sand");
}

// "IR" is a row of the table, yet it is refused for having two characters, which keeps a file such
// as IR_hall.wav from being taken for that category. The whole id must match; "AIRBlo" is not
// enough.
TEST(FindUcsCategory, CaseInsensitiveFromThreeCharacters)
{
    EXPECT_EQ(FindUcsCategory("IR"), nullptr);
    ASSERT_NE(FindUcsCategory("airblow"), nullptr);
    EXPECT_STREQ(FindUcsCategory("airblow")->catId, "AIRBlow");
    ASSERT_NE(FindUcsCategory("DSGNMISC"), nullptr);
    EXPECT_EQ(FindUcsCategory("AIRBlo"), nullptr);
}

TEST(GuessCatId, FamilyScoresWithRequiredTermsWeighingMore)
{
    // Goes through the query parser, so the plus and minus signs are read as they are in a search.
    auto guess = [](const char* query) { return GuessCatId(ParseSearchQuery(query)); };
    EXPECT_EQ(guess(""), "DSGNMisc");
    EXPECT_EQ(guess("-metal -hit"), "DSGNMisc");
    EXPECT_EQ(guess("metal +hit"), "HIT");  // HIT 3, META 2
    EXPECT_EQ(guess("+metal hit"), "META");
    EXPECT_EQ(guess("metal hit"), "HIT");   // equal scores: the earlier row wins
    EXPECT_EQ(guess("string"), "META");     // substring hits in either direction
    EXPECT_EQ(guess("Hits"), "HIT");
}

// With search terms the name is made from them; without any, or with excluded ones only, it uses
// the first word of the current name, or "Sound" if there is none. The number is the last argument
// plus one with at least two digits: 0 gives 01 and 99 gives 100. A third argument that repeats
// the leading word adds nothing.
TEST(MakeUcsSoundName, FromTermsOrFromTheCurrentName)
{
    EXPECT_EQ(MakeUcsSoundName(ParseSearchQuery("metal +hit"), "x", "", 0), "HIT_Metal Hit_01");
    EXPECT_EQ(MakeUcsSoundName({}, "whoosh_big_03.wav", "", 0), "DSGNMisc_whoosh Designed_01");
    EXPECT_EQ(MakeUcsSoundName({}, "whoosh_big", "_rumble-x", 98), "DSGNMisc_whoosh rumble Designed_99");
    EXPECT_EQ(MakeUcsSoundName({}, "whoosh", "whoosh.wav", 99), "DSGNMisc_whoosh Designed_100");
    EXPECT_EQ(MakeUcsSoundName(ParseSearchQuery("-wood"), "__", "", 4), "DSGNMisc_Sound Designed_05");
    EXPECT_EQ(LeadingNameWord("._- "), "Sound");
}

// The size includes the closing zero, so 4 leaves three bytes. Several words give their initials,
// and when there are too many the last place goes to a later word: "Front Left Rear Bus" becomes
// F, L and B. A single word is cut to fit, and a name without letters gives "?". In the last row
// three bytes would end inside the second two-byte character, so only the first is kept.
TEST(AbbreviateName, Labels)
{
    struct Case {
        const char* name;
        size_t size;
        const char* label;
    } cases[] = {
        {"Music Bus", 4, "MB"},
        {"Front Left Rear Bus", 4, "FLB"},
        {"Dialog", 4, "Dia"},
        {"fx", 4, "fx"},
        {"", 4, "?"},
        {" _-", 4, "?"},
        {"a b c d e f g h i j", 4, "ABH"},
        {"Dialog", 1, ""},
        {"Dialog", 3, "Di"},
        {"\xC3\xA4rger", 4, "\xC3\xA4r"},    // never splits a character
        {"\xC3\xA4\xC3\xA4\xC3\xA4", 4, "\xC3\xA4"},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so a call that writes nothing or forgets the closing zero shows up.
        char out[8] = "junk";
        AbbreviateName(c.name, out, c.size);
        EXPECT_STREQ(out, c.label) << c.name;
    }
    char out[4] = "abc";
    // A null name clears the label, unlike an empty name, which gives "?".
    AbbreviateName(nullptr, out, sizeof(out));
    EXPECT_STREQ(out, "");
    AbbreviateName("x", nullptr, 4);  // no buffer: nothing happens
}

}  // namespace
