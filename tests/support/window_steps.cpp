/*
 * Drives the running program for window tests in two ways. The finders and clickers read what the
 * last frame laid out or drew, and step further frames until the thing sought appears. The library
 * and project steps instead change the program's globals inside OnProgram, and where they must see
 * the outcome they poll with WaitUntil. Failures come back as false and the steps are chained with
 * &&, so nothing later runs after one.
 */
#include "support/window_steps.h"

#include <filesystem>
#include <fstream>

#include <cstdio>

#include "audio/mix_engine.h"
#include "base/paths.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "session/project_open.h"
#include "session/project_commands.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"

namespace zktest {

bool StartQuietProgram(ProgramDriver& program)
{
    return StartWithoutUpdateCheck(program, false);
}

bool FindItemById(ProgramDriver& program, const std::string& id, DrawnItem& out)
{
    for (int attempt = 0; attempt < 30; attempt++) {
        // Matches the end of the label; the size test comes first because the subtraction would
        // wrap for a label shorter than id. It looks before it draws, so an item already there
        // costs no frame.
        for (const DrawnItem& item : program.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ClickItemById(ProgramDriver& program, const std::string& id)
{
    DrawnItem item;
    return FindItemById(program, id, item) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
}

bool ClickRowControl(ProgramDriver& program, const std::string& rowText, const std::string& region)
{
    for (int attempt = 0; attempt < 30; attempt++) {
        // A frame comes first in each turn, so that the positions read below include the scrolling
        // of the turn before.
        if (!program.Frames(1)) return false;
        // Kept in a local for the whole turn, as area and control point into it; runs does the
        // same for row.
        const std::vector<DrawnItem> items = program.Items();
        const DrawnItem* area = nullptr;
        // There is no break here, so the last item whose label holds region wins.
        for (const DrawnItem& i : items)
            if (i.label.find(region) != std::string::npos) area = &i;
        if (!area) return false;
        const std::vector<DrawnText> runs = program.DrawnTexts();
        const DrawnText* row = nullptr;
        for (const DrawnText& r : runs)
            if (r.text == rowText) {
                row = &r;
                break;
            }
        // The row must lie whole within the region's height, or the click could land on something
        // outside the scrolled view.
        if (row && row->rect.Min.y >= area->rect.Min.y && row->rect.Max.y <= area->rect.Max.y) {
            const float y = row->rect.GetCenter().y;
            const DrawnItem* control = nullptr;
            // Takes the leftmost item that crosses the label's middle line and starts right of its
            // text. With the text ending at x 120 and items starting at 130 and 340, the one at
            // 130 is clicked. The width limit passes over wide items on the same line.
            for (const DrawnItem& i : items)
                if (i.rect.Min.y <= y && y <= i.rect.Max.y && i.rect.Min.x > row->rect.Max.x && i.rect.GetWidth() < 400 &&
                    (!control || i.rect.Min.x < control->rect.Min.x))
                    control = &i;
            return control && program.ClickAt(control->rect.GetCenter().x, control->rect.GetCenter().y);
        }
        const ImVec2 c = area->rect.GetCenter();
        // Scrolls one way for a row above the region and the other way otherwise, also while the
        // text is not drawn at all.
        if (!program.Wheel(c.x, c.y, row && row->rect.Max.y <= area->rect.Min.y ? 1 : -1)) return false;
    }
    return false;
}

double MeanBrightness(const std::vector<uint8_t>& rgba)
{
    double sum = 0;
    // Alpha is left out and the colours weigh the same: one pure red and one black pixel give 255
    // / 6 = 42.5.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) sum += rgba[i] + rgba[i + 1] + rgba[i + 2];
    return rgba.empty() ? 0 : sum / (3.0 * double(rgba.size() / 4));
}

bool FindDrawnText(ProgramDriver& program, const std::string& part, ImRect& out, bool exact)
{
    for (int attempt = 0; attempt < 30; attempt++) {
        for (const DrawnText& run : program.DrawnTexts())
            if (exact ? run.text == part : run.text.find(part) != std::string::npos) {
                out = run.rect;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

bool ShowsText(ProgramDriver& program, const std::string& part)
{
    for (const DrawnText& run : program.DrawnTexts())
        if (run.text.find(part) != std::string::npos) return true;
    return false;
}

std::filesystem::path WriteToneFile(const std::filesystem::path& file, double hz)
{
    SoundSpec spec;
    // The rate has to equal SoundSpec's default, which the file is written with, or the pitch
    // would be off.
    spec.sample = Sine(hz, 48000);
    WriteSound(file.string(), spec);
    return file;
}

bool ScanLibraryFolder(ProgramDriver& program, const std::filesystem::path& folder, size_t files)
{
    // A scan already running (the demo sounds' at a first start) would turn this one away.
    return program.WaitUntil([] { return !libraryManager.scanning.load(); }, 100000, 60) &&
           program.OnProgram([&] { StartLibraryScan(libraryManager, folder.string(), true, -1, false); }) &&
           program.WaitUntil(
               [&] {
                   // The file count is read only once the scan has ended. The folder is compared
                   // as text, so it must be spelled the way the library stores it, and the count
                   // must match exactly.
                   if (libraryManager.scanning.load()) return false;
                   for (const SoundLibrary& l : libraryManager.libraries)
                       if (l.folder == folder.string()) return l.files.size() == files;
                   return false;
               },
               100000, 60);
}

bool OpenPlacedSounds(ProgramDriver& program, const std::filesystem::path& projectFile, const std::vector<PlacedSound>& sounds,
                      float totalSeconds)
{
    const bool saved = program.OnProgram([&] {
        NewProject();
        Project& p = activeProject;
        p.totalDuration = totalSeconds;
        for (const PlacedSound& at : sounds) {
            Event e;
            e.time = at.start;
            e.duration = at.seconds;
            // The event takes the bus's id while the layer below takes its index; at.bus must be a
            // valid index, as nothing checks it here.
            e.groupOverride = p.trackLayout.busses[at.bus].busId;
            std::snprintf(e.keywords, sizeof e.keywords, "%s", at.keywords.c_str());
            p.events.push_back(e);
            Layer l;
            l.name = at.file.stem().string();
            l.filepath = at.file.string();
            l.fileId = FileRefForPath(GetFileRegistry(), l.filepath).id;  // as a build records it
            // Taken after the push, so it names the event just added: 0 for the first sound.
            l.eventIdx = int32_t(p.events.size()) - 1;
            l.group = at.bus;
            l.startTime = at.start;
            // The given seconds stand as the source's length too; the file itself is not measured.
            l.duration = l.sourceDuration = at.seconds;
            p.layers.push_back(l);
        }
        RepackAllTracks(p);  // as a build leaves them
        SaveProject(projectFile.string());
        OpenProjectCommand(appState.projectPath);
    });
    const size_t n = sounds.size();
    return saved && program.WaitUntil(
                        [&] {
                            // The layer count alone would prove nothing, since the project built
                            // above already held n layers. The pending open, the busy flag and the
                            // voices tell whether the reopened one is ready.
                            return !ProjectOpenPending() && activeProject.layers.size() == n && !appState.busyWork.busy.load() &&
                                   liveMixEngine.voicesReady.load() && liveMixEngine.voices.size() == n;
                        },
                        100000, 120);
}

bool OpenPinnedClip(ProgramDriver& program, const std::filesystem::path& sound, const std::filesystem::path& projectFile)
{
    return program.OnProgram([&] {
        NewProject();
        Event e;
        e.shape = ShapeType_Clip;
        e.time = 1.0f;
        e.duration = 1.0f;
        e.hasPinnedFile = 1;
        std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "%s", sound.string().c_str());
        activeProject.events.push_back(e);
        Layer l;
        l.name = sound.stem().string();
        l.filepath = sound.string();
        l.fmt = 1;
        // Relies on NewProject leaving no events, so that the one pushed above is number 0. Layer
        // and event cover the same span, 1 s to 2 s.
        l.eventIdx = 0;
        l.startTime = 1.0f;
        l.duration = l.sourceDuration = 1.0f;
        activeProject.layers.push_back(l);
        RepackAllTracks(activeProject);
        SaveProject(projectFile.string());
        OpenProjectCommand(appState.projectPath);
    });
}

}  // namespace zktest
