#include "model/json_writer.h"

#include <charconv>
#include <cmath>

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
    for (int32_t i = 0; i < w.pendingCount; i++) AppendUnicodeEscape(w.out, w.pendingUtf8[i]);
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

void JsonWriteFloat(JsonWriter& w, std::string_view key, float value)
{
    JsonWriteKey(w, key);
    AppendJsonNumber(w.out, double(value), 6);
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
        AppendJsonNumber(w.out, double(values[i]), 4);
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
    AppendJsonNumber(w.out, double(value), 6);
    w.needComma = true;
}

void JsonWriteIntElement(JsonWriter& w, int64_t value)
{
    BeginElement(w);
    AppendInt(w.out, value);
    w.needComma = true;
}
