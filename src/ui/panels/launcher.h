#pragma once

// The launcher card: recent projects with date and description, New Project, Open File and the
// switch that keeps it from showing at start-up. Modal over a dimmed window while visible.
#include <string>

extern bool launcherVisible;
extern bool launcherDismissed;

// The first frame: shows the card when the preference asks for it (once per run).
void ShowLauncherAtStartup();
// "Project Launcher…": shows the card again.
void ShowLauncher();
void CloseLauncher();
// The file name without folder and without its last dot and what follows.
std::string LauncherProjectName(const std::string& path);
// Once per frame from the UI root; draws nothing while hidden.
void DrawLauncher();
