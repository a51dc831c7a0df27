#pragma once
// The sources that restored layers could not find, listed under the library tab's
// "MISSING SOURCES (%d)" section for relinking. UI thread.

#include <cstdint>
#include <string>
#include <vector>

struct MissingSource {
    std::string fileId;  // the key
    std::string path;
    std::string name;
    int32_t count = 0;  // layers that use it
};

extern std::vector<MissingSource> missingSources;

// Counts one more layer of the file id, adding its entry when new. An empty id is not listed.
void NoteMissingSource(const std::string& fileId, const std::string& path, const std::string& name);
