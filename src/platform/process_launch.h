#pragma once

#include <string>
#include <vector>

// Starting other programs: always with an argument vector through posix_spawnp, never through a
// shell, so no text we pass can change what runs. Children are reaped in the background.

// Starts argv[0] (looked up in PATH) with the given arguments; false when it could not start.
bool SpawnDetached(const std::vector<std::string>& argv);

// True for "https://..." and "http://..." (scheme in any letter case) without control bytes.
bool IsWebUrl(const std::string& url);

// Opens a web page in the user's browser (xdg-open). Anything but an http or https URL is refused.
bool OpenWebUrl(const std::string& url);
// Opens a file or folder with the desktop's default application (xdg-open).
bool OpenPathWithDesktop(const std::string& path);
// "Show in file manager": opens the folder that contains path.
bool RevealInFileManager(const std::string& path);
