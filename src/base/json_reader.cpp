#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/text_utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The parser follows one rule everywhere: read what can be read, never fail. Containers are
// collected on a scratch stack shared by the whole parse and moved into their node once complete,
// so that every array and object gets exactly one allocation of its final size.

//-----------------------------------------------------------------------------
// Node storage
//-----------------------------------------------------------------------------

namespace {

thread_local JsonArena* parseArena = nullptr;  // the arena of the parse running on this thread

// Makes the arena the one this thread's parse allocates from, until the scope ends.
struct ArenaScope {
    JsonArena* previous;
    explicit ArenaScope(JsonArena* arena) : previous(parseArena) { parseArena = arena; }
    ~ArenaScope() { parseArena = previous; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
};

}  // namespace

JsonArena::~JsonArena()
{
    for (void* block : blocks_) std::free(block);
}

void* JsonArena::Allocate(size_t bytes)
{
    bytes = (bytes + 15) & ~size_t(15);
    if (size_t(end_ - next_) < bytes) {
        const size_t size = std::max(nextBlock_, bytes);
        blocks_.reserve(blocks_.size() + 1);
        char* block = static_cast<char*>(std::malloc(size));
        if (!block) throw std::bad_alloc();
        blocks_.push_back(block);
        next_ = block;
        end_ = block + size;
        // Each new block twice the last, up to 64 MiB: few blocks, little left unused.
        nextBlock_ = std::min(size * 2, std::max(size, size_t(64) << 20));
    }
    void* out = next_;
    next_ += bytes;
    return out;
}

void* JsonAllocateNode(size_t bytes, bool& fromArena)
{
    fromArena = parseArena != nullptr;
    return fromArena ? parseArena->Allocate(bytes) : ::operator new(bytes);
}

namespace {

//-----------------------------------------------------------------------------
// Characters
//-----------------------------------------------------------------------------

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void SkipSpace(const char*& p)
{
    while (IsSpace(*p)) p++;
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when the text at p begins with `word` (lowercase), ignoring ASCII case.
bool StartsWithNoCase(const char* p, const char* word)
{
    for (; *word; p++, word++)
        if (LowerAscii(*p) != *word) return false;  // stops at the text's NUL as well
    return true;
}

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

// The value is what the C library's strtod gives at the number's first character in the "C"
// locale, whatever the process locale is. That includes strtod's extras that the JSON grammar
// does not consume ("-inf", "-nan", "0x1p3"): the value follows strtod, the cursor the grammar.

// Decimal exponent (roughly) of the leading significant digit; only the sign matters, to tell an
// overflow (inf) from an underflow (0) after from_chars reports a value out of range.
long MagnitudeOf(const char* intBegin, const char* intEnd, const char* fracBegin, const char* fracEnd,
                 long exponent)
{
    const char* p = intBegin;
    while (p < intEnd && *p == '0') p++;
    if (p < intEnd) return long(intEnd - p) + exponent;
    long zeros = 0;
    for (p = fracBegin; p < fracEnd && *p == '0'; p++) zeros++;
    return exponent - zeros;
}

long ReadExponent(const char* p, const char* end)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    long value = 0;
    for (; p < end && IsDigit(*p); p++)
        if (value < 100000000) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

double OutOfRangeValue(bool negative, long magnitude)
{
    double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
}

// strtod's hexadecimal form after "0x": hex digits, ".", hex digits, "p" and a decimal exponent.
double HexValueAfterPrefix(const char* p, bool negative)
{
    const char* q = p;
    auto isHex = [](char c) { return ParseHexDigit(c) >= 0; };
    const char* intBegin = q;
    while (isHex(*q)) q++;
    const char* intEnd = q;
    const char* fracBegin = q;
    if (*q == '.') {
        fracBegin = ++q;
        while (isHex(*q)) q++;
    }
    const char* fracEnd = q;
    long exponent = 0;
    if ((*q == 'p' || *q == 'P') && (IsDigit(q[1]) || ((q[1] == '+' || q[1] == '-') && IsDigit(q[2])))) {
        const char* e = q + 1;
        q = e + 1;
        while (IsDigit(*q)) q++;
        exponent = ReadExponent(e, q);
    }
    double value = 0.0;
    auto r = std::from_chars(p, q, value, std::chars_format::hex);
    if (r.ec == std::errc::result_out_of_range) {
        // Each hex digit is four bits; the sign of the rough binary magnitude is enough here.
        return OutOfRangeValue(negative, MagnitudeOf(intBegin, intEnd, fracBegin, fracEnd, 0) * 4 + exponent);
    }
    if (r.ec != std::errc()) return negative ? -0.0 : 0.0;  // "0x" alone: strtod reads the "0"
    return negative ? -value : value;
}

// Powers of ten that doubles hold exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// grammar, when given, tells whether what was read is a number by the JSON grammar:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
double ParseNumberAt(const char*& cursor, bool* grammar = nullptr)
{
    const char* start = cursor;
    const char* p = start;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    }
    // The digits are gathered while scanning, for the common case below.
    uint64_t mantissa = 0;
    int digitCount = 0;
    const char* intBegin = p;
    for (; IsDigit(*p); p++, digitCount++) mantissa = mantissa * 10 + uint64_t(*p - '0');
    const char* intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    bool hasDot = false;
    if (*p == '.') {
        hasDot = true;
        fracBegin = ++p;
        for (; IsDigit(*p); p++, digitCount++) mantissa = mantissa * 10 + uint64_t(*p - '0');
        fracEnd = p;
    }
    const char* expBegin = nullptr;
    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        expBegin = ++p;
        if (*p == '+' || *p == '-') p++;
        while (IsDigit(*p)) p++;
        exponent = ReadExponent(expBegin, p);
    }
    cursor = p;
    if (grammar)
        *grammar = intEnd > intBegin && (intEnd - intBegin == 1 || *intBegin != '0') && (!hasDot || fracEnd > fracBegin) &&
                   (!expBegin || IsDigit(p[-1]));

    if (intBegin == intEnd) {
        if (!hasDot && !expBegin) {
            // strtod also knows infinity and NaN; "-" alone converts nothing and gives 0.
            if (StartsWithNoCase(intEnd, "inf"))
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            if (StartsWithNoCase(intEnd, "nan")) return std::numeric_limits<double>::quiet_NaN();
        }
        if (fracBegin == fracEnd) return 0.0;  // no digit at all: strtod converts nothing
    }
    else if (!hasDot && !expBegin && intEnd - intBegin == 1 && *intBegin == '0' && (*p == 'x' || *p == 'X')) {
        return HexValueAfterPrefix(p + 1, negative);
    }

    // A mantissa and a power of ten that are both exact doubles give the correctly rounded value
    // with one multiplication or division; anything else goes the long way.
    long exponent10 = exponent - long(fracEnd - fracBegin);
    if (digitCount <= 19 && mantissa <= (uint64_t(1) << 53) && exponent10 >= -22 && exponent10 <= 22) {
        double value = double(mantissa);
        value = exponent10 >= 0 ? value * kExactPowersOfTen[exponent10] : value / kExactPowersOfTen[-exponent10];
        return negative ? -value : value;
    }
    double value = 0.0;
    auto r = std::from_chars(start, cursor, value);
    if (r.ec == std::errc::result_out_of_range)
        return OutOfRangeValue(negative, MagnitudeOf(intBegin, intEnd, fracBegin, fracEnd, exponent));
    return value;
}

//-----------------------------------------------------------------------------
// Strings
//-----------------------------------------------------------------------------

// Reads a string at the cursor into `out` (which is empty). Nothing is consumed when no double
// quote stands there; an unterminated string ends at the end of the text.
void ParseStringInto(std::string& out, const char*& cursor)
{
    const char* p = cursor;
    if (*p != '"') return;
    p++;
    for (;;) {
        const char* run = p;
        while (*p != '"' && *p != '\\' && *p != '\0') p++;
        if (p != run) out.append(run, size_t(p - run));
        if (*p == '"') {
            p++;
            break;
        }
        if (*p == '\0') break;
        // A backslash.
        p++;
        char e = *p;
        if (e == '\0') break;  // a backslash at the end of the text ends the string
        p++;
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Any character that is not a hex digit counts as the digit 0.
                uint32_t c = 0;
                for (int i = 0; i < 4 && *p != '\0'; i++, p++) c = c * 16 + uint32_t(std::max(ParseHexDigit(*p), 0));
                // U+DC80..U+DCFF is how the writer keeps a byte that was not UTF-8 (a Latin-1 file name).
                if (c >= 0xDC80 && c <= 0xDCFF) out.push_back(char(c & 0xFF));
                else AppendUtf8CodePoint(out, c);  // surrogate halves are encoded one by one
                break;
            }
            default: out.push_back(e); break;  // \" \\ \/ and any other character as itself
        }
    }
    cursor = p;
}

//-----------------------------------------------------------------------------
// Values
//-----------------------------------------------------------------------------

struct ParseScratch {
    std::vector<JsonValue> items;  // elements of the open arrays, innermost last
    std::vector<double> numbers;   // the numbers that end the open arrays so far, innermost last
    std::vector<std::pair<JsonText, JsonValue>> members;
    std::string text;  // a string with escapes, while it is decoded
    // In a parse into an arena: the member keys met lately, by a hash of their bytes. Records
    // repeat their keys, and one copy in the arena serves every member that has the key.
    std::vector<JsonText> keys;
    // A checked parse also holds the text to the grammar, as JsonSyntaxErrorAt does, and stops
    // at the first error.
    bool checking = false;
    JsonSyntax verdict = JsonSyntax::Sound;
    // Seventeen bytes may be read from any position up to here (null: nowhere).
    const char* wideLimit = nullptr;
    // Lists counted as they are read; the container that opens next takes what is pending.
    JsonListWatch* watch = nullptr;
    size_t pendingWeight = 0;         // for an array: the weight of each of its elements
    int pendingObject = 0;            // for an object: 1 the root, 2 a parent of watched lists
    std::string_view pendingParent;   // the key of that parent
};

// Marks the checked parse as failed; the containers stop reading at once.
inline void SyntaxError(ParseScratch& scratch)
{
    scratch.verdict = JsonSyntax::Broken;
}

inline bool Stopped(const ParseScratch& scratch) { return scratch.verdict == JsonSyntax::Broken; }

// Leaves the verdict of a checked parse to the syntax check: the rest is parsed unchecked.
inline void LeaveVerdict(ParseScratch& scratch)
{
    if (!scratch.checking) return;
    scratch.verdict = JsonSyntax::Unsure;
    scratch.checking = false;
}


// The value of up to eight decimal digits given as byte values 0..9, the first digit in the
// lowest byte (eight characters loaded little-endian, minus '0' each).
inline uint64_t EightDigitsValue(uint64_t digits)
{
    digits = digits * 10 + (digits >> 8);  // pairs
    return (((digits & 0x000000FF000000FF) * 0x000F424000000064) +
            (((digits >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
}

// The value of the count (1 to 7) decimal digits at p; eight bytes at p must be readable.
inline uint64_t DigitsValue(const char* p, unsigned count)
{
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    // The characters past the digits are shifted out; zeros come in as leading digits.
    return EightDigitsValue((bytes - 0x3030303030303030) << (64 - 8 * count));
}

inline bool EndsNumberForm(char c) { return c != 'e' && c != 'E' && c != 'x' && c != 'X'; }

// A number at p, read as ParseNumberAt reads it and, in a checked parse, held to the grammar.
// The grammar takes no more characters than the reader, so a longer reading is caught by what
// must follow the number. The form every saved number has (digits, a fraction, no exponent) is
// read right here, with the exact product ParseNumberAt gives it; every other form goes there.
inline double ReadNumber(const char*& p, ParseScratch& scratch)
{
    const char* q = p;
    const bool negative = *q == '-';
    q += negative ? 1 : 0;
#if defined(__SSE2__)
    if (q <= scratch.wideLimit) {
        // Up to seven digits, a point and up to seven digits, told from one load of sixteen bytes:
        // nothing branches on the characters, whose count varies from number to number, and the
        // next number's place waits on no more than a mask.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
        const unsigned digits = unsigned(_mm_movemask_epi8(digit));
        const unsigned points = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
        const unsigned length = unsigned(__builtin_ctz(~(digits | points)));  // 16 at most
        const unsigned pointsIn = points & ((1u << length) - 1);
        const unsigned intDigits = pointsIn ? unsigned(__builtin_ctz(pointsIn)) : length;
        const unsigned fracDigits = pointsIn ? length - intDigits - 1 : 1;
        if ((pointsIn & (pointsIn - 1)) == 0 && intDigits - 1 < 7 && fracDigits - 1 < 7 && (intDigits == 1 || *q != '0') &&
            EndsNumberForm(q[length])) {
            p = q + length;
            const uint64_t whole = DigitsValue(q, intDigits);
            if (!pointsIn) {
                const double value = double(whole);
                return negative ? -value : value;
            }
            const uint64_t mantissa = whole * uint64_t(kExactPowersOfTen[fracDigits]) + DigitsValue(q + intDigits + 1, fracDigits);
            const double value = double(mantissa) / kExactPowersOfTen[fracDigits];
            return negative ? -value : value;
        }
    }
#endif
    const char* const intBegin = q;
    uint64_t mantissa = 0;  // wraps past 19 digits, which go the long way
    for (; IsDigit(*q); q++) mantissa = mantissa * 10 + uint64_t(*q - '0');
    const char* const intEnd = q;
    const char* fracBegin = q;
    if (*q == '.') {
        fracBegin = ++q;
        for (; IsDigit(*q); q++) mantissa = mantissa * 10 + uint64_t(*q - '0');
    }
    const size_t intDigits = size_t(intEnd - intBegin);
    const size_t fraction = size_t(q - fracBegin);
    if (intDigits > 0 && (intDigits == 1 || *intBegin != '0') && (fracBegin == intEnd || fraction > 0) &&
        *q != 'e' && *q != 'E' && *q != 'x' && *q != 'X' && intDigits + fraction <= 19 &&
        mantissa <= (uint64_t(1) << 53) && fraction <= 22) {
        p = q;
        const double value = fraction == 0 ? double(mantissa) : double(mantissa) / kExactPowersOfTen[fraction];
        return negative ? -value : value;
    }
    bool grammar = true;
    const double value = ParseNumberAt(p, scratch.checking ? &grammar : nullptr);
    if (!grammar) SyntaxError(scratch);
    return value;
}

// In a checked parse: where the syntax check ends the string whose opening quote is at begin - 1
// (a backslash takes the next character with it), or null when the text ends first.
const char* CheckedStringEnd(const char* q)
{
    for (;;) {
        while (*q != '"' && *q != '\\' && *q != '\0') q++;
        if (*q == '"') return q + 1;
        if (*q == '\0' || q[1] == '\0') return nullptr;
        q += 2;
    }
}

// A string into a node's text: straight from the document when it holds no escape.
void ParseTextInto(JsonText& out, const char*& p, ParseScratch& scratch)
{
    if (*p != '"') {
        if (scratch.checking) SyntaxError(scratch);
        return;
    }
    const char* begin = p + 1;
    const char* q = begin;
    while (*q != '"' && *q != '\\' && *q != '\0') q++;
    if (*q != '\\') {
        out = JsonText(std::string_view(begin, size_t(q - begin)));
        if (*q == '\0' && scratch.checking) SyntaxError(scratch);
        p = *q == '"' ? q + 1 : q;
        return;
    }
    scratch.text.clear();
    const char* checkedEnd = scratch.checking ? CheckedStringEnd(q) : nullptr;
    ParseStringInto(scratch.text, p);
    out = JsonText(scratch.text);
    if (!scratch.checking) return;
    if (!checkedEnd) SyntaxError(scratch);
    // A \u escape that takes a quote or a backslash among its four digits ends the string
    // elsewhere than the syntax check does: the caller checks such a text on its own.
    else if (checkedEnd != p) LeaveVerdict(scratch);
}

// A member key into `out`: a key without escapes that was met before shares the arena's copy.
void ParseKeyInto(JsonText& out, const char*& p, ParseScratch& scratch)
{
    if (scratch.keys.empty() || *p != '"') return ParseTextInto(out, p, scratch);
    const char* const begin = p + 1;
    const char* q = begin;
    while (*q != '"' && *q != '\\' && *q != '\0') q++;
    if (*q != '"' || q == begin) return ParseTextInto(out, p, scratch);
    const std::string_view key(begin, size_t(q - begin));
    // A few of the key's bytes tell the keys of a record apart well enough; a clash costs a copy.
    const size_t hash = key.size() * 131 + uint8_t(key[0]) * 7 + uint8_t(key[key.size() / 2]) * 17 +
                        uint8_t(key.back()) * 29;
    JsonText& known = scratch.keys[hash & (scratch.keys.size() - 1)];
    if (known.view() != key) known = JsonText(key);
    out = JsonText::Share(known);
    p = q + 1;
}

void ParseValueInto(JsonValue& out, const char*& p, int depth, ParseScratch& scratch);

inline bool IsContainerStart(char c) { return c == '[' || c == '{'; }

// A member of a watched object (level 1 the root, 2 a parent) whose value, a container, opens at
// p: marks what that container counts or watches.
void WatchMember(ParseScratch& scratch, int level, std::string_view parent, std::string_view key, char open)
{
    const JsonListWatch& watch = *scratch.watch;
    for (size_t i = 0; i < watch.count; i++) {
        const JsonListWatch::List& list = watch.lists[i];
        if (open == '[' && list.key == key && (level == 1 ? list.parent.empty() : list.parent == parent))
            scratch.pendingWeight += list.weight;
        if (open == '{' && level == 1 && !list.parent.empty() && list.parent == key) {
            scratch.pendingObject = 2;
            scratch.pendingParent = key;
        }
    }
}

// One more element of a watched list; past the limit the parse stops.
inline void CountWatchedElement(ParseScratch& scratch, size_t weight)
{
    JsonListWatch& watch = *scratch.watch;
    watch.total += weight;
    if (watch.total > watch.limit) {
        watch.exceeded = true;
        SyntaxError(scratch);
    }
}

// The numbers read since the last element of another kind become elements of the array.
void FlushNumbers(ParseScratch& scratch, size_t numberBase)
{
    for (size_t i = numberBase; i < scratch.numbers.size(); i++) {
        JsonValue& element = scratch.items.emplace_back();
        element.kind = JsonKind::Number;
        element.number = scratch.numbers[i];
    }
    scratch.numbers.resize(numberBase);
}

void ParseArrayInto(JsonValue& out, const char*& p, int depth, ParseScratch& scratch)
{
    out.kind = JsonKind::Array;
    p++;  // "["
    const size_t weight = scratch.pendingWeight;
    scratch.pendingWeight = 0;
    scratch.pendingObject = 0;
    const size_t base = scratch.items.size();
    // Numbers, the bulk of every curve, are gathered as plain values and become nodes once, in
    // the array's own list; other elements wait on the node stack.
    const size_t numberBase = scratch.numbers.size();
    const bool numbersHere = depth + 1 <= kJsonMaxDepth;
    bool afterComma = false;
    for (;;) {
        // A value that consumes nothing ends the array; whitespace before it is not part of it.
        SkipSpace(p);
        if (*p == '\0' || *p == ']') {
            if (scratch.checking && (afterComma || *p == '\0')) SyntaxError(scratch);
            break;
        }
        const char* start = p;  // of the element read last
        if ((IsDigit(*p) || *p == '-') && numbersHere) {
            scratch.numbers.push_back(ReadNumber(p, scratch));  // consumes at least the first character
            // A curve's numbers follow one another with nothing but a comma between them.
            while (*p == ',' && (IsDigit(p[1]) || p[1] == '-') && !weight && !Stopped(scratch)) {
                start = ++p;
                scratch.numbers.push_back(ReadNumber(p, scratch));
            }
        }
        else {
            FlushNumbers(scratch, numberBase);
            if (IsContainerStart(*p) && numbersHere) {
                JsonValue element;
                ParseValueInto(element, p, depth + 1, scratch);
                scratch.items.push_back(std::move(element));
            }
            else {
                // Scalars (and values too deep to read) never touch the scratch stack: fill in place.
                ParseValueInto(scratch.items.emplace_back(), p, depth + 1, scratch);
            }
        }
        SkipSpace(p);
        afterComma = *p == ',';
        if (scratch.checking && !afterComma && *p != ']') SyntaxError(scratch);
        if (afterComma) p++;
        if (p == start) {
            scratch.items.pop_back();  // never a number: a number consumes its first character
            break;
        }
        if (weight) CountWatchedElement(scratch, weight);
        if (Stopped(scratch)) break;
    }
    if (*p == ']') p++;
    if (scratch.items.size() == base) {
        // Numbers only (or nothing): each node made once, in place.
        const double* numbers = scratch.numbers.data() + numberBase;
        if (const size_t count = scratch.numbers.size() - numberBase) {
            out.items.assign_made(count, true, true, [numbers](JsonValue* slot, size_t i) {
                JsonValue* element = new (slot) JsonValue();
                element->kind = JsonKind::Number;
                element->number = numbers[i];
            });
        }
        scratch.numbers.resize(numberBase);
        return;
    }
    FlushNumbers(scratch, numberBase);
    if (size_t count = scratch.items.size() - base) {
        out.items.assign_moved(scratch.items.data() + base, count);
        scratch.items.resize(base);
    }
}

void ParseObjectInto(JsonValue& out, const char*& p, int depth, ParseScratch& scratch)
{
    out.kind = JsonKind::Object;
    p++;  // "{"
    const int watchLevel = scratch.pendingObject;
    const std::string_view watchParent = scratch.pendingParent;
    scratch.pendingObject = 0;
    scratch.pendingWeight = 0;
    SkipSpace(p);
    size_t base = scratch.members.size();
    if (scratch.checking && *p == '\0') SyntaxError(scratch);
    if (*p != '\0' && *p != '}') {
        for (;;) {
            SkipSpace(p);
            const char* start = p;
            JsonText key;
            ParseKeyInto(key, p, scratch);
            SkipSpace(p);
            if (*p == ':') p++;
            else if (scratch.checking) SyntaxError(scratch);
            SkipSpace(p);
            if (IsContainerStart(*p) && depth + 1 <= kJsonMaxDepth) {
                if (watchLevel) WatchMember(scratch, watchLevel, watchParent, key.view(), *p);
                JsonValue value;
                ParseValueInto(value, p, depth + 1, scratch);
                scratch.members.emplace_back(std::move(key), std::move(value));
            }
            else {
                auto& member = scratch.members.emplace_back(std::move(key), JsonValue());
                ParseValueInto(member.second, p, depth + 1, scratch);
            }
            SkipSpace(p);
            if (scratch.checking && *p != ',' && *p != '}') SyntaxError(scratch);
            const bool comma = *p == ',';
            if (comma) p++;
            if (p == start) break;  // the member just read (empty key, null) stays
            if (Stopped(scratch)) break;
            if (*p == '\0' || *p == '}') {
                if (scratch.checking && comma) SyntaxError(scratch);  // "," then the end: no key
                break;
            }
        }
    }
    if (*p == '}') p++;
    if (size_t count = scratch.members.size() - base) {
        out.members.assign_moved(scratch.members.data() + base, count);
        scratch.members.resize(base);
    }
}

// Parses one value into `out`, a fresh null node.
void ParseValueInto(JsonValue& out, const char*& p, int depth, ParseScratch& scratch)
{
    if (depth > kJsonMaxDepth) {
        // Too deep: null, and the text up to the next separator is passed over as it stands
        // (unchecked: a checked parse leaves the verdict to the syntax check).
        while (*p != '\0' && *p != ',' && *p != ']' && *p != '}') p++;
        LeaveVerdict(scratch);
        return;
    }
    SkipSpace(p);
    const char* const at = p;
    switch (*p) {
        case '{': ParseObjectInto(out, p, depth, scratch); break;
        case '[': ParseArrayInto(out, p, depth, scratch); break;
        case '"':
            out.kind = JsonKind::String;
            ParseTextInto(out.text, p, scratch);
            break;
        case 't':
            if (p[1] == 'r' && p[2] == 'u' && p[3] == 'e') {
                out.kind = JsonKind::Bool;
                out.boolean = true;
                p += 4;
            }
            break;
        case 'f':
            if (p[1] == 'a' && p[2] == 'l' && p[3] == 's' && p[4] == 'e') {
                out.kind = JsonKind::Bool;
                p += 5;
            }
            break;
        case 'n':
            if (p[1] == 'u' && p[2] == 'l' && p[3] == 'l') p += 4;
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            out.kind = JsonKind::Number;
            out.number = ReadNumber(p, scratch);
            break;
        default: break;  // anything else, the end included: null, nothing consumed
    }
    if (scratch.checking && p == at) SyntaxError(scratch);  // no value stands here
}

}  // namespace

//-----------------------------------------------------------------------------
// Parsing
//-----------------------------------------------------------------------------

JsonValue ParseJsonValue(const char*& cursor, int depth)
{
    ParseScratch scratch;
    JsonValue value;
    ParseValueInto(value, cursor, depth, scratch);
    return value;
}

JsonValue ParseJson(const char* text)
{
    if (!text) return JsonValue();
    return ParseJsonValue(text, 0);
}

JsonValue ParseJson(const std::string& text) { return ParseJson(text.c_str()); }

JsonValue ParseJsonChecked(std::string_view text, JsonSyntax& verdict, JsonArena* arena, JsonListWatch* watch)
{
    if (arena) arena->Expect(text.size());
    const ArenaScope scope(arena);
    ParseScratch scratch;
    scratch.checking = true;
    if (watch && watch->count) {
        scratch.watch = watch;
        scratch.pendingObject = 1;  // taken by the root if it is an object
    }
    if (arena) scratch.keys.resize(1024);  // a power of two
    JsonValue value;
    const char* p = text.data();
    const char* const end = p + text.size();
    if (text.size() >= 16) scratch.wideLimit = end - 16;  // the NUL past the end is readable
    ParseValueInto(value, p, 0, scratch);
    SkipSpace(p);
    if (p != end && scratch.checking) SyntaxError(scratch);  // more after the value, or a NUL
    verdict = scratch.verdict;
    return value;
}

double ParseJsonNumber(const char*& cursor) { return ParseNumberAt(cursor); }

std::string ParseJsonString(const char*& cursor)
{
    std::string s;
    ParseStringInto(s, cursor);
    return s;
}

//-----------------------------------------------------------------------------
// Syntax check
//-----------------------------------------------------------------------------

size_t JsonSyntaxErrorAt(std::string_view text)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    std::string open;  // the containers around p, innermost last
    auto skipSpace = [&] {
        while (p < end && IsSpace(*p)) p++;
    };
    auto digits = [&] {
        const char* from = p;
        while (p < end && IsDigit(*p)) p++;
        return p > from;
    };
    // A string at p, up to and past its closing quote.
    auto string = [&] {
        if (p >= end || *p != '"') return false;
        for (p++; p < end; p++) {
            if (*p == '"') {
                p++;
                return true;
            }
            if (*p == '\\' && ++p >= end) return false;
        }
        return false;
    };
    auto key = [&] {
        skipSpace();
        if (!string()) return false;
        skipSpace();
        if (p >= end || *p != ':') return false;
        p++;
        return true;
    };
    auto word = [&](std::string_view w) {
        if (size_t(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
        p += w.size();
        return true;
    };
    bool wantValue = true;
    for (;;) {
        skipSpace();
        if (wantValue) {
            if (p >= end) return size_t(p - begin);
            bool ok = true;
            switch (*p) {
                case '{':
                    p++;
                    skipSpace();
                    if (p < end && *p == '}') {
                        p++;
                        wantValue = false;
                        break;
                    }
                    open.push_back('{');
                    ok = key();
                    break;
                case '[':
                    p++;
                    skipSpace();
                    if (p < end && *p == ']') {
                        p++;
                        wantValue = false;
                        break;
                    }
                    open.push_back('[');
                    break;
                case '"': ok = string(); wantValue = false; break;
                case 't': ok = word("true"); wantValue = false; break;
                case 'f': ok = word("false"); wantValue = false; break;
                case 'n': ok = word("null"); wantValue = false; break;
                default:
                    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
                    if (*p == '-') p++;
                    if (p < end && *p == '0') p++;
                    else ok = digits();
                    if (ok && p < end && *p == '.') {
                        p++;
                        ok = digits();
                    }
                    if (ok && p < end && (*p == 'e' || *p == 'E')) {
                        p++;
                        if (p < end && (*p == '+' || *p == '-')) p++;
                        ok = digits();
                    }
                    wantValue = false;
                    break;
            }
            if (!ok) return size_t(std::min(p, end) - begin);
            continue;
        }
        if (open.empty()) return p == end ? std::string_view::npos : size_t(p - begin);
        if (p >= end) return size_t(p - begin);
        if (*p == ',') {
            p++;
            wantValue = true;
            if (open.back() == '{' && !key()) return size_t(std::min(p, end) - begin);
        }
        else if (*p == (open.back() == '{' ? '}' : ']')) {
            p++;
            open.pop_back();
        }
        else {
            return size_t(p - begin);
        }
    }
}

//-----------------------------------------------------------------------------
// Accessors
//-----------------------------------------------------------------------------

const JsonValue& JsonSharedNull()
{
    static const JsonValue null;  // created once, thread-safely; never changed
    return null;
}

const JsonValue& JsonArrayAt(const JsonValue& value, int32_t index)
{
    if (index < 0 || size_t(index) >= value.items.size()) return JsonSharedNull();
    return value.items[size_t(index)];
}

const JsonValue& JsonMember(const JsonValue& value, std::string_view key)
{
    for (const auto& member : value.members)
        if (std::string_view(member.first) == key) return member.second;
    return JsonSharedNull();
}

void JsonMembersByKey(const JsonValue& value, const std::string_view* keys, size_t count, const JsonValue** out)
{
    for (size_t k = 0; k < count; k++) out[k] = nullptr;
    size_t expected = 0;  // the key after the last one found
    for (const auto& member : value.members) {
        const std::string_view key = member.first.view();
        size_t k = expected;
        if (k >= count || keys[k] != key) {
            // On from the expected key first: a writer that leaves a member out skips a key or two.
            k = k < count ? k + 1 : count;
            while (k < count && keys[k] != key) k++;
            if (k == count) {
                k = 0;
                while (k < expected && k < count && keys[k] != key) k++;
                if (k == expected || k == count) continue;
            }
        }
        if (!out[k]) out[k] = &member.second;  // the first of duplicates, as JsonMember finds it
        expected = k + 1;
    }
    for (size_t k = 0; k < count; k++)
        if (!out[k]) out[k] = &JsonSharedNull();
}

int32_t JsonArraySize(const JsonValue& value)
{
    if (value.kind != JsonKind::Array) return 0;
    return int32_t(value.items.size());
}

bool JsonAsBool(const JsonValue& value, bool defaultValue)
{
    return value.kind == JsonKind::Bool ? value.boolean : defaultValue;
}

float JsonAsNumber(const JsonValue& value, float defaultValue)
{
    return value.kind == JsonKind::Number ? float(value.number) : defaultValue;
}

int32_t JsonAsInt(const JsonValue& value, int32_t defaultValue)
{
    if (value.kind != JsonKind::Number) return defaultValue;
    double t = std::trunc(value.number);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return std::numeric_limits<int32_t>::min();  // NaN too
    return int32_t(t);
}
