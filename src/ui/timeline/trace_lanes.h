#pragma once

// Pure parts of trace mode: the energy scale and the keep-above test of a trace event.
#include <cstdint>
#include <vector>

struct AppState;
struct TraceAnalysis;

// The divisor of the energy curve: the largest composite energy, 1 when it is 0.001 or less.
float TraceEnergyScale(const TraceAnalysis& trace);
// Whether trace event i passes the keep-above level (or keep-below while inverted).
bool TraceEventPasses(const AppState& state, const TraceAnalysis& trace, int32_t index);
// The trace events that pass, in time order.
std::vector<int32_t> PassingTraceEvents(const AppState& state, const TraceAnalysis& trace);
// Steps the clicked trace event with the arrow keys (Shift extends the selection).
void StepTraceEvent(AppState& state, const TraceAnalysis& trace, bool right, bool shift);
// Whether the context lists hold an item that is on (the import is offered then).
bool TraceContextHasItemOn(const AppState& state);
