// A child process of the ledger's two-process and kill tests: records `count` prints into the
// ledger of the inherited home, then prints "done". With a step ("record written" or "index
// locked"), the process is killed at that step of its last print instead.
//   ledger_record_child <count> <label> [step]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/print_identity.h"
#include "ledger/print_recording.h"

namespace {
std::string killStep;
bool lastPrint = false;
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 64;
    const int count = std::atoi(argv[1]);
    if (argc > 3) {
        killStep = argv[3];
        PrintRecordingStepHook = [](const char* step) {
            if (lastPrint && killStep == step) raise(SIGKILL);
        };
    }
    int recorded = 0;
    for (int i = 0; i < count; i++) {
        lastPrint = i + 1 == count;
        PrintFile file;
        file.operation = "export_clip";
        file.outputName = std::string(argv[2]) + " " + std::to_string(i);
        file.projectName = argv[2];
        if (!RecordPrint(NewPrintIdentity(), file).empty()) recorded++;
    }
    std::printf("done %d\n", recorded);
    return recorded == count ? 0 : 1;
}
