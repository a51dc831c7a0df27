#pragma once

// Keeps the list of the project's missing source files current after relinking.
// Least form until the UI root's full rebuild of the list from the layers and pins arrives:
// drops the entries whose file id the registry can now find.
void RefreshProjectSounds(bool force);
