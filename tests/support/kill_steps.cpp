#include "support/kill_steps.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "audio/mix_engine.h"
#include "audio/voice_residency.h"
#include "export/export_rollback.h"
#include "ledger/print_recording.h"

namespace zktest {

namespace {
const char* killAt = nullptr;
}

bool KilledAtDeliveryStep(const char* step, void (*work)())
{
    killAt = step;
    // Only this thread goes on in the child: a lock another thread holds at the fork (the residency
    // worker's, while it opens a source or hands audio over) stays held there for good. The worker
    // is let finish what it was asked for; nothing asks it for more until the child is made.
    WaitForVoiceWindows(liveMixEngine);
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
