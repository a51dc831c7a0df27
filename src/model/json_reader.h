#pragma once

// The one JSON document reader. Every JSON file and block the program reads (project files,
// recipes and chains, bus templates, trace files, embedded manifests, print records) goes through
// it. The parser is lenient: it never fails and never reports an error; it returns whatever it
// could read. The accessors never fail either: a missing element or member, or a value of another
// kind, gives the shared null value or the caller's default.
//
//   JsonValue root = ParseJson(text);
//   float gain = JsonAsNumber(JsonMember(root, "masterGain"), 1.0f);
//   const JsonValue& events = JsonMember(root, "events");
//   for (int i = 0; i < JsonArraySize(events); i++) ReadEvent(JsonArrayAt(events, i));
//   const std::string& name = JsonMember(root, "name").text;  // empty unless a string

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class JsonKind : uint32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

// One node of the tree. Every node has all fields; those that do not belong to its kind are zero
// or empty. A node owns its items and members; the tree is freed with its root.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                                        // UTF-8
    std::vector<JsonValue> items;                            // array elements in document order
    std::vector<std::pair<std::string, JsonValue>> members;  // document order, duplicates kept
};

// Containers nest at most this many levels below the root; anything deeper reads as null.
inline constexpr int kJsonMaxDepth = 64;

// Parses the text up to its first NUL (or its end); whatever follows the first value is ignored.
JsonValue ParseJson(const char* text);
JsonValue ParseJson(const std::string& text);

// The parser's parts. The cursor points into NUL-terminated text and is left after what was read.
JsonValue ParseJsonValue(const char*& cursor, int depth);
double ParseJsonNumber(const char*& cursor);
std::string ParseJsonString(const char*& cursor);
void SkipJsonWhitespace(const char*& cursor);

// The immutable null value that stands for every missing element or member.
const JsonValue& JsonSharedNull();

// Element `index` of an array, or the shared null value (any kind may be asked).
const JsonValue& JsonArrayAt(const JsonValue& value, int32_t index);
// The first member with exactly these bytes as key (document order), or the shared null value.
const JsonValue& JsonMember(const JsonValue& value, std::string_view key);
// Number of items; 0 for every kind but array.
int32_t JsonArraySize(const JsonValue& value);

// A flag only from true/false, a number only from a number; otherwise the default.
bool JsonAsBool(const JsonValue& value, bool defaultValue);
float JsonAsNumber(const JsonValue& value, float defaultValue);
// Truncated toward zero; a number outside the 32-bit range, or NaN, gives INT32_MIN.
int32_t JsonAsInt(const JsonValue& value, int32_t defaultValue);
