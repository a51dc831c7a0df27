#pragma once

// The desktop's own file chooser, asked through the desktop portal's FileChooser interface on
// the session bus. Where no portal answers (no session bus, no portal service, no reply to the
// first call in time) the answer says so and the caller shows the program's own file browser.
#include <string>
#include <vector>

struct PortalFileRequest {
    bool save = false;       // SaveFile; else OpenFile
    bool directory = false;  // OpenFile: a folder
    std::string parentWindow;  // "x11:<hex>", or empty
    std::string title;
    std::vector<std::string> extensions;  // "wav", "aaf": one filter holding them all; empty = any
    std::string currentFolder;            // where the chooser opens; empty = its own choice
    std::string currentName;              // SaveFile: the proposed name
};

enum class PortalOutcome { Unavailable, Cancelled, Chosen };

struct PortalFileAnswer {
    PortalOutcome outcome = PortalOutcome::Unavailable;
    std::vector<std::string> paths;  // Chosen: local paths, in the chooser's order
    std::string detail;              // Unavailable: why (for the log)
};

// Asks the portal and waits for the user's answer. idle runs between bus polls (about every
// 15 ms) so the caller keeps its window drawn; returning false abandons the request (the window
// is closing), which is a cancel. No reply to the call within firstCallTimeoutMs makes the portal
// unavailable; the user's own time in the chooser is not limited.
PortalFileAnswer AskFileChooserPortal(const PortalFileRequest& request, int firstCallTimeoutMs,
                                      bool (*idle)(void* user), void* user);

// "file:///home/a/Sound%20FX/x.wav" -> "/home/a/Sound FX/x.wav"; empty for anything that is not
// a local file URI.
std::string FileUriToPath(const std::string& uri);
