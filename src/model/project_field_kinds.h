#pragma once
// The kinds of the members of a project file, checked against what this program writes. A member
// of another kind where the document's content lives (events, layers, shapes, file references,
// the track layout, scenes, the trace analysis) is damage: the reader would open it as empty and
// the next save would write the loss. A setting of another kind only falls back to its default.

#include <string>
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
