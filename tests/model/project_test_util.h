/*
 * Builds the documents that the tests write to disk and read back. BuildRichProject creates two
 * sound files, has the file registry assign their ids, then fills activeProject with events,
 * layers, shapes and scenes that refer to one another by index and by file id. MakeTrace hands
 * back a separate trace analysis by value and leaves the global project alone. The functions are
 * inline, so several test sources can include this header without duplicate definitions at link
 * time.
 */
#pragma once

// Shared pieces of the project-file tests: the hand-written fixtures, a project with something in
// every part of the file, and small file helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text_utils.h"
#include "model/file_registry.h"
#include "model/document_fixture.h"
#include "model/project.h"
#include "model/project_file.h"
#include "support/test_env.h"

namespace zktest {

// Resolved against ExeDir() rather than the working directory. Nothing here checks that the file
// exists, so a wrong name shows up where the caller opens it.
inline std::string ProjectFixture(const char* name)
{
    return (ExeDir() / "TestData" / "project" / name).string();
}

// Replaces the whole content of the file.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // An ofstream does not create folders, so missing parents have to be made first.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line endings as given. The temporary stream closes at the end of this
    // statement, so the bytes can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Where two texts first differ, for messages that do not print whole project files.
inline std::string FirstDifference(const std::string& a, const std::string& b)
{
    if (a == b) return "identical";
    // If one text is a prefix of the other, i stops at the shorter length: "abc" against "abcd"
    // differs at byte 3.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    // Shows up to 80 bytes before the difference: for i = 200 the excerpt covers bytes 120 to 279.
    // The test against 80 keeps the unsigned subtraction from wrapping, and from stays within both
    // texts, so substr cannot throw.
    const size_t from = i > 80 ? i - 80 : 0;
    return "differ at byte " + std::to_string(i) + ":\n" + a.substr(from, 160) + "\n---\n" + b.substr(from, 160);
}

// Runs an empty Python program through the shell and looks for exit status 0. Each call starts a
// new process.
inline bool HavePython()
{
    return std::system("python3 -c 0 >/dev/null 2>&1") == 0;
}

// Fills the global project with something in every section of the file. Sound files named by the
// layers and events are written into soundFolder and known to the file registry.
inline void BuildRichProject(const std::filesystem::path& soundFolder)
{
    // A reference to the global itself: a field not assigned below keeps what it held before the
    // call.
    Project& p = activeProject;
    const std::string door = (soundFolder / "door.wav").string();
    const std::string rain = (soundFolder / "rain.wav").string();
    // Content of this call's own (the registry gives equal content one id across tests).
    WriteBytes(door, "RIFF door slam samples " + door);
    WriteBytes(rain, "RIFF rain bed samples, longer than the door " + rain);
    // The ids depend on content, so both files must be written before this step. The events and
    // layers below store these ids next to the paths.
    const std::string doorId = GetSoundAnalysis(GetFileRegistry(), door).id;
    const std::string rainId = GetSoundAnalysis(GetFileRegistry(), rain).id;

    p.totalDuration = 95.5f;
    p.fps = 25.0f;
    p.startTC = 3600.0f;
    p.maxEventDuration = 20.0f;
    p.scaleType = 3;
    p.scaleRoot = 7;
    p.pitchShiftProb = 20;
    p.freqShiftIntensity = 10;
    p.reverseProb = 5;
    p.normalizeLUFS = 0;
    p.alloyAlgorithm = 1;
    p.alloyTransferDepth = 0.4f;
    p.alloyAttackGraft = 0.05f;
    p.alloyMicroPitch = 0.02f;
    p.alloyFilterBands = 12;
    p.trackLayout.busses[0].trackGroupCount = 1;
    p.trackLayout.busses[0].trackGroups[0].n = 2;
    CopyUtf8ToFixed(p.trackLayout.busses[0].trackGroups[0].label, "Front");
    p.trackLayout.busses[2].trackGroupCount = 2;
    p.trackLayout.busses[2].trackGroups[1].fmt = 2;
    // Puts bus 2 first and bus 0 third, so a reader that ignores the stored order gives a
    // different layout.
    p.trackLayout.busOrder[0] = 2;
    p.trackLayout.busOrder[2] = 0;
    p.bannedFiles = {(soundFolder / "creak.wav").string()};
    p.bannedFileIds = {"ban-creak"};

    UserShape shape;
    CopyUtf8ToFixed(shape.name, "Slam");
    // Quotes and a multi-byte dash exercise escaping and UTF-8 in the file.
    CopyUtf8ToFixed(shape.keywords, "door \"slam\" – heavy");
    for (int i = 0; i < 256; i++) {
        shape.weight[i] = 0.25f;
        // A step: samples 0 to 99 are 1.0, the rest 0.125. Both are exact binary fractions, so
        // they can be compared without rounding error.
        shape.intensity[i] = i < 100 ? 1.0f : 0.125f;
    }
    p.userShapes = {shape};

    Event hit = MakeEvent(1.25f, 1.5f, ShapeType_Spot);
    // Index into userShapes, which holds just the shape stored above.
    hit.userShapeIdx = 0;
    hit.locked = 1;
    CopyUtf8ToFixed(hit.keywords, "door slam");
    CopyUtf8ToFixed(hit.folder, "Doors");
    for (int i = 0; i < 256; i++) {
        hit.weight[i] = 0.5f;
        // A sawtooth in sixteenths: sample 17 is 1/16, and the highest value is 15/16.
        hit.intensity[i] = float(i % 16) / 16.0f;
    }
    Event clip = MakeEvent(10.0f, 3.0f, ShapeType_Clip);
    clip.hasPinnedFile = 1;
    CopyUtf8ToFixed(clip.pinnedFile, door);
    clip.pinnedFileId = doorId;
    clip.clipWeight = 0.5f;
    clip.clipPitchRate = 1.5f;
    // Copies hit as it stands here, so its fields must be filled before this line.
    clip.bounceSource = {hit};
    Event bed = MakeEvent(20.0f, 8.0f, ShapeType_Bed);
    // The four lists run in parallel: rain has loop 1 and weight 0.75, door has loop 0 and weight
    // -1.
    bed.pinnedFiles = {rain, door};
    bed.pinnedFileIds = {rainId, doorId};
    bed.bedLayerLoop = {1, 0};
    bed.bedLayerWeight = {0.75f, -1.0f};
    bed.hasPinnedFile = 1;
    // The layers below name their events by position in this list: 0 hit, 1 clip, 2 bed. They also
    // repeat those events' start times and lengths.
    p.events = {hit, clip, bed};

    Layer a = MakeLayer(0, 1.25f, 1.5f, 0);
    // Fixed uids replace the ones drawn from the running counter, so the saved text does not
    // depend on how many layers were made earlier.
    a.uid = 41;
    a.name = "door slam 01";
    a.filepath = door;
    a.fileId = doorId;
    a.track = 0;
    a.fmt = 1;
    a.srcW = 0.25f;
    Layer b = MakeLayer(2, 20.0f, 8.0f, 2);
    b.uid = 42;
    b.name = "rain bed";
    b.filepath = rain;
    b.fileId = rainId;
    b.track = 3;
    b.procMode = 1;
    b.fillChunks = {{0, 48000, 100}};
    b.hasEqGains = 1;
    b.eqGains[1] = 0.5f;
    Layer c = MakeLayer(1, 10.0f, 3.0f, 1);
    c.uid = 43;
    c.procMode = 3;
    c.filepath = door;
    c.fileId = doorId;
    c.alloyMid = {rain, rainId, 0.5f, 2.0f, "mid"};
    p.layers = {a, b, c};
    p.hasBuiltSound = 1;

    Scene scene;
    CopyUtf8ToFixed(scene.name, "Opening");
    scene.outTime = 30.0f;
    CopyUtf8ToFixed(scene.keywords, "city night");
    p.scenes = {scene};
}

// A trace analysis of three frames and two events, with values the file keeps exactly.
inline TraceAnalysis MakeTrace()
{
    TraceAnalysis t;
    t.valid = 1;
    t.durationSec = 0.3f;
    t.analysisFps = 10.0f;
    t.numFrames = 3;
    t.maxComposite = 2.0f;
    for (int i = 0; i < 3; i++) {
        TraceFrame f;
        f.time = 0.1f * float(i);
        f.brightness = 0.5f;
        f.brightnessDelta = 0.25f;
        f.motion = 0.125f;
        f.composite = float(i);
        f.adaptiveThr = 0.75f;
        t.frames.push_back(f);
    }
    TraceEvent e;
    e.time = 0.1f;
    e.type = 1;
    e.confidence = 0.9f;
    e.suggestedDuration = 1.5f;
    e.intensity = 1.0f;
    e.suggestedGain = 1.0f;
    e.suggestedWeightCenter = 0.3f;
    e.suggestedSpread = 0.3f;
    e.hasIntensityCurve = 1;
    for (int i = 0; i < 256; i++) e.intensityCurve[i] = 0.5f;
    CopyUtf8ToFixed(e.keywords, "impact");
    e.accepted = 1;
    e.shotIndex = 2;
    e.depthSalience = 1.0f;
    e.sliceHeight = 0.5f;
    // Two copies, of which the second gets another type and its curve flag off. Its curve samples
    // remain 0.5, so flag and samples can be told apart.
    t.events = {e, e};
    t.events[1].type = 2;
    t.events[1].hasIntensityCurve = 0;
    return t;
}

}  // namespace zktest
