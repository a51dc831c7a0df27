#pragma once

// A job that reads the session's voices (an export) takes them as its own when it starts, beside
// its copy of the project: the window goes on deleting, reordering and re-rendering the live
// voices meanwhile. Its voices find their layers in the job's copy by the layer's uid, so what the
// job delivers is the session as it was when it started.

#include <memory>

struct MixEngine;
struct Project;

// An engine of the job's own: the mix settings of live and a copy of each of its voices whose
// layer is in project (the job's copy), pointed at that layer and at its event's curves there.
// A voice holding its audio shares its buffers with the job (no sample is copied, and the job
// keeps them alive after the live voice lets go of them); one whose audio residency released, or
// held as a window, is rendered again from the job's layer as a reader reaches it (the voice
// feed). The voices' overviews are left out unless the job renders voices for the first time.
// Holds live's mutex about half a millisecond at a time; called on the UI thread (the only thread
// that changes the voices' list) together with the project's copy.
std::unique_ptr<MixEngine> CopyVoicesForJob(MixEngine& live, const Project& project);
