// Library index files lie in the user's folder, where they get edited, cut short or replaced:
// the reader must survive any bytes and keep its limits, and what it read must come back the same
// through the writer and the reader again (numbers are rounded once, on the first write).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "library/library_index.h"

namespace {

using fuzz::Check;

// One index file, rewritten for every input, in a folder of this process.
const std::string& IndexPath()
{
    static const std::string path = fuzz::ProcessFolder("zk_index_fuzz") + "/Fuzzed.zklib";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = IndexPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);

    SoundLibrary first;
    if (!ReadLibraryIndex(path, first)) return 0;
    Check(first.name == "Fuzzed");
    for (const LibraryFile& f : first.files) {
        Check(!f.path.empty());
        Check(f.channels >= 0 && f.channels <= 64);
        // A line that begins with "#" is a header line: such a path cannot be stored. The program
        // never has one, its library paths being absolute.
        if (f.path.front() == '#') return 0;
    }

    // A header text with a line break cannot be written: the writer refuses the library whole.
    bool writable = HeaderTextWritable(first.folder);
    for (const std::string& previous : first.previousNames) writable = writable && HeaderTextWritable(previous);
    if (!writable) {
        Check(!WriteLibraryIndex(first, path));
        return 0;
    }

    const std::string text = FormatLibraryIndex(first);
    Check(WriteLibraryIndex(first, path));
    SoundLibrary second;
    Check(ReadLibraryIndex(path, second));
    Check(second.schemaVersion == kLibraryIndexVersion);
    Check(second.folder == first.folder);
    Check(second.previousNames == first.previousNames);
    Check(FormatLibraryIndex(second) == text);
    return 0;
}
