// A child process of the export transaction test: under a file-size limit it runs one writer that
// starts an export into <folder> as the WAV export does, replaces <folder>/Mix.wav, creates
// <folder>/Stems with a small file and then fails on a third, larger file. Prints the failure reason the export would show. With "kill", a write past the
// limit kills the process there instead, as a crash or a kill mid-export would. With "hold", it
// sets <folder>/Mix.wav aside, writes half of its replacement, prints "set aside" and waits for a
// line on its input before it finishes and commits: an export under way, for a second process.
// With "essence" or "session", it exports as the AAF export does: two small essence files for the
// session file <folder>/Session.aaf, then a large third that the limit kills it in ("essence"), or
// the session file and then the large file ("session").
//   export_write_child <folder> <file size limit in bytes> [kill | hold | essence | session]
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "export/bwf_writer.h"
#include "export/export_rollback.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 64;
    const std::string folder = argv[1];
    const bool killed = argc > 3 && std::string(argv[3]) == "kill";
    if (!killed) std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing us
    struct rlimit limit = {static_cast<rlim_t>(std::atoll(argv[2])), static_cast<rlim_t>(std::atoll(argv[2]))};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 65;

    if (argc > 3 && std::string(argv[3]) == "hold") {
        ExportRollback record;
        ExportWriterScope scope(record);
        BeginExportInto(record, folder);
        const std::string mix = folder + "/Mix.wav";
        if (!SetAsideExistingOutput(record, mix)) return 66;
        std::ofstream(mix) << "the new delivery, half";
        std::printf("set aside\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        std::ofstream(mix) << "the new delivery";
        NoteWrittenPath(record, mix);
        CommitExport(record);
        return 1;
    }
    const std::string mode = argc > 3 ? argv[3] : "";
    if (mode == "essence" || mode == "session") {
        std::signal(SIGXFSZ, SIG_DFL);
        ExportRollback record;
        ExportWriterScope scope(record);
        std::filesystem::create_directories(folder + "/Audio Files");
        BeginExportInto(record, folder);
        NoteSessionFile(record, folder + "/Session.aaf");
        const std::vector<float> small(4800, 0.25f), large(480000, 0.25f);
        WriteBWFClipMono(folder + "/Audio Files/One.wav", small.data(), 4800, 48000, 0.0, nullptr);
        WriteBWFClipMono(folder + "/Audio Files/Two.wav", small.data(), 4800, 48000, 0.0, nullptr);
        if (mode == "session") {
            SetAsideExistingOutput(record, folder + "/Session.aaf");
            std::ofstream(folder + "/Session.aaf") << "the new session";
            NoteWrittenPath(record, folder + "/Session.aaf");
        }
        WriteBWFClipMono(folder + "/Audio Files/Three.wav", large.data(), 480000, 48000, 0.0, nullptr);
        return 2;  // the limit was to kill it before here
    }
    ExportFailureReason.clear();
    ExportAllowsRF64 = true;
    bool ok = true;
    {
        ExportRollback record;
        ExportWriterScope scope(record);
        ok = CreateExportFolders(record, folder + "/Stems") && CheckDiskSpaceBeforeExport(folder, "WAV export");
        if (ok) BeginExportInto(record, folder);
        const std::vector<float> small(4800, 0.25f), large(480000, 0.25f);
        ok = ok && WriteBWFStereo(folder + "/Mix.wav", small.data(), small.data(), 4800, 48000, 0.0, "Mix", nullptr);
        ok = ok && WriteBWFStereo(folder + "/Stems/Dialog.wav", small.data(), small.data(), 4800, 48000, 0.0, "Dialog", nullptr);
        ok = ok && WriteBWFStereo(folder + "/Stems/Big.wav", large.data(), large.data(), 480000, 48000, 0.0, "Big", nullptr);
        if (ok) CommitExport(record);
    }
    SetExportFailureReason("a later failure");
    std::printf("reason=%s\n", ExportFailureReason.c_str());
    return ok ? 1 : 0;
}
