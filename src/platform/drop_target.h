#pragma once

// Files and folders dropped onto the main window. The platform layer collects the paths of one
// drop and hands them over at its end together with the pointer position and the Alt key read at
// that moment; the rules here sort them into a video to load, a trace file to read, folders to add
// as libraries and audio files to place, for the UI root to take on its next frames. The drop
// never touches the project. (SDL reports no hover while dragging, so nothing is previewed.)
#include <functional>
#include <string>
#include <vector>

struct DropState {
    float dropPointX = 0, dropPointY = 0;  // pointer in GUI units at the last drop
    // Hover flags: what a drag over the window carries. Never set on this platform (no hover
    // reports); kept so the loop's activity test and the timeline read one set of fields.
    bool dragHasFolder = false, dragHasVideo = false, dragHasAudio = false;
    bool dragAltHeld = false;
    std::string videoToLoad;                 // a later video of the same drop replaces it
    std::string droppedTracePath;            // the last ".zktrace" of the drop
    std::vector<std::string> droppedFolders;     // appended
    std::vector<std::string> droppedAudioFiles;  // appended
    bool dropAltHeld = false;                // Alt at the drop; written only when audio was dropped
    // Dropped files nothing takes, each "<file name> (<why>)", appended; the UI root says them on
    // the status line and empties the list.
    std::vector<std::string> refusedDrops;
};

// The program's drop state is a field of the application state (appState.dropState).

// The text after the last "." when that dot comes after the last "/" or "\", else empty.
std::string PathExtension(const std::string& path);
bool IsVideoExtension(const std::string& ext);  // mp4 mov m4v avi mkv webm mxf, any case
bool IsAudioExtension(const std::string& ext);  // wav aif aiff flac ogg mp3 w64 caf, any case

// Applies one drop: for each path the first matching rule wins: (a) video, (b) exactly
// "zktrace", (c) a folder, (d) audio, (e) refused (named in refusedDrops). Returns true when any
// path was taken.
bool ApplyDrop(DropState& state, const std::vector<std::string>& paths, float pointX, float pointY, bool altHeld,
               const std::function<bool(const std::string&)>& isFolder);

// The same with the file system's answer for folders.
bool ApplyDrop(DropState& state, const std::vector<std::string>& paths, float pointX, float pointY, bool altHeld);
