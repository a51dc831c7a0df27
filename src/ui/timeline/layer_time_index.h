#pragma once

// Which layers may show in a span of time, found without reading every layer record: a long
// project holds tens of thousands of records kilobytes apart, and a frame that shows one minute
// of it needs a few hundred of them. Made again from the layers whenever the array, its length,
// a build, the packed layout or an edit count of the project changed; layers the timeline moves
// itself are noted one by one instead. Used on the UI thread only, with the layers lock held; a
// frame without the lock asks for a count of 0 and gets nothing, the layers left unread.
#include <cstdint>
#include <vector>

struct Project;

// The layers below count whose time span (start to start + duration) may meet [t0, t1], in
// ascending order: every one that does, and a few that do not, which the caller tests against
// its record.
void LayersNearSpan(const Project& p, int32_t count, float t0, float t1, std::vector<int32_t>& out);

// The timeline moved or resized these layers in place (a drag, a trim).
void NoteLayerTimesChanged(const Project& p, const std::vector<int32_t>& layers);
