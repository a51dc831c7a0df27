#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/track_layout.h"

// Undo and redo by whole-document snapshots of the editable part of the project. A snapshot
// shares every event and layer that is equal to the one in the snapshot it was made next to,
// so fifty snapshots of a large project cost little more than what the edits changed.

struct UndoSnapshotLayer {
    std::shared_ptr<const Layer> layer;  // its placement fields are those below, not its own
    int32_t eventIdx = 0;
    int32_t track = -1;
    int32_t group = 0;
    int32_t groupTrack = 0;
};

struct UndoSnapshot {
    std::vector<std::shared_ptr<const Event>> events;
    std::vector<UndoSnapshotLayer> layers;
    std::vector<UserShape> userShapes;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    std::vector<Scene> scenes;
    TrackLayout trackLayout;
    uint8_t hasBuiltSound = 0;
};

constexpr size_t kMaxUndoSnapshots = 50;

// Before an edit: snapshot the project, keep at most 50, empty the redo stack, mark dirty.
void PushUndo();
void Undo();
void Redo();
// Puts a snapshot back into the project. The events are swapped in under the engine mutex and
// every voice loses its curve pointer; the caller rebuilds the voices.
void RestoreUndoSnapshot(const UndoSnapshot& snapshot);
// New and Open start without history.
void ClearUndoHistory();
size_t UndoStackSize();
size_t RedoStackSize();
// How long the last restore held the engine mutex, in nanoseconds (diagnostics).
int64_t LastUndoLockHeldNanoseconds();

// After bus-layout and layer edits: repack, recount lanes and tracks, hand the layout to the mixer.
void RelayoutAfterEdit();
