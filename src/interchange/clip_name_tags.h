#pragma once
// Tags in the names of delivered clips and essence files: the time tag "-t" + at least six digits
// (the clip's timeline position in milliseconds) and the print token "~ZK" + eight letters or
// digits. A returned clip finds its delivered original by the tagged stem.

#include <string>

// The name up to the end of its last time tag, else up to the end of its print token; empty when
// the name has neither. Channel suffixes and extensions after the tag are cut off.
std::string ClipTagStem(const std::string& name);

// Seconds of a time tag that ends the name; -1.0 when the name does not end with one.
double ClipTimeTagSeconds(const std::string& name);
