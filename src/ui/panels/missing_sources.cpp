/*
 * Collects sources in one global list with one entry per file id, where repeats only raise the
 * count.
 */
#include "ui/panels/missing_sources.h"

std::vector<MissingSource> missingSources;

void NoteMissingSource(const std::string& fileId, const std::string& path, const std::string& name)
{
    if (fileId.empty()) return;
    for (MissingSource& m : missingSources)
        if (m.fileId == fileId) {
            // The path and name of the first report stay.
            m.count++;
            return;
        }
    missingSources.push_back({fileId, path, name, 1});
}
