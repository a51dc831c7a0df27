/*
 * Checks the text helpers against literal expectations: UTF-8 and UTF-16 conversion, cutting to
 * fixed-size fields, ASCII case rules, hex, Base64, TSV and XML forms, and number text. Tests
 * mostly loop over a table of inputs and expected results, and the encoders are also run back
 * through their decoders. The number checks sit in one shared function that two tests call, one in
 * the locale the process already has and one under a locale whose decimal point is a comma. That
 * second test changes process-wide state, LC_NUMERIC and LOCPATH, and resets both before it ends.
 */
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

//-----------------------------------------------------------------------------
// UTF-8 / UTF-16
//-----------------------------------------------------------------------------

TEST(TextUtils, WideConversionsRoundTrip)
{
    // The texts cover UTF-8 lengths from one to four bytes. U+FFFF is the last code point that
    // fits one UTF-16 unit and U+10FFFF the last of all, so both sides of the surrogate border are
    // tried.
    const std::string texts[] = {
        "", "plain ascii", "caf\xC3\xA9 \xE2\x82\xAC 100", "\xE6\x97\xA5\xE6\x9C\xAC",  // é € and CJK
        "emoji \xF0\x9F\x94\x8A and \xF4\x8F\xBF\xBF",                                  // U+1F50A, U+10FFFF
        "\xEF\xBF\xBF",                                                                 // U+FFFF
    };
    for (const std::string& t : texts) EXPECT_EQ(WideToUtf8(Utf8ToWide(t)), t) << t;
    // A round trip would still pass if both directions shared a mistake, so the UTF-16 units
    // themselves are checked once.
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x94\x8A"), std::u16string(u"\U0001F50A"));  // a surrogate pair
}

TEST(TextUtils, WideConversionsReplaceInvalidInput)
{
    // The input is a std::string because one case carries a 0 byte inside the text, which a plain
    // char pointer could not show.
    struct Case { std::string utf8; std::u16string wide; };
    // The number of replacement characters matters: the three bytes ED A0 80 give three, while E2
    // 82, a valid start that is cut short, gives one for both bytes. Literals such as "a\xFF" "b"
    // are split because the hex escape would otherwise take in the b.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},                 // impossible byte
        {"a\x80" "b", u"a\uFFFDb"},                 // stray continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
        {"\xE2\x82", u"\uFFFD"},                    // cut sequence at the end
        {"\xE2\x82" "x", u"\uFFFDx"},               // cut sequence before ASCII
        {std::string("ab\0cd", 5), u"ab"},          // the first 0 ends the text
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");  // unpaired surrogate
}

//-----------------------------------------------------------------------------
// Fixed-size fields
//-----------------------------------------------------------------------------

TEST(TextUtils, CutsOnCharacterBoundaries)
{
    // "aé€🔊": a(1) é(2) €(3) 🔊(4) = 10 bytes
    const std::string t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A";
    struct Case { size_t max; size_t expect; };
    // Characters end at 1, 3, 6 and 10 bytes, and each limit gives the largest such border not
    // above it: 5 falls inside the euro sign, so the cut goes back to 3.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8CutLength(t, c.max), c.expect) << c.max;
        char field[16];
        // The size passed counts the terminating 0, so max + 1 leaves room for max text bytes and
        // must cut where Utf8CutLength does. For 99 the size is held to the 16 bytes of the field,
        // which still take all 10.
        CopyUtf8ToFixed(field, c.max + 1 < sizeof(field) ? c.max + 1 : sizeof(field), t);
        EXPECT_EQ(strlen(field), c.expect) << c.max;
    }
    // Stray continuation bytes cannot be kept whole: cut at the limit.
    EXPECT_EQ(Utf8CutLength("\x80\x80\x80\x80\x80\x80", 4), 4u);
    std::string s = "ab\xE2\x82\xAC";
    // The text has 5 bytes; a limit of 4 would split the euro sign, so the whole sign goes and 2
    // bytes stay.
    TruncateUtf8(s, 4);
    EXPECT_EQ(s, "ab");
}

TEST(TextUtils, CopyToFixedBuffer)
{
    // 200 characters in a 256-byte field into a 128-byte field: 127 characters and the 0.
    char wide[256];
    memset(wide, 0, sizeof(wide));
    memset(wide, 'x', 200);
    char narrow[128];
    // Filled with '#' so that the terminator strlen finds must come from the copy and not from
    // zeros already in the buffer.
    memset(narrow, '#', sizeof(narrow));
    CopyToFixedBuffer(narrow, wide);
    EXPECT_EQ(strlen(narrow), 127u);

    // A full 128-byte source without a terminator into a 256-byte field: 128 bytes are read.
    char src[128];
    // There is no 0 in src, so the copy has to stop at the size of the source array; looking for a
    // terminator would read past it.
    memset(src, 'y', sizeof(src));
    char dst[256];
    memset(dst, '#', sizeof(dst));
    CopyToFixedBuffer(dst, src);
    EXPECT_EQ(strlen(dst), 128u);

    // Two-byte characters across the cut: never half a character.
    std::string umlauts;
    for (int i = 0; i < 100; ++i) umlauts += "\xC3\xA4";
    char field[64];
    // 200 bytes go into a field with room for 63 and the 0. Since 63 is odd it would end on half a
    // character, so 31 whole ones, 62 bytes, remain; a stray half would turn into U+FFFD in the
    // conversion below.
    CopyUtf8ToFixed(field, umlauts);
    EXPECT_EQ(strlen(field), 62u);
    EXPECT_EQ(Utf8ToWide(field).find(u'\uFFFD'), std::u16string::npos);
}

//-----------------------------------------------------------------------------
// Case and comparison
//-----------------------------------------------------------------------------

TEST(TextUtils, CaseAndTrimming)
{
    EXPECT_EQ(ToLowerCopy("WiND \xC3\x84" "B"), "wind \xC3\x84" "b");  // UTF-8 bytes untouched
    EXPECT_EQ(ToUpperCopy("amb_\xC3\xA4x"), "AMB_\xC3\xA4X");
    // The first letter is raised and the rest lowered; an empty word has no first letter and comes
    // back empty.
    EXPECT_EQ(CapitalizeWord("wHOOSH"), "Whoosh");
    EXPECT_EQ(CapitalizeWord(""), "");
    EXPECT_EQ(TrimWhitespace(" \t\r\nrain drops\n "), "rain drops");
    EXPECT_EQ(TrimWhitespace(" \t\r\n"), "");
    EXPECT_EQ(TrimWhitespace("\vx\f"), "\vx\f");  // only the four characters

    EXPECT_TRUE(EqualsIgnoreCase("", ""));
    EXPECT_TRUE(EqualsIgnoreCase("Wind", "wIND"));
    EXPECT_FALSE(EqualsIgnoreCase("wind", "winds"));
    EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ (ASCII only)

    struct Order { const char* a; const char* b; bool less; };
    // The pairs are tried both ways round. Different words must be less in one direction only, and
    // words that differ just in case in neither, as a sort needs to treat them as equal. Plain
    // byte order would put Banana before apple, as B is 0x42 and a is 0x61.
    const Order orders[] = {{"apple", "Banana", true}, {"Banana", "apple", false}, {"abc", "abcd", true},
                            {"abcd", "abc", false},    {"abc", "ABC", false},      {"ABC", "abc", false}};
    for (const Order& o : orders) EXPECT_EQ(CompareIgnoreCase(o.a, o.b), o.less) << o.a << " < " << o.b;
}

TEST(TextUtils, ListContains)
{
    struct Case { const char* word; const char* list; bool expect; };
    // An empty or null list matches, but a list of only commas and blanks matches nothing, not
    // even the empty word. Entries are trimmed, then compared whole and with case, so win is not
    // found in wind.
    const Case cases[] = {
        {"wind", "rain, wind ,fire", true},
        {"Wind", "rain, wind ,fire", false},
        {"fire", "rain, wind ,fire", true},
        {"anything", "", true},
        {"anything", nullptr, true},
        {"x", ", ,  ,,", false},
        {"", ", ,  ,,", false},
        {"win", "wind", false},
        {"wind", ",,,wind", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ListContains(c.word, c.list), c.expect) << c.word << " in " << (c.list ? c.list : "(null)");
}

//-----------------------------------------------------------------------------
// Hex, random, time
//-----------------------------------------------------------------------------

TEST(TextUtils, HexForms)
{
    EXPECT_EQ(HexU64(255), "00000000000000ff");
    EXPECT_EQ(HexU64(UINT64_MAX), "ffffffffffffffff");
    struct Case { const char* text; uint64_t value; };
    // Leading blanks and an 0x in either case are skipped, and reading stops at the first
    // character that is no hex digit: 12zz gives 0x12. Without any digit the result is 0, so a
    // caller cannot tell bad text from a real zero.
    const Case cases[] = {{"00ff", 255},           {"0x10", 16},     {"0X1f", 31},    {"", 0},
                          {"  \tAbC", 0xabc},      {"12zz", 0x12},   {"0x", 0},       {"0xg", 0},
                          {"ffffffffffffffffff", UINT64_MAX},      {"zz", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseHexU64(c.text), c.value) << c.text;

    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        // The shift grows with i, so values range from 64 bits down to a single bit and the zero
        // padding of short ones is read back too.
        uint64_t v = rng() >> (i % 64);
        ASSERT_EQ(ParseHexU64(HexU64(v)), v);
    }
    uint8_t digest[32];
    // Bytes 0, 1 and 2 are 1, 9 and 17 (01 09 11) and byte 31 is 31 * 8 + 1 = 249 (f9), so the two
    // ends of the text show byte order and padding.
    for (int i = 0; i < 32; ++i) digest[i] = uint8_t(i * 8 + 1);
    std::string hex = HexBytes32(digest);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 6), "010911");
    EXPECT_EQ(hex.substr(62), "f9");
}

TEST(TextUtils, RandomAndTimestamp)
{
    std::vector<uint8_t> big(100000, 0);
    EXPECT_EQ(RandomBytes(big.data(), uint32_t(big.size())), 0);
    size_t zeros = 0;
    for (uint8_t b : big) zeros += b == 0;
    EXPECT_LT(zeros, 2000u);  // about 390 expected; an unfilled tail would show here

    std::string a = RandomHex8(), b = RandomHex8();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}"))) << a;
    // Two 64-bit random values are so unlikely to be equal by chance that a match means the
    // generator repeats itself.
    EXPECT_NE(a, b);
    // Only the shape is checked, because the time differs from run to run.
    EXPECT_TRUE(std::regex_match(UtcTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

//-----------------------------------------------------------------------------
// Base64, TSV, XML
//-----------------------------------------------------------------------------

TEST(TextUtils, Base64)
{
    struct Enc { std::string in, out; };
    const Enc enc[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}};
    for (const Enc& e : enc) EXPECT_EQ(Base64Encode(e.in.data(), e.in.size()), e.out);
    // FF FE FD splits into the 6-bit values 63, 63, 59 and 61, which are the characters //79. The
    // 0 byte is encoded as well because the length is passed and not measured.
    EXPECT_EQ(Base64Encode(std::string("\xFF\xFE\xFD\x00", 4).data(), 4), "//79AA==");

    struct Dec { const char* in; std::string out; };
    // Spaces, line breaks and = signs are skipped wherever they stand, and missing padding is
    // accepted. A tab, a - or _ and bytes above ASCII reject the whole text: the result is empty,
    // not the part decoded up to there.
    const Dec dec[] = {{"YWJj", "abc"},      {"YWJ j", "abc"}, {"YWJj==", "abc"}, {"YQ", "a"},
                       {"Y=Q", "a"},         {"YW\r\nJj", "abc"}, {"YW\tJj", ""}, {"YW-Jj", ""},
                       {"YW_Jj", ""},        {"YW\xC3\xA9", ""}, {"", ""}};
    for (const Dec& d : dec) EXPECT_EQ(Base64Decode(d.in), Bytes(d.out)) << d.in;

    std::mt19937 rng(11);
    for (size_t n = 0; n < 70; ++n) {
        std::vector<uint8_t> data(n);
        for (uint8_t& b : data) b = uint8_t(rng());
        std::string text = Base64Encode(data.data(), data.size());
        // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
        ASSERT_EQ(Base64Decode(text), data) << n;
    }
}

TEST(TextUtils, TsvFields)
{
    // The second text holds a backslash and a t as ordinary characters; it survives only if the
    // backslash itself is escaped, or it would come back as a tab.
    const std::string texts[] = {"a\tb\nc\\d\re", "\\t literal", "trailing\\", "", "plain"};
    for (const std::string& t : texts) {
        std::string e = EscapeTsvField(t);
        // Raw tabs and line breaks separate fields and rows, so none may be left inside an escaped
        // field.
        EXPECT_EQ(e.find_first_of("\t\n\r"), std::string::npos) << e;
        EXPECT_EQ(UnescapeTsvField(e), t);
    }
    EXPECT_EQ(EscapeTsvField("a\tb\nc\\"), "a\\tb\\nc\\\\");
    EXPECT_EQ(UnescapeTsvField("\\x"), "\\x");
    EXPECT_EQ(UnescapeTsvField("end\\"), "end\\");
    EXPECT_EQ(UnescapeTsvField("\\x\\t"), "\\x\t");  // the character after a lone backslash is read normally
}

TEST(TextUtils, Xml)
{
    EXPECT_EQ(EscapeXml("it's \"a\" & b <c>\x01"), "it&apos;s &quot;a&quot; &amp; b &lt;c&gt;\x01");
    // &amp;lt; must come out as &lt; and not as a bare <, the unknown &bogus; stays as written,
    // and of the two NOTE elements the first is returned although it is nested deeper.
    const std::string ixml = "<BWFXML><USER><NOTE>a &amp;lt; b &amp; &quot;c&quot; &bogus;</NOTE></USER>"
                             "<NOTE>second</NOTE></BWFXML>";
    EXPECT_EQ(ReadXmlElementText(ixml, "NOTE"), "a &lt; b & \"c\" &bogus;");  // decoded once
    // The tag name has to match whole. A missing element gives the same empty text as an empty
    // one.
    EXPECT_EQ(ReadXmlElementText(ixml, "NOTES"), "");
    EXPECT_EQ(ReadXmlElementText("<NOTE attr=\"1\">x</NOTE>", "NOTE"), "");  // attributes not recognised
    EXPECT_EQ(ReadXmlElementText("<NOTE>open only", "NOTE"), "");
    EXPECT_EQ(ReadXmlElementText("<A></A>", "A"), "");
    // Round trip through the escape.
    std::string raw = "<tag attr='x'> & \"q\"";
    EXPECT_EQ(ReadXmlElementText("<T>" + EscapeXml(raw) + "</T>", "T"), raw);
}

//-----------------------------------------------------------------------------
// Numbers independent of the C locale
//-----------------------------------------------------------------------------

namespace {

// consumed counts leading blanks and the sign as well, so " +1.5e3" uses 7. Where ok is false,
// value and consumed are not compared.
struct ParseCase { const char* text; bool ok; double value; size_t consumed; };
// A comma ends the number whatever the locale: 1,5 gives 1 with one character used. Overflow gives
// a signed infinity and underflow 0, and both count as success.
const ParseCase kParseCases[] = {
    {"1.5", true, 1.5, 3},          {" +1.5e3", true, 1500, 7},     {"-0.25abc", true, -0.25, 5},
    {".5", true, 0.5, 2},           {"\t\n42", true, 42, 4},        {"1,5", true, 1, 1},
    {"abc", false, 0, 0},           {"+-1", false, 0, 0},           {"", false, 0, 0},
    {"1e999", true, HUGE_VAL, 5},   {"-1e999", true, -HUGE_VAL, 6}, {"1e-999", true, 0, 6},
};

// Holds the expectations that must not change with the locale. An ASSERT that fails here leaves
// only this function, so the calling test still goes on to restore its locale.
void CheckNumberText()
{
    EXPECT_EQ(FormatFloat("%.6g", 1.5), "1.5");
    EXPECT_EQ(FormatFloat("%.4g", 0.123456), "0.1235");
    EXPECT_EQ(FormatC("%.2f dB / %d", -3.25, 7), "-3.25 dB / 7");
    char buf[16];
    EXPECT_EQ(SnprintfC(buf, sizeof(buf), "%.3f", 2.5), 5);
    EXPECT_STREQ(buf, "2.500");
    // The width of 200 tests text of greater length: 197 padding zeros, then 1.5.
    std::string longText = FormatC("%0200.1f", 1.5);
    EXPECT_EQ(longText.size(), 200u);
    EXPECT_EQ(longText.substr(197), "1.5");

    char* end = nullptr;
    const char* text = "2.25x";
    EXPECT_EQ(StrToDoubleC(text, &end), 2.25);
    EXPECT_EQ(end, text + 4);

    for (const ParseCase& c : kParseCases) {
        // Neither start value occurs among the expected results, so an output left unwritten is
        // noticed.
        double v = -7;
        size_t used = 99;
        EXPECT_EQ(ParseDouble(c.text, &v, &used), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(used, c.consumed) << c.text;
    }
    // Every double survives "%.17g" and back.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 500; ++i) {
        // The shift keeps 53 bits, the precision of a double, and the division brings them into 0
        // to below 1; ldexp then scales by 2^-100 to 2^99. 17 significant digits identify a double
        // exactly, so the results are compared without a tolerance.
        double x = std::ldexp(double(rng() >> 11) / double(1ull << 53), int(rng() % 200) - 100) * ((i & 1) ? -1 : 1);
        double back = 0;
        ASSERT_TRUE(ParseDouble(FormatFloat("%.17g", x), &back));
        ASSERT_EQ(back, x);
    }
}

// Switches LC_NUMERIC to a locale whose decimal point is a comma: an installed one, else one
// compiled into the scratch folder with localedef. Empty when neither works.
std::string UseCommaLocale()
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"};
    auto tryName = [](const char* name) {
        // That the locale exists is not enough; its decimal point must really be a comma for the
        // test to mean anything.
        return setlocale(LC_NUMERIC, name) != nullptr && strcmp(localeconv()->decimal_point, ",") == 0;
    };
    for (const char* n : names)
        if (tryName(n)) return n;
    std::string dir = zktest::MakeScratchDir("locale").string();
    std::string cmd = "localedef -c -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    // Only a failure to start the command ends the attempt here. The exit status of localedef is
    // not judged, because tryName shows whether a usable locale came out.
    if (std::system(cmd.c_str()) == -1) return {};
    // The C library looks for locale folders in LOCPATH, so it must be set before the next
    // setlocale call.
    setenv("LOCPATH", dir.c_str(), 1);
    if (tryName("de_DE.UTF-8")) return "de_DE.UTF-8 (compiled)";
    unsetenv("LOCPATH");
    return {};
}

}  // namespace

TEST(TextUtils, NumberTextInCLocale) { CheckNumberText(); }

TEST(TextUtils, NumberTextUnderCommaLocale)
{
    std::string name = UseCommaLocale();
    if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    snprintf(probe, sizeof(probe), "%g", 1.5);
    EXPECT_STREQ(probe, "1,5") << name;  // the C library now writes a comma
    CheckNumberText();
    // Other threads format independently of this one's switch to "C".
    std::thread t([] { EXPECT_EQ(FormatFloat("%.1f", 0.5), "0.5"); });
    t.join();
    snprintf(probe, sizeof(probe), "%g", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the caller's locale is restored
    // LC_NUMERIC belongs to the whole process; without this, later tests would run with a decimal
    // comma.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}
