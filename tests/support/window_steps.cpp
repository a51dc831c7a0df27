#include "support/window_steps.h"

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

bool FindItemById(ProgramDriver& program, const std::string& id, DrawnItem& out)
{
    for (int attempt = 0; attempt < 30; attempt++) {
        for (const DrawnItem& item : program.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ClickItemById(ProgramDriver& program, const std::string& id)
{
    DrawnItem item;
    return FindItemById(program, id, item) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
}

}  // namespace zktest
