#pragma once

// The render cache (the live engine's voices) matches the project's layers one to one. These are
// the operations that rebuild it from scratch and that check it.

#include <atomic>
#include <cstdint>
#include <vector>

struct Event;
struct Layer;
struct MixEngine;
struct Project;

// Compares the live voices with the layers and events; on a mismatch logs it, raises the
// application state's deferred-rebuild flag and returns false. Changes nothing.
bool CheckRenderCacheIntegrity();
// The same over any engine and project lists; raises *deferred on a mismatch.
bool CheckVoicesMatchLayers(const MixEngine& engine, const std::vector<Layer>& layers, size_t eventCount,
                            std::atomic<uint8_t>* deferred);

// Empties an engine for a new render at sampleRate with room for capacity voices (256 below 1);
// the mixes sum no voices until the render's final normalisation publishes them.
void PrepareEngineForRender(MixEngine& engine, int sampleRate, int capacity);

// Renders every layer of the active project into the freshly prepared live engine and normalises
// the result. Stops early (the first layers only) when the busy work is cancelled.
void RebuildRenderCache(bool restoring);
// The same for any engine and project (tests, benchmarks, offline renders). False when the cancel
// stopped it before the last layer.
bool RebuildRenderCacheOf(MixEngine& engine, Project& project, int sampleRate, bool restoring,
                          const std::atomic<bool>* cancel);
// RebuildRenderCacheOf into the live engine; a render stopped early (cancelled) logs it and raises
// the application state's deferred-rebuild flag, so the layers it left without a voice get one.
bool RebuildLiveRenderCache(Project& project, int sampleRate, bool restoring, const std::atomic<bool>* cancel);
