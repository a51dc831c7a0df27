/*
 * Draws the trace panel once a frame and drives the picture read from the same call. FrameStart
 * first takes over a finished read, reports a failed one and starts a wanted one; the drawing then
 * works on a result that no worker is writing. The two source cards change AppState through their
 * callbacks, mostly by setting flags that the next frame's FrameStart acts on. The source filter
 * ties the cards together: -1 shows both sources, 0 the picture alone, 1 the markers alone. Traced
 * items are collected after the cards, for the summary and the footer's Import button.
 */
#include "ui/panels/trace_tab.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/file_dialog_hooks.h"
#include "ui/shell/icons.h"
#include "base/paths.h"
#include "ui/shell/theme.h"
#include "export/export_state.h"
#include "interchange/marker_import.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "session/trace_driver.h"
#include "picture/video_choice.h"
#include "picture/video_player.h"
#include "render/render_job.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/source_card.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/trace_import.h"
#include "ui/panels/trace_recipe.h"
#include "ui/panels/trace_widgets.h"

namespace {

constexpr float kAnalysisFps = 10.0f;
constexpr int kPictureSource = 66;  // theme entries of the two sources, as the timeline draws them
constexpr int kMarkerSource = 67;

bool traceContentSeen = false;  // the previous frame had traced content

bool BusyWorkRuns() { return appState.busyWork.busy.load(); }

// A picture clear: the worker stopped and joined, the result emptied, no new read by itself.
void ClearPictureSide(AppState& s)
{
    // Drops only the selection, context and band base kept for picture events; the read itself is
    // ended by ClearPictureRead.
    s.selectedTraceEvents.clear();
    s.traceContextEvents.clear();
    s.traceBandBaseEvents.clear();
}

void ClearMarkerSide(AppState& s)
{
    // The marker counterpart: the markers themselves are emptied by ClearMarkers, which calls this
    // so that no selection outlives them.
    s.selectedImportedMarkers.clear();
    s.traceContextMarkers.clear();
    s.traceBandBaseMarkers.clear();
}

void ClearPictureRead(AppState& s)
{
    CancelTraceAnalysis(s, false);
    // Without the block FrameStart would find a loaded video and no valid result in the next frame
    // and read the picture again at once.
    s.traceAutoReadBlocked = true;
    ClearPictureSide(s);
    // An import still waiting was asked for items that are now gone.
    s.traceImportRequested = false;
    s.traceClickKind = s.traceClickIndex = -1;
    // With the picture gone, filter 0 would go on hiding the markers, so both sources are shown
    // again.
    if (s.traceSourceFilter == 0) s.traceSourceFilter = -1;
}

void ClearMarkers(AppState& s)
{
    s.importedMarkers.markers.clear();
    s.importedMarkers.importedScenes.clear();
    s.importedMarkers.importedMarkersPath.clear();
    ClearMarkerSide(s);
    s.traceImportRequested = false;
    s.traceClickKind = s.traceClickIndex = -1;
    // The same rule the other way round: "markers alone" makes no sense without markers and would
    // hide the picture events.
    if (s.traceSourceFilter == 1) s.traceSourceFilter = -1;
    // Does nothing when no view is remembered, so the restore in DrawTraceTab may follow this one
    // without harm.
    RestoreGrownView();
}

void ChooseVideoIntoSlot(AppState& s)
{
    const std::string chosen = ChooseVideoFile();
    // An empty answer, as from a cancelled dialog, leaves a path already waiting in the slot
    // untouched.
    if (!chosen.empty()) s.pendingVideoPath = chosen;
}

// Before anything is drawn: the end of a read, the automatic read
// and the release of a finished worker.
void FrameStart(AppState& s)
{
    BusyWorkState& bw = s.busyWork;
    // A read works on a result of its own and hands it back here, before anything is drawn.
    TakeFinishedTraceRead(s);
    // The failure flag is looked at only once no read is running; the acquire load keeps the
    // accesses below from moving ahead of this test.
    if (!traceRunning.load(std::memory_order_acquire)) {
        // A read that failed would start again at once, forever: it waits for the user instead.
        if (traceReadFailed.exchange(false)) {
            // The exchange took the flag down, so one failure gives one message.
            s.traceAutoReadBlocked = true;
            SetStatusMessage("Could not read the picture", 6.0f);
        }
        // Worked out after the failure branch, so a read that has just failed is already blocked
        // here and does not restart in the same frame.
        const bool wanted = videoPlayer.loaded && !s.traceAutoReadBlocked && !BusyWorkRuns();
        // The start is tried last, only when a read is wanted and no valid result exists. A
        // refusal blocks further tries, which would otherwise come every frame.
        if (wanted && !s.trace.valid && !StartTraceAnalysis(kAnalysisFps)) {
            s.traceAutoReadBlocked = true;
            SetStatusMessage("Could not start reading the picture", 12.0f);
        }
    }
    // Joined only when neither a read nor other busy work runs, so the UI thread does not wait for
    // a worker in the middle of its job.
    if (!traceRunning.load() && !BusyWorkRuns() && bw.worker.joinable()) JoinBusyWorker(bw);
}

}  // namespace

std::string ScenesAndRecipesLine(const ImportedMarkers& markers)
{
    // Room for both parts even with the largest counts, so n stays inside the buffer and the
    // second print may start at line + n. With 3 scenes and 2 recipes, "3 scenes" gives n = 8 and
    // ", 2 with recipes" follows from there.
    char line[128] = {};
    int n = 0;
    if (!markers.importedScenes.empty())
        n = std::snprintf(line, sizeof line, "%d scenes", int(markers.importedScenes.size()));
    int withRecipes = 0;
    // A marker counts when its recipe text is not empty.
    for (const ImportedMarker& m : markers.markers) withRecipes += m.recipe[0] ? 1 : 0;
    if (withRecipes > 0)
        std::snprintf(line + n, sizeof line - size_t(n), "%s%d with recipes", n > 0 ? ", " : "", withRecipes);
    return line;
}

void DrawTraceTab(ImDrawList*, const UILayout& layout)
{
    AppState& s = appState;
    // Must come before the flags and counts below are taken, so that a result handed over now is
    // drawn in this same frame.
    FrameStart(s);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, themePalette[Theme::panelBg]);
    ImGui::BeginChild("##analysis_panel", ImVec2(layout.sidePanelWidth, layout.panelHeight), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    const bool smallFont = PushFontIfLoaded(PopupFont());

    // The worker writes the result until it clears traceRunning: it is read only after that.
    const bool reading = traceRunning.load();
    const bool hasResult = !reading && s.trace.valid != 0;
    // An empty result that lives as long as the program: the reference below, and the marker
    // callback that captures it, stay valid when there is no result.
    static const TraceAnalysis kNoResult;
    const TraceAnalysis& result = hasResult ? s.trace : kNoResult;
    const bool content = hasResult || !s.importedMarkers.markers.empty();
    // The view grows only in the frame where content appears, so later zooming by the user is not
    // undone each frame. Without markers, a new read takes the content away for its duration: the
    // view goes back at its start and grows again when the result arrives.
    if (content && !traceContentSeen) GrowTotalDurationToContent(result);
    if (!content && traceContentSeen) RestoreGrownView();
    traceContentSeen = content;
    // A request set elsewhere is served once, even when content was there before.
    if (s.traceGrowRequested) {
        GrowTotalDurationToContent(result);
        s.traceGrowRequested = false;
    }

    const ImVec2 panelPos = ImGui::GetWindowPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(ImVec2(panelPos.x + 16, panelPos.y + 10), themePalette[Theme::textMuted], "TRACE");

    int pictureCount = 0;
    if (hasResult)
        for (const TraceEvent& e : s.trace.events) pictureCount += TraceEventPassesThreshold(e) ? 1 : 0;
    const int markerCount = int(s.importedMarkers.markers.size());
    const bool pictureShown = hasResult && s.traceSourceFilter != 1;
    const bool markersShown = markerCount > 0 && s.traceSourceFilter != 0;
    // Looks at what exists and not at the filter, so a hidden source still has a toggle to bring
    // it back.
    const bool bothSources = hasResult && markerCount > 0;

    const float fontSize = ImGui::GetFontSize();
    const float frameHeight = ImGui::GetFrameHeight();
    const float footerHeight = frameHeight + 16;
    const float top = fontSize + 22;
    const float width = ImGui::GetWindowWidth();
    ImGui::SetCursorPos(ImVec2(0, top));
    // The height is kept at 1 or more because ImGui reads a child size of zero or less as "fill
    // what is left".
    ImGui::BeginChild("##trace_content", ImVec2(width, std::max(1.0f, ImGui::GetWindowHeight() - top - footerHeight)));

    // A wide, low panel (the default window) sets the two cards side by side, so both stay in
    // view; a narrow one stacks them and scrolls.
    const float cardGap = 12;
    // Two cards of 240 px, the gap of 12 and a margin of 16 on each side need 524 px; at exactly
    // that width each card gets (524 - 44) / 2 = 240.
    const bool sideBySide = width - 32 >= 2 * 240 + cardGap;
    SourceCardGeometry g;
    g.origin = ImGui::GetWindowPos();
    g.width = sideBySide ? (width - 32 - cardGap) / 2 : std::max(120.0f, width - 32);
    g.padding = 12;
    g.lineHeight = fontSize + 4;
    g.progressHeight = 14;
    g.buttonHeight = frameHeight + 4;
    // Four text lines, the button, the padding and 20 px of air. A font of 13 with frames of 19
    // gives 24 + 68 + 23 + 20 = 135.
    g.height = g.padding * 2 + g.lineHeight * 4 + g.buttonHeight + 20;
    g.drawList = ImGui::GetWindowDrawList();

    // PICTURE
    SourceCard pic;
    pic.title = "PICTURE";
    pic.badge = ICON_FILM;
    pic.badgeColor = themePalette[kPictureSource];
    pic.id = "Pic";
    pic.clearable = hasResult;
    // Not true together with clearable, since hasResult demands that no read runs. While reading,
    // the same onClear means "stop".
    pic.clearable2 = reading;
    pic.active = pictureShown || reading;
    pic.toggleable = bothSources && !reading;
    pic.actionEnabled = true;
    pic.progress = reading ? std::clamp(s.busyWork.progress.load(), 0.0f, 1.0f) : -1.0f;
    pic.clearTooltip = reading ? "Stop reading the picture" : "Clear the picture read";
    if (reading) {
        pic.line1 = "Reading picture";
        if (videoPlayer.loaded && videoPlayer.durationSec > 0.0f) {
            char done[16], total[16];
            // The share done is turned into picture time: 0.25 of a video of 120 s reads "00:00:30
            // of 00:02:00".
            FormatHms(pic.progress * videoPlayer.durationSec, done, sizeof done);
            FormatHms(videoPlayer.durationSec, total, sizeof total);
            pic.line3 = std::string(done) + " of " + total;
        }
    } else if (!hasResult) {
        pic.line1 = "Read the picture.";
        pic.line2 = "Trace measures light and motion";
        pic.line3 = "to mark where sound might go.";
        pic.actionLabel = std::string(ICON_FILM) + (videoPlayer.loaded ? "  Read the Picture" : "  Load a Video");
        // The button does not start a read itself. It lifts the block, and FrameStart starts the
        // read in a later frame because a video is loaded and no valid result exists.
        pic.onAction = [&s] {
            if (!videoPlayer.loaded) {
                ChooseVideoIntoSlot(s);
                return;
            }
            CancelTraceAnalysis(s, false);
            s.traceAutoReadBlocked = false;
        };
    } else if (s.trace.events.empty()) {
        // Tests the whole result and not the events above the line: with the line dragged over all
        // of them the last branch shows "0 events" and still tells how to get them back.
        pic.line1 = "No clear events found.";
        pic.line2 = "The picture may be too still.";
        pic.actionLabel = std::string(ICON_FILM) + "  Load Another Video";
        pic.onAction = [&s] { ChooseVideoIntoSlot(s); };
    } else {
        char line[32];
        std::snprintf(line, sizeof line, "%d events", pictureCount);
        pic.line1 = line;
        pic.line2 = "Drag the line on the timeline";
        pic.line3 = "to adjust.";
    }
    // Hidden: show both. Shown beside the markers: leave the markers alone. Shown by itself: no
    // change, so a toggle cannot hide the last visible source.
    pic.onToggle = [&s, pictureShown, markersShown] {
        if (!pictureShown) s.traceSourceFilter = -1;
        else if (markersShown) s.traceSourceFilter = 1;
    };
    pic.onClear = [&s, reading] {
        // A running read is only asked to stop, without waiting for it; the block then keeps
        // FrameStart from beginning another one.
        if (reading) {
            s.busyWork.cancelRequested.store(true);
            s.traceAutoReadBlocked = true;
            return;
        }
        ClearPictureRead(s);
    };
    g.top = 0;
    DrawSourceCard(g, 16, pic);

    // MARKERS
    SourceCard mk;
    mk.title = "MARKERS";
    mk.badge = ICON_BOOKMARK;
    mk.badgeColor = themePalette[kMarkerSource];
    mk.id = "Mk";
    mk.clearable = markerCount > 0;
    mk.active = markersShown;
    mk.toggleable = bothSources;
    // Without a hook for the file dialog there is nothing the button could open.
    mk.actionEnabled = fileDialogHooks.openFile != nullptr;
    mk.clearTooltip = "Clear imported markers";
    if (markerCount == 0) {
        mk.line1 = "Import markers.";
        mk.line2 = "Bring in memory locations";
        mk.line3 = "exported from a Pro Tools session.";
        mk.actionLabel = std::string(ICON_BOOKMARK) + "  Import Markers";
        mk.onAction = [&s, &result] {
            ImportProToolsSessionText(result);
            // No markers, as after an import that brought none, leaves filter and view as they
            // are. The explicit growth is needed because with a picture result content was already
            // there, and the growth on its first appearance does not happen again.
            if (!s.importedMarkers.markers.empty()) {
                s.traceSourceFilter = -1;
                GrowTotalDurationToContent(result);
            }
        };
    } else {
        char line[32];
        std::snprintf(line, sizeof line, "%d markers", markerCount);
        mk.line1 = line;
        mk.line2 = ScenesAndRecipesLine(s.importedMarkers);
        mk.line3 = FileNameOf(s.importedMarkers.importedMarkersPath);
    }
    // Mirrors the picture's toggle: with both shown, a click leaves the picture alone.
    mk.onToggle = [&s, pictureShown, markersShown] {
        if (!markersShown) s.traceSourceFilter = -1;
        else if (pictureShown) s.traceSourceFilter = 0;
    };
    mk.onClear = [&s] { ClearMarkers(s); };
    g.top = sideBySide ? 0 : g.height + cardGap;
    DrawSourceCard(g, sideBySide ? 16 + g.width + cardGap : 16, mk);

    // Summary, centred in what is left of the region.
    const std::vector<TracedItem> items = CollectTracedItems(s);  // no picture events while reading
    // Counted after the cards, so that a change made by their callbacks is included; pictureCount
    // and markerCount were taken before them.
    const int importCount = CountImportable(s, items);
    {
        const float regionHeight = ImGui::GetWindowHeight();
        const float used = sideBySide ? g.height : 2 * g.height + cardGap;
        const float lines = bothSources ? 2 : 1;
        // Centres the text below the cards, at least 8 px under them. A region of 300 with 135
        // used and one line of 17 gives 135 + (300 - 135 - 17) / 2 = 209.
        const float y = used + std::max(8.0f, (regionHeight - used - lines * (fontSize + 4)) / 2);
        char first[32];
        const bool none = items.empty();
        if (none) std::snprintf(first, sizeof first, "No events traced");
        else std::snprintf(first, sizeof first, "%d events", int(items.size()));
        const float w1 = MeasureTextWidth(first);
        g.drawList->AddText(ImVec2(g.origin.x + (width - w1) / 2, g.origin.y + y),
                            themePalette[none ? Theme::textDisabled : Theme::text], first);
        if (bothSources) {
            char second[64];
            std::snprintf(second, sizeof second, "%d picture, %d markers", pictureCount, markerCount);
            const float w2 = MeasureTextWidth(second);
            g.drawList->AddText(ImVec2(g.origin.x + (width - w2) / 2, g.origin.y + y + fontSize + 4),
                                themePalette[Theme::textDisabled], second);
        }
        // Text put straight into a draw list takes no room in the layout. The tiny item below it
        // makes the region's scroll range reach the summary.
        ImGui::SetCursorPos(ImVec2(0, y + lines * (fontSize + 4)));
        ImGui::Dummy(ImVec2(1, 1));
    }
    ImGui::EndChild();

    // Footer: the Import button, the recipe chooser and its preview.
    const float footerTop = ImGui::GetWindowHeight() - footerHeight;
    dl->AddLine(ImVec2(panelPos.x + 8, panelPos.y + footerTop), ImVec2(panelPos.x + width - 8, panelPos.y + footerTop),
                themePalette.WithAlpha(Theme::divider, 160));
    ImGui::SetCursorPos(ImVec2(12, footerTop + 8));
    const bool exporting = exportState.exporting.load();
    {
        char label[80];
        std::snprintf(label, sizeof label, ICON_ARROW_DOWN "   Import  %d  Events", importCount);
        PrimaryButtonScope soft;
        // An import changes the project, so it waits for busy work and a running export to end.
        ImGui::BeginDisabled(importCount < 1 || BusyWorkRuns() || exporting);
        if (ImGui::Button(label)) ImportTracedItems(s, activeProject);
        ImGui::EndDisabled();
    }
    DrawTraceRecipeChooser(content);

    // A request that comes while work or an export runs stays set and is looked at again in each
    // frame, until it can run or a clear drops it.
    if (s.traceImportRequested && !BusyWorkRuns() && !exporting) ImportSelectedTracedItems(s, activeProject);
    if (smallFont) ImGui::PopFont();
    ImGui::EndChild();
}
