#pragma once

#include <string>

// The 16 lower-case hex digits that mark this installation, kept in "install_id" in the
// application-data folder and made once.
std::string GetInstallId();
