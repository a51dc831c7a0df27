#include "support/kill_steps.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "export/export_rollback.h"
#include "ledger/print_recording.h"

namespace zktest {

namespace {
const char* killAt = nullptr;
}

bool KilledAtDeliveryStep(const char* step, void (*work)())
{
    killAt = step;
    const pid_t child = fork();
    if (child == 0) {
        ExportCommittedHook = [] {
            if (std::strcmp(killAt, "committed") == 0) raise(SIGKILL);
        };
        PrintRecordingStepHook = [](const char* at) {
            if (std::strcmp(killAt, at) == 0) raise(SIGKILL);
        };
        work();
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

}  // namespace zktest
