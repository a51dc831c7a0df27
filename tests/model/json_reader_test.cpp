// The lenient JSON reader: what it makes of well-formed, damaged and hostile text.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <locale.h>
#include <random>
#include <string>

#include "base/json_reader.h"

namespace {

// A compact rendering of a tree, for comparing whole structures in one line.
std::string Dump(const JsonValue& v)
{
    switch (v.kind) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return v.boolean ? "true" : "false";
        case JsonKind::Number: {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof(buf), v.number);
            return std::string(buf, r.ptr);
        }
        case JsonKind::String: return "\"" + v.text.str() + "\"";
        case JsonKind::Array: {
            std::string s = "[";
            for (size_t i = 0; i < v.items.size(); i++) s += (i ? "," : "") + Dump(v.items[i]);
            return s + "]";
        }
        case JsonKind::Object: {
            std::string s = "{";
            for (size_t i = 0; i < v.members.size(); i++)
                s += (i ? ",\"" : "\"") + v.members[i].first.str() + "\":" + Dump(v.members[i].second);
            return s + "}";
        }
    }
    return "?";
}

std::string Nested(int levels, const std::string& inner)
{
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

const JsonValue* Innermost(const JsonValue& root, int levels)
{
    const JsonValue* v = &root;
    for (int i = 0; i < levels; i++) {
        if (v->kind != JsonKind::Array || v->items.size() != 1) return nullptr;
        v = &v->items[0];
    }
    return v;
}

}  // namespace

TEST(JsonReader, ReadsWhatItCanOfEveryText)
{
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        // well-formed
        {R"({"a":[1,{"b":"c"}],"d":-2.5e3,"e":true,"f":false,"g":null})",
         R"({"a":[1,{"b":"c"}],"d":-2500,"e":true,"f":false,"g":null})"},
        {" \t\r\n [ [] , {} ] ", "[[],{}]"},
        {"{}", "{}"},
        {"[]", "[]"},
        // duplicate keys are all kept, in document order
        {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
        // missing commas and colons
        {"[1 2 3]", "[1,2,3]"},
        {R"({"a" 1 "b":2})", R"({"a":1,"b":2})"},
        // truncated text closes what is open
        {"[1,2", "[1,2]"},
        {R"({"a":)", R"({"a":null})"},
        {R"({"a":[1,{"b":)", R"({"a":[1,{"b":null}]})"},
        {R"("abc)", R"("abc")"},
        {"", "null"},
        {"   ", "null"},
        // stray characters end the container they stand in
        {"[1,}]", "[1]"},
        {"[1,tru]", "[1]"},
        {R"({"a":1 x})", R"({"a":1,"":null})"},
        {R"({"k":tru})", R"({"k":null,"":null})"},
        // a trailing comma adds no element, whitespace after it or not
        {"[1,2,]", "[1,2]"},
        {"[1,2, ]", "[1,2]"},
        // words
        {"tru", "null"},
        {"nul", "null"},
        {"fals", "null"},
        {"truex", "true"},
        {"[true,false,null]", "[true,false,null]"},
        // only space, tab, line feed and carriage return are whitespace
        {"\f5", "null"},
        // whatever follows the first value is ignored
        {R"({"a":1}{"b":2})", R"({"a":1})"},
        {"7 8", "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Dump(ParseJson(c.text)), c.tree) << "text: " << c.text;

    // The text ends at its first NUL.
    EXPECT_EQ(Dump(ParseJson(std::string("[1,\0 2]", 7))), "[1]");
    const JsonValue dup = ParseJson(R"({"a":1,"a":2})");
    EXPECT_EQ(JsonAsInt(JsonMember(dup, "a"), 0), 1);
}

TEST(JsonReader, CursorStopsAfterWhatWasConsumed)
{
    struct Case {
        const char* text;
        int consumed;
    };
    const Case cases[] = {
        {"tru", 0}, {"true,", 4}, {"null]", 4}, {"xyz", 0}, {"  12 ", 4}, {"[1,2] 3", 5}, {"-1.5e+3x", 7},
        {"\"a\\\"b\"c", 6},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        ParseJsonValue(cursor, 0);
        EXPECT_EQ(cursor - c.text, c.consumed) << "text: " << c.text;
    }
}

TEST(JsonReader, StringEscapes)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u0041\u07ff\u0800\uffff")", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // surrogate halves are encoded one by one, never combined
        {R"("\ud83d\ude00")", "\xED\xA0\xBD\xED\xB8\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        // U+DC80..U+DCFF alone is a byte that was not UTF-8, as the writer keeps it
        {R"("Caf\udce9 \udc80\udcff\udc7f\udd00")", "Caf\xE9 \x80\xFF\xED\xB1\xBF\xED\xB4\x80"},
        // a non-hex character counts as the digit 0
        {R"("\uzz41")", "A"},
        // the four characters are taken whatever they are, a quote included
        {R"("\u12"x"")", "\xE1\x88\x80"},
        // fewer than four only at the end of the text
        {R"("\u12)", "\x12"},
        {R"("\n\r\t\"\\\/")", "\n\r\t\"\\/"},
        // any other escaped character stands for itself
        {R"("\x\b\f")", "xbf"},
        // a backslash at the end of the text ends the string
        {"\"ab\\", "ab"},
        // raw UTF-8 and raw control bytes pass unchanged
        {"\"\xC3\xA9\t\x01\"", "\xC3\xA9\t\x01"},
        {"\"\xFF\xFE\"", "\xFF\xFE"},
    };
    for (const Case& c : cases) {
        JsonValue v = ParseJson(c.text);
        EXPECT_EQ(v.kind, JsonKind::String) << c.text;
        EXPECT_EQ(v.text, c.bytes) << "text: " << c.text;
    }
    // ParseJsonString itself reads nothing unless a quote stands at the cursor.
    const char* text = "abc";
    const char* cursor = text;
    EXPECT_EQ(ParseJsonString(cursor), "");
    EXPECT_EQ(cursor, text);
}

TEST(JsonReader, DepthLimit)
{
    // The root is depth 0; containers may nest 64 levels below it.
    const JsonValue keep = ParseJson(Nested(64, "1"));
    const JsonValue* inner = Innermost(keep, 64);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind, JsonKind::Number);

    const JsonValue cut = ParseJson(Nested(65, "1"));
    inner = Innermost(cut, 65);
    ASSERT_NE(inner, nullptr) << "65 arrays expected";
    EXPECT_EQ(inner->kind, JsonKind::Null);

    // A too-deep value is passed over up to the next separator, strings or not; what follows
    // at the levels above still reads.
    const JsonValue sibling = ParseJson(Nested(64, "[\"x,y\"],7"));
    const JsonValue* level63 = Innermost(sibling, 63);
    ASSERT_NE(level63, nullptr);
    EXPECT_EQ(Dump(*level63), "[[null,null],7]");

    // Objects count the same way.
    std::string objects;
    for (int i = 0; i < 65; i++) objects += "{\"k\":";
    objects += "5";
    objects += std::string(65, '}');
    const JsonValue root = ParseJson(objects);
    const JsonValue* v = &root;
    for (int i = 0; i < 65; i++) {
        ASSERT_EQ(v->kind, JsonKind::Object) << "level " << i;
        v = &JsonMember(*v, "k");
    }
    EXPECT_EQ(v->kind, JsonKind::Null);

    // Hostile nesting costs no stack: a million brackets parse (and free) without trouble.
    JsonValue deep = ParseJson(std::string(1000000, '[') + "1");
    EXPECT_NE(Innermost(deep, 65), nullptr);
    JsonValue deepObjects = ParseJson(std::string(1000000, '{'));
    EXPECT_EQ(deepObjects.kind, JsonKind::Object);
}

namespace {

// The reference: strtod at the number's first character, in the "C" locale.
double ReferenceStrtod(const char* text)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text, nullptr, c);
}

bool SameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;  // tells -0 from 0
}

}  // namespace

TEST(JsonReader, NumbersReadAsStrtodInTheCLocale)
{
    struct Case {
        const char* text;
        int consumed;  // by the JSON number grammar
    };
    const Case cases[] = {
        {"0", 1}, {"-0", 2}, {"1.5", 3}, {"1e5", 3}, {"1E+5", 4}, {"2.5e-3", 6}, {"1.", 2}, {"-.5", 3},
        {"-", 1}, {"-e5", 3}, {"1e", 2}, {"1e+", 3}, {"123abc", 3}, {"00012", 5}, {"1.2.3", 3},
        // strtod's extras: the value follows strtod, the cursor follows the grammar
        {"0x1A", 1}, {"-0x1p3", 2}, {"0x", 1}, {"0x.8", 1}, {"0x1p99999", 1}, {"0x1p-99999", 1},
        {"-inf", 1}, {"-Infinity", 1}, {"-nan", 1}, {"-nan(123)", 1}, {"00x5", 2},
        // out of range, subnormal, many digits
        {"1e400", 5}, {"-1e400", 6}, {"1e-400", 6}, {"-1e-400", 7}, {"4e-320", 6}, {"2.4e-324", 8},
        {"1e99999999999999999999", 22}, {"0.0000000000000000000000000000001e330", 37},
        {"3.14159265358979323846264338327950288", 37}, {"9007199254740993", 16},
        {"2.2250738585072011e-308", 23}, {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792", 309},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        double v = ParseJsonNumber(cursor);
        EXPECT_TRUE(SameDouble(v, ReferenceStrtod(c.text)))
            << c.text << ": " << v << " vs " << ReferenceStrtod(c.text);
        EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
    }

    // Random number-like texts, checked against the reference in bulk.
    std::mt19937 rng(1234);
    const char alphabet[] = "0123456789012345678901234567890123456789..--++eEeExXpPinfa";
    for (int i = 0; i < 200000; i++) {
        std::string s(1, (rng() % 5) ? char('0' + rng() % 10) : '-');
        size_t len = rng() % 24;
        for (size_t k = 0; k < len; k++) s += alphabet[rng() % (sizeof(alphabet) - 1)];
        const char* cursor = s.c_str();
        double v = ParseJsonNumber(cursor);
        ASSERT_TRUE(SameDouble(v, ReferenceStrtod(s.c_str()))) << s << ": " << v;
    }
}

TEST(JsonReader, AccessorsNeverFail)
{
    const JsonValue root = ParseJson(
        R"({"pos":3.9,"neg":-3.9,"max":2147483647.9,"over":2147483648,"min":-2147483647.9,)"
        R"("under":-2147483649,"huge":1e400,"one":1,"tenth":0.1,"s":"text","t":true,)"
        R"("arr":[10,"x"],"obj":{"a":1},"ab":2})");
    struct IntCase {
        const char* key;
        int32_t expected;
    };
    const IntCase ints[] = {
        {"pos", 3}, {"neg", -3}, {"max", 2147483647}, {"over", INT32_MIN}, {"min", -2147483647},
        {"under", INT32_MIN}, {"huge", INT32_MIN}, {"s", 42}, {"t", 42},
        {"missing", 42}, {"arr", 42},
    };
    for (const IntCase& c : ints) EXPECT_EQ(JsonAsInt(JsonMember(root, c.key), 42), c.expected) << c.key;
    EXPECT_EQ(JsonAsInt(ParseJson("-nan"), 42), INT32_MIN);

    EXPECT_EQ(JsonAsNumber(JsonMember(root, "tenth"), 7.0f), 0.1f);
    EXPECT_EQ(JsonAsNumber(JsonMember(root, "s"), 7.0f), 7.0f);
    EXPECT_TRUE(std::isinf(JsonAsNumber(JsonMember(root, "huge"), 7.0f)));
    EXPECT_EQ(JsonAsBool(JsonMember(root, "t"), false), true);
    EXPECT_EQ(JsonAsBool(JsonMember(root, "one"), false), false) << "a number is no flag";
    EXPECT_EQ(JsonMember(root, "one").text, "") << "a number has no text";
    EXPECT_EQ(JsonMember(root, "s").text, "text");

    // Keys match by exact length and bytes.
    EXPECT_EQ(JsonAsInt(JsonMember(root, "ab"), 0), 2);
    EXPECT_EQ(&JsonMember(root, "a"), &JsonSharedNull());
    EXPECT_EQ(&JsonMember(root, std::string_view("ab\0", 3)), &JsonSharedNull());

    const JsonValue& arr = JsonMember(root, "arr");
    EXPECT_EQ(JsonArraySize(arr), 2);
    EXPECT_EQ(JsonArrayAt(arr, 1).text, "x");
    EXPECT_EQ(&JsonArrayAt(arr, 2), &JsonSharedNull());
    EXPECT_EQ(&JsonArrayAt(arr, -1), &JsonSharedNull());
    // Any kind may be asked.
    EXPECT_EQ(JsonArraySize(JsonMember(root, "obj")), 0);
    EXPECT_EQ(&JsonArrayAt(JsonMember(root, "obj"), 0), &JsonSharedNull());
    EXPECT_EQ(&JsonMember(arr, "a"), &JsonSharedNull());
    EXPECT_EQ(&JsonMember(JsonMember(root, "nowhere"), "deeper"), &JsonSharedNull());
    EXPECT_EQ(JsonSharedNull().kind, JsonKind::Null);
}

TEST(JsonReader, TreesCopyMoveAndGrowLikeValues)
{
    JsonValue original = ParseJson(R"({"name":"a long name that is not short","curve":[1,2,3],"o":{"k":"v"}})");
    JsonValue copy = original;
    JsonValue assigned;
    assigned = original;
    original = ParseJson("[]");  // the copies own their nodes
    for (const JsonValue* v : {&copy, &assigned}) {
        EXPECT_EQ(JsonMember(*v, "name").text, "a long name that is not short");
        EXPECT_EQ(JsonArraySize(JsonMember(*v, "curve")), 3);
        EXPECT_EQ(JsonMember(JsonMember(*v, "o"), "k").text, "v");
    }
    JsonValue moved = std::move(copy);
    EXPECT_EQ(JsonAsInt(JsonArrayAt(JsonMember(moved, "curve"), 2), 0), 3);
    assigned = assigned;  // self-assignment keeps the tree
    EXPECT_EQ(JsonMember(assigned, "name").text.size(), 29u);

    // Trees can also be built by hand, element by element.
    JsonValue list;
    list.kind = JsonKind::Array;
    for (int i = 0; i < 100; i++) {
        JsonValue item;
        item.kind = JsonKind::Number;
        item.number = i;
        list.items.push_back(item);
    }
    list.members.emplace_back("key", JsonValue());
    EXPECT_EQ(JsonArraySize(list), 100);
    EXPECT_EQ(JsonArrayAt(list, 99).number, 99.0);
    // A curve read from text frees its numbers in one go; giving one of them something to own
    // afterwards must still free it (the sanitizer builds see a leak otherwise).
    JsonValue curve = ParseJson("[1,2,3]");
    curve.items[1].text = JsonText("a text long enough to live on the heap");
    curve.items[2].items.push_back(ParseJson("\"nested\""));
    JsonValue curveCopy = curve;
    EXPECT_EQ(curveCopy.items[1].text, "a text long enough to live on the heap");
    EXPECT_EQ(curveCopy.items[2].items[0].text, "nested");

    JsonText text = "x";
    text = JsonText(std::string("grown"));
    EXPECT_EQ(std::string(text) + "!", "grown!");
    EXPECT_EQ(JsonText().c_str()[0], '\0');
}

// The project loader parses and checks in one pass: the checked parse must give the tree of the
// lenient parse and the verdict of the syntax check, on damaged text of every kind.
TEST(JsonReader, CheckedParseAgreesWithTheSyntaxCheck)
{
    const std::string seeds[] = {
        R"({"a": [1, -2.5e3, 0, 0.25, true, false, null], "b": {"c": "x\"y\\z\u00e9", "d": []}, "e": {}})",
        R"([{"k": "\u12", "v": [[1], [2, {"w": -0}]]}, "tail", 1E+2])",
        R"({"events": [{"time": 1, "keywords": "door, slam [wood]"}, {"time": 2.5}], "n": null})",
    };
    // Characters that matter to the grammar, and a few that never may stand outside strings.
    const std::string alphabet = "{}[]\":,\\ 0123456789-+.eEtrufalsn\u0001x'";
    std::mt19937 rng(70);
    int sound = 0, broken = 0, unsure = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = seeds[round % 3];
        const int edits = round % 4;  // a quarter of the cases stay whole
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % (text.size() + 1);
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0: text.insert(at, 1, c); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        if (rng() % 8 == 0) text = " \n" + text + "\t ";
        SCOPED_TRACE(text);
        JsonSyntax verdict = JsonSyntax::Sound;
        const JsonValue checked = ParseJsonChecked(text, verdict);
        const bool error = JsonSyntaxErrorAt(text) != std::string_view::npos;
        switch (verdict) {
            case JsonSyntax::Sound: EXPECT_FALSE(error); sound++; break;
            case JsonSyntax::Broken: EXPECT_TRUE(error); broken++; break;
            case JsonSyntax::Unsure: unsure++; break;
        }
        if (verdict != JsonSyntax::Broken) EXPECT_EQ(Dump(checked), Dump(ParseJson(text)));
        // The same parse into an arena: the same tree and verdict.
        JsonArena arena;
        JsonSyntax arenaVerdict = JsonSyntax::Sound;
        const JsonValue inArena = ParseJsonChecked(text, arenaVerdict, &arena);
        EXPECT_EQ(arenaVerdict, verdict);
        EXPECT_EQ(Dump(inArena), Dump(checked));
    }
    EXPECT_GT(sound, 1000);
    EXPECT_GT(broken, 1000);
    EXPECT_GT(unsure, 0);  // the seed's \u12 escape runs into its closing quote

    // A NUL anywhere in the text is an error, also where the value is already complete (the
    // loader relies on a sound text holding none).
    const std::string whole = R"({"a": [1, 2.5, "x y"], "b": {"c": true}} )";
    for (size_t at = 0; at <= whole.size(); ++at) {
        for (const bool replace : {false, true}) {
            if (replace && at == whole.size()) continue;
            std::string text = whole;
            if (replace) text[at] = '\0';
            else text.insert(at, 1, '\0');
            JsonSyntax nulVerdict = JsonSyntax::Sound;
            JsonArena arena;
            ParseJsonChecked(text, nulVerdict, &arena);
            EXPECT_NE(nulVerdict, JsonSyntax::Sound) << at << (replace ? " replaced" : " inserted");
        }
    }

    // Nested past the depth limit: the parse leaves the verdict to the syntax check.
    JsonSyntax verdict = JsonSyntax::Sound;
    ParseJsonChecked(std::string(80, '[') + std::string(80, ']'), verdict);
    EXPECT_EQ(verdict, JsonSyntax::Unsure);
}

// Numbers inside lists and records, read in bulk by the parse: each is the value strtod gives at
// its first character, and a checked parse into an arena refuses exactly what the syntax check
// refuses, on random number-like texts placed every way a document holds numbers.
TEST(JsonReader, NumbersInDocumentsReadAsStrtodInTheCLocale)
{
    std::mt19937 rng(7070);
    const char alphabet[] = "01234567890123456789012345678901234567890123456789..--+eExX";
    auto numberLike = [&] {
        std::string s(1, (rng() % 5) ? char('0' + rng() % 10) : '-');
        for (size_t k = 0, len = rng() % 26; k < len; k++) s += alphabet[rng() % (sizeof(alphabet) - 1)];
        return s;
    };
    int sound = 0;
    for (int i = 0; i < 20000; i++) {
        const std::string a = numberLike(), b = numberLike();
        // The last forms leave room after the numbers for reading eight bytes at once.
        const std::string docs[] = {"[" + a + "]", "[" + a + ", " + b + "]", "[\"t\", " + a + "]",
                                    "{\"k\": " + a + ", \"l\": [" + b + "]}", "[[" + a + "], " + b + "]",
                                    "[" + a + "," + b + "," + a + "]" + std::string(16, ' '), "{\"k\":" + a + "}" + std::string(16, '\n')};
        for (const std::string& text : docs) {
            SCOPED_TRACE(text);
            const JsonValue lenient = ParseJson(text);
            const JsonValue* first = lenient.kind == JsonKind::Object ? &JsonMember(lenient, "k") : &lenient.items[0];
            if (first->kind == JsonKind::String) first = &lenient.items[1];
            if (first->kind == JsonKind::Array) first = &first->items[0];
            ASSERT_EQ(first->kind, JsonKind::Number);
            ASSERT_TRUE(SameDouble(first->number, ReferenceStrtod(a.c_str()))) << a << ": " << first->number;
            JsonArena arena;
            JsonSyntax verdict = JsonSyntax::Sound;
            const JsonValue checked = ParseJsonChecked(text, verdict, &arena);
            ASSERT_NE(verdict, JsonSyntax::Unsure);
            ASSERT_EQ(verdict == JsonSyntax::Broken, JsonSyntaxErrorAt(text) != std::string_view::npos);
            if (verdict == JsonSyntax::Sound) {
                ASSERT_EQ(Dump(checked), Dump(lenient));
                sound++;
            }
        }
    }
    EXPECT_GT(sound, 10000);
}

// Records in an arena share one copy of each key: keys that look alike to the sharing (same
// length, same first, middle and last bytes) stay apart, and a key replaced in one member leaves
// the others that shared it alone.
TEST(JsonReader, ArenaRecordsShareTheirKeysSafely)
{
    std::string text = "[";
    for (int i = 0; i < 300; i++) {
        text += i ? "," : "";
        text += (i % 3 == 0) ? R"({"aXbcd":1,"aYbcd":2,"":3,"k\u0041":4})" : (i % 3 == 1) ? R"({"aYbcd":5,"aXbcd":6})" : R"({"aXbcd":7})";
    }
    text += "]";
    const JsonValue lenient = ParseJson(text);
    JsonValue copy;
    {
        JsonArena arena;
        JsonSyntax verdict = JsonSyntax::Sound;
        JsonValue root = ParseJsonChecked(text, verdict, &arena);
        ASSERT_EQ(verdict, JsonSyntax::Sound);
        ASSERT_EQ(Dump(root), Dump(lenient));
        EXPECT_EQ(JsonAsInt(JsonMember(root.items[1], "aXbcd"), 0), 6);
        EXPECT_EQ(JsonAsInt(JsonMember(root.items[0], "kA"), 0), 4);
        root.items[0].members[0].first = JsonText("replaced");
        root.items[3].members[1].first = JsonText("a key on the heap, long enough");
        EXPECT_EQ(root.items[1].members[1].first, "aXbcd");
        EXPECT_EQ(root.items[2].members[0].first, "aXbcd");
        EXPECT_EQ(root.items[300 - 3].members[1].first, "aYbcd");
        copy = root;
    }
    EXPECT_EQ(copy.items[0].members[0].first, "replaced");
    EXPECT_EQ(copy.items[3].members[1].first, "a key on the heap, long enough");
    EXPECT_EQ(Dump(copy.items[4]), Dump(lenient.items[4]));
}

// A tree parsed into an arena: what is copied out of it outlives it, and what is changed in it
// (a text replaced, a list grown, the whole tree assigned over) is freed as it should be: a node
// of the arena freed on its own, or a heap node left behind, aborts or leaks under the sanitizers.
TEST(JsonReader, ArenaTreesCopyOutAndChangeSafely)
{
    const std::string text = R"({"name":"a name long enough to need a block","curve":[1,2,3],"o":{"k":"v","l":[[4]]}})";
    JsonValue copy;
    {
        JsonArena arena;
        JsonSyntax verdict = JsonSyntax::Sound;
        JsonValue root = ParseJsonChecked(text, verdict, &arena);
        ASSERT_EQ(verdict, JsonSyntax::Sound);
        copy = root;
        root.members[0].second.text = JsonText("a heap text replacing an arena text");
        root.members[1].second.items.push_back(ParseJson("\"a heap node in an arena list\""));
        JsonValue& o = root.members[2].second;
        o.members.emplace_back("added", ParseJson("[5,6]"));
        JsonValue moved = std::move(o.members[1].second);  // an arena subtree moved out, ended before the arena
        EXPECT_EQ(Dump(moved), "[[4]]");
        EXPECT_EQ(Dump(root), R"({"name":"a heap text replacing an arena text","curve":[1,2,3,"a heap node in an arena list"],)"
                              R"("o":{"k":"v","l":[],"added":[5,6]}})");
        JsonValue second = ParseJsonChecked(text, verdict, &arena);
        second = ParseJson("[\"heap\"]");  // a heap tree assigned over an arena tree
        EXPECT_EQ(Dump(second), R"(["heap"])");
    }
    EXPECT_EQ(Dump(copy), Dump(ParseJson(text)));
    JsonValue copyOfCopy = copy;
    EXPECT_EQ(Dump(copyOfCopy), Dump(copy));
}

// A record's members found in one pass are those JsonMember finds one at a time: in the written
// order, shuffled, with duplicates (the first counts), unknown members, missing keys and no object.
TEST(JsonReader, MembersByKeyAreThoseFoundOneByOne)
{
    const std::string_view keys[] = {"a", "bb", "c", "dd", "e"};
    const char* const cases[] = {
        R"({"a":1,"bb":2,"c":3,"dd":4,"e":5})",
        R"({"e":5,"c":3,"a":1,"dd":4,"bb":2})",
        R"({"a":1,"a":9,"bb":2,"x":0,"bb":8,"c":3})",
        R"({"zz":1,"dd":4,"dd":7,"b":2,"":0})",
        R"({})",
        R"([1,2])",
        R"("text")",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const JsonValue value = ParseJson(text);
        const JsonValue* found[std::size(keys)];
        JsonMembersByKey(value, keys, std::size(keys), found);
        for (size_t k = 0; k < std::size(keys); ++k) EXPECT_EQ(found[k], &JsonMember(value, keys[k])) << keys[k];
    }
    // Records with members left out, moved, repeated and unknown, at random.
    const char* const pool[] = {"a", "bb", "c", "dd", "e", "x", "zz", ""};
    std::mt19937 rng(7072);
    for (int round = 0; round < 2000; ++round) {
        std::string text = "{";
        for (size_t i = 0, n = rng() % 9; i < n; ++i)
            text += std::string(i ? "," : "") + "\"" + pool[rng() % std::size(pool)] + "\":" + std::to_string(i);
        text += "}";
        SCOPED_TRACE(text);
        const JsonValue value = ParseJson(text);
        const JsonValue* found[std::size(keys)];
        JsonMembersByKey(value, keys, std::size(keys), found);
        for (size_t k = 0; k < std::size(keys); ++k) ASSERT_EQ(found[k], &JsonMember(value, keys[k])) << keys[k];
    }
}
