#pragma once

// Every place that asks the user for a file or a folder goes through FileDialogHooks. The program
// fills the slots with its dialogs: the desktop's file chooser, else its own file browser drawn by
// the GUI in a modal loop of its own; tests fill them with scripted answers. Callers test a slot before calling it; an empty answer means
// the user cancelled (or nothing could be chosen).
#include <string>
#include <vector>

struct FileDialogHooks {
    std::string (*pickFolder)() = nullptr;   // "Select a folder containing audio files to scan"
    // The same opened at a start folder (relinking a moved library); callers fall back to
    // pickFolder when it is empty.
    std::string (*pickFolderFrom)(const std::string& startFolder) = nullptr;
    std::string (*saveExport)() = nullptr;   // "Export", proposing the project's name
    // title, extensions as "wav" or "aaf,txt" (may be null)
    std::string (*openFile)(const char* title, const char* extensions) = nullptr;
    // title, default extension (may be null)
    std::string (*saveFile)(const char* title, const char* extension) = nullptr;
};

extern FileDialogHooks fileDialogHooks;
