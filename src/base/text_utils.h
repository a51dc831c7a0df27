#pragma once

// Text encodings and the small string functions shared by the file formats.
// Text is UTF-8 in byte strings everywhere; UTF-16 only exists for the AAF interchange.
// Case mapping is ASCII only and nothing here depends on the C locale.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

//-----------------------------------------------------------------------------
// UTF-8 <-> UTF-16
//-----------------------------------------------------------------------------

// Strict conversions with surrogate pairs; invalid input becomes U+FFFD. The input ends at
// its first 0 character. The AAF interchange stores its names through these.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Appends one code point (up to U+10FFFF) as UTF-8.
void AppendUtf8CodePoint(std::string& out, uint32_t codePoint);

//-----------------------------------------------------------------------------
// UTF-8 cutting and fixed-size fields
//-----------------------------------------------------------------------------

// The largest length <= maxBytes at which the text can be cut without splitting a character.
size_t Utf8CutLength(std::string_view text, size_t maxBytes);
// Cuts the text in place to at most maxBytes bytes on a character boundary.
void TruncateUtf8(std::string& text, size_t maxBytes);

// Copies text into a fixed character field of dstSize bytes (dstSize >= 1): at most dstSize - 1
// bytes, cut on a character boundary, always 0-terminated.
void CopyUtf8ToFixed(char* dst, size_t dstSize, std::string_view src);
template <size_t N>
inline void CopyUtf8ToFixed(char (&dst)[N], std::string_view src) { CopyUtf8ToFixed(dst, N, src); }

// The text of a fixed character field: up to its first 0 byte, never past the field's end.
template <size_t N>
inline std::string_view FixedText(const char (&field)[N]) { return std::string_view(field, strnlen(field, N)); }

// Copies a 0-terminated text from one fixed field into another: the source is read for at most
// srcSize bytes, the destination gets at most dstSize - 1 bytes and its terminator.
void CopyToFixedBuffer(char* dst, size_t dstSize, const char* src, size_t srcSize);
template <size_t D, size_t S>
inline void CopyToFixedBuffer(char (&dst)[D], const char (&src)[S]) { CopyToFixedBuffer(dst, D, src, S); }

//-----------------------------------------------------------------------------
// Case, trimming, comparison (ASCII only)
//-----------------------------------------------------------------------------

std::string ToLowerCopy(std::string text);
std::string ToUpperCopy(std::string text);
// First byte upper case, the rest lower case.
std::string CapitalizeWord(std::string text);
// Removes leading and trailing space, tab, CR and LF.
std::string TrimWhitespace(std::string_view text);
// The text without a leading UTF-8 byte-order mark (some editors put one before the text).
inline std::string_view WithoutByteOrderMark(std::string_view text)
{
    return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Sort predicate: true when a sorts before b ignoring ASCII case.
bool CompareIgnoreCase(std::string_view a, std::string_view b);
// True when the list is missing or empty, or one of its comma-separated items (spaces trimmed)
// equals the word exactly.
bool ListContains(std::string_view word, const char* list);

//-----------------------------------------------------------------------------
// Hexadecimal, random values, time
//-----------------------------------------------------------------------------

std::string HexU64(uint64_t value);                 // 16 lower-case digits
uint64_t ParseHexU64(std::string_view text);        // strtoull(base 16) semantics, 0 for empty
int ParseHexDigit(char c);                          // 0..15 for 0-9, a-f, A-F; -1 otherwise
std::string HexBytes32(const uint8_t* bytes32);     // 64 lower-case digits
// Fills the buffer from the system random generator; 0 on success, an errno value otherwise.
int RandomBytes(void* buffer, uint32_t count);
std::string RandomHex8();                           // 8 random bytes as 16 hex digits
std::string UtcTimestamp();                         // "2026-01-31T08:05:09Z"

//-----------------------------------------------------------------------------
// Base64, tab-separated fields, XML
//-----------------------------------------------------------------------------

std::string Base64Encode(const void* data, size_t size);
// Skips '=', space, CR and LF anywhere; any other foreign character gives an empty result.
std::vector<uint8_t> Base64Decode(std::string_view text);

std::string EscapeTsvField(std::string_view text);
// The same escaped text appended to out.
void AppendEscapedTsvField(std::string& out, std::string_view text);
std::string UnescapeTsvField(std::string_view text);

std::string EscapeXml(std::string_view text);
// Decoded text between the first "<name>" and the following "</name>"; empty when missing.
std::string ReadXmlElementText(std::string_view xml, const char* name);

//-----------------------------------------------------------------------------
// Locale-independent number text
//-----------------------------------------------------------------------------
// printf-style formatting always in the "C" locale ('.' as decimal point, whatever LC_NUMERIC
// the process runs under). Use these in place of snprintf/strtod for anything written to or
// read from a file.

int SnprintfC(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// One floating-point value through a single printf conversion, e.g. FormatFloat("%.6g", x).
std::string FormatFloat(const char* fmt, double value);

// strtod in the "C" locale: same leading white space, sign, hex, inf/nan handling.
double StrToDoubleC(const char* text, char** end);
// Reads a number at the start of the text (leading space/tab/CR/LF and a '+' allowed).
// True when a number was read; *consumed (optional) gets the bytes used, trailing text is left
// to the caller. Out-of-range values give +-HUGE_VAL or 0 like strtod.
bool ParseDouble(std::string_view text, double* out, size_t* consumed = nullptr);

// Line cursor over a text: the next line from pos (split at LF, one trailing CR removed) and true,
// or false at the end of the text. A text ending in a line feed has no empty last line.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line);
