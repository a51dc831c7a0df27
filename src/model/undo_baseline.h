#pragma once

#include <memory>
#include <vector>

#include "model/event.h"
#include "model/layer.h"

struct Project;

// Shared copies of a project's events and layers, made by the worker that made them, for the
// next undo snapshot to share: with nothing in the history to share (after an open) or little
// (after a build replaced the layers), that snapshot would otherwise copy a film's layers on the
// UI thread, a stall of half a second at the start of the first drag. The snapshot compares
// every entry as it does with the snapshot before, so an entry changed since is copied afresh,
// never shared. The next snapshot (or a cleared history) drops the baseline: it holds at most
// one copy of the project, and only what a snapshot shares lives on.
struct UndoBaseline {
    std::vector<std::shared_ptr<const Event>> events;  // empty when the maker left the events alone
    std::vector<std::shared_ptr<const Layer>> layers;
};

// On the thread that owns project (a read not yet handed over, a job holding the project).
UndoBaseline MakeUndoBaseline(Project& project, bool withEvents);
// UI thread: the baseline the next snapshot may share; replaces one not used yet, unless it is
// empty.
void OfferUndoBaseline(UndoBaseline&& baseline);
