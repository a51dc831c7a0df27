/*
 * Gathers the audio files a project refers to into the "Audio" folder beside its project file and
 * reports where each one is now to be found. CollectProjectAudio lists the sources from layers and
 * events, picks a free or already matching name for each, copies through a temporary and fills a
 * table from old path to new. What it created is noted in CollectedAudio, which
 * RemoveCollectedAudio can use to undo the copies. PrepareSavePaths settles the project's own
 * folder, and CollectFileRefs gathers file ids rather than paths.
 */
#include "model/collect_audio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Save folder
//-----------------------------------------------------------------------------

std::string PrepareSavePaths(const std::string& projectFile)
{
    const fs::path file(projectFile);
    const std::string stem = file.stem().string();
    const fs::path folder = file.parent_path();
    // A project already in a folder of its own name stays put, so repeated saves do not nest:
    // /music/Song.zkproj becomes /music/Song/Song.zkproj, and that path is returned unchanged the
    // next time.
    if (folder.filename().string() == stem) return projectFile;
    const fs::path target = folder / stem;
    std::error_code ec;
    // A failure is not reported here: the path is returned regardless, and a missing folder shows
    // up when the caller writes to it.
    fs::create_directories(target, ec);
    return (target / file.filename()).string();
}

//-----------------------------------------------------------------------------
// Sameness
//-----------------------------------------------------------------------------

bool SameFileFingerprint(const std::string& a, const std::string& b)
{
    // A file whose fingerprint cannot be taken counts as different, even from itself.
    uint64_t fa = 0, sa = 0, fb = 0, sb = 0;
    if (!FileFingerprint(a, &fa, &sa)) return false;
    if (!FileFingerprint(b, &fb, &sb)) return false;
    return fa == fb && sa == sb;
}

bool SameFileContent(const std::string& a, const std::string& b)
{
    // Differing fingerprints settle the answer without a byte comparison; equal ones are not taken
    // as proof, so the contents are read as well.
    if (!SameFileFingerprint(a, b)) return false;
    FILE* fa = OpenFileUtf8(a, "rb");
    FILE* fb = OpenFileUtf8(b, "rb");
    bool same = fa && fb;
    // Static per-thread buffers keep 128 KiB off the stack.
    static thread_local char bufA[1 << 16];
    static thread_local char bufB[1 << 16];
    while (same) {
        const size_t na = std::fread(bufA, 1, sizeof(bufA), fa);
        const size_t nb = std::fread(bufB, 1, sizeof(bufB), fb);
        if (na != nb || std::memcmp(bufA, bufB, na) != 0) same = false;
        // A short read means end of file or an error, and two reads failing at the same point must
        // not pass for equal. Files of 100000 bytes compare as 65536 and then 34464; at an exact
        // multiple of 65536 a last round of 0 bytes ends the loop.
        if (na < sizeof(bufA)) {
            if (std::ferror(fa) || std::ferror(fb)) same = false;
            break;
        }
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

//-----------------------------------------------------------------------------
// Referenced sources
//-----------------------------------------------------------------------------

namespace {

// The fixed order of paths matters: CollectProjectAudio hands out numbered names in that order, so
// an unchanged set of sources asks for names in the same sequence at each save.
struct Sources {
    std::set<std::string> paths;             // bytewise order
    std::map<std::string, std::string> ids;  // path -> its last non-empty id
    void Add(const std::string& path, const std::string& id)
    {
        if (path.empty()) return;
        paths.insert(path);
        if (!id.empty()) ids[path] = id;
    }
};

void AddEventSources(Sources& sources, const Event& e)
{
    if (e.hasPinnedFile && e.pinnedFile[0] != '\0')
        sources.Add(std::string(FixedText(e.pinnedFile)), e.pinnedFileId);
    // The id list may be shorter than the file list; files beyond its end are added without an id.
    for (size_t i = 0; i < e.pinnedFiles.size(); i++)
        sources.Add(e.pinnedFiles[i], i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string());
    // A bounced event holds the events it was made from, which may be nested in turn, so their
    // files are collected too.
    for (const Event& source : e.bounceSource) AddEventSources(sources, source);
}

// Copies the bytes into a new file, keeping the system's own reason for a failure: a disk that
// fills part way through must read "No space left on device", where the library's copy falls
// back to a stream copy that reports any failure as an input/output error.
bool CopyToNewFile(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    // Reads errno, so it must run before any other call can change it. The code clears errno ahead
    // of each operation, and a failure that sets none is reported as EIO.
    const auto failed = [&ec] {
        ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    };
    errno = 0;
    FILE* in = OpenFileUtf8(from.string(), "rb");
    if (!in) return failed();
    // The x makes the open fail when the file already exists instead of emptying it.
    FILE* out = OpenFileUtf8(to.string(), "wbx");
    if (!out) {
        // The reason is recorded before fclose, which could overwrite errno.
        failed();
        std::fclose(in);
        return false;
    }
    static thread_local char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer, 1, sizeof(buffer), in);
        if (n < sizeof(buffer) && std::ferror(in)) {
            ok = failed();
            break;
        }
        errno = 0;
        if (n > 0 && std::fwrite(buffer, 1, n, out) != n) {
            ok = failed();
            break;
        }
        if (n < sizeof(buffer)) break;
    }
    errno = 0;
    // Written bytes may still sit in the stream's buffer, so a full disk can first show up at the
    // flush or the close; both results count.
    if (ok && std::fflush(out) != 0) ok = failed();
    errno = 0;
    // The close runs even after an earlier failure, but then its own error does not replace the
    // first one.
    if (std::fclose(out) != 0 && ok) ok = failed();
    std::fclose(in);
    return ok;
}

// Copies without ever replacing a file: through a temporary that is renamed only while the
// target is still free, so a crash leaves no half-copied file under the wanted name.
bool CopyNoOverwrite(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    const fs::path temp = MakeTempPath(to.string());
    std::error_code ignored;
    if (!CopyToNewFile(from, temp, ec)) {
        fs::remove(temp, ignored);  // ec keeps why the copy failed
        return false;
    }
    // A POSIX rename replaces an existing target without asking, so the target is looked up just
    // before it.
    if (fs::exists(to, ignored)) {
        fs::remove(temp, ignored);
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

}  // namespace

// "<name>.tmp<n>_<n>": the name a temporary of a copy into the folder had; empty for any other.
static std::string TargetOfTemporary(const std::string& name)
{
    // "kick.wav.tmp12_3" gives "kick.wav": the tail "12_3" is digits on both sides of the bar.
    // "kick.tmp_old.wav" gives nothing, as no digits stand before the bar.
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0) return std::string();
    const std::string tail = name.substr(at + 4);
    const size_t bar = tail.find('_');
    const auto digits = [](const std::string& t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; };
    if (bar == std::string::npos || !digits(tail.substr(0, bar)) || !digits(tail.substr(bar + 1))) return std::string();
    return name.substr(0, at);
}

void RemoveStaleCollectionTemporaries(const std::string& projectFolder)
{
    const fs::path audioFolder = fs::path(projectFolder) / "Audio";
    // Targets are gathered first and cleaned up afterwards, so the folder does not change under
    // the iterator; the set handles a target with several temporaries once.
    std::set<std::string> targets;
    std::error_code ec;
    for (fs::directory_iterator it(audioFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string target = TargetOfTemporary(it->path().filename().string());
        if (!target.empty()) targets.insert((audioFolder / target).string());
    }
    for (const std::string& target : targets) RemoveStaleTempFiles(target);  // ours, and no longer written
}

void RemoveCollectedAudio(const CollectedAudio& collected)
{
    // Files go before the folder, since fs::remove deletes a directory only when it is empty.
    // Files that were reused or already in the folder are not in copied and stay.
    std::error_code ec;
    for (const std::string& path : collected.copied) fs::remove(path, ec);
    if (!collected.createdFolder.empty()) fs::remove(collected.createdFolder, ec);  // only when empty
}

// In the returned table a copied, reused or already collected source maps to an "Audio/..." path,
// and one that could not be copied maps to itself. A source that does not exist gets no entry.
// collected may be null.
PathRemapTable CollectProjectAudio(const Project& project, const std::string& projectFolder, CollectedAudio* collected)
{
    Sources sources;
    {
        // A Save may come while a build's worker rewrites the layers under their lock.
        std::lock_guard<std::recursive_mutex> lock(const_cast<Project&>(project).layersLock);
        for (const Layer& layer : project.layers) {
            sources.Add(layer.filepath, layer.fileId);
            // The three alloy files count as sources only in this mode; in others their paths are
            // ignored.
            if (layer.procMode == 3) {
                sources.Add(layer.alloyMid.filepath, layer.alloyMid.fileId);
                sources.Add(layer.alloyHigh.filepath, layer.alloyHigh.fileId);
                sources.Add(layer.alloyEnv.filepath, layer.alloyEnv.fileId);
            }
        }
    }
    for (const Event& e : project.events) AddEventSources(sources, e);

    PathRemapTable table;
    const fs::path audioFolder = fs::path(projectFolder) / "Audio";
    std::error_code ec;
    const bool folderExisted = fs::is_directory(audioFolder, ec);
    // The folder is noted only when this call created it, so an undo leaves an earlier one alone.
    if (fs::create_directories(audioFolder, ec) && !folderExisted && collected)
        collected->createdFolder = audioFolder.string();
    RemoveStaleCollectionTemporaries(projectFolder);
    // Both sides of the inside-the-folder test are canonical, so a source reached through a
    // symbolic link or ".." is still recognised.
    const fs::path audioCanonical = fs::weakly_canonical(audioFolder, ec);
    std::unordered_set<std::string> usedNames;

    for (const std::string& path : sources.paths) {
        if (!fs::exists(path, ec)) continue;
        if (collected) collected->sources++;
        const fs::path canonical = fs::weakly_canonical(path, ec);
        // A file already inside is not copied, and its subfolder is kept: Audio/drums/kick.wav
        // stays "Audio/drums/kick.wav".
        if (!ec && IsPathInsideFolder(canonical, audioCanonical)) {
            table[path] = "Audio/" + canonical.lexically_relative(audioCanonical).generic_string();
            continue;
        }

        const fs::path name = fs::path(FileNameOf(path));
        const std::string stem = name.stem().string();
        const std::string extension = name.extension().string();
        std::string candidate = name.string();
        bool reuse = false;
        // A name given out in this call is skipped without comparing contents. With a/kick.wav and
        // b/kick.wav the first gets kick.wav and the second kick_2.wav; on the next save both find
        // their own copy there and reuse it.
        for (int counter = 2;; counter++) {
            const fs::path existing = audioFolder / candidate;
            const bool taken = usedNames.count(candidate) != 0;
            const bool exists = !taken && fs::exists(existing, ec);
            if (!taken && exists && SameFileContent(path, existing.string())) {
                reuse = true;
                break;
            }
            if (!taken && !exists) break;
            candidate = stem + "_" + std::to_string(counter) + extension;
        }
        usedNames.insert(candidate);

        const fs::path target = audioFolder / candidate;
        if (!reuse) {
            std::error_code copyError;
            if (!CopyNoOverwrite(path, target, copyError)) {
                LogLine("[Project] Failed to collect %s: %s\n", path.c_str(), copyError.message().c_str());
                if (collected) {
                    if (collected->firstError.empty()) collected->firstError = copyError.message();
                    collected->notCollected.push_back(path);
                }
                // One failure does not stop the rest: this source keeps its original path and the
                // loop goes on. firstError keeps the earliest reason only.
                table[path] = path;
                continue;
            }
            if (collected) collected->copied.push_back(target.string());
        }
        table[path] = "Audio/" + candidate;
        auto id = sources.ids.find(path);
        // Points the source's id at the file in the Audio folder, whether copied or reused;
        // sources without an id are left out of the registry.
        if (id != sources.ids.end()) RegisterFile(GetFileRegistry(), FileRef{id->second, target.string(), 0, 0});
    }
    return table;
}

std::set<std::string> CollectFileRefs(const std::vector<Layer>& layers, const std::vector<Event>& events,
                                      const std::vector<std::string>& bannedFileIds)
{
    // Alloy ids are taken whatever the layer's procMode, unlike in CollectProjectAudio. No lock is
    // taken here, so the caller must keep the lists unchanged during the call.
    std::set<std::string> ids;
    auto add = [&](const std::string& id) {
        if (!id.empty()) ids.insert(id);
    };
    for (const Layer& layer : layers) {
        add(layer.fileId);
        add(layer.alloyMid.fileId);
        add(layer.alloyHigh.fileId);
        add(layer.alloyEnv.fileId);
    }
    for (const Event& e : events) {
        add(e.pinnedFileId);
        for (const std::string& id : e.pinnedFileIds) add(id);
    }
    for (const std::string& id : bannedFileIds) add(id);
    return ids;
}
