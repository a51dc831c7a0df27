// The project file: what the writer puts where, that a saved project reads back and saves to the
// same bytes, that an independent JSON parser reads it with the keys in order, and how the loader
// reads older, newer, damaged and hostile files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <map>
#include <vector>

#include "base/atomic_file.h"
#include "base/timecode.h"
#include "audio/reverb_settings.h"
#include "model/file_registry.h"
#include "library/sound_file_handle.h"
#include "library/sound_file_reader.h"
#include "model/event.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "model/project.h"
#include "model/auto_save.h"
#include "model/project_file.h"
#include "model/project_loader.h"
#include "model/project_settings.h"
#include "model/project_test_util.h"

namespace fs = std::filesystem;
using zktest::ProjectFixture;
using zktest::ReadText;

namespace {

// Everything the writer takes besides the document, with its own storage.
struct SaveInputs {
    std::string video;
    std::string description;
    std::vector<std::string> libraries;
    ReverbSettings reverb;
    TraceAnalysis trace;
    std::set<std::string> linked;
    ProjectSaveArgs args;

    // Points the save arguments at this object's own members and at the global document, then
    // returns them by reference. A call renews the pointers alone, so a flag set through an
    // earlier call, such as collectAudio, stays set. The pointers lead into this object, so it
    // must outlive their use, and a copy needs its own call before it is saved.
    ProjectSaveArgs& Args()
    {
        args.project = &activeProject;
        args.videoPath = &video;
        args.libraryPaths = &libraries;
        args.projectDescription = &description;
        args.reverb = &reverb;
        args.scenes = &activeProject.scenes;
        args.traceAnalysis = &trace;
        args.linkedGroups = &linked;
        return args;
    }
};

// Lists the member names in the order the reader holds them, which lets the tests check the order
// in the file and not just the presence of a key.
std::vector<std::string> Keys(const JsonValue& object)
{
    std::vector<std::string> keys;
    for (const auto& m : object.members) keys.push_back(m.first.str());
    return keys;
}

// Collects what the command prints on its standard output. A command that cannot be started gives
// an empty string and the exit status is dropped, so a failure shows up as a text that differs
// from the expected one.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

std::string Joined(const std::vector<std::string>& keys)
{
    std::string s;
    for (const std::string& k : keys) s += (s.empty() ? "" : ",") + k;
    return s;
}

// Each test gets a scratch folder on top of what the base class prepares, so the base SetUp runs
// first.
struct ProjectFileTest : zktest::DocumentTest {
    fs::path dir;
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("projfile");
    }
    // Loads into the global activeProject, the document that SaveInputs saves from. What the file
    // holds besides the document, such as paths, export settings and the trace, comes back in the
    // result.
    ProjectLoadResult Load(const std::string& path)
    {
        ProjectLoadResult r;
        LoadProjectFile(r, path, activeProject);
        return r;
    }
};

//-----------------------------------------------------------------------------
// Writer
//-----------------------------------------------------------------------------

TEST_F(ProjectFileTest, DefaultProjectLayout)
{
    SaveInputs in;
    const std::string path = (dir / "Plain.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(path, in.Args()));
    // ReadText is used for the raw bytes, since the line ends are part of what is checked: the
    // writer ends lines with CR LF and leaves no line end after the closing brace.
    const std::string bytes = ReadText(path);
    EXPECT_EQ(bytes.substr(0, 3), "{\r\n");
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\r\n}");
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
    size_t lineFeeds = 0, crlf = 0;
    // Counts the line feeds and those with a carriage return before them. Equal counts mean that
    // no bare line feed slipped in.
    for (size_t i = 0; i < bytes.size(); i++)
        if (bytes[i] == '\n') {
            lineFeeds++;
            if (i > 0 && bytes[i - 1] == '\r') crlf++;
        }
    EXPECT_EQ(lineFeeds, crlf);

    // The searches below use a bare \n although the file holds CR LF, so they rely on ReadTextFile
    // giving lines that end in \n alone.
    const std::string text = ReadTextFile(path);
    EXPECT_NE(text.find("\n  \"bannedFiles\": [\n]"), std::string::npos);
    EXPECT_NE(text.find("\n  \"libraryPaths\": [\n]"), std::string::npos);
    const JsonValue root = ParseJson(text);
    const std::vector<std::string> keys = Keys(root);
    const std::vector<std::string> head = {"format", "version", "minReaderVersion", "savedBy", "videoPath",
                                           "videoStartTime", "totalDuration", "fps", "projectSampleRate", "startTC",
                                           "startTCFrames", "dropFrame", "masterGain", "refGain", "groupGain0",
                                           "groupGain1", "groupGain2", "maxEventDuration"};
    ASSERT_GE(keys.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(head.size())), head);
    // Optional members are left out instead of being written empty. JsonMember gives a value of
    // kind Null for a key that is not there. groupGain3 is absent because the default layout has
    // three busses.
    for (const char* absent : {"projectDescription", "bannedFileIds", "linkedGroups", "fileRefs", "optical", "groupGain3"})
        EXPECT_EQ(JsonMember(root, absent).kind, JsonKind::Null) << absent;
    EXPECT_EQ(JsonMember(root, "format").text, "Zelkora");
    EXPECT_EQ(JsonAsInt(JsonMember(root, "version"), 0), 10);
    EXPECT_EQ(JsonMember(root, "savedBy").text, "2026.10");
    EXPECT_EQ(Keys(JsonMember(root, "trackLayout")),
              (std::vector<std::string>{"busCount", "nextBusId", "busOrder", "shapeHome", "group0", "group1", "group2"}));
    EXPECT_EQ(Keys(JsonMember(root, "reverb")), (std::vector<std::string>{"enabled", "size", "decay", "damping", "preDelay",
                                                                          "diffusion", "modulation", "groupSends"}));
    EXPECT_EQ(JsonArraySize(JsonMember(JsonMember(root, "reverb"), "groupSends")), 3);
}

// The number of groupGain and group members follows busCount: with 16 busses the last ones are
// groupGain15 and group15, where the default project stops at 2.
TEST_F(ProjectFileTest, SixteenBussesWriteSixteenGainsAndGroups)
{
    TrackLayout& layout = activeProject.trackLayout;
    layout.busCount = 16;
    // The busses beyond the default ones need ids of their own, so each gets its index as its id.
    for (int i = 0; i < 16; i++) layout.busses[i].busId = i;
    SaveInputs in;
    in.trace.valid = 1;  // valid but without frames: no "optical"
    const std::string path = (dir / "Wide.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(path, in.Args()));
    const JsonValue root = ParseJson(ReadTextFile(path));
    EXPECT_EQ(JsonMember(root, "groupGain15").kind, JsonKind::Number);
    EXPECT_EQ(JsonMember(JsonMember(root, "trackLayout"), "group15").kind, JsonKind::Object);
    EXPECT_EQ(JsonArraySize(JsonMember(JsonMember(root, "trackLayout"), "busOrder")), 16);
    EXPECT_EQ(JsonMember(root, "optical").kind, JsonKind::Null);
}

TEST_F(ProjectFileTest, StartTimecodeIsWrittenAsLabelAndFrameCount)
{
    SaveInputs in;
    activeProject.fps = 29.97f;
    activeProject.dropFrame = 1;
    // Drop-frame numbering skips two labels a minute except in each tenth minute, 108 an hour, so
    // 01:00:00;00 is frame 108000 - 108 = 107892. At 30000/1001 frames a second that is about
    // 3599.996 s, which is what startTC holds in memory, while the file states the label as 3600.
    const TimecodeBase base = MakeTimecodeBase(29.97, true);
    const int64_t frames = TimecodeToFrames(1, 0, 0, 0, base);  // 01:00:00;00
    activeProject.startTC = float(FramesToSeconds(frames, base));
    const std::string path = (dir / "Df.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(path, in.Args()));
    JsonValue root = ParseJson(ReadTextFile(path));
    EXPECT_EQ(JsonAsInt(JsonMember(root, "startTCFrames"), 0), frames);
    EXPECT_DOUBLE_EQ(JsonMember(root, "startTC").number, 3600.0);

    // Beyond a day of labels: the label wraps, the frame count does not.
    activeProject.fps = 25.0f;
    activeProject.dropFrame = 0;
    activeProject.startTC = 86400.0f + 60.0f;
    ASSERT_TRUE(WriteProjectFile(path, in.Args()));
    root = ParseJson(ReadTextFile(path));
    // 86460 s at 25 frames a second are 2161500 frames, written in full. The label starts again
    // after 24 hours, which leaves 60 s. The count therefore holds more than the label does.
    EXPECT_EQ(JsonAsInt(JsonMember(root, "startTCFrames"), 0), (86400 + 60) * 25);
    EXPECT_DOUBLE_EQ(JsonMember(root, "startTC").number, 60.0);
}

TEST_F(ProjectFileTest, CollectingKeepsAVideoInsideTheFolderRelative)
{
    const fs::path project = dir / "Film";
    zktest::WriteBytes(project / "picture" / "reel.mov", "video");
    SaveInputs in;
    in.video = (project / "picture" / "reel.mov").string();
    // The flag survives the later calls of Args(), which renew just the pointers, so the next two
    // saves both collect.
    in.Args().collectAudio = 1;
    ASSERT_TRUE(WriteProjectFile((project / "Film.zkproj").string(), in.Args()));
    EXPECT_EQ(JsonMember(ParseJson(ReadTextFile((project / "Film.zkproj").string())), "videoPath").text, "picture/reel.mov");

    // A video outside the project folder has no path relative to it, so it keeps its full path
    // even when collecting.
    in.video = "/elsewhere/reel.mov";
    ASSERT_TRUE(WriteProjectFile((project / "Film.zkproj").string(), in.Args()));
    EXPECT_EQ(JsonMember(ParseJson(ReadTextFile((project / "Film.zkproj").string())), "videoPath").text, "/elsewhere/reel.mov");

    in.video = (project / "picture" / "reel.mov").string();
    in.Args().collectAudio = 0;  // without collecting, paths stay as held
    ASSERT_TRUE(WriteProjectFile((project / "Film.zkproj").string(), in.Args()));
    EXPECT_EQ(JsonMember(ParseJson(ReadTextFile((project / "Film.zkproj").string())), "videoPath").text, in.video);
}

TEST_F(ProjectFileTest, FailedWritesLeaveNothingBehind)
{
    SaveInputs in;
    // The writer does not create missing folders; a save into one simply fails.
    EXPECT_FALSE(WriteProjectFile((dir / "missing" / "A.zkproj").string(), in.Args()));
    // A target that cannot be replaced (a folder in its place): the temporary goes away again.
    fs::create_directories(dir / "Busy.zkproj" / "inside");
    EXPECT_FALSE(WriteProjectFile((dir / "Busy.zkproj").string(), in.Args()));
    EXPECT_TRUE(fs::is_directory(dir / "Busy.zkproj" / "inside"));
    if (geteuid() != 0) {  // permissions do not stop root
        const std::string path = (dir / "Keep.zkproj").string();
        ASSERT_TRUE(WriteProjectFile(path, in.Args()));
        const std::string before = ReadText(path);
        // Changes the document, so a write that got through in spite of the failure would leave
        // bytes other than those read before.
        activeProject.events.push_back(zktest::MakeEvent(1, 1));
        // Without write permission on the folder no new file can be made in it and none can be
        // renamed over the old one. The permission comes back right after the save, since the
        // checks and the cleanup need the folder writable.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(WriteProjectFile(path, in.Args()));
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(zktest::FirstDifference(ReadText(path), before), "identical");
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

//-----------------------------------------------------------------------------
// Round trip
//-----------------------------------------------------------------------------

TEST_F(ProjectFileTest, SaveLoadSaveIsByteIdenticalAndParsesElsewhere)
{
    zktest::BuildRichProject(dir / "sounds");
    SaveInputs in;
    in.video = "/video/reel 1.mov";
    // Puts a quote, a line feed, a character of two UTF-8 bytes and a final backslash into one
    // text, so both the escapes and the unescaped bytes must survive the trip.
    in.description = "Reel \"1\"\nsecond line \xC3\xA9\\";
    in.libraries = {"/sfx/Foley", "/sfx/Ambience"};
    in.reverb.size = 0.6f;
    in.reverb.enabled = 0;
    in.reverb.sends[1] = 0.35f;
    in.trace = zktest::MakeTrace();
    in.linked = {"Doors", "Rain"};
    ProjectSaveArgs& a = in.Args();
    a.videoStartTime = 2.5f;
    a.projectSampleRate = 96000;
    a.handleDuration = 2.0f;
    a.handleFullSource = 1;
    a.fadeInDuration = 0.02f;
    a.exportAAFMarkers = 1;
    a.exportWavStems = 1;
    a.exportAAFSourceChannels = 0;
    a.workAreaIn = 5.0f;
    a.workAreaOut = 40.0f;
    a.opticalDetail = 0.5f;
    a.traceKeepAbove = 0;
    a.spatialAmount = 0.625f;
    a.spatialDiffuse = 0.375f;
    a.masterGain = 0.8f;
    a.refGain = 0.5f;
    a.groupGains[1] = 0.75f;
    a.groupGains[2] = 1.25f;
    const std::string first = (dir / "First.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(first, a));

    // Load as an open does, then save what was loaded.
    zktest::ResetDocument();
    const ProjectLoadResult r = Load(first);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warning.empty());
    const ProjectExportSettings s = r.exportSettings;
    SaveInputs again;
    again.video = r.videoPath;
    again.description = r.projectDescription;
    again.libraries = r.libraryPaths;
    again.reverb = s.reverb;
    again.trace = r.optical;
    again.linked = r.linkedGroups;
    ProjectSaveArgs& b = again.Args();
    b.videoStartTime = r.videoStartTime;
    b.projectSampleRate = r.projectSampleRate;
    // The settings are carried over one by one. One that is missing from this list would be saved
    // with its default and show up as a difference between the two files, provided its value was
    // not the default to begin with. A new saved setting therefore needs a line here and a telling
    // value above.
    b.exportWithHandles = s.exportWithHandles;
    b.handleDuration = s.handleDuration;
    b.handleFullSource = s.handleFullSource;
    b.fadeInDuration = s.fadeInDuration;
    b.fadeOutDuration = s.fadeOutDuration;
    b.snapToFrames = s.snapToFrames;
    b.exportAAFMarkers = s.exportAAFMarkers;
    b.exportAAFVolAuto = s.exportAAFVolAuto;
    b.exportFillVirtual = s.exportFillVirtual;
    b.exportFormatAAF = s.exportFormatAAF;
    b.exportFormatWAV = s.exportFormatWAV;
    b.exportWavMixdown = s.exportWavMixdown;
    b.exportWavStems = s.exportWavStems;
    b.exportWavTracks = s.exportWavTracks;
    b.exportWavClips = s.exportWavClips;
    b.exportReverbStem = s.exportReverbStem;
    b.exportAAFSourceChannels = s.exportAAFSourceChannels;
    b.workAreaIn = s.workAreaIn;
    b.workAreaOut = s.workAreaOut;
    b.opticalDetail = r.opticalDetail;
    b.traceKeepAbove = r.traceKeepAbove;
    b.spatialAmount = r.spatialAmount;
    b.spatialDiffuse = r.spatialDiffuse;
    b.masterGain = s.masterGain;
    b.refGain = s.refGain;
    for (int i = 0; i < 16; i++) b.groupGains[i] = s.groupGains[i];
    // Loaded scenes come back with the export settings, while Args() points the writer at
    // activeProject.scenes, so they have to be put there before the second save.
    activeProject.scenes = s.scenes;
    const std::string second = (dir / "Second.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(second, b));
    EXPECT_EQ(zktest::FirstDifference(ReadText(first), ReadText(second)), "identical");
    // Two files that both lack a value would be identical too. These checks look at the loaded
    // document itself.
    EXPECT_EQ(activeProject.layers[2].alloyMid.name, "mid");
    EXPECT_EQ(activeProject.layers[0].uid, 41u);

    // Leaves the test at this point; the byte comparison above has already run and does not depend
    // on Python.
    if (!zktest::HavePython()) GTEST_SKIP() << "python3 is not installed";
    // Python's json module keeps the keys in the order of the file, so printing them shows the
    // order as a parser with no code in common with this reader sees it. The nested objects are
    // picked so that the main kinds of record are covered.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "for o in (d, d['trackLayout'], d['events'][1], d['results'][2], d['optical'], d['optical']['events'][0]):\n"
        "  print(','.join(o.keys()))\n"
        "print(d['projectDescription'])\n";
    const std::string scriptPath = (dir / "keys.py").string();
    zktest::WriteBytes(scriptPath, script);
    const std::string out = RunCommand("python3 '" + scriptPath + "' '" + second + "'");
    const JsonValue root = ParseJson(ReadTextFile(second));
    const std::string expected = Joined(Keys(root)) + "\n" + Joined(Keys(JsonMember(root, "trackLayout"))) + "\n" +
                                 Joined(Keys(JsonMember(root, "events").items[1])) + "\n" +
                                 Joined(Keys(JsonMember(root, "results").items[2])) + "\n" +
                                 Joined(Keys(JsonMember(root, "optical"))) + "\n" +
                                 Joined(Keys(JsonMember(JsonMember(root, "optical"), "events").items[0])) + "\n" +
                                 "Reel \"1\"\nsecond line \xC3\xA9\\\n";
    EXPECT_EQ(out, expected);
    // Comparing the two parsers shows that they agree, not that the order is the intended one.
    // This fixed list pins the order of the document, so a member added to the writer has to be
    // added here too.
    EXPECT_EQ(Joined(Keys(root)),
              "format,version,minReaderVersion,savedBy,videoPath,videoStartTime,totalDuration,fps,projectSampleRate,"
              "startTC,startTCFrames,dropFrame,masterGain,refGain,groupGain0,groupGain1,groupGain2,projectDescription,"
              "maxEventDuration,scaleType,scaleRoot,pitchShiftProb,freqShiftIntensity,reverseProb,normalizeLUFS,"
              "alloyAlgorithm,alloyTransferDepth,alloyAttackGraft,alloyMicroPitch,alloyFilterBands,libraryPaths,"
              "trackLayout,bannedFiles,bannedFileIds,fileRefs,linkedGroups,userShapes,events,results,"
              "exportWithHandles,handleDuration,handleFullSource,fadeInDuration,fadeOutDuration,snapToFrames,"
              "exportAAFMarkers,exportAAFVolAuto,exportFillVirtual,exportFormatAAF,exportFormatWAV,exportWavMixdown,"
              "exportWavStems,exportWavTracks,exportWavClips,exportReverbStem,exportAAFSourceChannels,workAreaIn,"
              "workAreaOut,scenes,reverb,optical");
    EXPECT_EQ(Joined(Keys(JsonMember(JsonMember(root, "trackLayout"), "group0"))), "name,busId,colorIdx,targetLUFS,slots");
    EXPECT_EQ(Joined(Keys(JsonMember(root, "optical"))),
              "duration,fps,numFrames,maxCompositeEnergy,opticalDetail,traceKeepAbove,spatialAmount,spatialDiffuse,"
              "frameStride,frames,events");
}

// A film's positions come back as the values that were saved: six digits would move a clip at
// 2,400 s by up to 240 samples at 48 kHz, and one at 34 s by a sample. Values six digits hold keep
// their short text.
TEST_F(ProjectFileTest, TimesReadBackExactlyAndShortValuesKeepTheirText)
{
    zktest::BuildRichProject(dir / "sounds");
    // Needs more than six digits in most entries: 2400.1234 would be cut to 2400.12. The last one,
    // 0.1, has a short text that is already exact.
    const float times[] = {34.15868f, 999.99994f, 2400.1234f, 7199.9873f, 0.1f};
    for (size_t i = 0; i < activeProject.events.size(); i++) {
        activeProject.events[i].time = times[i % 5];
        activeProject.events[i].duration = 12.345678f + float(i);
    }
    for (size_t i = 0; i < activeProject.layers.size(); i++) {
        Layer& l = activeProject.layers[i];
        l.startTime = times[(i + 2) % 5] + 0.0123457f;
        l.sourceOffset = 61.234567f + float(i);
        l.duration = 3.3333333f;
    }
    // Copies, since the document they are taken from is cleared before the load.
    const std::vector<Event> savedEvents = activeProject.events;
    const std::vector<Layer> savedLayers = activeProject.layers;
    SaveInputs in;
    ProjectSaveArgs& a = in.Args();
    a.masterGain = 0.8f;
    const std::string path = (dir / "Film.zkproj").string();
    ASSERT_TRUE(WriteProjectFile(path, a));
    const std::string text = ReadText(path);
    // The float 0.8 is not exactly 0.8 and would read 0.800000012 with nine digits. The writer
    // must keep the short text because it already reads back as the same float.
    EXPECT_NE(text.find("\"masterGain\": 0.8,"), std::string::npos);

    zktest::ResetDocument();
    const ProjectLoadResult r = Load(path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(activeProject.events.size(), savedEvents.size());
    ASSERT_EQ(activeProject.layers.size(), savedLayers.size());
    for (size_t i = 0; i < savedEvents.size(); i++) {
        // Compares for equality and not within a tolerance, since a difference in the last bit is
        // what this test is meant to catch.
        EXPECT_EQ(activeProject.events[i].time, savedEvents[i].time) << "event " << i;
        EXPECT_EQ(activeProject.events[i].duration, savedEvents[i].duration) << "event " << i;
    }
    for (size_t i = 0; i < savedLayers.size(); i++) {
        EXPECT_EQ(activeProject.layers[i].startTime, savedLayers[i].startTime) << "layer " << i;
        EXPECT_EQ(activeProject.layers[i].sourceOffset, savedLayers[i].sourceOffset) << "layer " << i;
        EXPECT_EQ(activeProject.layers[i].duration, savedLayers[i].duration) << "layer " << i;
    }
}

//-----------------------------------------------------------------------------
// Loader: versions
//-----------------------------------------------------------------------------

TEST_F(ProjectFileTest, CurrentVersionFixture)
{
    const std::string path = ProjectFixture("v10_current.zkproj");
    // Relative paths in the file are resolved against the folder the project lies in, so the
    // expected paths are built from it and hold wherever the fixtures are kept.
    const std::string folder = fs::path(path).parent_path().string();
    const ProjectLoadResult r = Load(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warning.empty());
    const Project& p = activeProject;
    EXPECT_EQ(p.totalDuration, 95.0f);
    EXPECT_EQ(p.fps, 25.0f);
    EXPECT_EQ(r.projectSampleRate, 96000);
    EXPECT_FLOAT_EQ(p.startTC, 3600.0f);
    EXPECT_EQ(p.scaleRoot, 7);
    EXPECT_EQ(p.normalizeLUFS, 0);
    EXPECT_EQ(p.alloyFilterBands, 12);
    EXPECT_EQ(r.videoPath, folder + "/picture/reel1.mov");
    EXPECT_EQ(r.videoStartTime, 2.5f);
    EXPECT_EQ(r.projectDescription, "Reel 1 hits");
    EXPECT_EQ(r.libraryPaths, (std::vector<std::string>{"/sfx/Foley", "/sfx/Ambience"}));
    EXPECT_EQ(r.linkedGroups, (std::set<std::string>{"Doors"}));

    const TrackLayout& t = p.trackLayout;
    EXPECT_EQ(t.busCount, 3);
    EXPECT_EQ(t.nextBusId, 7);
    // The order of the busses and the homes of the shapes are stored separately from the busses
    // themselves. shapeHome holds bus ids, not positions: the 6 in it is the id of the bus at
    // position 2.
    EXPECT_EQ(std::vector<int32_t>(t.busOrder, t.busOrder + 3), (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(std::vector<int32_t>(t.shapeHome, t.shapeHome + 7), (std::vector<int32_t>{4, 5, 5, 6, 4, 4, 6}));
    EXPECT_STREQ(t.busses[1].name, "Whooshes");
    EXPECT_EQ(t.busses[2].busId, 6);
    ASSERT_EQ(t.busses[0].trackGroupCount, 1);
    EXPECT_STREQ(t.busses[0].trackGroups[0].label, "Front");
    EXPECT_EQ(t.busses[2].trackGroups[0].fmt, 2);

    EXPECT_EQ(p.bannedFileIds, (std::vector<std::string>{"ban-1"}));
    FileRef door;
    // The file references of a project go into the shared file registry, not into the document, so
    // they are looked up there.
    ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), "id-door", door));
    EXPECT_EQ(door.fingerprint, 0xffu);
    EXPECT_EQ(door.size, 4096u);
    ASSERT_EQ(p.userShapes.size(), 1u);
    EXPECT_FLOAT_EQ(p.userShapes[0].weight[1], 0.9f);
    EXPECT_FLOAT_EQ(p.userShapes[0].weight[255], 0.9f);

    ASSERT_EQ(p.events.size(), 3u);
    EXPECT_EQ(p.events[0].userShapeIdx, 0);
    EXPECT_EQ(p.events[0].groupOverride, 5);
    EXPECT_STREQ(p.events[1].pinnedFile, (folder + "/Audio/door.wav").c_str());
    EXPECT_TRUE(p.events[1].pinnedFiles.empty());
    EXPECT_EQ(p.events[1].clipWeight, 0.6f);  // kept from version 10 on
    EXPECT_EQ(p.events[2].bedLayerWeight, (std::vector<float>{0.7f, -1.0f}));

    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[0].uid, 41u);
    EXPECT_EQ(p.layers[0].srcW, 0.4f);
    EXPECT_EQ(p.layers[1].eventIdx, 0);  // 7 is past the three events
    EXPECT_EQ(p.layers[1].muted, 1);
    // The counter for new layers must be past the ids read from the file, or a layer made later
    // could take the id of a loaded one.
    EXPECT_GE(NextLayerUid.load(), 43u);
    EXPECT_EQ(p.hasBuiltSound, 1);
    // The comparison covers the order as well: sound files come first and the video last.
    EXPECT_EQ(r.missingFiles, (std::vector<std::string>{folder + "/Audio/door.wav", "/sfx/Ambience/rain_a.wav",
                                                        folder + "/picture/reel1.mov"}));

    ASSERT_EQ(r.optical.valid, 1);
    EXPECT_EQ(r.optical.numFrames, 3);
    EXPECT_EQ(r.optical.frames[1].composite, 2.0f);
    EXPECT_EQ(r.opticalDetail, 0.5f);
    EXPECT_EQ(r.traceKeepAbove, 0);
    EXPECT_EQ(r.spatialAmount, 0.6f);
    ASSERT_EQ(r.optical.events.size(), 2u);
    // The height is a share raised to the power 0.72. The share here is 2 / 4 = 0.5, which gives
    // about 0.607.
    EXPECT_NEAR(r.optical.events[0].sliceHeight, std::pow(0.5f, 0.72f), 1e-6);  // 2 of 4 around t 0.1
    EXPECT_EQ(r.optical.events[0].shotIndex, 2);
    EXPECT_EQ(r.optical.events[1].sliceHeight, 0.02f);  // type 2
    EXPECT_EQ(r.optical.events[1].shotIndex, -1);
    EXPECT_EQ(r.optical.events[1].accepted, 1);

    const ProjectExportSettings s = r.exportSettings;
    EXPECT_EQ(s.handleDuration, 2.0f);
    EXPECT_EQ(s.exportFormatWAV, 0);
    EXPECT_EQ(s.exportReverbStem, 1);
    EXPECT_EQ(s.workAreaOut, 40.0f);
    EXPECT_EQ(s.masterGain, 0.8f);
    EXPECT_EQ(s.groupGains[2], 1.2f);
    // The layout has three busses, so index 3 lies beyond them; its gain stays at 1 and, further
    // down, its reverb send at 0.2.
    EXPECT_EQ(s.groupGains[3], 1.0f);
    ASSERT_EQ(s.scenes.size(), 1u);  // the empty scene is dropped
    EXPECT_STREQ(s.scenes[0].name, "Opening");
    EXPECT_EQ(s.reverb.sends[2].load(), 0.25f);
    EXPECT_EQ(s.reverb.sends[3].load(), 0.2f);
}

TEST_F(ProjectFileTest, VersionOneFixture)
{
    const ProjectLoadResult r = Load(ProjectFixture("v1_legacy.zkproj"));
    ASSERT_TRUE(r.ok) << r.error;
    // The expected start below is worked out from 108000 frames, one hour at 30 labels a second.
    // At the real rate of 30000/1001 that hour lasts 108000 * 1001 / 30000 = 3603.6 s.
    const Project& p = activeProject;
    // An old file's label is counted without drop-frame numbering, then read at the real rate.
    EXPECT_FLOAT_EQ(p.startTC, 108000.0f * 1001.0f / 30000.0f);
    ASSERT_EQ(p.events.size(), 4u);
    EXPECT_EQ(p.events[0].shape, ShapeType_Bloom);
    EXPECT_EQ(p.events[0].alloy, 1);
    EXPECT_EQ(p.events[0].fmtOverride, 1);
    EXPECT_EQ(p.events[1].shape, ShapeType_Bloom);
    EXPECT_EQ(p.events[1].alloy, 0);
    EXPECT_EQ(p.events[2].shape, ShapeType_Spot);
    EXPECT_EQ(p.events[2].clipSourceOffset, 1.5f);
    EXPECT_EQ(p.events[2].clipFadeIn, 0.2f);
    EXPECT_EQ(p.events[2].pinnedFiles, (std::vector<std::string>{"/sfx/old/whoosh.wav"}));
    // Before version 10 a stored clip weight is not taken over; -1 stands in its place. The
    // version 9 fixture is held to the same rule.
    EXPECT_EQ(p.events[3].clipWeight, -1.0f);
    EXPECT_TRUE(p.events[3].pinnedFiles.empty());

    const TrackLayout& t = p.trackLayout;
    EXPECT_EQ(t.busCount, 2);
    EXPECT_EQ(t.busses[0].trackGroupCount, 0);
    EXPECT_EQ(t.nextBusId, 3);
    // The entries are bus ids, and in this file they are 0 and 2 for two busses. That is why
    // nextBusId is 3: it must be past the highest id in use, not equal to the number of busses.
    EXPECT_EQ(std::vector<int32_t>(t.shapeHome, t.shapeHome + 7), (std::vector<int32_t>{0, 2, 2, 0, 0, 0, 0}));

    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[0].muted, 0);  // muted with a negative lane before version 7
    EXPECT_EQ(p.layers[0].srcW, -1.0f);
    EXPECT_EQ(p.layers[1].muted, 1);
    // Both layers must end up with ids of their own, since an id that is shared would make them
    // indistinguishable to code that looks layers up by it.
    EXPECT_NE(p.layers[0].uid, p.layers[1].uid);
}

TEST_F(ProjectFileTest, VersionFiveEightNineFixtures)
{
    ASSERT_TRUE(Load(ProjectFixture("v5_homes.zkproj")).ok);
    // A reference into the global document. The loads below fill that same object, so t shows the
    // layout of whichever fixture was loaded last.
    const TrackLayout& t = activeProject.trackLayout;
    EXPECT_EQ(std::vector<int32_t>(t.shapeHome, t.shapeHome + 7), (std::vector<int32_t>{1, 2, 2, 3, 1, 1, 3}));
    EXPECT_EQ(t.nextBusId, 4);
    EXPECT_EQ(activeProject.events[0].shape, ShapeType_Contour);
    EXPECT_EQ(activeProject.layers[0].muted, 0);

    ASSERT_TRUE(Load(ProjectFixture("v8_slots.zkproj")).ok);
    EXPECT_EQ(t.busses[0].trackGroupCount, 0);
    EXPECT_EQ(t.busses[1].trackGroupCount, 0);
    EXPECT_EQ(t.busses[1].targetLUFS, -60.0f);
    EXPECT_EQ(t.nextBusId, 6);
    EXPECT_EQ(std::vector<int32_t>(t.shapeHome, t.shapeHome + 7), (std::vector<int32_t>{0, 5, 5, 0, 0, 0, 5}));
    // From version 7 on the muted flag is taken as it stands; in the version 5 fixture above the
    // layer comes out unmuted.
    EXPECT_EQ(activeProject.layers[0].muted, 1);
    EXPECT_EQ(activeProject.events[0].bedLayerWeight, (std::vector<float>{-1.0f}));

    ASSERT_TRUE(Load(ProjectFixture("v9_groups.zkproj")).ok);
    ASSERT_EQ(t.busses[0].trackGroupCount, 2);
    EXPECT_EQ(t.busses[0].trackGroups[0].n, 2);
    EXPECT_STREQ(t.busses[0].trackGroups[0].label, "LR");
    EXPECT_EQ(t.busses[0].trackGroups[1].n, 32);
    EXPECT_EQ(t.busses[0].trackGroups[1].fmt, 3);
    ASSERT_EQ(t.busses[1].trackGroupCount, 2);  // legacy counts of a template
    EXPECT_EQ(t.busses[1].trackGroups[0].fmt, 0);
    EXPECT_EQ(t.busses[1].trackGroups[1].fmt, 2);
    EXPECT_EQ(t.busses[1].trackGroups[1].n, 1);
    // Version 9 still falls under the old rule for weights: the clip weight, the bed layer weights
    // and the layer's srcW all come out as -1.
    EXPECT_EQ(activeProject.events[0].clipWeight, -1.0f);
    EXPECT_EQ(activeProject.events[1].bedLayerWeight, (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(activeProject.layers[0].srcW, -1.0f);
}

TEST_F(ProjectFileTest, NewerVersionOpensWithTheWarning)
{
    const ProjectLoadResult r = Load(ProjectFixture("v11_newer.zkproj"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.warning, "Newer version project (saved by v2027.2) - some data may be lost if you save");
    EXPECT_EQ(activeProject.totalDuration, 12.0f);
    ASSERT_EQ(activeProject.events.size(), 1u);

    const fs::path path = dir / "NoSavedBy.zkproj";
    // Without savedBy the warning leaves out the part that names the saving version.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 11})");
    EXPECT_EQ(Load(path.string()).warning, "Newer version project - some data may be lost if you save");
    // The version itself is current here, but the file asks for a reader of version 12, and that
    // alone brings the warning. An empty savedBy counts as a missing one.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "minReaderVersion": 12, "savedBy": ""})");
    EXPECT_EQ(Load(path.string()).warning, "Newer version project - some data may be lost if you save");
}

//-----------------------------------------------------------------------------
// Loader: refusals
//-----------------------------------------------------------------------------

TEST_F(ProjectFileTest, DamagedAndForeignFilesAreRefusedUntouched)
{
    const std::string damaged = "Project file is damaged - ";
    const std::string tail = ". It was not opened, so nothing is lost; no backup of it was found";
    struct Case {
        const char* file;
        std::string error;
    };
    const Case cases[] = {
        {"damaged_truncated.zkproj", damaged + "ends before the project is complete (truncated)" + tail},
        {"damaged_whitespace.zkproj", damaged + "ends before the project is complete (truncated)" + tail},
        {"damaged_in_string.zkproj", damaged + "ends inside a string (truncated)" + tail},
        {"damaged_nul.zkproj", damaged + "contains NUL bytes (damaged or partially written)" + tail},
        {"damaged_mismatched.zkproj", damaged + "mismatched brackets" + tail},
        {"damaged_trailing.zkproj", damaged + "unexpected data after the end of the project" + tail},
        {"empty.zkproj", "Empty file"},
        {"not_object.zkproj", "Invalid JSON"},
        {"foreign_format.zkproj", "Not a Zelkora project file"},
        {"no_such_file.zkproj", "Could not open file: " + ProjectFixture("no_such_file.zkproj")},
    };
    // Each case starts from a document with one known event and one banned file. Finding both
    // unchanged after the refusal shows that the loader judges the file before it clears or fills
    // anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        zktest::ResetDocument();
        activeProject.events.push_back(zktest::MakeEvent(4.0f, 2.0f));
        activeProject.bannedFiles = {"/keep.wav"};
        const ProjectLoadResult r = Load(ProjectFixture(c.file));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        ASSERT_EQ(activeProject.events.size(), 1u);
        EXPECT_EQ(activeProject.events[0].time, 4.0f);
        EXPECT_EQ(activeProject.bannedFiles.size(), 1u);
    }
}

// A syntax error that keeps the brackets balanced stops the reader where it stands: the file
// would open with only what came before it, and the next save would keep that. Refused whole.
TEST_F(ProjectFileTest, ASyntaxErrorAnywhereRefusesTheFile)
{
    // Sound records stand on both sides of the broken one, so a reader that stops at the error
    // would have kept the first event and lost the last.
    const std::string good = "{\"time\": 1, \"duration\": 1}";
    struct Case {
        std::string second;  // the middle one of three events
        const char* where;
    };
    // The middle event is on the third line, after four blanks, so its opening brace is column 5.
    // Columns count from 1: in the first case the digit is at 14, the point at 15 and the x at 16,
    // which is where the number stops being one.
    const Case cases[] = {
        {"{\"time\": 1.x5, \"duration\": 1}", "line 3, column 16"},
        {"{\"time\": 2, \"muted\": tru}", "line 3, column 26"},
        {"{\"time\": NaN, \"duration\": 1}", "line 3, column 14"},
        {"{\"time\": -Infinity, \"duration\": 1}", "line 3, column 15"},
        {"{'time': 2, \"duration\": 1}", "line 3, column 6"},
        {"{\"time\": 2 \"duration\": 1}", "line 3, column 16"},
        {"{\"time\": 2, \"duration\": 01}", "line 3, column 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const fs::path path = dir / "syntax.zkproj";
        zktest::WriteBytes(path, "{\"format\": \"Zelkora\", \"version\": 10, \"events\": [\n    " + good + ",\n    " + c.second +
                                     ",\n    " + good + "\n]}\n");
        zktest::ResetDocument();
        activeProject.events.push_back(zktest::MakeEvent(4.0f, 2.0f));
        const ProjectLoadResult r = Load(path.string());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("Project file is damaged - has a syntax error at ") + c.where +
                               ". It was not opened, so nothing is lost; no backup of it was found");
        ASSERT_EQ(activeProject.events.size(), 1u);
        EXPECT_EQ(activeProject.events[0].time, 4.0f);
    }
}

// A member of the wrong kind where the document's content lives (each kind a member can take in
// its place, anywhere in the records) refuses the file as damaged and leaves the open document as
// it was; a setting of the wrong kind opens with its default and a log line that names it.
TEST_F(ProjectFileTest, MembersOfTheWrongKind)
{
    // A document in pieces: a name beginning with $ is a place that can be filled, and a filling
    // may hold further places, as $events holds $second and that holds $duration. None of the
    // names is the beginning of another, so a plain text search finds the right one.
    const std::map<std::string, std::string> good = {
        {"$fps", "25"},          {"$stems", "true"},    {"$reverb", "{\"size\": 0.5}"}, {"$shapes", "[]"},
        {"$layout", "{\"busCount\": 3, \"group0\": {\"name\": \"A\", \"slots\": $groupSlots}}"},
        {"$groupSlots", "[{\"n\": $slotCount, \"fmt\": 1, \"label\": \"Dia\"}]"}, {"$slotCount", "2"},
        {"$refs", "[{\"id\": \"r1\", \"hash\": $refHash, \"size\": $refSize, \"path\": \"\"}]"},
        {"$refHash", "\"1f\""}, {"$refSize", "\"12\""}, {"$events", "[{\"time\": 1, \"duration\": 2}, $second]"},
        {"$second", "{\"time\": 3, \"duration\": $duration, \"shape\": 0, \"weight\": [0.5, $point, 0.25]}"},
        {"$duration", "2"}, {"$point", "0.75"},
        {"$results", "[{\"eventIdx\": 1, \"weight\": $weight}]"}, {"$weight", "0.5"},
    };
    const std::string base = "{\"format\": \"Zelkora\", \"version\": 10, \"fps\": $fps, \"exportWavStems\": $stems, "
                             "\"reverb\": $reverb, \"userShapes\": $shapes, \"trackLayout\": $layout, "
                             "\"events\": $events, \"results\": $results, \"fileRefs\": $refs}";
    // Builds the document with one place given another value and the rest filled as they should
    // be. A pass replaces one occurrence of each name, and passes go on until one finds nothing,
    // because fillings bring in new places. Two empty arguments match no place and give the sound
    // document.
    auto text = [&](const std::string& place, const std::string& value) {
        std::string out = base;
        for (bool again = true; again;) {
            again = false;
            for (const auto& [name, fill] : good) {
                const size_t at = out.find(name);
                if (at == std::string::npos) continue;
                out.replace(at, name.size(), name == place ? value : fill);
                again = true;
            }
        }
        return out;
    };
    const char* const kinds[] = {"{}", "[]", "\"x\"", "7", "true", "null"};
    // The cases with content set belong to events, layers, shapes, layout and file references,
    // where a replaced member would mean lost work. The others are settings that have a usable
    // default. The path is the text the message must show, with the list index in brackets.
    struct Case {
        const char* place;
        const char* path;  // as the message names it
        const char* written;   // the kind this program writes there
        bool content;
    } cases[] = {
        {"$events", "\"events\"", "a list", true},
        {"$second", "\"events\"[1]", "an object", true},
        {"$duration", "\"events\"[1].duration", "a number", true},
        {"$point", "\"events\"[1].weight[1]", "a number", true},
        {"$results", "\"results\"", "a list", true},
        {"$weight", "\"results\"[0].weight", "a number", true},
        {"$shapes", "\"userShapes\"", "a list", true},
        {"$layout", "\"trackLayout\"", "an object", true},
        {"$groupSlots", "\"trackLayout\".group0.slots", "a list", true},
        {"$slotCount", "\"trackLayout\".group0.slots[0].n", "a number", true},
        {"$refs", "\"fileRefs\"", "a list", true},
        {"$refHash", "\"fileRefs\"[0].hash", "a text", true},
        {"$refSize", "\"fileRefs\"[0].size", "a text", true},
        {"$fps", "\"fps\"", "a number", false},
        {"$stems", "\"exportWavStems\"", "true or false", false},
        {"$reverb", "\"reverb\"", "an object", false},
    };
    const std::map<std::string, std::string> kindNames = {{"{}", "an object"}, {"[]", "a list"}, {"\"x\"", "a text"},
                                                          {"7", "a number"},  {"true", "true or false"}, {"null", "null"}};
    const fs::path path = dir / "kinds.zkproj";
    // The unchanged document must load first. If it did not, the refusals below could come from a
    // mistake in the template and would prove nothing about the kinds.
    zktest::WriteBytes(path, text("", ""));
    ASSERT_TRUE(Load(path.string()).ok) << text("", "");
    ASSERT_EQ(activeProject.events.size(), 2u);
    ASSERT_EQ(activeProject.layers.size(), 1u);
    for (const Case& c : cases)
        for (const char* kind : kinds) {
            const std::string found = kindNames.at(kind);
            // Numbers and booleans are accepted in each other's place, so those pairs are skipped
            // along with the kind that belongs there. Null agrees with no case and has to be
            // reported like the rest.
            const bool agrees = found == c.written || (found == "a number" && c.written == std::string("true or false")) ||
                                (found == "true or false" && c.written == std::string("a number"));
            if (agrees) continue;
            SCOPED_TRACE(std::string(c.place) + " = " + kind);
            zktest::WriteBytes(path, text(c.place, kind));
            zktest::ResetDocument();
            activeProject.events.push_back(zktest::MakeEvent(4.0f, 2.0f));
            // The loader reports a defaulted setting on standard output. The capture spans just
            // the load and has to be ended before the next one begins.
            testing::internal::CaptureStdout();
            const ProjectLoadResult r = Load(path.string());
            const std::string log = testing::internal::GetCapturedStdout();
            const std::string what = std::string(c.path) + " as " + found + " where " + c.written + " belongs";
            if (c.content) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error, "Project file is damaged - holds " + what +
                                       ". It was not opened, so nothing is lost; no backup of it was found");
                ASSERT_EQ(activeProject.events.size(), 1u);
                EXPECT_EQ(activeProject.events[0].time, 4.0f);
            }
            else {
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_NE(log.find("[Project] " + path.string() + " holds " + what + " - its default is used\n"),
                          std::string::npos) << log;
                // One bad setting costs no more than that setting: both events and the layer of
                // the template are still there.
                EXPECT_EQ(activeProject.events.size(), 2u);
                EXPECT_EQ(activeProject.layers.size(), 1u);
            }
        }
    // A list of numbers only, where records or texts belong, is judged element by element too.
    for (const char* list : {"[7, 8]", "[7, {}]"}) {
        zktest::WriteBytes(path, text("$events", list));
        const ProjectLoadResult r = Load(path.string());
        EXPECT_EQ(r.error, "Project file is damaged - holds \"events\"[0] as a number where an object belongs"
                           ". It was not opened, so nothing is lost; no backup of it was found") << list;
    }
    // The banned list is treated as a setting: a number in it is reported and the file still
    // opens, unlike the event list above.
    zktest::WriteBytes(path, "{\"format\": \"Zelkora\", \"version\": 10, \"bannedFiles\": [7, 8]}");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Load(path.string()).ok);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(" holds \"bannedFiles\"[0] as a number where a text belongs - its default is used\n"),
              std::string::npos) << log;
}

// A refusal for damage points to a backup only where one is: the newest of the project's backups
// that exists, else it says there is none (a project never auto-saved has no Backups folder).
TEST_F(ProjectFileTest, ADamagedProjectPointsToItsNewestBackupOnlyWhenThereIsOne)
{
    const fs::path path = dir / "mix.zkproj";
    zktest::WriteBytes(path, "{\"format\": \"Zelkora\", \"events\": [}");
    const std::string refusal = "Project file is damaged - mismatched brackets. It was not opened, so nothing is lost";
    struct Case {
        std::vector<int> backups;
        std::string advice;
    };
    // The lower the number, the newer the backup, and gaps do not matter: with 3 and 7 present the
    // answer is 3, with 1, 2 and 10 it is 1.
    const Case cases[] = {
        {{}, "; no backup of it was found"},
        {{3, 7}, "; try its newest backup, Backups/mix.backup3.zkproj"},
        {{1, 2, 10}, "; try its newest backup, Backups/mix.backup1.zkproj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.advice);
        fs::remove_all(dir / "Backups");
        // The folder is made inside the loop, so the case without backups has no Backups folder at
        // all. The files are written in rising order, so the expected one is the first written and
        // not the last.
        for (int n : c.backups) {
            fs::create_directories(dir / "Backups");
            zktest::WriteBytes(BackupPath(path.string(), n), "{}");
        }
        EXPECT_EQ(Load(path.string()).error, refusal + c.advice);
    }
    fs::remove_all(dir / "Backups");
}

// Pipes named as a layer's sound file and as the video: the load reports both missing and never
// waits for a writer. Should an open block, a watchdog opens the pipes for writing after a while,
// which frees the waiting reader, and the test fails instead of hanging.
TEST_F(ProjectFileTest, PipesNamedAsFilesAreMissingAndNeverWaitedOn)
{
    const std::string sound = (dir / "pipe.wav").string(), video = (dir / "pipe.mov").string();
    ASSERT_EQ(mkfifo(sound.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(video.c_str(), 0600), 0);
    std::mutex m;
    std::condition_variable cv;
    bool done = false, watchdogFired = false;
    // Waits in steps of ten seconds until the test sets done. It goes on after a first release,
    // since a later call could block on a pipe as well. The wait may also return without a signal,
    // which just leads back to the test of done.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        while (!done) {
            if (cv.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout && !done) {
                watchdogFired = true;
                // With O_NONBLOCK the open for writing fails at once when nobody is reading the
                // pipe, so the watchdog cannot get stuck itself. When a reader is blocked, this
                // open succeeds and lets that reader go on.
                for (const std::string& p : {sound, video})
                    if (int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
            }
        }
    });
    const fs::path path = dir / "pipes.zkproj";
    zktest::WriteBytes(path, "{\"format\": \"Zelkora\", \"version\": 10, \"videoPath\": \"" + video +
                                 "\", \"events\": [{\"time\": 1, \"duration\": 1}], \"results\": [{\"name\": \"a\", "
                                 "\"filepath\": \"" + sound + "\", \"eventIdx\": 0, \"duration\": 1}]}");
    const ProjectLoadResult r = Load(path.string());
    // The two ways of looking into a sound file are tried on the pipe directly as well, not just
    // through the project load.
    SF_INFO info{};
    SNDFILE* opened = OpenReadableSoundFile(sound, info);
    const SoundFileInfo soundInfo = GetSoundFileInfo(sound);
    {
        // Setting done under the lock closes the gap between the watchdog's test of it and its
        // wait; otherwise the wake-up could fall in between and be missed, and the join would take
        // another ten seconds.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    // The thread uses local variables by reference, so it must end before they go. Joining before
    // the checks also matters because a failing ASSERT returns at once, and destroying a thread
    // that was not joined ends the program. After the join watchdogFired can be read without the
    // lock.
    watchdog.join();
    EXPECT_FALSE(watchdogFired) << "an open waited on a pipe";
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.missingFiles, (std::vector<std::string>{sound, video}));
    EXPECT_EQ(opened, nullptr);
    if (opened) sf_close(opened);
    EXPECT_EQ(soundInfo.channels, 0);
}

// Files that are not what their name says, or far more than their size can describe, are refused
// with the damage message, quickly and before the document is touched.
TEST_F(ProjectFileTest, HostileFilesAreRefusedBeforeAnythingIsAllocated)
{
    const std::string damaged = "Project file is damaged - ";
    const std::string head = "{\"format\":\"Zelkora\",\"version\":10,";
    // Writes the item count times with commas between, ready to stand inside a list. A million
    // "{}" make 2999999 bytes of text.
    auto repeated = [](const std::string& item, size_t count) {
        std::string out;
        out.reserve(item.size() * count + 2);
        for (size_t i = 0; i < count; i++) out += (i ? "," : "") + item;
        return out;
    };
    // make puts the file, pipe or folder of the case at the given path. Its return type is void
    // because ASSERT macros can be used only in functions that return nothing.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Case cases[] = {
        // A pipe would block the open for good.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        // Past the cap, whatever it holds (a sparse file costs no disk).
        {"oversized", [](const fs::path& p) {
             zktest::WriteBytes(p, "{}");
             // One byte past the cap, the smallest size that must be refused.
             fs::resize_file(p, kMaxProjectFileBytes + 1);
         }, "is larger than 64 MiB"},
        // Each "{}" would become a whole record of kilobytes.
        {"empty events", [&](const fs::path& p) { zktest::WriteBytes(p, head + "\"events\":[" + repeated("{}", 1000000) + "]}"); },
         "holds more elements than a file of its size can"},
        {"empty results", [&](const fs::path& p) {
             zktest::WriteBytes(p, head + "\"events\":[{}],\"results\":[" + repeated("{}", 400000) + "]}");
         }, "holds more elements than a file of its size can"},
        {"empty user shapes", [&](const fs::path& p) { zktest::WriteBytes(p, head + "\"userShapes\":[" + repeated("{}", 400000) + "]}"); },
         "holds more elements than a file of its size can"},
        {"empty trace events", [&](const fs::path& p) {
             zktest::WriteBytes(p, head + "\"optical\":{\"events\":[" + repeated("{}", 400000) + "]}}");
         }, "holds more elements than a file of its size can"},
        {"numbers as events", [&](const fs::path& p) { zktest::WriteBytes(p, head + "\"events\":[" + repeated("1", 1000000) + "]}"); },
         "holds more elements than a file of its size can"},
        // Deep nesting inside an element costs the count nothing.
        {"deep nesting", [&](const fs::path& p) {
             // Two million brackets deep, the first element would exhaust the stack of a count
             // that calls itself for each level. It is one element of the list, and the ones after
             // it still have to be counted.
             zktest::WriteBytes(p, head + "\"events\":[" + std::string(2000000, '[') + std::string(2000000, ']') + "," +
                                       repeated("{}", 400000) + "]}");
         }, "holds more elements than a file of its size can"},
        // Damage found anywhere gives its own reason, however many elements stand before it.
        {"empty events cut short", [&](const fs::path& p) { zktest::WriteBytes(p, head + "\"events\":[" + repeated("{}", 1000000)); },
         "ends before the project is complete (truncated)"},
        {"empty events then an error", [&](const fs::path& p) {
             // The column follows from the text: 33 characters of head, 10 of "events":[ and
             // 2999999 of elements end at 3000042. The eight characters ],"fps": end at 3000050,
             // so the unfinished word starts at 3000051.
             zktest::WriteBytes(p, head + "\"events\":[" + repeated("{}", 1000000) + "],\"fps\":tru}");
         }, "has a syntax error at line 1, column 3000051"},
        {"nested bounces", [&](const fs::path& p) {
             zktest::WriteBytes(p, head + "\"events\":[{\"bounceSource\":[" + repeated("{}", 400000) + "]}]}");
         }, "holds more elements than a file of its size can"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".zkproj");
        c.make(path);
        zktest::ResetDocument();
        activeProject.events.push_back(zktest::MakeEvent(4.0f, 2.0f));
        const ProjectLoadResult r = Load(path.string());
        EXPECT_FALSE(r.ok);
        // Compares the beginning of the message, since the advice about backups that follows is
        // not the subject here. Searching backwards from position 0 finds a match at the very
        // start or none.
        EXPECT_EQ(r.error.rfind(damaged + c.reason + ". It was not opened", 0), 0u) << r.error;
        ASSERT_EQ(activeProject.events.size(), 1u);
        EXPECT_EQ(activeProject.events[0].time, 4.0f);
    }
}

// The count on the text agrees with the count on the parsed tree, on random documents whose
// texts hold brackets, commas, quotes and backslashes at every distance from the lists around them.
TEST_F(ProjectFileTest, TheRecordCountOnTheTextAgreesWithTheTree)
{
    std::mt19937 rng(7071);
    // The quote and the backslash are given in escaped form, so whatever is strung together stays
    // a sound JSON text. The brackets and commas in it must not be counted as structure.
    const std::string pieces[] = {"[", "]", "{", "}", ",", "\\\"", "\\\\", " ", "a", "events", "\n"};
    auto text = [&] {
        std::string s = "\"";
        for (size_t i = 0, n = rng() % 40; i < n; i++) s += pieces[rng() % std::size(pieces)];
        return s + "\"";
    };
    // The lambda receives itself as an argument, since it cannot name itself while its type is
    // being worked out. Below depth 2 just the first three forms are drawn, which do not nest
    // further, so the recursion ends.
    auto value = [&](int depth, auto& self) -> std::string {
        switch (rng() % (depth > 2 ? 3 : 5)) {
            case 0: return std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000);
            case 1: return text();
            case 2: return rng() % 2 ? "true" : "[ \n ]";
            case 3: {
                std::string s = "[";
                for (size_t i = 0, n = rng() % 16; i < n; i++) s += (i ? ", " : "") + self(depth + 1, self);
                return s + "]";
            }
            default: {
                std::string s = "{";
                for (size_t i = 0, n = rng() % 5; i < n; i++)
                    s += (i ? ", " : "") + (rng() % 4 ? text() : std::string("\"events\"")) + ": " + self(depth + 1, self);
                return s + "}";
            }
        }
    };
    // An empty list may hold blanks between its brackets and must still count as no elements. The
    // others have between one and most elements, of mixed kinds.
    auto list = [&](size_t most) {
        const size_t n = rng() % (most + 1);
        if (n == 0) return std::string(rng() % 2 ? "[]" : "[  \t ]");
        std::string s = "[";
        for (size_t i = 0; i < n; i++) s += (i ? "," : "") + value(1, value);
        return s + "]";
    };
    for (int round = 0; round < 300; round++) {
        std::string doc = "{\"x\": " + value(0, value);
        doc += ", \"events\": " + list(6) + ", \"results\": " + list(30) + ", \"userShapes\": " + list(3);
        // text() begins with its opening quote; dropping that character and putting "k in front
        // makes a key that starts with k and goes on with random brackets and quotes.
        doc += ", \"optical\": {\"fps\": 10, \"k" + text().substr(1) + ": " + value(1, value) + ", \"events\": " + list(8) + "}";
        // Here "events" stands inside another object, where it is not a list of records, so both
        // counts must pass it over.
        doc += ", \"y\": {\"events\": " + list(5) + "}}";
        SCOPED_TRACE(doc);
        // The comparison of the counts means something for sound documents only, so a slip in the
        // generator is caught first and named as such.
        ASSERT_EQ(JsonSyntaxErrorAt(doc), std::string_view::npos);
        ASSERT_EQ(ProjectRecordBytesInText(doc), ProjectRecordBytes(ParseJson(doc)));
    }
}

// The count taken while the file is parsed is the count on the text, on random documents with
// lists under repeated keys, bounced sources, lists where no records are, keys written with
// escapes (counted by what they say: never less than on the text) and documents broken at a
// random byte; a watched parse that stays under its limit builds the tree an unwatched one does,
// and one past its limit stops there.
TEST_F(ProjectFileTest, TheRecordCountDuringTheParseAgreesWithTheText)
{
    std::mt19937 rng(7072);
    const std::string keys[] = {"\"events\"", "\"results\"", "\"userShapes\"", "\"optical\"", "\"x\"", "\"bounceSource\""};
    // The first and last spell events and optical with an escaped letter. The count during the
    // parse sees the decoded key and takes the list in, while the count on the raw text may not,
    // so the two can differ. The middle one decodes to results with a quote at its end, which is
    // another key.
    const std::string escapedKeys[] = {"\"ev\\u0065nts\"", "\"results\\\"\"", "\"\\u006Fptical\""};
    bool escaped = false;
    auto value = [&](int depth, auto& self) -> std::string {
        switch (rng() % (depth > 3 ? 3 : 5)) {
            case 0: return std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000);
            case 1: return rng() % 2 ? "\"a],[{\\\"\"" : "\"events\"";
            case 2: return rng() % 2 ? "true" : "[ \n ]";
            case 3: {
                std::string s = "[";
                for (size_t i = 0, n = rng() % 9; i < n; i++) s += (i ? "," : "") + self(depth + 1, self);
                return s + "]";
            }
            default: {
                std::string s = "{";
                for (size_t i = 0, n = rng() % 6; i < n; i++) {
                    std::string key = keys[rng() % std::size(keys)];
                    if (rng() % 20 == 0) {
                        key = escapedKeys[rng() % std::size(escapedKeys)];
                        escaped = true;
                    }
                    s += (i ? ", " : "") + key + ":" + self(depth + 1, self);
                }
                return s + "}";
            }
        }
    };
    int sound = 0, broken = 0;
    for (int round = 0; round < 1500; round++) {
        // The generator sets this flag through its reference capture, so it has to be cleared for
        // each document.
        escaped = false;
        std::string doc = rng() % 10 ? "{" : "[";
        for (size_t i = 0, n = 1 + rng() % 8; i < n; i++) {
            std::string key = keys[rng() % std::size(keys)];
            // One document in ten or so is a list at its top. Its elements have no keys, so the
            // key drawn is thrown away.
            if (doc[0] == '[') key.clear();
            else if (rng() % 20 == 0) {
                key = escapedKeys[rng() % std::size(escapedKeys)];
                escaped = true;
            }
            doc += (i ? ", " : "") + (key.empty() ? "" : key + ": ") + value(0, value);
        }
        doc += doc[0] == '{' ? "}" : "]";
        // Losing a byte need not break the document: a blank or a digit can go without harm. Which
        // of the two happened is therefore decided by the verdict below and not assumed here.
        if (rng() % 4 == 0) doc.erase(rng() % doc.size(), 1);  // broken, or sound in another way
        SCOPED_TRACE(doc);
        JsonArena arena;
        JsonSyntax verdict = JsonSyntax::Sound, unwatchedVerdict = JsonSyntax::Sound;
        JsonListWatch watch = ProjectRecordWatch(doc.size());
        const JsonValue root = ParseJsonChecked(doc, verdict, &arena, &watch);
        // The same text without a watch. The verdict and the records found must be the same, for
        // broken documents too, since watching may stop a parse but must not change one that stays
        // within the limit.
        const JsonValue unwatched = ParseJsonChecked(doc, unwatchedVerdict, &arena);
        ASSERT_FALSE(watch.exceeded);
        ASSERT_EQ(verdict, unwatchedVerdict);
        ASSERT_EQ(ProjectRecordBytes(root), ProjectRecordBytes(unwatched));
        if (verdict != JsonSyntax::Sound) {
            broken++;
            continue;
        }
        sound++;
        // With an escaped key the watch may find lists that the text count does not recognise, so
        // it may be higher but not lower.
        if (escaped) ASSERT_GE(watch.total, ProjectRecordBytesInText(doc));
        else ASSERT_EQ(watch.total, ProjectRecordBytesInText(doc));
    }
    // Makes sure the random documents kept a useful share of both sorts; otherwise one of the
    // branches could go untested without notice.
    EXPECT_GT(sound, 1000);
    EXPECT_GT(broken, 100);

    // Past the limit: the parse stops at the element that passed it.
    std::string doc = "{\"x\": [{}, {}], \"optical\": {\"events\": [";
    for (int i = 0; i < 1000; i++) doc += i ? ",{}" : "{}";
    doc += "]}}";
    JsonArena arena;
    JsonSyntax verdict = JsonSyntax::Sound;
    JsonListWatch watch = ProjectRecordWatch(doc.size());
    // Replaces the limit derived from the size of the text, which this short document would not
    // reach, by room for ten trace events.
    watch.limit = 10 * sizeof(TraceEvent);
    ParseJsonChecked(doc, verdict, &arena, &watch);
    EXPECT_TRUE(watch.exceeded);
    // The text itself is sound; the verdict is Broken because the parse gave up. A caller has to
    // look at exceeded to tell the two apart.
    EXPECT_EQ(verdict, JsonSyntax::Broken);
    // The eleventh element is counted first and then found to be too much, so the total is one
    // element past the limit, not a thousand. The list under "x" adds nothing to it.
    EXPECT_EQ(watch.total, 11 * sizeof(TraceEvent));
}

// The record bound leaves room for every honest project: what the writer saves takes a small
// part of the allowance per byte, and small legacy files stay under the fixed allowance.
TEST_F(ProjectFileTest, TheRecordBoundLeavesRoomForHonestProjects)
{
    // For a file of ten bytes the fixed allowance alone decides, to the byte: the share for its
    // size is not added on top.
    EXPECT_TRUE(ProjectRecordsFit(kProjectRecordFloorBytes, 10));
    EXPECT_FALSE(ProjectRecordsFit(kProjectRecordFloorBytes + 1, 10));

    for (int i = 0; i < 50; i++) activeProject.events.push_back(zktest::MakeEvent(float(i), 1.0f));
    for (int i = 0; i < 200; i++) activeProject.layers.push_back(zktest::MakeLayer(i % 50, float(i), 1.0f));
    activeProject.userShapes.resize(3);
    // Only the document pointer is set. The text is built in memory, so no file is written for
    // this check.
    ProjectSaveArgs args;
    args.project = &activeProject;
    const std::string text = BuildProjectText(args, dir.string(), PathRemapTable());
    const size_t records = ProjectRecordBytes(ParseJson(text));
    // The count is the number of elements times the size of the record each one becomes, so it
    // grows when a struct grows. That is why the bounds are checked against sizeof and not against
    // fixed numbers.
    EXPECT_EQ(records, 50 * sizeof(Event) + 200 * sizeof(Layer) + 3 * sizeof(UserShape));
    EXPECT_EQ(ProjectRecordBytesInText(text), records) << "counted on the text before parsing";
    // A whole-number division, so the ratio is rounded down. Keeping it below a quarter of the
    // allowance leaves space for records to grow before honest files are refused.
    EXPECT_LT(records / text.size(), kProjectRecordBytesPerFileByte / 4) << "bytes of records per byte of file";

    // Only the elements of the lists themselves count, not commas or brackets in their texts.
    EXPECT_EQ(ProjectRecordBytesInText("{\"events\":[{\"keywords\":\"a,b,[c]\",\"bounceSource\":[{},{}]}, {}],"
                                       "\"results\":[ ],\"x\":{\"events\":[1,2]},\"optical\":{\"events\":[{},{}]}}"),
              2 * sizeof(Event) + 2 * sizeof(TraceEvent));

    // Forty-byte legacy events: 50000 of them fit.
    const JsonValue legacy = ParseJson("{\"events\":[{\"time\":1,\"duration\":4,\"shape\":2}]}");
    EXPECT_EQ(ProjectRecordBytes(legacy), sizeof(Event));
    EXPECT_TRUE(ProjectRecordsFit(50000 * sizeof(Event), 50000 * 40));
}

// A save killed half way leaves its temporary; opening the project clears it away.
TEST_F(ProjectFileTest, OpeningRemovesTemporariesOfKilledSaves)
{
    const fs::path path = dir / "reel.zkproj";
    zktest::WriteBytes(path, "{\"format\":\"Zelkora\",\"version\":10}");
    const fs::path stale = dir / "reel.zkproj.tmp812_3";
    zktest::WriteBytes(stale, std::string(4096, '{'));
    // The file is dated back five minutes, so this test covers an old temporary and says nothing
    // about one that was written a moment ago.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ASSERT_TRUE(Load(path.string()).ok);
    EXPECT_FALSE(fs::exists(stale));
}

// Some editors put a byte-order mark before the text; the project behind it opens.
TEST_F(ProjectFileTest, AByteOrderMarkBeforeTheProjectIsSkipped)
{
    const fs::path path = dir / "bom.zkproj";
    // EF BB BF is the byte-order mark in UTF-8. The brace after it is no hex digit, so the last
    // escape ends where it should.
    zktest::WriteBytes(path, "\xEF\xBB\xBF{\"format\":\"Zelkora\",\"version\":10,\"fps\":25,\"events\":[{\"time\":3,\"duration\":1}]}");
    const ProjectLoadResult r = Load(path.string());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(activeProject.fps, 25.0f);
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].time, 3.0f);
}

// A sound text gives true and leaves the reason as it was; a damaged one gives false and fills it
// in. The reason may be null when just the answer is wanted.
TEST(ProjectDamage, StructureRules)
{
    struct Case {
        const char* text;
        const char* reason;  // null: sound
    };
    // Brackets and strings are judged before the finer syntax, so a cut or mismatched text is
    // named as such and not as a syntax error at some column. Brackets inside strings do not
    // count, nor does a quote after a backslash. In [1,] the error is at the closing bracket,
    // column 10, where a value was due. A raw control character in a string is accepted.
    const Case cases[] = {
        {"{}", nullptr},
        {"  {\"a\": [1, {\"b\": \"]}\"}]}\r\n \t", nullptr},
        {"{\"a\": \"\\\"}\"}", nullptr},
        {"{} x", "unexpected data after the end of the project"},
        {"{]", "mismatched brackets"},
        {"]", "mismatched brackets"},
        {"{\"a\": [}", "mismatched brackets"},
        {"{\"a\": \"x", "ends inside a string (truncated)"},
        {"{\"a\": \"x\\", "ends inside a string (truncated)"},
        {"{\"a\": 1", "ends before the project is complete (truncated)"},
        {"{\"a\": [1, -2.5e-3, true, false, null, \"\\u00e9\\\"\"], \"b\": {}}", nullptr},
        {"{\"a\": [1,]}", "has a syntax error at line 1, column 10"},
        {"{\"a\" 1}", "has a syntax error at line 1, column 6"},
        {"{\"a\": 1.}", "has a syntax error at line 1, column 9"},
        {"{\"a\": \"\x01\"}", nullptr},
        {"plain words", "ends before the project is complete (truncated)"},
        {"", "ends before the project is complete (truncated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string reason = "unchanged";
        EXPECT_EQ(DiagnoseProjectDamage(c.text, &reason), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason ? c.reason : "unchanged");
        EXPECT_EQ(DiagnoseProjectDamage(c.text, nullptr), c.reason == nullptr);
    }
    // The length is given because a C string would end at the NUL: the seven bytes are {"a": as
    // five, the NUL and the closing brace.
    EXPECT_FALSE(DiagnoseProjectDamage(std::string_view("{\"a\":\0}", 7), nullptr));
}

//-----------------------------------------------------------------------------
// Loader: bounds and identities
//-----------------------------------------------------------------------------

TEST_F(ProjectFileTest, NumbersFromAHostileFileAreFiniteAndBounded)
{
    const ProjectLoadResult r = Load(ProjectFixture("nonfinite.zkproj"));
    ASSERT_TRUE(r.ok) << r.error;
    const Project& p = activeProject;
    EXPECT_EQ(p.totalDuration, 30.0f);
    EXPECT_EQ(p.fps, 24.0f);
    // A number too large to use is brought to the bound, and for values that may be negative the
    // bound applies in both directions, as syncOffset shows below.
    EXPECT_EQ(p.maxEventDuration, kMaxProjectSeconds);
    EXPECT_EQ(p.alloyTransferDepth, 0.0f);
    EXPECT_EQ(p.startTC, 0.0f);
    EXPECT_EQ(r.videoStartTime, 0.0f);
    const Event& e = p.events.at(0);
    EXPECT_EQ(e.time, 0.0f);
    EXPECT_EQ(e.duration, 1.0f);
    EXPECT_EQ(e.syncOffset, -kMaxProjectSeconds);
    EXPECT_EQ(e.clipSourceDuration, kMaxProjectSeconds);
    // Checked for being above zero rather than for one value: a rate of zero or less could not be
    // played or divided by.
    EXPECT_GT(e.clipPitchRate, 0.0f);
    const Layer& l = p.layers.at(0);
    EXPECT_EQ(l.startTime, 0.0f);
    EXPECT_EQ(l.duration, 0.0f);
    EXPECT_EQ(l.sourceDuration, kMaxProjectSeconds);
    EXPECT_EQ(l.userVolume, 2.0f);
    EXPECT_EQ(l.procMode, 0);
    EXPECT_TRUE(l.fillChunks.empty());
    EXPECT_EQ(r.optical.durationSec, 0.0f);
    EXPECT_EQ(r.optical.analysisFps, 10.0f);
    EXPECT_EQ(r.optical.numFrames, 1);  // never more than the frames read
    EXPECT_EQ(r.optical.frames.at(0).time, 0.0f);
    EXPECT_EQ(r.optical.frames.at(0).composite, 0.0f);
    EXPECT_EQ(r.optical.events.at(0).suggestedShape, 0);
    EXPECT_EQ(r.optical.events.at(0).suggestedDuration, 1.0f);
    EXPECT_EQ(r.optical.events.at(0).sliceHeight, 0.0f);
}

TEST_F(ProjectFileTest, SettingsBoundsAndStartTimecode)
{
    const fs::path path = dir / "Bounds.zkproj";
    struct Case {
        const char* members;
        std::function<void(const ProjectLoadResult&)> check;
    };
    // A case names just the members it is about, and its check looks at the document or the
    // result, wherever that member ends up. When both start fields are present the frame count
    // wins: 50 frames at 25 a second give 2 s, not the label's 10. A count of 2160000 is 24 * 3600
    // * 25, the first frame past one day, and gives 0, as a negative one does.
    const Case cases[] = {
        {R"("fps": 0)", [](const ProjectLoadResult&) { EXPECT_EQ(activeProject.fps, 24.0f); }},
        {R"("fps": 500)", [](const ProjectLoadResult&) { EXPECT_EQ(activeProject.fps, 24.0f); }},
        {R"("projectSampleRate": 22050)", [](const ProjectLoadResult& r) { EXPECT_EQ(r.projectSampleRate, 48000); }},
        {R"("projectSampleRate": 88200)", [](const ProjectLoadResult& r) { EXPECT_EQ(r.projectSampleRate, 88200); }},
        {R"("fps": 25, "startTC": 10, "startTCFrames": 50)",
         [](const ProjectLoadResult&) { EXPECT_FLOAT_EQ(activeProject.startTC, 2.0f); }},
        {R"("fps": 25, "startTC": 10)", [](const ProjectLoadResult&) { EXPECT_FLOAT_EQ(activeProject.startTC, 10.0f); }},
        {R"("fps": 25, "startTCFrames": 2160000)", [](const ProjectLoadResult&) { EXPECT_EQ(activeProject.startTC, 0.0f); }},
        {R"("fps": 25, "startTCFrames": -5)", [](const ProjectLoadResult&) { EXPECT_EQ(activeProject.startTC, 0.0f); }},
        {R"("scaleType": 40, "scaleRoot": -3, "reverseProb": 101, "alloyFilterBands": 2, "alloyMicroPitch": 9)",
         [](const ProjectLoadResult&) {
             // Whole-number settings and the pitch amount are brought to the nearest bound: 40
             // becomes 16, -3 becomes 0 and 101 becomes 100. The frame rates above behave
             // differently and fall back to 24.
             EXPECT_EQ(activeProject.scaleType, 16);
             EXPECT_EQ(activeProject.scaleRoot, 0);
             EXPECT_EQ(activeProject.reverseProb, 100);
             EXPECT_EQ(activeProject.alloyFilterBands, 4);
             EXPECT_EQ(activeProject.alloyMicroPitch, 0.15f);
         }},
        {R"("videoPath": "C:\\Film\\reel.mov", "bannedFiles": ["D:\\Sfx\\bad.wav", "", 3])",
         [](const ProjectLoadResult& r) {
             // Backslashes become slashes, so paths saved on Windows can be used here. From the
             // banned list the empty text and the number are dropped, and the list of ids has one
             // entry to match the one path that remains, empty because nothing gave it an id.
             EXPECT_EQ(r.videoPath, "C:/Film/reel.mov");
             EXPECT_EQ(activeProject.bannedFiles, (std::vector<std::string>{"D:/Sfx/bad.wav"}));
             EXPECT_EQ(activeProject.bannedFileIds, (std::vector<std::string>{""}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        zktest::WriteBytes(path, std::string(R"({"format": "Zelkora", "version": 10, )") + c.members + "}");
        const ProjectLoadResult r = Load(path.string());
        ASSERT_TRUE(r.ok) << r.error;
        c.check(r);
    }
}

TEST_F(ProjectFileTest, LayerIdsAndEventIndexes)
{
    const fs::path path = dir / "Uids.zkproj";
    // The counter is shared by the whole process and depends on the tests that ran before, so the
    // ids are chosen relative to it. Adding 1000 gives one that has not been handed out yet.
    const uint32_t before = NextLayerUid.load();
    const uint32_t high = before + 1000;
    const std::string h = std::to_string(high);
    // Five layers that cover an id used twice, an id of zero, two layers with no id and a low one
    // that is free, together with event indexes past the end and below zero.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "events": [{}, {}, {}], "results": [
        {"uid": )" + h + R"(, "eventIdx": 1}, {"uid": )" + h + R"(, "eventIdx": 7}, {"uid": 0}, {"eventIdx": -2},
        {"uid": 5}]})");
    ASSERT_TRUE(Load(path.string()).ok);
    const std::vector<Layer>& layers = activeProject.layers;
    ASSERT_EQ(layers.size(), 5u);
    // The first layer with a repeated id keeps it and the second gets a new one. The free low id 5
    // is kept as well, although it lies far below the counter.
    EXPECT_EQ(layers[0].uid, high);
    EXPECT_EQ(layers[4].uid, 5u);
    std::set<uint32_t> seen;
    // insert reports false in its second part when the id is already in the set, so a repeated id
    // fails here and is printed.
    for (const Layer& l : layers) EXPECT_TRUE(seen.insert(l.uid).second) << l.uid;
    EXPECT_GT(NextLayerUid.load(), high);
    EXPECT_GT(Layer().uid, high);  // a layer made later never takes a saved id
    // An index outside the three events, whether 7 or -2, falls back to the first event instead of
    // losing the layer.
    EXPECT_EQ(layers[1].eventIdx, 0);
    EXPECT_EQ(layers[3].eventIdx, 0);

    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "events": [], "results": [{"eventIdx": 0}]})");
    const ProjectLoadResult r = Load(path.string());
    // With no events there is nothing a layer could fall back to, so it is dropped, and the
    // project then counts as having no built sound.
    EXPECT_TRUE(activeProject.layers.empty());
    EXPECT_EQ(activeProject.hasBuiltSound, 0);
}

TEST_F(ProjectFileTest, BannedFilesGetIdsByContent)
{
    const std::string kept = (dir / "banned_a.wav").string();
    zktest::WriteBytes(kept, "banned sound a");
    const fs::path path = dir / "Banned.zkproj";
    // The same path stands first and third, but there is an id for the first alone. The given id
    // is kept, the third gets one from the file's content, and the missing file keeps an empty
    // entry so that the two lists stay in step.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "bannedFiles": [")" + kept +
                                 R"(", "/gone/b.wav", ")" + kept + R"("], "bannedFileIds": ["given"]})");
    ASSERT_TRUE(Load(path.string()).ok);
    ASSERT_EQ(activeProject.bannedFileIds.size(), 3u);
    EXPECT_EQ(activeProject.bannedFileIds[0], "given");
    EXPECT_TRUE(activeProject.bannedFileIds[1].empty());
    EXPECT_FALSE(activeProject.bannedFileIds[2].empty());

    // More ids than files: the surplus is cut off, so an index is valid in both lists or in
    // neither.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "bannedFiles": ["/a", "/b", "/c"],
                                 "bannedFileIds": ["1", "2", "3", "4", "5"]})");
    ASSERT_TRUE(Load(path.string()).ok);
    EXPECT_EQ(activeProject.bannedFileIds, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ProjectFileTest, LayerSourcesAreFoundThroughTheRegistry)
{
    const std::string moved = (dir / "moved" / "door.wav").string();
    zktest::WriteBytes(moved, "door that moved");
    const std::string unid = (dir / "plain.wav").string();
    zktest::WriteBytes(unid, "plain layer source");
    const fs::path path = dir / "Registry.zkproj";
    // The first layer's own path leads nowhere, but its id is in fileRefs with a path that exists.
    // The relative plain.wav is meant from the project's folder. It and the lost file are each
    // named by two layers.
    zktest::WriteBytes(path, R"({"format": "Zelkora", "version": 10, "events": [{}],
        "fileRefs": [{"id": "reg-moved", "path": ")" + moved + R"("}],
        "results": [{"filepath": "/old/place/door.wav", "fileId": "reg-moved"},
                    {"filepath": "plain.wav"}, {"filepath": "/gone/x.wav"},
                    {"filepath": "plain.wav"}, {"filepath": "/gone/x.wav"}]})");
    const ProjectLoadResult r = Load(path.string());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(activeProject.layers.size(), 5u);
    // The registry's path replaces the stale one in the layer, so later code can open the file
    // without looking it up again.
    EXPECT_EQ(activeProject.layers[0].filepath, moved);
    EXPECT_EQ(activeProject.layers[1].filepath, unid);
    EXPECT_FALSE(activeProject.layers[1].fileId.empty());
    EXPECT_EQ(activeProject.layers[3].fileId, activeProject.layers[1].fileId);  // one source, one id
    EXPECT_TRUE(activeProject.layers[4].fileId.empty());
    // A missing file is listed once, however many layers use it. The moved door.wav is not listed,
    // since it was found through its id.
    EXPECT_EQ(r.missingFiles, (std::vector<std::string>{"/gone/x.wav"}));
}

}  // namespace
