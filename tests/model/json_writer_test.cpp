// The JSON writer: layout, string escaping, number texts and their independence from the locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "support/test_env.h"
#include "support/utf8_check.h"

// Checks the JSON writer against texts written out by hand, against printf and against the JSON
// reader. Small helpers turn one value into its JSON text, so a test can compare strings directly.
// Larger documents go through a JsonWriter, whose out member gathers the text, and are then parsed
// back. The random tests use fixed seeds, so a failure repeats. The last test compiles a locale
// with a decimal comma, which is why the process environment is needed here: it is handed to the
// localedef child.
extern char** environ;

namespace {

// The reference text for the number tests. The longest %g result at the precisions used here, such
// as -1.23457e+308, is far below 64 characters, so nothing is cut. The decimal point follows
// LC_NUMERIC, so the result serves as a reference only while that is "C".
std::string Printf(double v, int precision)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    return buf;
}

// AppendJsonNumber adds to the string it is given, so starting from an empty one leaves just the
// number's text.
std::string Number(double v, int precision)
{
    std::string s;
    AppendJsonNumber(s, v, precision);
    return s;
}

std::string FloatNumber(float v, int precision)
{
    std::string s;
    AppendJsonFloat(s, v, precision);
    return s;
}

// The string is written with no key and no enclosing object, so the result is the bare literal
// with its quotes.
std::string WrittenString(std::string_view text)
{
    JsonWriter w;
    JsonWriteString(w, text);
    return w.out;
}

}  // namespace

TEST(JsonWriter, LayoutOfADocument)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteInt(w, "version", 10);
    JsonWriteKey(w, "name");
    JsonWriteString(w, "Door \"slam\"");
    JsonWriteBool(w, "dropFrame", true);
    JsonWriteFloat(w, "fps", 23.976f);
    // A key whose value is an object or array ends its line after the colon and a blank, and the
    // bracket opens on the next line at the key's own indentation. An empty array still takes two
    // lines.
    JsonWriteKey(w, "empty");
    JsonBeginArray(w);
    JsonEndArray(w);
    JsonWriteKey(w, "paths");
    JsonBeginArray(w);
    JsonWriteStringElement(w, "a");
    JsonWriteStringElement(w, "b");
    JsonEndArray(w);
    JsonWriteKey(w, "gains");
    JsonBeginArray(w);
    JsonWriteFloatElement(w, 0.5f);
    JsonWriteIntElement(w, -1);
    JsonEndArray(w);
    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    JsonBeginObject(w);
    JsonWriteFloat(w, "time", 1.5f);
    JsonWriteKey(w, "inner");
    JsonBeginObject(w);
    JsonEndObject(w);
    JsonEndObject(w);
    JsonBeginObject(w);
    JsonWriteInt(w, "shape", 2);
    JsonEndObject(w);
    JsonEndArray(w);
    JsonEndRootObject(w);

    const char* expected =
        "{\n"
        "  \"version\": 10,\n"
        "  \"name\": \"Door \\\"slam\\\"\",\n"
        "  \"dropFrame\": true,\n"
        "  \"fps\": 23.976,\n"
        "  \"empty\": \n"
        "  [\n"
        "  ],\n"
        "  \"paths\": \n"
        "  [\n"
        "    \"a\",\n"
        "    \"b\"\n"
        "  ],\n"
        "  \"gains\": \n"
        "  [\n"
        "    0.5,\n"
        "    -1\n"
        "  ],\n"
        "  \"events\": \n"
        "  [\n"
        "    {\n"
        "      \"time\": 1.5,\n"
        "      \"inner\": \n"
        "      {\n"
        "      }\n"
        "    },\n"
        "    {\n"
        "      \"shape\": 2\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(w.out, expected);
    // Each begin call must be matched by its end call; a depth other than 0 would mean the nesting
    // count drifted and later lines would be indented wrongly.
    EXPECT_EQ(w.depth, 0);

    // The reader reads the layout back.
    const JsonValue root = ParseJson(w.out);
    EXPECT_EQ(JsonAsInt(JsonMember(root, "version"), 0), 10);
    EXPECT_EQ(JsonMember(root, "name").text, "Door \"slam\"");
    EXPECT_EQ(JsonAsNumber(JsonMember(root, "fps"), 0), 23.976f);
    EXPECT_EQ(JsonArraySize(JsonMember(root, "empty")), 0);
    EXPECT_EQ(JsonMember(root, "empty").kind, JsonKind::Array);
    EXPECT_EQ(JsonArrayAt(JsonMember(root, "paths"), 1).text, "b");
    EXPECT_EQ(JsonAsInt(JsonMember(JsonArrayAt(JsonMember(root, "events"), 1), "shape"), 0), 2);
}

TEST(JsonWriter, StringsAreAlwaysValidUtf8)
{
    struct Case {
        std::string in;
        const char* out;  // between the quotes
    };
    const Case cases[] = {
        {"\xC3\xA9", "\xC3\xA9"},                              // UTF-8 passes unchanged
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xE9x", "\\udce9x"},                                 // Latin-1 byte, kept as a lone low half
        {"\xE2\x82", "\\udce2\\udc82"},                        // sequence cut by the end
        {"\xE2\x82\xC3", "\\udce2\\udc82\\udcc3"},             // third byte no continuation
        {"\xC3" "A", "\\udcc3A"},                              // sequence cut by ASCII
        {"\x80", "\\udc80"},                                   // stray continuation byte
        {"\xC0\xAF", "\\udcc0\\udcaf"},                        // overlong lead
        {"\xF5\x80", "\\udcf5\\udc80"},                        // lead beyond Unicode
        {"\xE0\x80\x80", "\\udce0\\udc80\\udc80"},             // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", "\\udcf0\\udc8f\\udcbf\\udcbf"},  // overlong four-byte form
        {"\xF4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},  // above U+10FFFF
        {"\xED\xA0\xBD\xED\xB8\x80", "\\ud83d\\ude00"},        // surrogate halves as the reader makes them
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\t\n\r\"\\/", "\\t\\n\\r\\\"\\\\/"},
        {"\x01\x1F\x7F", "\\u0001\\u001f\x7F"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WrittenString(c.in), "\"" + std::string(c.out) + "\"") << c.out;

    // Any bytes at all: the text is valid UTF-8 without raw control bytes, and reads back to the
    // same bytes whenever they were UTF-8 (surrogate halves included).
    std::mt19937 rng(99);
    // Bytes at the edges of the UTF-8 ranges and the characters JSON escapes. Purely random bytes
    // would seldom form a nearly valid sequence. The elements are one byte each, so sizeof is also
    // their count.
    const uint8_t interesting[] = {0x00, 0x09, 0x0A, 0x1F, '"', '\\', 'a', 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xDF,
                                   0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F};
    int roundTrips = 0;
    for (int i = 0; i < 50000; i++) {
        std::string in(rng() % 12, '\0');
        for (char& ch : in) ch = char((rng() % 3) ? interesting[rng() % sizeof interesting] : rng() % 256);
        std::string out = WrittenString(in);
        ASSERT_TRUE(zktest::IsValidUtf8(out)) << "input " << testing::PrintToString(in);
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // would count as a control character.
        ASSERT_TRUE(std::none_of(out.begin(), out.end(), [](char ch) { return uint8_t(ch) < 0x20; }));
        JsonValue back = ParseJson(out);
        ASSERT_EQ(back.kind, JsonKind::String);
        if (zktest::IsValidUtf8(in, true)) {
            ASSERT_EQ(back.text, in) << testing::PrintToString(in);
            roundTrips++;
        }
        // Bytes that are not UTF-8 come back as they were (file names in Latin-1), and a second
        // save writes the same text.
        if (in.find("\xED\xB2") == std::string::npos && in.find("\xED\xB3") == std::string::npos)
            ASSERT_EQ(back.text, in) << testing::PrintToString(in);
        // This covers the inputs the check above leaves out as well. ED B2 80 is the three-byte
        // form of U+DC80, the same number a stray byte 0x80 is escaped to, so the text cannot tell
        // the two apart. Writing what was read must still give the same text.
        ASSERT_EQ(WrittenString(back.text), out) << testing::PrintToString(in);
    }
    // Guards the test itself: if hardly any random input were valid UTF-8, the round-trip branch
    // above would prove little.
    EXPECT_GT(roundTrips, 1000);
}

TEST(JsonWriter, NumberTexts)
{
    struct Case {
        float value;
        int precision;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The form changes as in %g. With six digits 100000 stays plain and 1000000 becomes 1e+06; on
    // the small side 0.0001 stays plain and 0.00001 becomes 1e-05. 12345 at four digits is an
    // exact tie and goes to the even digit, 1.234e+04. NaN and the infinities have no JSON form
    // and become 0.
    const Case cases[] = {
        {0.3f, 6, "0.3"},       {1.5f, 6, "1.5"},         {1.0e-7f, 6, "1e-07"},  {0.123456f, 4, "0.1235"},
        {-0.0f, 6, "-0"},       {NAN, 6, "0"},            {inf, 6, "0"},          {-inf, 4, "0"},
        {1e20f, 6, "1e+20"},    {123456789.f, 6, "1.23457e+08"}, {100000.f, 6, "100000"},
        {1000000.f, 6, "1e+06"}, {0.0001f, 6, "0.0001"},  {0.00001f, 6, "1e-05"}, {24.f, 6, "24"},
        {0.5f, 4, "0.5"},       {1.f, 4, "1"},            {12345.f, 4, "1.234e+04"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatNumber(c.value, c.precision), c.text) << c.text;
        EXPECT_EQ(Number(c.value, c.precision), c.text) << c.text;
    }

    JsonWriter w;
    JsonWriteFloat(w, "nan", NAN);
    JsonWriteFloat(w, "tenth", 0.1f);
    // Past the range of 32 bits, so an int on the way would garble it. Outside an object the
    // members stand at depth 0: each starts on a new line without indentation, and the first has
    // no comma before it.
    JsonWriteInt(w, "big", -9000000000LL);
    EXPECT_EQ(w.out, "\n\"nan\": 0,\n\"tenth\": 0.1,\n\"big\": -9000000000");

    // The same text as printf in the "C" locale (the test process runs in it) for many values:
    // every kind of float bit pattern, curve-like values, floats of every decade, plain decimals,
    // exact ties, and doubles.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 500000; i++) {
        float f = 0;
        // Random bit patterns reach denormals and extreme exponents, which evenly spread values
        // hardly touch. The last form divides a whole number by a power of two, which a float
        // holds exactly, so real ties occur: 12345 / 8 = 1543.125 lies halfway between two
        // six-digit texts.
        switch (i % 5) {
            case 0: {
                uint32_t bits = uint32_t(rng());
                std::memcpy(&f, &bits, sizeof f);
                break;
            }
            case 1: f = float(unit(rng)); break;
            case 2: f = float((rng() % 2 ? -1 : 1) * std::pow(10.0, unit(rng) * 16.0 - 7.0)); break;
            case 3: f = float(int64_t(rng() % 2000001) - 1000000) / float(std::pow(10.0, double(rng() % 12))); break;
            default: f = float(int64_t(rng() % 200001) - 100000) / float(1 << (rng() % 20)); break;
        }
        // A random pattern can be NaN or an infinity, where printf writes a word and the writer 0,
        // so the two are not comparable.
        if (!std::isfinite(f)) continue;
        for (int precision : {6, 4}) {
            ASSERT_EQ(FloatNumber(f, precision), Printf(f, precision)) << f;
            ASSERT_EQ(Number(f, precision), Printf(f, precision)) << f;
        }
        double d;
        uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) ASSERT_EQ(Number(d, 6), Printf(d, 6)) << d;
    }
    // Rounding at the decade boundaries.
    for (int e = -12; e <= 12; e++) {
        // Rounding up here can carry into a new digit and change the exponent, and with it the
        // form. 9.9999995 times 10^5 is 999999.95, which six digits turn into 1e+06, while
        // 0.99999949999 stays 0.999999.
        for (double m : {0.99999949999, 0.9999995, 0.99995, 0.999950001, 9.9999995, 9.99995, 1.0}) {
            double v = m * std::pow(10.0, e);
            for (int precision : {6, 4}) {
                EXPECT_EQ(Number(v, precision), Printf(v, precision)) << v;
                EXPECT_EQ(FloatNumber(float(v), precision), Printf(float(v), precision)) << v;
            }
        }
    }
}

TEST(JsonWriter, CurveOnOneLine)
{
    std::array<float, 256> curve;
    // A ramp from 0 to 1. Entry 4 is 4 / 255 = 0.0156863, which the curve's four digits turn into
    // the 0.01569 of the expected start.
    for (size_t i = 0; i < curve.size(); i++) curve[i] = float(i) / 255.0f;
    curve[1] = 0.123456f;
    curve[2] = NAN;
    curve[3] = -std::numeric_limits<float>::infinity();

    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteCurve(w, "weight", curve);
    JsonWriteFloat(w, "after", 2.0f);
    JsonEndRootObject(w);

    const std::string prefix = "{\n  \"weight\": [0,0.1235,0,0,0.01569,";
    ASSERT_EQ(w.out.compare(0, prefix.size(), prefix), 0) << w.out.substr(0, 80);
    size_t open = w.out.find('[');
    size_t close = w.out.find(']');
    std::string line = w.out.substr(open, close - open + 1);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find(' '), std::string::npos);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 255);
    EXPECT_EQ(w.out.substr(close), "],\n  \"after\": 2\n}");

    const JsonValue root = ParseJson(w.out);
    const JsonValue& read = JsonMember(root, "weight");
    ASSERT_EQ(JsonArraySize(read), 256);
    // Starts past the entries replaced above. Four digits do not restore the float, so both sides
    // are compared as four-digit texts.
    for (int i = 4; i < 256; i++)
        EXPECT_EQ(Number(JsonArrayAt(read, i).number, 4), FloatNumber(curve[size_t(i)], 4)) << i;
    EXPECT_EQ(JsonArrayAt(read, 255).number, 1.0);
}

namespace {

// A locale whose decimal separator is a comma, compiled from a five-line definition with the
// system's localedef into a scratch folder. Empty when that cannot be done here.
std::string MakeCommaLocale()
{
    std::filesystem::path dir = zktest::MakeScratchDir("locale");
    std::filesystem::path source = dir / "comma_numeric";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before localedef reads it.
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                             "grouping 3;3\nEND LC_NUMERIC\n";
    std::string out = (dir / "zk_comma").string();
    std::string src = source.string();
    // With -c localedef writes its output in spite of warnings, and this definition, which
    // describes LC_NUMERIC alone, does cause some. The slash in the output name makes it a folder
    // at that path instead of an entry in the system's archive.
    const char* argv[] = {"localedef", "-c", "-i", src.c_str(), out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return "";
    int status = 0;
    // The child must have ended before the result is looked for. Success is judged by the compiled
    // LC_NUMERIC file, not by the status.
    waitpid(pid, &status, 0);  // warnings about the missing categories give a non-zero status
    if (!std::filesystem::exists(dir / "zk_comma" / "LC_NUMERIC")) return "";
    return dir.string();
}

}  // namespace

TEST(JsonWriter, NumbersIgnoreTheProcessLocale)
{
    std::string localeDir = MakeCommaLocale();
    if (localeDir.empty()) GTEST_SKIP() << "localedef cannot build a test locale here";
    setenv("LOCPATH", localeDir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "zk_comma"), nullptr);
    char probe[16];
    // Proves that the C library now uses the comma. Without this the test would pass just as well
    // with the locale not in effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the comma locale is not in effect";

    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteFloat(w, "gain", 1.5f);
    std::array<float, 256> curve;
    curve.fill(0.25f);
    JsonWriteCurve(w, "curve", curve);
    JsonEndRootObject(w);
    const JsonValue root = ParseJson(w.out);
    const JsonValue parsed = ParseJson("[2.5e1, -0.125]");

    // Both writing and parsing are finished at this point. The locale belongs to the whole
    // process, so it goes back to "C" before the checks and before other tests run.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");

    EXPECT_NE(w.out.find("\"gain\": 1.5,"), std::string::npos) << w.out.substr(0, 40);
    EXPECT_NE(w.out.find("[0.25,0.25,"), std::string::npos);
    EXPECT_EQ(JsonAsNumber(JsonMember(root, "gain"), 0), 1.5f);
    EXPECT_EQ(JsonArrayAt(parsed, 0).number, 25.0);
    EXPECT_EQ(JsonArrayAt(parsed, 1).number, -0.125);
}
