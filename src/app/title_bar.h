#pragma once

// The two pieces of the custom title bar that belong to the window: the application-menu button
// and the minimise, maximise/restore and close buttons. The UI root draws the rest of the bar and
// reaches these through the shell hooks.

// Draws the menu button at x in the current GUI window (height h) and advances x past it. A click
// asks for the application menu below the button's left edge.
void DrawMenuButton(float& x, float h);

// Draws the three caption buttons at the right edge of the current GUI window (height h) and
// records their rectangles for the hit test. Clicks minimise, maximise or restore, and ask for
// the close (the UI root decides).
void DrawCaptionButtons(float h);

// Shows the resize cursors over the window's edges and corners (they lie inside the window, so
// the GUI's cursor is what the user sees there). Called once per frame after the UI.
void ShowResizeCursorAtEdges();

// Ends the run: hides the window and lets the main loop finish its pass (the window itself is
// released at shutdown, after the GUI).
void CloseMainWindow();
