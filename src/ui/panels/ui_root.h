#pragma once

// The per-frame UI root. This first form draws the title bar, an empty body and the footer's
// status text, takes the posted commands and the close request, and runs the commands that exist
// so far; the panels, tabs, transport and timeline join it later.
#include <string>

// Called once per frame between the GUI's new frame and its render; may throw (the frame guards it).
void DrawUI();

// Set while an eased value has not reached its target; keeps the loop rendering.
extern bool uiAnimating;

// The footer's status line and the seconds it still shows: the application state's own fields,
// so every subsystem that sets a status (busy work, project commands) reaches the footer.
extern std::string& statusMessage;
extern float& statusMessageTime;
void SetStatusMessage(const std::string& text, float seconds);

// Title-bar values the program entry initialises: whether the custom title bar is drawn, the x
// of the logo button and the width kept free at the right edge for the caption buttons.
extern bool customTitleBar;
extern float titleLeftInset;
extern float titleRightInset;

// The about overlay is shown (toggled by the logo button).
extern bool aboutVisible;
