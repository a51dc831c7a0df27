/*
 * Gives the preview update an empty body, so calling it changes nothing.
 */
#include "audio/preview_playback.h"

void UpdatePreviewPlayback(MixEngine&, const std::vector<Layer>&) {}
