#pragma once
// The passes over the whole timeline that make layers give way to each other: the density pass,
// the hero clearance, the fine pass (stagger and band ownership, folding the other two curves into
// the playback curve) and the destructive EQ. They write gain curves, an offset and EQ band gains
// into the layers; the layer render and the mix apply them. Each pass first clears what it owns,
// so running the passes again over the same timeline gives the same layers.

struct Project;

// The callers run them in this order; ComputeDeconflictEq only when the destructive EQ is on.
void ApplyDensityPass(Project& project);
void ApplyHeroClearance(Project& project);
void ApplyFinePass(Project& project);
void ComputeDeconflictEq(Project& project);
