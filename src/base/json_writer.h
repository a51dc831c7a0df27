#pragma once

// The streaming writer of every JSON text the program writes. It fixes the layout of all these
// files: two spaces of indentation per level, every key on a line of its own, floats with "%.6g",
// 256-point curves on one line with "%.4g", non-finite numbers written as 0, and strings escaped
// so that the output is always valid UTF-8. Numbers never depend on the C locale.
//
//   JsonWriter w;
//   JsonBeginRootObject(w);                 // "{"
//   JsonWriteInt(w, "version", 10);         // \n  "version": 10
//   JsonWriteKey(w, "name");
//   JsonWriteString(w, name);               // ,\n  "name": "..."
//   JsonWriteKey(w, "events");
//   JsonBeginArray(w);                      // ,\n  "events": \n  [
//   JsonBeginObject(w); ... JsonEndObject(w);
//   JsonEndArray(w);
//   JsonEndRootObject(w);                   // \n}
//   // w.out holds the text

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct JsonWriter {
    std::string out;          // the text written so far
    int32_t depth = 0;        // every line is indented by two spaces per level
    bool needComma = false;   // a value stands at the current level: the next one needs ","
    uint8_t pendingUtf8[4] = {};  // a multi-byte UTF-8 sequence begun but not yet finished
    int32_t pendingCount = 0;
    // Floats whose "%.6g" text would read back as another value are written with nine digits,
    // which always read back exactly. The project file sets it: a clip at 2,400 s would otherwise
    // come back up to 240 samples away after a save.
    bool exactFloats = false;
};

// The root object: "{" with depth 1 and no line feed before it; closed by a line feed and "}".
void JsonBeginRootObject(JsonWriter& w);
void JsonEndRootObject(JsonWriter& w);

// Containers, after a key or as array elements (then preceded by "," when needed).
void JsonBeginObject(JsonWriter& w);
void JsonEndObject(JsonWriter& w);
void JsonBeginArray(JsonWriter& w);
void JsonEndArray(JsonWriter& w);

// "," when needed, a line feed, the indentation and "key": (the key is the program's own ASCII
// identifier and is written unescaped). Exactly one value follows.
void JsonWriteKey(JsonWriter& w, std::string_view key);

// A string value (after a key); every byte is handled, a zero byte included.
void JsonWriteString(JsonWriter& w, std::string_view text);

// Key and value in one call.
void JsonWriteFloat(JsonWriter& w, std::string_view key, float value);  // "%.6g"
void JsonWriteInt(JsonWriter& w, std::string_view key, int64_t value);
void JsonWriteBool(JsonWriter& w, std::string_view key, bool value);
// The key and the 256 values on one line: [v,v,...] each "%.4g".
void JsonWriteCurve(JsonWriter& w, std::string_view key, std::span<const float, 256> values);

// Array elements that are not containers, each on a line of its own.
void JsonWriteStringElement(JsonWriter& w, std::string_view text);
void JsonWriteFloatElement(JsonWriter& w, float value);  // "%.6g"
void JsonWriteIntElement(JsonWriter& w, int64_t value);

// Writes every pending byte b as "\udcXX" (the reader gives back the byte) and empties the
// pending sequence.
void JsonWriteUnicodeEscapes(JsonWriter& w);

// The number texts the writer uses, independent of the C locale: printf's "%.<precision>g" of
// the value (non-finite values give "0"). Appended to `out`.
void AppendJsonNumber(std::string& out, double value, int precision);
// The same for a 32-bit float (converted to double first, as printf would get it); faster.
void AppendJsonFloat(std::string& out, float value, int precision);
