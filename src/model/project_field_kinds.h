#pragma once
// The kinds of the members of the program's JSON files, checked against what this program writes.
// In a project file a member of another kind where the document's content lives (events, layers,
// shapes, file references, the track layout, scenes, the trace analysis) is damage: the reader
// would open it as empty and the next save would write the loss. A setting of another kind only
// falls back to its default. The other JSON files (recipes, chains, bus templates) use the same
// check against a sample of their own writer.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_reader.h"

struct ProjectFieldKinds {
    std::string damage;                  // the first content member of another kind; empty when none
    std::vector<std::string> fallbacks;  // the settings of another kind, as "<path> as <kind> where <kind> belongs"
};

// Checks every member of the parsed file whose name this program writes; members it does not
// write, and missing ones, are not checked. Numbers and true/false stand for each other; null,
// which this program never writes, is of another kind.
ProjectFieldKinds CheckProjectFieldKinds(const JsonValue& root);

// A file as this program writes it, with one of every record, read back: the kinds to expect and,
// for each of its objects, its members by name. Built once and kept (it points into itself).
struct WrittenFieldKinds {
    JsonValue root;
    std::unordered_map<const JsonValue*, std::unordered_map<std::string_view, const JsonValue*>> members;

    explicit WrittenFieldKinds(const std::string& writtenText);
    WrittenFieldKinds(const WrittenFieldKinds&) = delete;
    WrittenFieldKinds& operator=(const WrittenFieldKinds&) = delete;
    const JsonValue* Member(const JsonValue& object, std::string_view name) const;
};

// The members of value (a parsed file, or a record of one) of another kind than the sample's, as
// "<path> as <kind> where <kind> belongs", in document order. Checked as CheckProjectFieldKinds does.
std::vector<std::string> CheckFieldKinds(const JsonValue& value, const WrittenFieldKinds& written);
