/*
 * Finds the AAF file a print was delivered as, and indexes its clips by the tags in their names.
 * ReadOriginalDelivery is the entry point: it resolves the recorded path, takes the clips from the
 * returned session or from the resolver, and keeps the index in the lookup under the print's key.
 * Later calls for that print get the stored index, which is empty after a failure.
 */
#include "interchange/original_delivery.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "interchange/clip_name_tags.h"

namespace fs = std::filesystem;

namespace {

// Matches a leading pair of slashes of either kind, so "//host/x" and "\\host\x" both count.
bool IsNetworkPath(const std::string& path)
{
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    return path.size() >= 2 && slash(path[0]) && slash(path[1]);
}

// Looks at the link itself, not its target, so a dangling symlink counts as existing. The error
// code overload reports failures without throwing.
bool EntryExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The first entry named `name` directly in folder or in one of its immediate subfolders.
std::string SearchFolder(const fs::path& folder, const fs::path& name)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
        const int depth = it.depth();
        // Depth 0 is an entry of folder itself, depth 1 an entry of one of its subfolders.
        if (depth <= 1 && it->path().filename() == name) return it->path().string();
        // Folders two levels down are listed, nothing deeper is entered.
        if (depth >= 2) it.disable_recursion_pending();
        it.increment(ec);
    }
    return std::string();
}

}  // namespace

void IndexOriginalClips(OriginalClipIndex& index, const AafImportSession& session)
{
    for (const ImportedClip& clip : session.clips) {
        const std::string stem = ClipTagStem(clip.clipName);
        if (stem.empty()) continue;
        // emplace keeps the first clip when two share a stem and suffix.
        index.emplace(stem + "\n" + ClipNameSuffix(clip.clipName, stem), clip);
    }
}

std::string ResolveOriginalDeliveryPath(const std::string& recorded, const std::string& returnedPath)
{
    // A network path skips the probe but still supplies the file name for the search below.
    if (!recorded.empty() && !IsNetworkPath(recorded) && EntryExists(recorded)) return recorded;
    if (recorded.empty() || returnedPath.empty()) return std::string();
    const fs::path name = FileNameOf(recorded);
    const fs::path here = fs::path(returnedPath).parent_path();
    // The returned file's own folder is searched fully before its parent, so the nearer match
    // wins.
    for (const fs::path& folder : {here, here.parent_path()}) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) continue;
        if (EntryExists(folder / name)) return (folder / name).string();
        const std::string found = SearchFolder(folder, name);
        if (!found.empty()) return found;
    }
    return std::string();
}

const OriginalClipIndex& ReadOriginalDelivery(OriginalDeliveryLookup& lookup, const DeliveredProvenance& provenance)
{
    const std::string& key = provenance.printKey;
    const auto known = lookup.deliveries.find(key);
    if (known != lookup.deliveries.end()) return known->second;
    // The entry is made before the search, so a failed print is neither searched nor warned about
    // again. Map nodes do not move, so the reference survives later insertions.
    OriginalClipIndex& index = lookup.deliveries[key];
    const std::string returnedPath = lookup.returned ? lookup.returned->sourcePath : std::string();
    const std::string path = ResolveOriginalDeliveryPath(provenance.outputPath, returnedPath);
    std::error_code ec;
    // When the original is the returned file itself, the session already loaded is indexed instead
    // of reading it again. A non-empty returnedPath implies that lookup.returned is set.
    if (!path.empty() && !returnedPath.empty() && fs::equivalent(path, returnedPath, ec)) {
        IndexOriginalClips(index, *lookup.returned);
        return index;
    }
    if (path.empty() || !lookup.resolver) {
        if (lookup.plan)
            lookup.plan->warnings.push_back("the original delivery was not found (" +
                                            (provenance.outputPath.empty() ? std::string("no path recorded")
                                                                           : provenance.outputPath) +
                                            ") - moves measured from clip edges");
        return index;
    }
    AafImportSession original;
    if (!lookup.resolver(path, original)) {
        if (lookup.plan)
            lookup.plan->warnings.push_back("the original delivery could not be read (" + path +
                                            ") - moves measured from clip edges");
        return index;
    }
    IndexOriginalClips(index, original);
    return index;
}
