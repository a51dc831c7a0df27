#pragma once

// Reading written AAF files back for the tests: a compact text of each composition track, in
// the same notation as the independent Python walker (aaf_structure_check.py):
//   F<len>            filler
//   T<len>/<cut>      transition
//   <name>@<offset>+<len>   source clip, named after its master mob
//   G=<num>/<den>(...) gain group with a constant amplitude; G~<points>(...) with a varying one
//   M[...,...]        channel combiner
//   ? <class>         anything else

#include <string>
#include <vector>

#include "interchange/aaf/aaf_document.h"

namespace aaftest {

std::string DescribeSegment(const AafDocument& doc, const AafObject* segment);
// Per composition slot in order: "<id> <name>: <sequence text>" ("<id> TC" for the timecode,
// "<id> events: <pos>:<comment> ..." for the markers).
std::vector<std::string> DescribeComposition(const AafDocument& doc);
AafObject* FirstComposition(const AafDocument& doc);

}  // namespace aaftest
