#include "support/quiet_start.h"

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "library/library_manager.h"
#include "session/project_commands.h"

namespace zktest {

bool StartWithNewProject(ProgramDriver& program)
{
    // Libraries an earlier run of this process left in memory would outlive these preferences.
    libraryManager.libraries.clear();
    if (!StartWithoutUpdateCheck(program, false)) return false;
    if (!program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                           100000, 30))
        return false;
    return program.OnProgram([] { NewProject(); });
}

}  // namespace zktest
