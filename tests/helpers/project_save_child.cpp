// A child process for the crash-safety test of project saves: it saves one project file over and
// over, alternating between two versions, until it is killed.
//   project_save_child <target> <referenceA> <referenceB> [first]
// The two references receive the exact bytes of both versions (written once, when missing);
// "ready" goes to standard output when the loop starts; it begins with version `first` (0 or 1).
// With "collect", it saves one project that collects <source> into its Audio folder and is killed
// as soon as the copy has begun, as a kill mid-copy would.
//   project_save_child collect <target> <source>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "model/project.h"
#include "model/project_file.h"

namespace {

// A project of some size, so that a kill often lands inside a write.
void FillProject(Project& p, int variant)
{
    p.events.clear();
    p.layers.clear();
    for (int i = 0; i < 150 + variant; i++) {
        Event e;
        e.time = float(i) * 0.5f;
        e.duration = 1.0f + float(variant);
        CopyUtf8ToFixed(e.keywords, variant ? "version b whoosh" : "version a impact");
        for (int k = 0; k < 256; k++) {
            e.weight[k] = float(k % 7) / 7.0f;
            e.intensity[k] = float((k + variant) % 11) / 11.0f;
        }
        p.events.push_back(e);
    }
    for (int i = 0; i < 1000; i++) {
        Layer l;
        l.uid = uint32_t(i + 1);
        l.eventIdx = i % 150;
        l.name = "layer " + std::to_string(i);
        l.filepath = "/sfx/library/sound_" + std::to_string(i % 97) + ".wav";
        l.startTime = float(i) * 0.1f;
        l.duration = 2.0f;
        l.track = i % 12;
        p.layers.push_back(l);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "collect") {
        static Project project;
        Layer layer;
        layer.filepath = argv[3];
        project.layers.push_back(layer);
        ProjectSaveArgs args;
        args.project = &project;
        args.collectAudio = 1;
        // Killed as soon as the copy's temporary holds anything: a kill mid-copy.
        const std::filesystem::path audio = std::filesystem::path(argv[2]).parent_path() / "Audio";
        std::thread([audio] {
            for (;;) {
                std::error_code ec;
                for (std::filesystem::directory_iterator it(audio, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename().string().find(".tmp") != std::string::npos && it->file_size(ec) > 0 && !ec)
                        raise(SIGKILL);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }).detach();
        return WriteProjectFile(argv[2], args) ? 0 : 1;
    }
    if (argc < 4) return 64;
    const std::string target = argv[1];
    static Project versions[2];
    std::string description[2] = {"version A", "version B"};
    ProjectSaveArgs args[2];
    for (int v = 0; v < 2; v++) {
        FillProject(versions[v], v);
        args[v].project = &versions[v];
        args[v].projectDescription = &description[v];
        const std::string reference = argv[2 + v];
        std::error_code ec;
        if (!std::filesystem::exists(reference, ec) && !WriteProjectFile(reference, args[v])) return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::freopen("/dev/null", "w", stdout);  // the save log must not fill the pipe and stall the loop
    const unsigned long first = argc > 4 && argv[4][0] == '1' ? 1 : 0;
    for (unsigned long i = first;; i++) WriteProjectFile(target, args[i % 2]);
}
