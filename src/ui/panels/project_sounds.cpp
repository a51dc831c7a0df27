#include "ui/panels/project_sounds.h"

#include <algorithm>
#include <filesystem>

#include "library/file_registry.h"
#include "ui/panels/missing_sources.h"

void RefreshProjectSounds(bool)
{
    FileRegistry& registry = GetFileRegistry();
    missingSources.erase(std::remove_if(missingSources.begin(), missingSources.end(),
                                        [&](const MissingSource& m) {
                                            const std::string at = LookupFileLocation(registry, m.fileId);
                                            std::error_code ec;
                                            return !at.empty() && std::filesystem::is_regular_file(at, ec);
                                        }),
                         missingSources.end());
}
