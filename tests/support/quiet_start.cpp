#include "support/quiet_start.h"

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "support/program_driver.h"

namespace zktest {

bool StartQuietProgram(ProgramDriver& program)
{
    std::filesystem::create_directories(AppDataFolder());
    std::ofstream(std::filesystem::path(AppDataFolder()) / "com.zelkora.prefs")
        << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    return program.Start();
}

}  // namespace zktest
