#pragma once

// Placing sounds and presets as events (UI thread): a file or the audition as a Clip, a Bed at the
// playhead, the audition into the selected event, a file into a Bed, a preset into a scene. The
// operations that are whole user actions push an undo snapshot first; they read the library and
// the audition, start builds and leave the voices to follow.
#include <cstdint>
#include <string>

#include "model/event_edits.h"

struct EventPreset;
struct Project;

// A sound offered by the material panel: its path and file id.
struct AuditionedItem {
    std::string path;
    std::string fileId;
};

// Adds a locked Clip event playing the sound file at the time (not below 0; not a number counts as
// 0): the path and its file id pinned, the provenance the file carries, the Clip's layer built and
// its waveform overview loaded; the event lasts as long as its layer but at least 0.1 s. With
// useAuditionRegion, and the file held by the audition player with a region selected, the Clip
// plays that region. Selecting, repacking and voices are the caller's. Returns the new index, or
// -1 (nothing added) for a path longer than kMaxPinnedPathBytes.
int32_t AddClipEventForFile(Project& project, const std::string& path, float time, bool useAuditionRegion);
// Places the file as a Clip (the audition region counts), selected alone; its voices follow on the
// next frame. The caller pushes the undo step.
void PlaceFileAsClipEvent(const std::string& path, float time);
void PlaceBedAtPlayhead();
// Asks for a file with the open-file hook and places it as a Clip at the playhead.
void PlaceAudioFileAtPlayhead();
void ApplyAuditionToSelectedEvent(const AuditionedItem& item);
void AssignFileToBedEvent(const AuditionedItem& item, int32_t eventIndex);
void AddSceneEventFromPreset(int32_t sceneIndex, const EventPreset& preset);
