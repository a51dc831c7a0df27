#pragma once

// The diagnostics of the running program, gathered from the device manager, the mix engine, the
// video player and the frame statistics.
#include <string>

// The "av[...]" line of the running program; resets the frame statistics and the xrun baseline.
std::string FormatAvDiagnostics();
// The diagnostics-line provider the UI root puts into the mix engine on its first frame.
std::string AvDiagnosticsProvider();
