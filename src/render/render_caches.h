#pragma once

// The render engine's two caches, each emptied under its own mutex.
void EmptySourceCache();
void EmptyAlloyResultCache();

// Empties the build's per-file section and envelope caches (under the source-cache mutex); a
// build pass calls it at its start unless its caller keeps the caches.
void ClearRenderCaches();
