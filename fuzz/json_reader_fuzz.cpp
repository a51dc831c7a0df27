// Fuzzes the JSON reader with any bytes: the parse must never fail or crash, the tree must keep
// its invariants, and writing the tree with the JSON writer and reading it back must give the
// same tree (keys made plain, numbers to the writer's six digits), as valid UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "support/utf8_check.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}
// Keys are the program's own identifiers and are written unescaped; the fuzzer's keys are
// made plain first.
std::string PlainKey(std::string_view key)
{
    std::string k;
    for (char c : key) k.push_back((c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? c : '_');
    return k;
}

void Walk(const JsonValue& v, int depth)
{
    Check(depth <= kJsonMaxDepth + 1);
    if (v.kind != JsonKind::String) Check(v.text.empty());
    if (v.kind != JsonKind::Array) Check(v.items.empty());
    if (v.kind != JsonKind::Object) Check(v.members.empty());
    if (v.kind != JsonKind::Number) Check(v.number == 0.0);
    if (depth > kJsonMaxDepth) Check(v.kind == JsonKind::Null);

    Check(JsonArraySize(v) == int32_t(v.items.size()));
    for (size_t i = 0; i < v.items.size(); i++) {
        Check(&JsonArrayAt(v, int32_t(i)) == &v.items[i]);
        Walk(v.items[i], depth + 1);
    }
    Check(&JsonArrayAt(v, int32_t(v.items.size())) == &JsonSharedNull());
    Check(&JsonArrayAt(v, -1) == &JsonSharedNull());
    for (size_t i = 0; i < v.members.size(); i++) {
        const JsonValue& found = JsonMember(v, v.members[i].first);
        // The first member with the key: this one or an earlier duplicate.
        size_t first = 0;
        while (v.members[first].first != v.members[i].first) first++;
        Check(&found == &v.members[first].second);
        Walk(v.members[i].second, depth + 1);
    }
    int32_t asInt = JsonAsInt(v, 7);
    if (v.kind == JsonKind::Number && std::isfinite(v.number) && std::fabs(v.number) < 2e9)
        Check(asInt == int32_t(std::trunc(v.number)));
    (void)JsonAsNumber(v, 0.0f);
    (void)JsonAsBool(v, false);
}

void BeginRawElement(JsonWriter& w)
{
    if (w.needComma) w.out.push_back(',');
    w.out.push_back('\n');
    w.out.append(size_t(w.depth) * 2, ' ');
}

// Writes one value; `element` says it stands in an array (or at the root), not after a key.
void Write(JsonWriter& w, const JsonValue& v, bool element)
{
    switch (v.kind) {
        case JsonKind::Null:
        case JsonKind::Bool:
            if (element) BeginRawElement(w);
            w.out.append(v.kind == JsonKind::Null ? "null" : v.boolean ? "true" : "false");
            w.needComma = true;
            break;
        case JsonKind::Number:
            if (element) {
                JsonWriteFloatElement(w, float(v.number));
            }
            else {
                AppendJsonFloat(w.out, float(v.number), 6);
                w.needComma = true;
            }
            break;
        case JsonKind::String:
            if (element) JsonWriteStringElement(w, v.text);
            else JsonWriteString(w, v.text);
            break;
        case JsonKind::Array:
            JsonBeginArray(w);
            for (const JsonValue& item : v.items) Write(w, item, true);
            JsonEndArray(w);
            break;
        case JsonKind::Object:
            JsonBeginObject(w);
            for (const auto& [key, value] : v.members) {
                JsonWriteKey(w, PlainKey(key));
                Write(w, value, false);
            }
            JsonEndObject(w);
            break;
    }
}

void CheckSame(const JsonValue& original, const JsonValue& back)
{
    Check(original.kind == back.kind);
    switch (original.kind) {
        case JsonKind::Null: break;
        case JsonKind::Bool: Check(original.boolean == back.boolean); break;
        case JsonKind::Number: {
            float f = float(original.number);
            if (!std::isfinite(f)) {
                Check(back.number == 0.0);
            }
            else {
                double tolerance = std::fmax(std::fabs(double(f)) * 1e-5, 1e-37);
                Check(std::fabs(back.number - double(f)) <= tolerance);
            }
            break;
        }
        case JsonKind::String:
            // Text comes back byte for byte, bytes that are not UTF-8 included; only the encoded
            // halves U+DC80..U+DCFF read back as the bytes the writer keeps that way.
            if (original.text.view().find("\xED\xB2") == std::string_view::npos &&
                original.text.view().find("\xED\xB3") == std::string_view::npos)
                Check(original.text == back.text);
            break;
        case JsonKind::Array:
            Check(original.items.size() == back.items.size());
            for (size_t i = 0; i < original.items.size(); i++) CheckSame(original.items[i], back.items[i]);
            break;
        case JsonKind::Object:
            Check(original.members.size() == back.members.size());
            for (size_t i = 0; i < original.members.size(); i++) {
                Check(back.members[i].first == PlainKey(original.members[i].first));
                CheckSame(original.members[i].second, back.members[i].second);
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* cursor = text.c_str();
    JsonValue root = ParseJsonValue(cursor, 0);
    Check(cursor >= text.c_str() && cursor <= text.c_str() + text.size());
    Walk(root, 0);

    JsonWriter w;
    Write(w, root, true);
    Check(w.depth == 0);
    Check(zktest::IsValidUtf8(w.out, false));
    for (char c : w.out) Check(uint8_t(c) >= 0x20 || c == '\n');

    JsonValue back = ParseJson(w.out);
    CheckSame(root, back);
    return 0;
}
