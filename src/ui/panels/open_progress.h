#pragma once

// The line that shows while a project is read: what is being read, how far where that is known,
// and Cancel (or Escape). It lies over the window, so the project still open is seen but not
// edited while its successor is read.
void DrawProjectOpenProgress();
