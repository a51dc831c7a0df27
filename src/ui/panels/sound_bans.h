#pragma once

// Taking a sound off the project's banned list.
#include <string>

struct Project;

// Removes every entry equal to the path from bannedFiles with the bannedFileIds entry at the same
// position.
void UnbanSound(Project& project, const std::string& path);
