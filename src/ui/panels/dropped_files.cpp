/*
 * Turns a waiting file drop into Clips, a Bed's files or a library palette. PlaceDroppedAudio is
 * the entry: it holds the drop back during busy work or an export, sorts out unusable files with
 * WhyNotPlaceable, finds the target with LandingOfDrop and runs one branch for it. Clips get their
 * voices here at once, while a Bed only sets pendingBedLoad for later loading. The branches that
 * change events push an undo step first. The paths, drop point and Alt flag wait in
 * appState.dropState between calls.
 */
#include "ui/panels/dropped_files.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "export/export_state.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/audio_file_info.h"
#include "library/event_files.h"
#include "library/library_manager.h"
#include "library/palettes.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "audio/group_gains.h"
#include "render/layer_render.h"
#include "ui/panels/library_row_menu.h"
#include "ui/panels/library_rows.h"
#include "ui/timeline/scene_drop.h"
#include "session/sound_placing.h"
#include "base/session_log.h"

UILayout lastFrameLayout;

namespace {

// Accepts any index, including -1 for no selection, so callers need no range check of their own.
bool IsBed(const Project& p, int32_t i) { return i >= 0 && size_t(i) < p.events.size() && p.events[size_t(i)].shape == ShapeType_Bed; }

void SelectOnly(AppState& s, int32_t index)
{
    s.selection.clear();
    s.selection.insert(index);
    s.selectedEvent = index;
}

void DropOnLibrary(const std::vector<std::string>& files)
{
    // A result of 0 or less means no palette was saved, and the selection stays as it was.
    // Otherwise the new palette is taken to be the last in the list, and its row is selected and
    // opened for renaming.
    if (SavePalette(libraryManager, files, std::string(), std::string()) <= 0) return;
    const int last = int(libraryManager.libraries.size()) - 1;
    libraryRows.selectedLibraries.assign(1, last);
    libraryRows.libraryAnchor = last;
    BeginLibraryRename(libraryManager, libraryRows, last);
}

// Pushes no undo step and does not check the index; callers do both first.
void GiveBedFiles(AppState& s, int32_t index, const std::vector<std::string>& files)
{
    SetBedFiles(activeProject, index, files, &libraryManager);
    s.dirty = true;
    s.pendingBedLoad = index;  // its sound is loaded as busy work
}

// One locked Clip per file at the playhead; their voices are rendered within this frame.
void PlaceClips(AppState& s, const std::vector<std::string>& files)
{
    Project& p = activeProject;
    // One step before the loop, so a single undo takes back the whole drop.
    PushUndo();
    s.selection.clear();
    int refused = 0;
    for (const std::string& path : files) {
        // The playhead does not advance between files, so all the Clips start at the same time.
        // The last one placed becomes the selected event.
        const int32_t index = AddClipEventForFile(p, path, s.playhead, false);
        if (index < 0) {  // a path too long to keep whole is refused, never cut
            refused++;
            continue;
        }
        s.selection.insert(index);
        s.selectedEvent = index;
    }
    if (refused > 0)
        SetStatusMessage(refused == 1 ? "A dropped file's path is too long to place"
                                      : std::to_string(refused) + " dropped files' paths are too long to place",
                         6.0f);
    if (s.selection.empty()) return;
    s.dirty = true;

    RepackAllTracks(p);
    MixEngine& engine = liveMixEngine;
    // Held through the rendering, because placed holds positions in p.layers that would go wrong
    // if the list changed meanwhile.
    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
    CountBusLanes(p.trackLayout, p.layers);
    HandBusTargetsToMixer(p);
    const std::vector<float> gains = EventGainList(p.events);
    engine.voicesReady.store(0);
    // Positions in the layer list, not event indices. If the new Clips are events 7 and 8 and the
    // layers belong to events 5, 7 and 8, this holds 1 and 2. It works because the selection was
    // emptied above and now contains just the new Clips.
    std::vector<int> placed;
    for (size_t i = 0; i < p.layers.size(); i++)
        if (s.selection.count(p.layers[i].eventIdx)) placed.push_back(int(i));
    RenderLayersToVoices(engine, p.layers, placed, s.projectSampleRate, gains.data(), int(gains.size()), p.events.data(),
                         p.scaleType, p.scaleRoot, false);
    NormaliseGroupGains(engine, false);
    SetPlayPosition(engine, s.playhead);
}

// Why a dropped audio file cannot be placed, or empty text when it can. A path too long to keep
// is left to the placing, which refuses it with its own message.
std::string WhyNotPlaceable(const std::string& path)
{
    if (path.size() > kMaxPinnedPathBytes) return std::string();
    // The error code overload reports a failed lookup as false instead of throwing. A folder also
    // ends up as "not found".
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "not found";
    AudioFileInfo info;
    if (!CachedAudioFileInfo(path, info)) return "damaged or not audio";
    if (info.frames <= 0 || info.channels <= 0) return "holds no sound";
    return std::string();
}

// One status line for every dropped file nothing took, then the list is empty.
void SayRefusedDrops(DropState& drop)
{
    std::vector<std::string>& refused = drop.refusedDrops;
    // Lets PlaceDroppedAudio call this even when nothing was refused, without replacing the
    // current status message.
    if (refused.empty()) return;
    std::string text = refused.size() == 1 ? "Dropped file not placed: " + refused[0]
                                           : std::to_string(refused.size()) + " dropped files not placed: ";
    // Runs only for two or more names, since a single name is already in the text. Two give "2
    // dropped files not placed: a.wav (not found), b.wav (holds no sound)".
    for (size_t i = 0; refused.size() > 1 && i < refused.size(); ++i) text += (i ? ", " : "") + refused[i];
    TruncateUtf8(text, 400);
    LogLine("[UI] %s\n", text.c_str());
    SetStatusMessage(text, 8.0f);
    // Without this the same message would come back at the next call.
    refused.clear();
}

}  // namespace

DropLanding LandingOfDrop(const UILayout& l, const AppState& s, float x, float y)
{
    // Left and top edges belong to the panel, right and bottom edges do not. With videoWidth 800,
    // inspectorWidth 300 and windowWidth 1400, x = 1000 can hit the Bed's layers, while x = 1200
    // can hit only the library. The active tab keeps those two apart; the scene is looked up
    // independently, and the caller's order settles any overlap.
    DropLanding d;
    const bool overTabPanel = x >= l.videoWidth && x < l.windowWidth && y >= l.titleBarHeight &&
                              y < l.titleBarHeight + l.panelHeight;
    d.library = overTabPanel && s.activeTab == SideTab_Library;
    // The Bed's layers show in the inspector, the panel's left half; the event list beside it is
    // no Bed zone.
    d.bedLayer = overTabPanel && x < l.videoWidth + l.inspectorWidth && s.activeTab == SideTab_Events &&
                 IsBed(activeProject, s.selectedEvent);
    d.scene = SceneAtWindowPoint(x, y);
    return d;
}

bool PlaceDroppedAudio()
{
    AppState& s = appState;
    DropState& drop = s.dropState;
    // While work or an export runs, the files and the drop point stay untouched for a later call,
    // but names already refused are still reported.
    if (drop.droppedAudioFiles.empty() || s.busyWork.busy.load() || exportState.exporting.load()) {
        SayRefusedDrops(drop);
        return false;
    }
    Project& p = activeProject;
    std::vector<std::string> files;
    for (std::string& path : drop.droppedAudioFiles) {
        // Found before the path is moved, so the refusal text below can still use the path.
        const std::string why = WhyNotPlaceable(path);
        if (why.empty())
            files.push_back(std::move(path));
        else
            drop.refusedDrops.push_back(FileNameOf(path) + " (" + why + ")");
    }
    drop.droppedAudioFiles.clear();
    SayRefusedDrops(drop);
    // With every file refused the drop still counts as carried out. Alt is cleared so that it does
    // not carry over to the next drop.
    if (files.empty()) {
        drop.dropAltHeld = false;
        return true;
    }
    const DropLanding at = LandingOfDrop(lastFrameLayout, s, drop.dropPointX, drop.dropPointY);
    s.libraryDropHover = at.library;
    s.inspectorDropTarget = at.bedLayer;
    s.dropSceneIndex = at.scene;

    // The first match wins: library, scene, selected Bed, Alt, then separate Clips. Alt therefore
    // changes nothing over the first three.
    if (s.libraryDropHover) {
        DropOnLibrary(files);
    } else if (s.dropSceneIndex >= 0 && size_t(s.dropSceneIndex) < p.scenes.size()) {
        PushUndo();
        int32_t index;
        {
            // The inner block ends the edit right after the insertion, before the files are
            // assigned.
            ScopedEventEdit edit;
            index = AddSceneBed(p, s.dropSceneIndex);
        }
        // If no Bed could be added, the files are dropped without a selection change.
        if (index >= 0 && size_t(index) < p.events.size()) {
            SetBedFiles(p, index, files, &libraryManager);
            SelectEvent(s, index);
            s.dirty = true;
            s.pendingBedLoad = index;  // its sound is loaded as busy work
        }
    } else if (s.inspectorDropTarget && IsBed(p, s.selectedEvent)) {
        PushUndo();
        GiveBedFiles(s, s.selectedEvent, files);
    } else if (drop.dropAltHeld) {
        PushUndo();
        int32_t target = -1;
        // Alt reuses a Bed only when it is the sole selected event; with two Beds selected a new
        // one is made at the playhead. The size test also guards the dereference of begin().
        if (s.selection.size() == 1 && IsBed(p, *s.selection.begin())) target = *s.selection.begin();
        if (target < 0) {
            {
                ScopedEventEdit edit;
                target = AddEvent(p, s.playhead, ShapeType_Bed, 0.3f);
            }
            // Only a newly made Bed is locked here; a reused one keeps its lock state.
            p.events[size_t(target)].locked = 1;
        }
        SelectOnly(s, target);
        GiveBedFiles(s, target, files);
    } else {
        PlaceClips(s, files);
    }
    drop.dropAltHeld = false;
    // Cleared to -1 because 0 is a valid scene index.
    s.dropSceneIndex = -1;
    s.libraryDropHover = false;
    s.inspectorDropTarget = false;
    return true;
}
