#pragma once

// Compares the live voices with the layers and events; on a mismatch raises the application
// state's deferred-rebuild flag. Returns true when the cache is consistent.
bool CheckRenderCacheIntegrity();
