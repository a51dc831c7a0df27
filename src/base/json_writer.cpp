#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

// std::to_chars with a precision formats exactly as printf's "%.<precision>g" does in the "C"
// locale, whatever locale the process runs in.
void AppendJsonNumber(std::string& out, double value, int precision)
{
    if (!std::isfinite(value)) {
        out.push_back('0');
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, precision);
    out.append(buf, size_t(r.ptr - buf));
}

// The common case of a float, done with exact integer arithmetic: a float is m * 2^e with a
// 24-bit m, so for values from about 1e-5 up to 2^23 the digits of round(m * 2^e * 10^k) and
// printf's round-half-even decision fit in 64 bits. Returns false for anything else (exponent
// notation, very small or large values), which goes to std::to_chars.
static bool AppendFloatFixed(std::string& out, float value, int precision)
{
    static constexpr uint64_t kPow10[] = {1ull,         10ull,         100ull,         1000ull,
                                          10000ull,     100000ull,     1000000ull,     10000000ull,
                                          100000000ull, 1000000000ull, 10000000000ull, 100000000000ull};
    static constexpr double kDecades[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    if (precision < 1 || precision > 9) return false;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7FFFFFFF) == 0) {
        out.append((bits >> 31) ? "-0" : "0");
        return true;
    }
    uint32_t biased = (bits >> 23) & 0xFF;
    if (biased == 0 || biased == 0xFF) return false;  // subnormal, infinite, NaN
    uint64_t m = (bits & 0x7FFFFF) | 0x800000;
    int shift = 150 - int(biased);  // value = m / 2^shift
    if (shift <= 0 || shift > 63) return false;

    double magnitude = std::fabs(double(value));
    int exponent = -6;  // a first guess of the decimal exponent, corrected below
    while (exponent < 7 && magnitude >= kDecades[exponent + 6]) exponent++;
    uint64_t digits = 0;
    for (int tries = 0;; tries++) {
        int k = precision - 1 - exponent;
        if (k < 0 || k > 11 || tries > 3) return false;
        uint64_t scaled = m * kPow10[k];
        digits = scaled >> shift;
        uint64_t rest = scaled & ((uint64_t(1) << shift) - 1);
        uint64_t half = uint64_t(1) << (shift - 1);
        if (rest > half || (rest == half && (digits & 1))) digits++;
        if (digits >= kPow10[precision]) exponent++;
        else if (digits < kPow10[precision - 1]) exponent--;
        else break;
    }
    if (exponent < -4 || exponent >= precision) return false;  // printf would use exponent notation

    int fraction = precision - 1 - exponent;
    while (fraction > 0 && digits % 10 == 0) {
        digits /= 10;
        fraction--;
    }
    char text[32];
    auto r = std::to_chars(text, text + sizeof(text), digits);
    int length = int(r.ptr - text);
    if (bits >> 31) out.push_back('-');
    if (fraction == 0) {
        out.append(text, size_t(length));
    }
    else if (length > fraction) {
        out.append(text, size_t(length - fraction));
        out.push_back('.');
        out.append(text + length - fraction, size_t(fraction));
    }
    else {
        out.append("0.");
        out.append(size_t(fraction - length), '0');
        out.append(text, size_t(length));
    }
    return true;
}

void AppendJsonFloat(std::string& out, float value, int precision)
{
    if (!AppendFloatFixed(out, value, precision)) AppendJsonNumber(out, double(value), precision);
}

static void AppendInt(std::string& out, int64_t value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof(buf), value);
    out.append(buf, size_t(r.ptr - buf));
}

//-----------------------------------------------------------------------------
// Layout
//-----------------------------------------------------------------------------

static void NewLine(JsonWriter& w)
{
    w.out.push_back('\n');
    if (w.depth > 0) w.out.append(size_t(w.depth) * 2, ' ');
}

// An array element on a line of its own.
static void BeginElement(JsonWriter& w)
{
    if (w.needComma) w.out.push_back(',');
    NewLine(w);
}

void JsonBeginRootObject(JsonWriter& w)
{
    w.out.push_back('{');
    w.depth = 1;
    w.needComma = false;
}

void JsonEndRootObject(JsonWriter& w)
{
    w.depth = 0;
    w.out.append("\n}");
    w.needComma = true;
}

static void BeginContainer(JsonWriter& w, char bracket)
{
    BeginElement(w);
    w.out.push_back(bracket);
    w.depth++;
    w.needComma = false;
}

static void EndContainer(JsonWriter& w, char bracket)
{
    w.depth--;
    NewLine(w);
    w.out.push_back(bracket);
    w.needComma = true;
}

void JsonBeginObject(JsonWriter& w) { BeginContainer(w, '{'); }
void JsonEndObject(JsonWriter& w) { EndContainer(w, '}'); }
void JsonBeginArray(JsonWriter& w) { BeginContainer(w, '['); }
void JsonEndArray(JsonWriter& w) { EndContainer(w, ']'); }

void JsonWriteKey(JsonWriter& w, std::string_view key)
{
    BeginElement(w);
    w.out.push_back('"');
    w.out.append(key);
    w.out.append("\": ");
    w.needComma = false;
}

//-----------------------------------------------------------------------------
// Strings
//-----------------------------------------------------------------------------

static const char kHexDigits[] = "0123456789abcdef";

static void AppendUnicodeEscape(std::string& out, unsigned code)
{
    char b[6] = {'\\', 'u', kHexDigits[(code >> 12) & 15], kHexDigits[(code >> 8) & 15],
                 kHexDigits[(code >> 4) & 15], kHexDigits[code & 15]};
    out.append(b, 6);
}

void JsonWriteUnicodeEscapes(JsonWriter& w)
{
    // A byte that is not part of UTF-8 (a Latin-1 file name) as a lone low surrogate, U+DC80 up:
    // the reader turns exactly these back into the byte, so names survive a save byte for byte.
    for (int32_t i = 0; i < w.pendingCount; i++) AppendUnicodeEscape(w.out, 0xDC00u | w.pendingUtf8[i]);
    w.pendingCount = 0;
}

// A complete sequence whose bytes after the first are all continuation bytes: written unchanged
// when it is well-formed UTF-8. An encoded surrogate half (what the reader makes of a "\ud83d"
// escape) is written as that escape again, so it reads back to the same bytes and the output
// stays valid UTF-8; overlong forms and values above U+10FFFF are escaped byte by byte.
static void FlushCompleteSequence(JsonWriter& w)
{
    const uint8_t* b = w.pendingUtf8;
    int32_t n = w.pendingCount;
    bool continuation = true;
    for (int32_t i = 1; i < n; i++) continuation = continuation && (b[i] & 0xC0) == 0x80;
    if (!continuation) {
        JsonWriteUnicodeEscapes(w);
        return;
    }
    uint8_t lead = b[0];
    if (lead == 0xED && b[1] >= 0xA0) {
        AppendUnicodeEscape(w.out, (unsigned(lead & 0x0F) << 12) | (unsigned(b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        w.pendingCount = 0;
        return;
    }
    bool wellFormed = !(lead == 0xE0 && b[1] < 0xA0) && !(lead == 0xF0 && b[1] < 0x90) && !(lead == 0xF4 && b[1] > 0x8F);
    if (!wellFormed) {
        JsonWriteUnicodeEscapes(w);
        return;
    }
    w.out.append(reinterpret_cast<const char*>(b), size_t(n));
    w.pendingCount = 0;
}

// Bytes 0x20..0x7F other than the double quote and the backslash are written as they stand.
static inline bool IsPlainAscii(uint8_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void JsonWriteString(JsonWriter& w, std::string_view text)
{
    std::string& out = w.out;
    out.push_back('"');
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            if (w.pendingCount) JsonWriteUnicodeEscapes(w);  // a sequence cut short by ASCII
            if (IsPlainAscii(c)) {
                size_t runEnd = i + 1;
                while (runEnd < n && IsPlainAscii(s[runEnd])) runEnd++;
                out.append(reinterpret_cast<const char*>(s + i), runEnd - i);
                i = runEnd;
                continue;
            }
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default: AppendUnicodeEscape(out, c); break;  // other control bytes, zero included
            }
            i++;
            continue;
        }
        w.pendingUtf8[w.pendingCount++] = c;
        uint8_t lead = w.pendingUtf8[0];
        if (lead < 0xC2 || lead >= 0xF5) {
            JsonWriteUnicodeEscapes(w);  // a stray continuation byte or a lead no sequence has
        }
        else {
            int32_t expected = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (w.pendingCount == expected) FlushCompleteSequence(w);
        }
        i++;
    }
    if (w.pendingCount) JsonWriteUnicodeEscapes(w);
    out.push_back('"');
    w.needComma = true;
}

//-----------------------------------------------------------------------------
// Keys with values, array elements
//-----------------------------------------------------------------------------

static void AppendWriterFloat(JsonWriter& w, float value)
{
    const size_t start = w.out.size();
    AppendJsonFloat(w.out, value, 6);
    if (!w.exactFloats || !std::isfinite(value)) return;
    float back = 0.0f;
    const char* text = w.out.data() + start;
    const auto r = std::from_chars(text, w.out.data() + w.out.size(), back);
    if (r.ec == std::errc() && back == value) return;
    w.out.resize(start);
    AppendJsonFloat(w.out, value, 9);
}

void JsonWriteFloat(JsonWriter& w, std::string_view key, float value)
{
    JsonWriteKey(w, key);
    AppendWriterFloat(w, value);
    w.needComma = true;
}

void JsonWriteInt(JsonWriter& w, std::string_view key, int64_t value)
{
    JsonWriteKey(w, key);
    AppendInt(w.out, value);
    w.needComma = true;
}

void JsonWriteBool(JsonWriter& w, std::string_view key, bool value)
{
    JsonWriteKey(w, key);
    w.out.append(value ? "true" : "false");
    w.needComma = true;
}

void JsonWriteCurve(JsonWriter& w, std::string_view key, std::span<const float, 256> values)
{
    JsonWriteKey(w, key);
    w.out.push_back('[');
    for (size_t i = 0; i < values.size(); i++) {
        if (i) w.out.push_back(',');
        AppendJsonFloat(w.out, values[i], 4);
    }
    w.out.push_back(']');
    w.needComma = true;
}

void JsonWriteStringElement(JsonWriter& w, std::string_view text)
{
    BeginElement(w);
    JsonWriteString(w, text);
}

void JsonWriteFloatElement(JsonWriter& w, float value)
{
    BeginElement(w);
    AppendWriterFloat(w, value);
    w.needComma = true;
}

void JsonWriteIntElement(JsonWriter& w, int64_t value)
{
    BeginElement(w);
    AppendInt(w.out, value);
    w.needComma = true;
}
