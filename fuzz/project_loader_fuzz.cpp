// Project files come from anywhere (mail, other machines, editors, a crash mid-write): the loader
// must take any bytes and either load them or refuse with a message, never crash or hold the
// machine. What loads must save and load again to the same document: the same number of
// events, layers, user shapes and trace events and frames.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/project_loader.h"

namespace {

using fuzz::Check;

struct Counts {
    size_t events = 0, layers = 0, shapes = 0, traceEvents = 0, traceFrames = 0;
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const Project& project, const ProjectLoadResult& result)
{
    // Trace events are kept with their frames only: a trace without frames is not written.
    const bool trace = result.optical.valid && !result.optical.frames.empty();
    return {project.events.size(), project.layers.size(), project.userShapes.size(),
            trace ? result.optical.events.size() : 0, trace ? result.optical.frames.size() : 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader and writer log every save: keep the fuzzer's own output readable.
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::ProcessFolder("zk_project_fuzz") + "/fuzzed.zkproj";
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);

    static Project first;
    static ProjectLoadResult loaded;
    LoadProjectFile(loaded, path, first);
    if (!loaded.ok) {
        Check(!loaded.error.empty());
        return 0;
    }

    ProjectSaveArgs args;
    args.project = &first;
    args.videoPath = &loaded.videoPath;
    args.libraryPaths = &loaded.libraryPaths;
    args.projectDescription = &loaded.projectDescription;
    args.traceAnalysis = &loaded.optical;
    args.linkedGroups = &loaded.linkedGroups;
    const std::string again = fuzz::ProcessFolder("zk_project_fuzz") + "/saved.zkproj";
    Check(WriteProjectFile(again, args));

    static Project second;
    static ProjectLoadResult reloaded;
    LoadProjectFile(reloaded, again, second);
    Check(reloaded.ok);
    Check(CountsOf(first, loaded) == CountsOf(second, reloaded));
    return 0;
}
