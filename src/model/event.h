#pragma once

#include <string>
#include <vector>

// An event of the timeline; the fields the file references of the sound library touch.
struct Event {
    char pinnedFile[512] = {};
    std::string pinnedFileId;
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;
    std::vector<Event> bounceSource;
};
