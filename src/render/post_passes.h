#pragma once

struct Project;

// The post passes over the timeline, in the order the callers run them.
void ApplyDensityPass(Project& project);
void ApplyHeroClearance(Project& project);
void ApplyFinePass(Project& project);
