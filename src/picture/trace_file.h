#pragma once

#include <string>

#include "picture/trace_analysis.h"

// The ".zktrace" file: the source, the analysis summary, the parameters, every frame's curves
// as one row of numbers and the events with a snapshot of the features around each. JSON with
// CR LF line ends, written through a temporary so a failed write keeps the previous file.

// False when the file could not be written completely (the previous file stays in place).
bool WriteTraceFile(const std::string& path, const TraceAnalysis& trace, const TraceParams& params,
                    const TraceSourceInfo& source);

// Reads a trace file into trace. True when it holds frames or events; on any failure trace is
// left exactly as it was.
bool ReadTraceFile(const std::string& path, TraceAnalysis& trace);

// Appends text as a quoted JSON string: quote, backslash and every control byte escaped,
// other bytes (UTF-8 included) unchanged.
void AppendTraceJsonString(std::string& out, const std::string& text);

// Files larger than this are not read.
inline constexpr uint64_t kMaxTraceFileBytes = 256ull * 1024 * 1024;
