#pragma once
// The keyword autocomplete vocabulary of the libraries: every word of the file names, folder names,
// descriptions and keywords of the enabled libraries with its count and most frequent written form.

#include <cstdint>
#include <string>

struct KeywordIndexEntry {
    std::string key;      // the word in lower case (2 to 30 bytes, never all digits)
    std::string display;  // the written form that occurs most often
    int32_t count = 0;    // occurrences over all indexed texts
};
