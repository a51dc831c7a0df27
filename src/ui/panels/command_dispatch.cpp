/*
 * Fixes where in the frame a command runs relative to the steps that happen every frame. SlotOf
 * sorts the id into one of three slots, DispatchCommand walks the slots and steps in order, and
 * Run offers the id to the handlers. As each id has exactly one slot, a command runs at most once
 * per call.
 */
#include "ui/panels/command_dispatch.h"

#include "ui/shell/command_ids.h"
#include "session/prefs.h"
#include "ui/panels/edit_commands.h"
#include "ui/panels/file_commands.h"
#include "ui/panels/playback_commands.h"

namespace {

// Where a command stands against the per-frame steps: before the focus follow-up, between it
// and the close request, or after the close request.
enum class Slot { BeforeFocus, BeforeClose, AfterClose };

Slot SlotOf(int32_t id)
{
    using C = CommandId;
    // The two id ranges are tested before the switch; the upper one has no end, so every id from
    // PlaceRecipe on lands there.
    if (id >= CommandValue(C::OpenRecent) && id < CommandValue(C::PlaceRecipe)) return Slot::AfterClose;
    if (id >= CommandValue(C::PlaceRecipe)) return Slot::BeforeClose;
    switch (C(id)) {
    case C::DrawMode:
    case C::Panner:
    case C::Cancel:
    case C::PlayStop:
    case C::StepBack:
    case C::StepForward:
    case C::Save:
    case C::Undo:
    case C::Redo:
    case C::Copy:
    case C::Cut:
    case C::Paste:
    case C::ZoomIn:
    case C::ZoomOut:
    case C::AudioFocus: return Slot::BeforeFocus;
    case C::EventLane:
    case C::SelectPrevious:
    case C::SelectNext:
    case C::SelectAll:
    case C::PlaceClip:
    case C::PlaceBed:
    case C::BounceToClip:
    case C::CreateSpot:
    case C::CreateBloom:
    case C::CreateContour:
    case C::CreateFill:
    case C::Delete:
    case C::Lock:
    case C::Mute:
    case C::Group:
    case C::Ungroup:
    case C::Render:
    case C::SetIn:
    case C::SetOut:
    case C::ClearWorkArea:
    case C::SaveScene:
    case C::TraceSelectAll:
    case C::TraceInclude:
    case C::TraceExclude:
    case C::TraceImport: return Slot::BeforeClose;
    // A command not listed above runs after the close request.
    default: return Slot::AfterClose;
    }
}

// The first handler to return true ends the search; the file handler comes last and its result is
// not used.
void Run(int32_t id)
{
    if (RunEditCommand(id)) return;
    if (RunPlaybackCommand(id)) return;
    RunFileCommand(id);
}

}  // namespace

void DispatchCommand(int32_t command)
{
    const Slot slot = SlotOf(command);
    if (command != 0 && slot == Slot::BeforeFocus) Run(command);
    FollowAudioFocus();
    if (command != 0 && slot == Slot::BeforeClose) Run(command);
    TakeCloseRequest();
    if (command != 0 && slot == Slot::AfterClose) Run(command);
    TakeUpdateCheckResult();
    OpenExternalPath();
}
