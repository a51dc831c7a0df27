/*
 * Converts text between encodings and escaped forms, cuts it to byte limits, and writes and reads
 * numbers independently of the process locale. The fixed-field copies and TruncateUtf8 take their
 * cut position from Utf8CutLength, and XML escaping and reading share one entity table.
 * Printf-style output runs under ScopedCLocale, which switches the calling thread to a cached "C"
 * locale and back. ParseDouble uses from_chars and turns to that locale only for out-of-range
 * values. The locale object is the one piece of state created at run time; the functions need no
 * call order.
 */
#include "base/text_utils.h"


#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

//-----------------------------------------------------------------------------
// UTF-8 <-> UTF-16
//-----------------------------------------------------------------------------

static inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character per pass: the lead byte sets the length and the limits for the second
// byte, and the following bytes add six bits each. A broken sequence costs one U+FFFD and decoding
// goes on behind it, so bad input cannot stop the conversion.
std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string out;
    // One UTF-16 unit per input byte is enough: even a four-byte character becomes only two units.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && s[i] != 0) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (rules out overlong forms,
        // surrogates and values above U+10FFFF).
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3; cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4; cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // Bytes 80 to C1 and F5 to FF cannot start a character, so the length is still 0 here.
        if (len == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        int k = 1;
        for (; k < len; ++k) {
            if (i + k >= n) break;
            unsigned char b = s[i + k];
            if (k == 1 ? (b < lo || b > hi) : !IsContinuation(b)) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (k < len) {
            // Replace the longest valid beginning of the broken sequence with one U+FFFD.
            out.push_back(0xFFFD);
            // k is at least 1, so the loop moves on. The byte that broke the sequence is not
            // consumed and is decoded afresh: E2 82 41 gives one U+FFFD and then "A".
            i += k;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Splits the 20 remaining bits into two halves of ten. U+1F600 leaves F600, whose
            // upper half 3D gives D83D and whose lower half 200 gives DE00.
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

// Picks the shortest form by range and spreads the bits over it: U+20AC becomes E2 82 AC. The
// value is not checked, so callers must replace surrogates first, as WideToUtf8 does, and stay
// within U+10FFFF.
void AppendUtf8CodePoint(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string out;
    // A single unit needs at most three bytes, and a surrogate pair four for its two units, so the
    // string does not grow later.
    out.reserve(text.size() * 3);
    const size_t n = text.size();
    for (size_t i = 0; i < n && text[i] != 0; ++i) {
        uint32_t u = text[i];
        // A high surrogate counts as a pair only when a low one follows directly. D83D DE00 gives
        // 10000 + F400 + 200 = 1F600, and the extra step of i skips the second half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8CodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8CodePoint(out, 0xFFFD);  // unpaired surrogate
        } else {
            AppendUtf8CodePoint(out, u);
        }
    }
    return out;
}

//-----------------------------------------------------------------------------
// UTF-8 cutting and fixed-size fields
//-----------------------------------------------------------------------------

size_t Utf8CutLength(std::string_view text, size_t maxBytes)
{
    // Beyond this line the text is longer than maxBytes, so s[cut] below is a valid index.
    if (text.size() <= maxBytes) return text.size();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t cut = maxBytes;
    // The byte after the cut starts a character, so everything before the cut is whole.
    if (!IsContinuation(s[cut])) return cut;
    // Find the lead byte of the character that s[cut] belongs to (at most 3 bytes back).
    size_t i = cut;
    while (i > 0 && cut - i < 3 && IsContinuation(s[i])) --i;
    unsigned char lead = s[i];
    size_t len = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // Cuts before the lead byte if its character reaches past the limit. For 61 E2 82 AC and a
    // limit of 3, the lead is at 1 and 1 + 3 > 3, so the length is 1.
    if (len != 0 && i + len > cut) return i;
    return cut;  // stray continuation bytes: no character to keep whole
}

void TruncateUtf8(std::string& text, size_t maxBytes)
{
    if (text.size() > maxBytes) text.resize(Utf8CutLength(text, maxBytes));
}

// One byte is held back for the terminator, so n is at most dstSize - 1. A field of size 1 ends up
// as the empty string. Bytes behind the terminator keep their old contents.
void CopyUtf8ToFixed(char* dst, size_t dstSize, std::string_view src)
{
    if (!dst || dstSize == 0) return;
    size_t n = Utf8CutLength(src, dstSize - 1);
    // memmove allows src to overlap dst, for example when a field is shortened to a part of
    // itself.
    if (n) memmove(dst, src.data(), n);
    dst[n] = 0;
}

void CopyToFixedBuffer(char* dst, size_t dstSize, const char* src, size_t srcSize)
{
    if (!dst || dstSize == 0) return;
    if (!src) {
        dst[0] = 0;
        return;
    }
    // strnlen stops at srcSize, so a source field filled to the end without a terminator is not
    // read past its end.
    CopyUtf8ToFixed(dst, dstSize, std::string_view(src, strnlen(src, srcSize)));
}

//-----------------------------------------------------------------------------
// Case, trimming, comparison
//-----------------------------------------------------------------------------

static inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// Bytes from 80 upward pass through unchanged in both case functions, which keeps multi-byte UTF-8
// characters intact.
static inline unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

std::string ToLowerCopy(std::string text)
{
    for (char& c : text) c = char(AsciiLower((unsigned char)c));
    return text;
}

std::string ToUpperCopy(std::string text)
{
    for (char& c : text) c = char(AsciiUpper((unsigned char)c));
    return text;
}

std::string CapitalizeWord(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char(i == 0 ? AsciiUpper((unsigned char)text[i]) : AsciiLower((unsigned char)text[i]));
    return text;
}

// Narrower than isspace: vertical tab and form feed are not trimmed.
static inline bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimWhitespace(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsTrimSpace(text[b])) ++b;
    while (e > b && IsTrimSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower((unsigned char)a[i]) != AsciiLower((unsigned char)b[i])) return false;
    return true;
}

bool CompareIgnoreCase(std::string_view a, std::string_view b)
{
    // The shared length is compared first. If it holds no difference, the shorter text sorts
    // first, so "Ab" comes before "abc", and texts equal but for case give false both ways, as a
    // sort predicate must.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = AsciiLower((unsigned char)a[i]), y = AsciiLower((unsigned char)b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The match is case-sensitive, and only spaces at the ends of an item are dropped: "a, b c" holds
// "a" and "b c". Empty items are skipped, so an empty word matches only a missing or empty list.
bool ListContains(std::string_view word, const char* list)
{
    if (!list || !*list) return true;
    std::string_view rest(list);
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ',') ++i;
        if (i >= rest.size()) break;
        size_t end = rest.find(',', i);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view item = rest.substr(i, end - i);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (!item.empty() && item == word) return true;
        i = end;
    }
    return false;
}

//-----------------------------------------------------------------------------
// Hexadecimal, random values, time
//-----------------------------------------------------------------------------

static const char kHexDigits[] = "0123456789abcdef";

std::string HexU64(uint64_t value)
{
    std::string out(16, '0');
    // Fills from the last digit backwards, taking the low four bits each time, so the leading
    // places come out as zeros.
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = kHexDigits[value & 15];
    return out;
}

int ParseHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint64_t ParseHexU64(std::string_view text)
{
    // strtoull(text, nullptr, 16) without the locale: white space, sign, optional 0x, digits,
    // saturation at the largest value.
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix is skipped only if a hex digit follows. For "0x" alone or "0xg" the loop reads
    // the 0 and stops at the x, giving 0.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        ParseHexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        int d = ParseHexDigit(text[i]);
        if (d < 0) break;
        // The check must come before the shift: a value above UINT64_MAX >> 4 has bits in its top
        // four places that the shift would push out. Reading continues to the end of the digits,
        // and saturation then wins over a minus sign.
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | uint64_t(d);
    }
    if (overflow) return UINT64_MAX;
    // Negation wraps modulo 2^64, as in strtoull: "-1" gives sixteen f digits.
    return negative ? uint64_t(0) - value : value;
}

static std::string HexOfBytes(const uint8_t* bytes, size_t count)
{
    std::string out(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        out[i * 2] = kHexDigits[bytes[i] >> 4];
        out[i * 2 + 1] = kHexDigits[bytes[i] & 15];
    }
    return out;
}

std::string HexBytes32(const uint8_t* bytes32) { return HexOfBytes(bytes32, 32); }

std::string RandomHex8()
{
    uint8_t bytes[8] = {};
    RandomBytes(bytes, sizeof(bytes));
    return HexOfBytes(bytes, sizeof(bytes));
}

std::string UtcTimestamp()
{
    time_t now = time(nullptr);
    struct tm t = {};
    gmtime_r(&now, &t);
    char buf[96];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

//-----------------------------------------------------------------------------
// Base64, tab-separated fields, XML
//-----------------------------------------------------------------------------

static const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each group of three bytes is packed into 24 bits and cut into four indexes of six bits. A rest
// of one or two bytes is padded with zero bits and filled up with '=' to four characters: the
// single byte 4D gives "TQ==".
std::string Base64Encode(const void* data, size_t size)
{
    const auto* b = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    if (size - i == 1) {
        uint32_t v = uint32_t(b[i]) << 16;
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (size - i == 2) {
        uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        int v;
        if (c == '=' || c == ' ' || c == '\r' || c == '\n') continue;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return {};
        // The accumulator holds at most six unused bits, so it never exceeds twelve after this
        // step. "TQ" adds 19 and 16, making 1232 with 12 bits; shifting by 4 yields 4D.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            // Drops the bits already written. Bits left over at the end of the text, fewer than
            // eight, are not output.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string EscapeTsvField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedTsvField(out, text);
    return out;
}

// text must not point into out, because appending can move the memory of out while text is still
// being read.
void AppendEscapedTsvField(std::string& out, std::string_view text)
{
    // Runs without an escape are appended whole.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escape = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
        if (!escape) continue;
        out.append(text.data() + start, i - start);
        out.append(escape, 2);
        // The next run begins behind the escaped character. The append after the loop writes the
        // last run, or the whole text if nothing was escaped.
        start = i + 1;
    }
    out.append(text.data() + start, text.size() - start);
}

std::string UnescapeTsvField(std::string_view text)
{
    // Most fields hold no escape at all: one copy.
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[i + 1];
            // 0 stands for an unknown escape. The backslash is then kept as an ordinary character,
            // so "\x" stays as it is, as does a single backslash at the end.
            char r = e == '\\' ? '\\' : e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : 0;
            if (r) {
                out.push_back(r);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Shared by EscapeXml and ReadXmlElementText, so a new entry takes effect in both directions.
struct XmlEntity { char c; std::string_view text; };
static const XmlEntity kXmlEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

std::string EscapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool done = false;
        for (const XmlEntity& e : kXmlEntities)
            if (c == e.c) {
                out += e.text;
                done = true;
                break;
            }
        if (!done) out.push_back(c);
    }
    return out;
}

// The opening tag must match exactly, so an element with attributes is not found. The text ends at
// the first closing tag of that name, even if elements of the same name are nested.
std::string ReadXmlElementText(std::string_view xml, const char* name)
{
    if (!name) return {};
    std::string open = std::string("<") + name + ">";
    std::string close = std::string("</") + name + ">";
    size_t b = xml.find(open);
    if (b == std::string_view::npos) return {};
    b += open.size();
    size_t e = xml.find(close, b);
    if (e == std::string_view::npos) return {};
    std::string_view body = xml.substr(b, e - b);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        if (body[i] == '&') {
            bool matched = false;
            for (const XmlEntity& ent : kXmlEntities)
                if (body.compare(i, ent.text.size(), ent.text) == 0) {
                    out.push_back(ent.c);
                    // Steps over the whole entity so that its result is not decoded again:
                    // "&amp;lt;" gives "&lt;", not "<". An unknown entity is copied character by
                    // character.
                    i += ent.text.size();
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        out.push_back(body[i++]);
    }
    return out;
}

//-----------------------------------------------------------------------------
// Locale-independent number text
//-----------------------------------------------------------------------------

static locale_t CLocale()
{
    // Created once, on first use and safely across threads, and kept for the life of the process,
    // so no call pays for building a locale.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

// Switches the calling thread to the "C" locale for the lifetime of the object.
struct ScopedCLocale {
    locale_t previous;
    // uselocale affects the calling thread alone, where setlocale would change number output in
    // the whole process. The destructor puts the earlier locale back on every return path.
    ScopedCLocale() : previous(uselocale(CLocale())) {}
    ~ScopedCLocale() { uselocale(previous); }
};

// Returns what vsnprintf does: the length the full text needs, so a result of size or more means
// the text was cut.
int SnprintfC(char* buf, size_t size, const char* fmt, ...)
{
    ScopedCLocale c;
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

static std::string VFormatC(const char* fmt, va_list args)
{
    ScopedCLocale c;
    char small[128];
    va_list copy;
    // The first vsnprintf uses up its argument list. The copy leaves args fresh for the second
    // pass, which runs when the text did not fit.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    // Needs strictly less than 128, since the terminator takes a place too. A text of exactly 128
    // characters goes the long way.
    if (size_t(n) < sizeof(small)) return std::string(small, size_t(n));
    std::string out(size_t(n), '\0');
    // The size + 1 lets vsnprintf write its terminator onto the one the string already keeps
    // behind its last character.
    vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string FormatC(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = VFormatC(fmt, args);
    va_end(args);
    return out;
}

std::string FormatFloat(const char* fmt, double value) { return FormatC(fmt, value); }

double StrToDoubleC(const char* text, char** end) { return strtod_l(text, end, CLocale()); }

bool ParseDouble(std::string_view text, double* out, size_t* consumed)
{
    size_t i = 0;
    while (i < text.size() && IsTrimSpace(text[i])) ++i;
    // from_chars rejects a leading '+', so it is skipped here. "+-5" has to be refused by hand,
    // because from_chars would accept the remaining "-5".
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return false;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double value = 0;
    // Hexadecimal is not read in this format: "0x10" gives 0 and leaves "x10" to the caller.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return false;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: let strtod pick +-HUGE_VAL or the underflow value.
        std::string copy(first, ptr);
        value = StrToDoubleC(copy.c_str(), nullptr);
    }
    if (out) *out = value;
    // Counted from the start of text, so skipped white space and the '+' are included. On failure
    // neither output is touched.
    if (consumed) *consumed = size_t(ptr - text.data());
    return true;
}

bool NextLine(std::string_view text, size_t& pos, std::string_view& line)
{
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    // Without a final line feed this lands one past the size, which the check at the top takes as
    // the end. An empty line in the middle is still returned: "a\n\nb" gives three lines.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}
