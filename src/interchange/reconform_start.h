#pragma once

// The start of a reconform of a returned AAF session or session-info text.
#include <string>

// Starts reading the returned file at path and building its reconform plan as busy work. Does
// nothing when path is empty, busy work runs or a trace analysis runs.
void StartAAFReconform(const std::string& path);
