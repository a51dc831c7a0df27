#pragma once

// The variations export: the selected events built again with a new seed per take, each take
// rendered offline into its own WAV file with UCS metadata, iXML (recipe and manifest), BEXT, a
// print identity and a ledger record. The project's layers are as before after every take.
// Queued from the event context menu, run as busy work.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Layer;
struct Project;
struct SoundLibrary;

// The hand-over between the submenu, the UI root and the job. The base name is appState.varName.
struct VariationExportState {
    bool pending = false;
    std::set<int32_t> events;  // snapshot of the selection
    std::string outputFolder;
    std::string resultPath;  // first take of the last run; empty when none
    int32_t exportedCount = 0;
};
extern VariationExportState variationExport;

// The base name as a file name: slash, backslash, colon, asterisk, question mark, double quote,
// less-than, greater-than and vertical bar removed, trailing blanks trimmed, at most 127 bytes;
// "variation" when nothing (or only dots) is left.
std::string VariationFileBase(const std::string& name);
// The project's folder (else the Documents folder) + "/Variations/" + the filtered name; created.
// Empty when neither folder exists.
std::string VariationsFolder(const std::string& name);
void QueueVariationsExport();
// The UI root's two steps: start a queued run as busy work (when nothing else is busy), and take
// the finished run's result (reveal and "Exported %d variation%s"). True when it acted.
bool StartQueuedVariationsExport();
bool FinishVariationsExport();
// The job body.
void ExportVariations();
// One take's layers: the events of valid (but Clips and Beds) built again with the take's seed,
// then the silence, hero-clearance and fine passes; the layers of events come back and the
// project's own layers are as before.
std::vector<Layer> RebuildVariationTakeLayers(Project& project, const std::vector<SoundLibrary>& libraries,
                                              const std::vector<int32_t>& valid, const std::set<int32_t>& events,
                                              int32_t take);
// Called as each take starts (0-based), after the cancel check; tests raise the cancel here.
extern void (*variationTakeStarted)(int32_t take);

// The take's file path: folder/stem_NN[ stamp].wav, with NN padded to max(2, digits of count).
std::string VariationTakePath(const std::string& folder, const std::string& stem, int32_t take, int32_t count,
                              const std::string& stamp);
// The stem: style 0 the base (+ "_reverb"); style 1 the UCS name without the nine characters, or
// the base when nothing is left (+ "_Reverb"), then "_ZK".
std::string VariationTakeStem(int32_t style, const std::string& base, const std::string& ucsName, bool reverb);
