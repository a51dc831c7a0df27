#pragma once

// The program's file dialogs: what it puts into fileDialogHooks (platform/file_dialog_hooks.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_dialog_hooks.h"

// The dialogs ask the desktop's own file chooser (the desktop portal) first and show the program's
// file browser where no portal answers within fileDialogPortalTimeoutMs, or always when
// fileDialogBuiltin is set (the preference "fileDialog=builtin").
extern bool fileDialogBuiltin;
extern int fileDialogPortalTimeoutMs;

// The project path the export dialog proposes its name from; set by the program entry.
extern std::string (*fileDialogProjectPath)();

// The program's dialogs (what the program entry puts into the slots).
std::string PickFolderDialog();
std::string PickFolderDialogFrom(const std::string& startFolder);
std::string SaveExportDialog();
std::string OpenFileDialog(const char* title, const char* extensions);
std::string SaveFileDialog(const char* title, const char* extension);

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

// "aaf, txt,," -> {"aaf", "txt"}: split at ",", trimmed, empty items skipped. Null gives none.
std::vector<std::string> ParseExtensionList(const char* extensions);
// {"aaf", "txt"} -> "*.aaf;*.txt"
std::string FilterPattern(const std::vector<std::string>& extensions);
// The name the export dialog proposes: the project file's name without its last extension, or
// "Untitled" when there is no project or the name would be empty.
std::string ExportDialogInitialName(const std::string& projectPath);
// A typed name gets the default extension unless it already ends with it (any case).
std::string WithDefaultExtension(const std::string& name, const std::string& extension);

// ---------------------------------------------------------------------------------------------
// The file browser
// ---------------------------------------------------------------------------------------------

enum class FileDialogMode { Open, Save, Folder };

struct FileBrowserEntry {
    std::string name;
    bool folder = false;
    uintmax_t size = 0;
};

struct FileBrowser {
    FileDialogMode mode = FileDialogMode::Open;
    std::string title;
    std::vector<std::string> extensions;  // files shown; empty = all
    std::string defaultExtension;         // Save: added to a typed name without it
    std::string folder;                   // the folder shown
    std::vector<FileBrowserEntry> entries;
    std::vector<bool> selected;           // parallel to entries
    std::string pathText;                 // the editable folder path
    std::string nameText;                 // the typed or chosen file name
    std::string error;                    // shown under the list until the next action
    bool confirmOverwrite = false;        // Save: the chosen file exists; asking
    std::string pendingSavePath;
    bool newFolderOpen = false;           // "New Folder": asking for the name
    std::string newFolderName;
    bool done = false;
    bool accepted = false;
    std::vector<std::string> result;
};

// Called on the UI thread at the start of every frame of a file browser's modal loop, with the
// dialog's GUI context current, before the frame's input is read. Tests of the real dialog type
// into it from here once it is ready for input; null in the program.
extern void (*fileBrowserFrameHook)(FileBrowser& browser);

// Prepares a browser showing startFolder (or the last folder used, or the home folder).
void OpenFileBrowser(FileBrowser& b, FileDialogMode mode, const std::string& title,
                     const std::vector<std::string>& extensions, const std::string& defaultExtension,
                     const std::string& initialName, const std::string& startFolder);

// Lists a folder: sub-folders first, then the files that match, each group sorted by name without
// regard to case; hidden entries (leading ".") are left out; the folder picker lists folders only.
// False (with b.error set and the old listing kept) when the folder cannot be read.
bool ReadBrowserFolder(FileBrowser& b, const std::string& folder);

// True when the file name passes the browser's extension filter.
bool FileBrowserMatches(const FileBrowser& b, const std::string& name);

// A click on a row selects it alone.
void FileBrowserClick(FileBrowser& b, int row);
// A double click: enters a folder, accepts a file.
void FileBrowserActivate(FileBrowser& b, int row);
// The folder above the current one.
void FileBrowserUp(FileBrowser& b);
// The accept button (Open, Save, Select Folder): resolves the typed name or the selection. Opens a
// typed folder instead of returning it; Save asks before replacing an existing file.
void FileBrowserAccept(FileBrowser& b);
// "New Folder": makes the named folder in the folder shown, lists it and selects it (a folder
// picker then chooses it). False with b.error set when the name is unusable or making it failed.
bool FileBrowserNewFolder(FileBrowser& b, const std::string& name);
// The answer to the replace question.
void FileBrowserConfirmOverwrite(FileBrowser& b, bool replace);
void FileBrowserCancel(FileBrowser& b);

// Draws the browser as a window over the current GUI frame and handles its input.
void DrawFileBrowser(FileBrowser& b);

// Releases the dialogs' GUI context and its back-ends (at shutdown, before the GL device goes).
void ShutdownFileDialogs();

// Runs a browser modally (its own GUI context and frames) until it is done; the answer, empty
// when cancelled. Without a window it returns at once with nothing.
std::vector<std::string> RunFileBrowserModal(FileBrowser& b);
