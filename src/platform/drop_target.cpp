/*
 * Sorts the paths of one drop into the fields of DropState by extension and by whether the path is
 * a folder. The folder test is a parameter, and the shorter ApplyDrop passes the one that asks the
 * disk.
 */
#include "platform/drop_target.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/text_utils.h"


// "/a.b/clip" gives nothing because its dot lies before the last separator, while "/a/.zktrace"
// gives "zktrace".
std::string PathExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    const size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos && sep > dot) return std::string();
    return path.substr(dot + 1);
}

namespace {

bool InList(const std::string& ext, std::initializer_list<const char*> list)
{
    for (const char* e : list)
        if (EqualsIgnoreCase(ext, e)) return true;
    return false;
}

// With the error code, a path that is missing or unreadable counts as no folder instead of
// throwing.
bool IsFolderOnDisk(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

bool IsVideoExtension(const std::string& ext)
{
    return InList(ext, {"mp4", "mov", "m4v", "avi", "mkv", "webm", "mxf"});
}

bool IsAudioExtension(const std::string& ext)
{
    return InList(ext, {"wav", "aif", "aiff", "flac", "ogg", "mp3", "w64", "caf"});
}

bool ApplyDrop(DropState& state, const std::vector<std::string>& paths, float pointX, float pointY, bool altHeld,
               const std::function<bool(const std::string&)>& isFolder)
{
    state.dropPointX = pointX;
    state.dropPointY = pointY;
    state.dragHasFolder = state.dragHasVideo = state.dragHasAudio = false;
    bool taken = false, audio = false;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const std::string ext = PathExtension(path);
        // The order matters for folders with a dot in the name: "x.mp4" is taken as a video
        // without asking the disk, but a folder "loops.wav" reaches the folder test before the
        // audio one.
        if (IsVideoExtension(ext)) {
            state.videoToLoad = path;
        } else if (ext == "zktrace") {
            state.droppedTracePath = path;
        } else if (isFolder(path)) {
            state.droppedFolders.push_back(path);
        } else if (IsAudioExtension(ext)) {
            state.droppedAudioFiles.push_back(path);
            audio = true;
        } else {
            state.refusedDrops.push_back(FileNameOf(path) + " (not audio, a video, a trace or a folder)");
            // Skips the line that sets taken, so a drop of refused files alone returns false.
            continue;
        }
        taken = true;
    }
    if (audio) state.dropAltHeld = altHeld;
    return taken;
}

bool ApplyDrop(DropState& state, const std::vector<std::string>& paths, float pointX, float pointY, bool altHeld)
{
    return ApplyDrop(state, paths, pointX, pointY, altHeld, IsFolderOnDisk);
}
