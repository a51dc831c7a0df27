/*
 * Takes a path off the project's ban list and its id list, walking backwards so an erase never
 * shifts an unchecked entry.
 */
#include "ui/panels/sound_bans.h"

#include "model/project.h"

void UnbanSound(Project& project, const std::string& path)
{
    for (size_t i = project.bannedFiles.size(); i-- > 0;) {
        if (project.bannedFiles[i] != path) continue;
        project.bannedFiles.erase(project.bannedFiles.begin() + std::ptrdiff_t(i));
        if (i < project.bannedFileIds.size())
            project.bannedFileIds.erase(project.bannedFileIds.begin() + std::ptrdiff_t(i));
    }
}
