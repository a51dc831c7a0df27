#pragma once

// The render engine's two caches, each emptied under its own mutex.
void EmptySourceCache();
void EmptyAlloyResultCache();
