#pragma once

#include <memory>

#include "model/project.h"

// A job's own copy of the project: what it reads, taken on the UI thread when the job starts.
// The settings, events, layers, shapes, layout, bans and scenes; not the build caches.
std::unique_ptr<Project> CopyProjectForJob(const Project& from);
