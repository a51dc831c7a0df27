// A child process of the ledger's two-process test: records `count` prints into the ledger of
// the inherited home, then prints "done".
//   ledger_record_child <count> <label>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/print_identity.h"
#include "ledger/print_recording.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 64;
    const int count = std::atoi(argv[1]);
    int recorded = 0;
    for (int i = 0; i < count; i++) {
        PrintFile file;
        file.operation = "export_clip";
        file.outputName = std::string(argv[2]) + " " + std::to_string(i);
        file.projectName = argv[2];
        if (!RecordPrint(NewPrintIdentity(), file).empty()) recorded++;
    }
    std::printf("done %d\n", recorded);
    return recorded == count ? 0 : 1;
}
