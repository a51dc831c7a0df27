#pragma once

// A project delivered as the AAF session "Reel 1" and recorded in the ledger as the export job
// records it: for the reconform's end-to-end tests and its plan benchmark.

#include <cstdio>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "export/export_summary.h"
#include "interchange/aaf_export.h"
#include "ledger/print_recording.h"
#include "model/project.h"

namespace reconformtest {

// An event of one second with one layer playing a mono source from sourceOffset, and the voice
// the export takes the clip's length from.
inline void AddDeliveredEvent(Project& p, MixEngine& mix, const std::string& name, const std::string& source, float time,
                              float sourceOffset, int32_t track)
{
    const int32_t index = (int32_t)p.events.size();
    Event e;
    e.time = time;
    e.duration = 1.0f;
    std::snprintf(e.keywords, sizeof e.keywords, "%s", name.c_str());
    p.events.push_back(e);
    Layer l;
    l.eventIdx = index;
    l.name = name;
    l.filepath = source;
    l.startTime = time;
    l.duration = l.sourceDuration = 1.0f;
    l.sourceOffset = sourceOffset;
    l.group = 0;
    l.groupTrack = l.track = track;
    p.layers.push_back(l);
    MixVoice voice;
    voice.layerIndex = (int32_t)p.layers.size() - 1;
    voice.frameCount = 48000;
    voice.samples.assign(48000, 0.1f);
    mix.voices.push_back(std::move(voice));
}

// Exports folder/"Reel 1" on the bus "FX" at 48 kHz, 24 fps, and records the print; false when
// either fails.
inline bool ExportAndRecord(Project& p, const MixEngine& mix, const std::string& folder, float handleSeconds,
                            float totalDuration)
{
    AafExportInputs in;
    in.outputFolder = folder;
    in.layers = &p.layers;
    in.events = &p.events;
    in.mix = &mix;
    in.sampleRate = 48000;
    in.busNames = {"FX"};
    in.frameRate = 24.0f;
    in.handleSeconds = handleSeconds;
    in.totalDuration = totalDuration;
    in.sessionName = "Reel 1";
    in.appVersion = "1.0";
    std::vector<ExportedFile> written;
    in.writtenFiles = &written;
    if (!ExportAAF(in)) return false;
    exportSummary.aafClips.clear();
    for (const auto& [name, index] : DeliveredClipNames) exportSummary.aafClips.push_back({name, {index}});
    return RecordExportPrints(written, "export", folder, "Reel 1") == 1;
}

}  // namespace reconformtest
