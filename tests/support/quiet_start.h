#pragma once

// The start most window tests share: preferences that keep the update check and the launcher
// away, the program started, the first library scan settled and a new project open.
#include "support/program_driver.h"

namespace zktest {

// Writes those preferences (over any left by an earlier test), forgets the libraries an earlier
// test of the process left, starts the program and opens a new project; false when the program
// did not come up.
bool StartWithNewProject(ProgramDriver& program);

}  // namespace zktest
