#pragma once

// Changes of the project's bus list made by the track layout editor: add, duplicate, remove and
// move in the display order. Each keeps the per-bus state outside the layout (the mix engine's
// gains, mutes, solos, loudness targets and reverb sends, and the timeline's lane switches) with
// its bus.
#include <cstdint>

// The colour index for a new bus: the smallest of the 13 lane colours no bus uses, else the
// layout's nextBusId mod 13.
int32_t PickFreeBusColour();
// "+ Add bus": returns the new bus's storage index, -1 at 16 busses.
int32_t AddBus();
// Copies bus d to the end of the list ("<name> copy"); returns its index, -1 when refused.
int32_t DuplicateBus(int32_t d);
// Removes bus i: re-homes its shapes, unpins its events and re-routes their layers. Does nothing
// for an invalid index or the last bus.
void RemoveBus(int32_t i);
// Settles a drag of the row at display position s dropped before row t (t in 0..busCount);
// returns true when the order changed.
bool MoveBusInDisplayOrder(int32_t s, int32_t t);
