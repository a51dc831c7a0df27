#pragma once

// The dispatcher's playback, focus and trace commands: play and stop (the material search takes
// Space when it has the keyboard), frame steps, previous and next event, audio focus with its
// per-frame follow-up, the material search face and the four commands of the trace key map.
#include <cstdint>

// Runs id when it is one of these commands; false otherwise.
bool RunPlaybackCommand(int32_t id);

// Every frame: focus ends, or follows the selection when "Follow selection" is on, once the
// selection is no longer the focused one.
void FollowAudioFocus();

// Space on the material search: stops a playing audition or auditions the selected result.
// False when the search does not have the keyboard or has nothing to play.
bool AuditionSelectedMaterial();

// One video frame back (dir -1) or forward (+1): the selected events with their layers and
// voices, or the playhead when nothing is selected.
void StepFrames(int32_t dir, float now);
