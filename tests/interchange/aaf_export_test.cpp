// The AAF session export, headless: a generated session written into a scratch folder, its essence
// names, broadcast metadata and clips, and the failures that must leave nothing behind.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "export/bwf_writer.h"
#include "export/export_counters.h"
#include "export/export_rollback.h"
#include "export/fold_comp.h"
#include "export/offline_render.h"
#include "audio/spatial_format.h"
#include "interchange/aaf/aaf_document.h"
#include "interchange/aaf_export.h"
#include "interchange/aaf_reader.h"
#include "interchange/clip_name_tags.h"
#include "interchange/reconform_builder.h"
#include "model/app_state.h"
#include "ledger/print_lookup.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "ledger/print_recording.h"
#include "model/event.h"
#include "model/project.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "aaf_read_fixture.h"
#include "aaf_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

struct Session {
    fs::path dir;
    std::vector<Layer> layers;
    std::unique_ptr<MixEngine> mix = std::make_unique<MixEngine>();
    std::vector<std::string> busNames = {"FX", "Amb"};

    // A layer on bus/track with a cached render of frames (stereo when fmt is 1).
    Layer& Add(const std::string& name, const std::string& file, int fmt, float start, int32_t frames, int group = 0)
    {
        Layer layer;
        layer.name = name;
        layer.filepath = file;
        layer.fmt = fmt;
        layer.startTime = start;
        layer.duration = static_cast<float>(frames) / kRate;
        layer.sourceOffset = 0.25f;
        layer.sourceDuration = layer.duration;
        layer.group = group;
        layer.groupTrack = 0;
        layer.track = group;
        layer.eventIdx = -1;
        layers.push_back(layer);
        MixVoice voice;
        voice.layerIndex = static_cast<int32_t>(layers.size() - 1);
        voice.frameCount = frames;
        voice.samples.assign(frames, 0.25f);
        if (fmt) {
            voice.stereo = 1;
            voice.samplesRight.assign(frames, -0.25f);
        }
        mix->voices.push_back(std::move(voice));
        return layers.back();
    }

    AafExportInputs Inputs() const
    {
        AafExportInputs in;
        in.outputFolder = (dir / "out").string();
        in.layers = &layers;
        in.mix = mix.get();
        in.sampleRate = kRate;
        in.busNames = busNames;
        in.frameRate = 25.0f;
        in.totalDuration = 20.0f;
        in.sessionName = "Reel 1";
        in.appVersion = "1.0";
        return in;
    }
};

std::string Source(const fs::path& dir, const char* name, int channels)
{
    zktest::SoundSpec spec;
    spec.channels = channels;
    spec.frames = 4 * kRate;
    spec.sample = zktest::Sine(440.0, kRate);
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

std::vector<std::string> EssenceNames(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The session's composition as text, one line per track. With ZK_AAF_CHECK_DIR set, the file
// and these lines are kept for the independent structure check (aaf_structure_check.py).
std::string Composition(const fs::path& aafPath)
{
    AafFile aaf;
    std::string error;
    EXPECT_TRUE(OpenAafFile(aafPath.string(), &aaf, &error)) << error;
    const std::vector<std::string> lines = aaftest::DescribeComposition(aaf.doc);
    std::string all;
    for (const std::string& t : lines) all += t + "\n";
    if (const char* dir = std::getenv("ZK_AAF_CHECK_DIR"); dir && *dir) {
        static int kept = 0;
        const std::string name = "export_" + std::to_string(++kept);
        fs::copy_file(aafPath, fs::path(dir) / (name + ".aaf"), fs::copy_options::overwrite_existing);
        std::ofstream out(fs::path(dir) / (name + ".expect"));
        out << all;
    }
    return all;
}

TEST(ExportAAF, WritesTheSessionFolderWithTaggedMonoEssence)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafexport");
    const std::string mono = Source(s.dir, "door.wav", 1);
    const std::string stereo = Source(s.dir, "rain.wav", 2);
    s.Add("Door", mono, 0, 1.0f, kRate);
    s.Add("Rain", stereo, 1, 2.5f, kRate, 1);
    Layer& fill = s.Add("Wind", mono, 0, 5.0f, 2 * kRate);
    fill.procMode = 1;
    fill.fillChunks = {{0, kRate, 0}, {kRate / 2, kRate + 4800, 4800}};
    Layer& alloy = s.Add("Alloy hit", mono, 1, 8.0f, kRate / 2);
    alloy.procMode = 3;
    s.Add("Gone", (s.dir / "missing.wav").string(), 0, 9.0f, kRate / 4);

    for (bool handles : {true, false}) {
        SCOPED_TRACE(handles);
        AafExportInputs in = s.Inputs();
        in.exportWithHandles = handles;
        std::vector<ExportedFile> written;
        in.writtenFiles = &written;
        ExportFailureReason.clear();
        const int32_t fromCache = ExportClipsFromCache.load();
        ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;

        const fs::path session = s.dir / "out" / "Reel 1";
        EXPECT_TRUE(fs::is_regular_file(session / "Reel 1.aaf"));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].path, (session / "Reel 1.aaf").string());
        EXPECT_EQ(written[0].kind, "aaf");
        EXPECT_EQ(written[0].printToken.size(), 11u);
        // Only the source that cannot be opened ships its cached render, and only with handles.
        EXPECT_EQ(ExportClipsFromCache.load() - fromCache, handles ? 1 : 0);

        const std::regex pattern(R"((FX|Amb)1_\d{3}_(src_)?[^/]+ ~ZK[0-9A-Z]{8}-t\d{9}(\.L|\.R)?\.wav)");
        const std::vector<std::string> names = EssenceNames(session / "Audio Files");
        // Door, Rain L/R, Wind (whole source), Alloy L/R, Gone.
        ASSERT_EQ(names.size(), 7u);
        for (const std::string& name : names) {
            EXPECT_TRUE(std::regex_match(name, pattern)) << name;
            EXPECT_NE(name.find(written[0].printToken), std::string::npos) << name;
        }
        EXPECT_TRUE(fs::exists(session / "Audio Files" /
                               ("FX1_000_Door " + written[0].printToken + "-t000001000.wav")));
        EXPECT_TRUE(fs::exists(session / "Audio Files" /
                               ("FX1_002_src_Wind " + written[0].printToken + "-t000005000.wav")));

        // One delivered name per clip, stereo pairs and fill chunks included.
        ASSERT_EQ(DeliveredClipNames.size(), 5u);
        for (size_t i = 0; i < DeliveredClipNames.size(); ++i) {
            EXPECT_EQ(DeliveredClipNames[i].second, static_cast<int32_t>(i));
            EXPECT_GE(ClipTimeTagSeconds(DeliveredClipNames[i].first), 1.0);
        }

        // Mono 24-bit broadcast WAV carrying the print reference and the coding history.
        const fs::path door = session / "Audio Files" / ("FX1_000_Door " + written[0].printToken + "-t000001000.wav");
        SF_INFO info{};
        SNDFILE* file = sf_open(door.string().c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        BwfBroadcastInfo bext{};
        ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        sf_close(file);
        // The reference as originator reference, the token ending the history: the ledger finds
        // the print from either.
        EXPECT_EQ(std::string(bext.originator_reference, strnlen(bext.originator_reference, 32)),
                  written[0].printRef);
        EXPECT_NE(std::string(bext.coding_history).find("M=mono,T=Zelkora 1.0 aaf essence " + written[0].printToken),
                  std::string::npos)
            << bext.coding_history;
        EXPECT_EQ(ReadPrintTokenFromBext(door.string()), written[0].printToken);
        const uint64_t timeRef = (uint64_t(bext.time_reference_high) << 32) | bext.time_reference_low;
        // The door starts at 1 s; a handle of 0.25 s before it exists in the source.
        EXPECT_EQ(timeRef, handles ? uint64_t(kRate * 3 / 4) : uint64_t(kRate));
        if (!handles) EXPECT_EQ(info.frames, kRate);
        // The same as other programs read it.
        if (std::system("command -v mediainfo >/dev/null 2>&1") == 0) {
            const std::string cmd =
                "mediainfo --Output='Audio;%Channel(s)%,%BitDepth%' '" + door.string() + "' 2>/dev/null";
            std::FILE* p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char out[512] = {};
            const size_t got = std::fread(out, 1, sizeof out - 1, p);
            pclose(p);
            const std::string text(out, got);
            EXPECT_EQ(text.rfind("1,24", 0), 0u) << text;  // mono, 24-bit
        }

        const std::string all = Composition(session / "Reel 1.aaf");
        // The stereo Alloy layer makes the FX track two channels.
        EXPECT_NE(all.find("FX 1.L:"), std::string::npos) << all;
        EXPECT_NE(all.find("FX 1.R:"), std::string::npos) << all;
        EXPECT_NE(all.find("Amb 1.L:"), std::string::npos) << all;
        EXPECT_NE(all.find("Amb 1.R:"), std::string::npos) << all;
        fs::remove_all(s.dir / "out");
    }
}

float PeakOf(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!file) return -1.0f;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Combined: the channel files of stem appear in the combiner in filmOrder. Split: one track named
// track + suffix per channel.
void ExpectChannelTracks(const std::string& all, bool combined, const std::string& stem,
                         const std::vector<std::string>& filmOrder, const std::string& track,
                         const std::vector<std::string>& wavOrder)
{
    if (combined) {
        size_t at = all.find("M[");
        ASSERT_NE(at, std::string::npos) << all;
        for (const std::string& suffix : filmOrder) {
            const size_t next = all.find(stem + suffix + "@", at);
            EXPECT_NE(next, std::string::npos) << suffix << "\n" << all;
            at = next;
        }
        return;
    }
    for (const std::string& suffix : wavOrder)
        EXPECT_NE(all.find(track + suffix + ": "), std::string::npos) << suffix << "\n" << all;
}

TEST(ExportAAF, SpreadsAClipOnADeclaredFiveOneTrackInFilmOrder)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aaf51");
    s.busNames = {"Bed"};
    Layer& rain = s.Add("Rain", Source(s.dir, "rain.wav", 2), 1, 1.0f, kRate);
    const float highBands[5] = {0.05f, 0.1f, 0.2f, 0.3f, 0.35f};  // no low end: no LFE send
    std::copy(highBands, highBands + 5, rain.auxValues);
    const char* suffixes[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs"};

    for (bool combine : {false, true}) {
        SCOPED_TRACE(combine);
        AafExportInputs in = s.Inputs();
        in.declaredTracks[0] = {2, "Bed 5.1"};
        in.multichannelTracks = combine;
        std::vector<ExportedFile> written;
        in.writtenFiles = &written;
        ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
        const fs::path essence = s.dir / "out" / "Reel 1" / "Audio Files";
        const std::string stem = "Bed1_000_Rain " + written[0].printToken + "-t000001000";
        for (const char* suffix : suffixes) EXPECT_TRUE(fs::exists(essence / (stem + suffix + ".wav"))) << suffix;
        EXPECT_EQ(EssenceNames(essence).size(), 6u);
        EXPECT_GT(PeakOf(essence / (stem + ".L.wav")), 0.1f);
        EXPECT_EQ(PeakOf(essence / (stem + ".LFE.wav")), 0.0f);  // not spatialised: a silent LFE file
        ASSERT_EQ(DeliveredClipNames.size(), 1u);
        EXPECT_EQ(DeliveredClipNames[0].first, stem);

        const std::string all = Composition(s.dir / "out" / "Reel 1" / "Reel 1.aaf");
        if (combine) EXPECT_NE(all.find("Bed 5.1: "), std::string::npos) << all;
        ExpectChannelTracks(all, combine, stem, {".L", ".C", ".R", ".Ls", ".Rs", ".LFE"}, "Bed 5.1",
                            {std::begin(suffixes), std::end(suffixes)});
        fs::remove_all(s.dir / "out");
    }
}

// A fold comp carrying its own 5.1 channels on a declared 5.1 track: one file per channel, each
// with the handles its member's source gives before and after the comp.
TEST(ExportAAF, AFoldCompKeepsItsChannelsWithItsMembersHandles)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafcomp");
    s.busNames = {"Bed"};
    Layer& member = s.Add("Rain", Source(s.dir, "rain.wav", 2), 1, 1.0f, kRate);
    member.foldRole = 1;
    member.compIndex = 1;
    s.mix->voices.back().startTime = 1.0f;
    Layer comp = member;
    comp.name = "Rain comp";
    comp.foldRole = 2;
    comp.compIndex = -1;
    comp.filepath = "comp";
    s.layers.push_back(comp);  // index 1, as the member names it (member is not used after this)

    std::vector<MixVoice> comps(1);
    MixVoice& cv = comps[0];
    cv.layerIndex = 1;
    cv.frameCount = kRate;
    cv.startTime = 1.0f;
    cv.stereo = 1;
    const SpatialFormat five = GetSpatialFormat(1);
    cv.extraChannelRoles = five.speakers;
    for (int c = 0; c < 6; ++c) cv.extraChannels.push_back(std::vector<float>(kRate, 0.1f * (c + 1)));
    cv.hasExtraChannels = 1;
    cv.samples = cv.extraChannels[0];
    cv.samplesRight = cv.extraChannels[1];

    AafExportInputs in = s.Inputs();
    in.foldComps = &comps;
    in.declaredTracks[0] = {2, "Bed 5.1"};
    in.handleSeconds = 1.0f;
    ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
    const fs::path essence = s.dir / "out" / "Reel 1" / "Audio Files";
    const std::vector<std::string> names = EssenceNames(essence);
    ASSERT_EQ(names.size(), 6u);
    // The member's source has 0.25 s before its section and more than 1 s after it.
    const int64_t h = kRate, before = kRate / 4;
    for (const std::string& name : names) {
        SF_INFO info{};
        SNDFILE* f = sf_open((essence / name).string().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        std::vector<float> x((size_t)info.frames);
        sf_readf_float(f, x.data(), info.frames);
        sf_close(f);
        ASSERT_EQ(info.frames, kRate + 2 * h) << name;
        // The member is a front stereo source: its handles land in L and R as the comp mixed it.
        const bool front = name.find(".L.wav") != std::string::npos || name.find(".R.wav") != std::string::npos;
        auto peak = [&](int64_t from, int64_t to) {
            float p = 0;
            for (int64_t i = from; i < to; ++i) p = std::max(p, std::fabs(x[(size_t)i]));
            return p;
        };
        EXPECT_EQ(peak(0, h - before - 1), 0.0f) << name << ": nothing before the source";
        if (front) {
            EXPECT_GT(peak(h - before + 10, h), 0.001f) << name << ": the member's head";
            EXPECT_GT(peak(kRate + h, kRate + h + kRate / 2), 0.001f) << name << ": the member's tail";
        }
        EXPECT_NEAR(x[(size_t)(h + kRate / 2)], x[(size_t)h + 1], 1e-3) << name << ": the comp's own channel";
    }
}

// The left and right essence files of a stereo comp (".L.wav", ".R.wav") in the essence folder.
void ReadCompSides(const fs::path& essence, std::vector<float> (&side)[2])
{
    for (const std::string& name : EssenceNames(essence)) {
        const int c = name.find(".L.wav") != std::string::npos ? 0 : name.find(".R.wav") != std::string::npos ? 1 : -1;
        if (c < 0) continue;
        SF_INFO info{};
        SNDFILE* f = sf_open((essence / name).string().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        side[c].resize((size_t)info.frames);
        sf_readf_float(f, side[c].data(), info.frames);
        sf_close(f);
    }
}

// A mono member at 1 s of a stereo fold comp; its cached voice is a second of its section as
// read, so that its handles and its body are one sound.
MixVoice& AddCompMember(Session& s)
{
    Layer& member = s.Add("Tone", Source(s.dir, "tone.wav", 1), 0, 1.0f, kRate);
    member.foldRole = 1;
    member.compIndex = 1;
    MixVoice& mv = s.mix->voices.back();
    mv.startTime = mv.rawStartTime = 1.0f;
    const std::function<float(int, long)> tone = zktest::Sine(440.0, kRate);
    const long first = static_cast<long>(member.sourceOffset * kRate);
    std::vector<float> toneFrames = mv.samples.Frames();
    for (int32_t i = 0; i < mv.frameCount; ++i) toneFrames[(size_t)i] = tone(0, first + i);
    mv.samples = std::move(toneFrames);
    Layer comp = member;
    comp.name = "Tone comp";
    comp.fmt = 1;
    comp.foldRole = 2;
    comp.compIndex = -1;
    comp.filepath = "comp";
    s.layers.push_back(comp);
    return mv;
}

// The comp rendered as the fold renders it, then exported with quarter-second handles: its left
// and right files, head + body + tail.
void ExportComp(Session& s, MixVoice& compVoice, float& fadeIn, float& fadeOut, std::vector<float> (&side)[2])
{
    appState.spatialAmount = 0.0f;
    FoldComp fold;
    fold.members = {0};
    fold.compLayer = 1;
    std::vector<MixVoice> comps(1);
    RenderFoldComp(fold, *s.mix, kRate, 1, 0.0f, comps[0], fadeIn, fadeOut, false, nullptr, nullptr, nullptr);
    ASSERT_EQ(comps[0].frameCount, kRate);
    comps[0].layerIndex = 1;
    compVoice = comps[0];
    AafExportInputs in = s.Inputs();
    in.foldComps = &comps;
    in.spatialAmount = 0.0f;
    in.handleSeconds = 0.25f;
    ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
    ReadCompSides(s.dir / "out" / "Reel 1" / "Audio Files", side);
    ASSERT_EQ(side[0].size(), (size_t)(kRate + kRate / 2));
    ASSERT_EQ(side[1].size(), side[0].size());
}

// A stereo fold comp's handles place its member where the comp's own mix placed it: a member on
// the pan pad 30 % toward the left keeps its left/right balance across the join (not hard left).
TEST(ExportAAF, AFoldCompsHandlesKeepItsMembersPanPadPlace)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafcomppan");
    MixVoice& mv = AddCompMember(s);  // no length given: no fades, so the handles carry the level
    Event point;
    point.panManual = 1;
    point.panX = -0.3f;
    point.panY = 0.0f;
    PanPadToAzimuth(mv, &point);
    auto comp = std::make_unique<MixVoice>();
    float fadeIn = 0.0f, fadeOut = 0.0f;
    std::vector<float> side[2];
    ExportComp(s, *comp, fadeIn, fadeOut, side);
    if (HasFatalFailure()) return;
    const int64_t h = kRate / 4;
    auto balance = [&](int64_t from, int64_t to) {
        double l = 0.0, r = 0.0;
        for (int64_t i = from; i < to; ++i) {
            l += (double)side[0][(size_t)i] * side[0][(size_t)i];
            r += (double)side[1][(size_t)i] * side[1][(size_t)i];
        }
        EXPECT_GT(l, 0.0);
        return 10.0 * std::log10(r / std::max(l, 1e-30));
    };
    const double body = balance(h + kRate / 4, h + 3 * kRate / 4);
    EXPECT_NEAR(body, 20.0 * std::log10(0.523 / 0.853), 0.2) << "the comp's body";
    EXPECT_NEAR(balance(0, h), body, 0.2) << "the head handle";
    EXPECT_NEAR(balance(h + kRate, kRate + 2 * h), body, 0.2) << "the tail handle";
}

// A fold comp's handles continue its body: a member with fades of its own at both edges of the
// comp (the comp's clip fades stand in for them there) and a comp raised to its peak level give
// handles at the level the body has at the join, not silent ones (the member's faded first and
// last samples) nor ones lowered by the comp's clip gain.
TEST(ExportAAF, AFoldCompsHandlesJoinItsBody)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafcompjoin");
    MixVoice& mv = AddCompMember(s);
    mv.duration = 1.0f;  // its fades: 40 ms in, 50 ms out
    mv.gain = 0.3f;
    auto comp = std::make_unique<MixVoice>();
    float fadeIn = 0.0f, fadeOut = 0.0f;
    std::vector<float> side[2];
    ExportComp(s, *comp, fadeIn, fadeOut, side);
    if (HasFatalFailure()) return;
    EXPECT_GT(fadeIn, 0.03f);
    EXPECT_GT(fadeOut, 0.04f);
    EXPECT_LT(comp->gain, 0.5f);  // raised to its peak level
    const int64_t h = kRate / 4, w = kRate / 20;
    ASSERT_EQ(side[0].size(), (size_t)(kRate + 2 * h));
    for (int c = 0; c < 2; ++c) {
        auto level = [&](int64_t from) {
            double sum = 0.0;
            for (int64_t i = from; i < from + w; ++i) sum += (double)side[c][(size_t)i] * side[c][(size_t)i];
            return 10.0 * std::log10(std::max(sum / w, 1e-30));
        };
        EXPECT_NEAR(level(h - w), level(h), 0.2) << "channel " << c << ": the head handle against the body's start";
        EXPECT_NEAR(level(h + kRate), level(h + kRate - w), 0.2) << "channel " << c << ": the tail handle";
    }
}

TEST(ExportAAF, KeepsASourcesOwnChannelsWithTheLfeLastOnACombinedTrack)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafsource");
    s.Add("Bed", Source(s.dir, "bed71.wav", 8), 1, 1.0f, kRate);
    const char* wavOrder[] = {".L", ".R", ".C", ".LFE", ".Ls", ".Rs", ".Lrs", ".Rrs"};

    for (bool combine : {false, true}) {
        SCOPED_TRACE(combine);
        AafExportInputs in = s.Inputs();
        in.exportSourceChannels = true;
        in.multichannelTracks = combine;
        std::vector<ExportedFile> written;
        in.writtenFiles = &written;
        ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
        const fs::path essence = s.dir / "out" / "Reel 1" / "Audio Files";
        const std::string stem = "FX1_000_Bed " + written[0].printToken + "-t000001000";
        for (const char* suffix : wavOrder) EXPECT_TRUE(fs::exists(essence / (stem + suffix + ".wav"))) << suffix;
        EXPECT_EQ(EssenceNames(essence).size(), 8u);

        ExpectChannelTracks(Composition(s.dir / "out" / "Reel 1" / "Reel 1.aaf"), combine, stem,
                            {".L", ".C", ".R", ".Ls", ".Rs", ".Lrs", ".Rrs", ".LFE"}, "FX 1",
                            {std::begin(wavOrder), std::end(wavOrder)});
        fs::remove_all(s.dir / "out");
    }
}

// A source's channels are named and placed as the library reads the file, as the live mix and the
// WAV deliveries read it: a 4-channel file marked ambisonic is no quad, a 6- or 8-channel file
// marked discrete keeps its channels numbered in their own order on tracks of their own; an
// unmarked 4-channel file is quad.
TEST(ExportAAF, SourceChannelsFollowTheFilesOwnInterpretation)
{
    struct Case {
        int channels;
        int32_t interpretation;
        std::vector<std::string> suffixes;  // in the file's channel order
    };
    const Case cases[] = {
        {4, kInterpretAmbisonic, {".1", ".2", ".3", ".4"}},
        {6, kInterpretDiscrete, {".1", ".2", ".3", ".4", ".5", ".6"}},
        {8, kInterpretDiscrete, {".1", ".2", ".3", ".4", ".5", ".6", ".7", ".8"}},
        {4, kInterpretAuto, {".L", ".R", ".Ls", ".Rs"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.channels << " channels, interpretation " << k.interpretation);
        Session s;
        s.dir = zktest::MakeScratchDir("aafinterpret");
        const std::string file = Source(s.dir, "bed.wav", k.channels);
        LibraryManager library;
        library.libraries.emplace_back();
        LibraryFile entry;
        entry.path = file;
        entry.channels = k.channels;
        entry.interpretation = k.interpretation;
        library.libraries[0].files.push_back(entry);
        RebuildInterpretationMap(library);
        s.Add("Bed", file, 1, 1.0f, kRate);
        for (bool combine : {false, true}) {
            SCOPED_TRACE(combine);
            AafExportInputs in = s.Inputs();
            in.exportSourceChannels = true;
            in.multichannelTracks = combine;
            std::vector<ExportedFile> written;
            in.writtenFiles = &written;
            ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
            const fs::path essence = s.dir / "out" / "Reel 1" / "Audio Files";
            const std::string stem = "FX1_000_Bed " + written[0].printToken + "-t000001000";
            for (const std::string& suffix : k.suffixes)
                EXPECT_TRUE(fs::exists(essence / (stem + suffix + ".wav"))) << suffix;
            EXPECT_EQ(EssenceNames(essence).size(), k.suffixes.size());
            // None of these is a film-order layout: one track per channel, in the file's order.
            ExpectChannelTracks(Composition(s.dir / "out" / "Reel 1" / "Reel 1.aaf"), false, stem, {}, "FX 1",
                                k.suffixes);
            fs::remove_all(s.dir / "out");
        }
    }
    RebuildInterpretationMap(LibraryManager{});
}

// Positions in the composition count from its start, which its timecode track names: a session
// starting at 01:00:00:00 places a clip 1 s in at 1 s, both in what we write and in what we read
// back, and a returned file written that way by another editor reconforms to the same place.
TEST(ExportAAF, PositionsCountFromTheTimecodeStartBothWays)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafmarkers");
    s.Add("Door", Source(s.dir, "door.wav", 1), 0, 1.0f, kRate).eventIdx = 0;
    std::vector<Event> events(2);
    events[0].time = 1.0f;
    events[0].duration = 2.0f;
    events[0].shape = ShapeType_Spot;
    events[1].time = 30.0f;  // outside the range and muted: still a marker
    events[1].muted = 1;
    events[1].userShapeIdx = 0;
    std::strcpy(events[1].keywords, "metal");
    std::vector<UserShape> shapes(1);
    std::strcpy(shapes[0].name, "Clang");

    AafExportInputs in = s.Inputs();
    in.events = &events;
    in.userShapes = &shapes;
    in.exportMarkers = true;
    in.startTimecodeSeconds = 3600.0f;
    in.rangeStart = 0.0f;
    in.rangeEnd = 10.0f;
    in.exportWithHandles = false;
    ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
    const fs::path aaf = s.dir / "out" / "Reel 1" / "Reel 1.aaf";
    const std::string all = Composition(aaf);
    EXPECT_NE(all.find("events: " + std::to_string(kRate) + ":Spot,2.0 " + std::to_string(30 * kRate) +
                       ":Clang,1.0,metal"),
              std::string::npos)
        << all;
    // The clip 1 s after the start (its fade-in of 480 follows).
    EXPECT_NE(all.find("FX 1: F" + std::to_string(kRate + 480) + " T480/0 "), std::string::npos) << all;

    AafImportSession back;
    ASSERT_TRUE(ReadAAFSession(aaf.string(), (s.dir / "media").string(), back));
    EXPECT_DOUBLE_EQ(back.startSeconds, 3600.0);
    EXPECT_EQ(back.sessionName, "Reel 1");
    EXPECT_EQ(back.trackNames, (std::vector<std::string>{"FX 1"}));  // the markers are no track
    ASSERT_EQ(back.clips.size(), 1u);
    EXPECT_EQ(back.clips[0].timelineStart, kRate);

    // A returned session from another editor: timecode 01:00:00:00 at 25 fps, a clip 4.17 s in.
    aaffix::Builder b;
    const fs::path returned = s.dir / "Returned.aaf";
    ASSERT_TRUE(b.Open(returned.string()));
    b.Composition("Reel 1 mix");
    b.TimecodeTrack(90000, 25, false, 25, 1);
    const AafMobId door = b.SourceMob("Door", {});
    b.Track("FX 1", b.Sequence({b.Filler(200160), b.Clip(b.ChainMob("Door", door), kRate)}));
    ASSERT_TRUE(b.Save());
    AafImportSession mix;
    ASSERT_TRUE(ReadAAFSession(returned.string(), (s.dir / "media").string(), mix));
    EXPECT_DOUBLE_EQ(mix.startSeconds, 3600.0);
    const ReconformPlan plan = BuildReconformPlan(mix, nullptr);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_NEAR(plan.entries[0].startSeconds, 4.17, 1e-9);
}

// The timecode track runs at the project's frame rate, 1000/1001 rates included, so that other
// readers and our own read the start back as written.
// A clip sits on the AAF's timeline at the sample where the WAV deliveries place its voice, also
// hours into a film, where the start falls past the middle of a sample and where deconfliction
// moved the voice off its layer's start: start times over two hours, each a clip of its own (a
// plain section or a fill's chunk), read back.
TEST(ExportAAF, ClipsStartAtTheSampleTheWavDeliveriesPlaceThem)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafplace");
    const std::string mono = Source(s.dir, "door.wav", 1);
    std::mt19937 rng(83);
    constexpr int kClips = 240;
    for (int k = 0; k < kClips; ++k) {
        const float start = 30.0f * k + std::uniform_real_distribution<float>(0.0f, 20.0f)(rng);
        Layer& layer = s.Add("Hit" + std::to_string(k), mono, 0, start, kRate / 10);
        layer.eventIdx = -1;
        // Deconfliction moves most voices a little off their layer's start, either way.
        layer.deconOffset = k % 4 == 0 ? 0.0f : std::uniform_real_distribution<float>(-0.03f, 0.03f)(rng);
        if (k % 3 == 0) {  // a fill of one chunk: its clips are planned from the chunks
            layer.procMode = 1;
            layer.fillChunks = {{0, kRate / 10, 0}};
        }
        s.mix->voices.back().startTime = layer.startTime + layer.deconOffset;  // as the render gives it
    }
    AafExportInputs in = s.Inputs();
    in.totalDuration = 30.0f * kClips + 10.0f;
    in.exportWithHandles = false;
    ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
    AafImportSession back;
    ASSERT_TRUE(ReadAAFSession((s.dir / "out" / "Reel 1" / "Reel 1.aaf").string(), (s.dir / "media").string(), back));
    ASSERT_EQ(back.clips.size(), static_cast<size_t>(kClips));
    int off = 0;
    for (int k = 0; k < kClips; ++k) {
        const int64_t wav = PlaceClipForExport(s.mix->voices[k], k, *s.mix, 1.0f, kRate, 0.0).startSample;
        if (back.clips[k].timelineStart != wav && ++off <= 5)
            ADD_FAILURE() << "clip at " << s.layers[k].startTime << " s: AAF sample " << back.clips[k].timelineStart
                          << ", WAV sample " << wav;
    }
    EXPECT_EQ(off, 0) << "of " << kClips << " clips";
}

TEST(ExportAAF, PullDownTimecodeIsWrittenAtItsOwnRate)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafpulldown");
    s.Add("Door", Source(s.dir, "door.wav", 1), 0, 1.0f, kRate);
    struct Case {
        float fps;
        bool drop;
        int32_t num, den;
    };
    const Case cases[] = {{23.976f, false, 24000, 1001}, {29.97f, false, 30000, 1001}, {29.97f, true, 30000, 1001},
                          {59.94f, false, 60000, 1001}, {25.0f, false, 25, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + (c.drop ? " DF" : ""));
        AafExportInputs in = s.Inputs();
        in.frameRate = c.fps;
        in.dropFrame = c.drop;
        in.startTimecodeSeconds = 3600.0f;
        in.exportWithHandles = false;
        ASSERT_TRUE(ExportAAF(in)) << ExportFailureReason;
        const fs::path aaf = s.dir / "out" / "Reel 1" / "Reel 1.aaf";
        AafFile file;
        ASSERT_TRUE(OpenAafFile(aaf.string(), &file, nullptr));
        const AafObject* tcSlot = AafGetStrongList(aaftest::FirstComposition(file.doc), aafpid::kMobSlots)[0];
        int32_t num = 0, den = 0;
        ASSERT_TRUE(AafGetRational(tcSlot, aafpid::kTimelineSlotEditRate, &num, &den));
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
        AafImportSession back;
        ASSERT_TRUE(ReadAAFSession(aaf.string(), (s.dir / "media").string(), back));
        EXPECT_NEAR(back.startSeconds, 3600.0, 1.0 / c.fps);
        fs::remove_all(s.dir / "out");
    }
}

// A re-export leaves only the essence its session file uses: the earlier export's files go with
// the earlier session file, and a failed re-export keeps them.
TEST(ExportAAF, AReExportTakesTheEarlierEssenceAway)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aafagain");
    const std::string mono = Source(s.dir, "door.wav", 1);
    s.Add("Door", mono, 0, 1.0f, kRate);
    const fs::path essence = s.dir / "out" / "Reel 1" / "Audio Files";
    ASSERT_TRUE(ExportAAF(s.Inputs()));
    const std::vector<std::string> first = EssenceNames(essence);
    ASSERT_EQ(first.size(), 1u);

    s.layers[0].startTime = 2.0f;  // a differently named essence file
    ASSERT_TRUE(ExportAAF(s.Inputs()));
    const std::vector<std::string> second = EssenceNames(essence);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);

    // A re-export that fails keeps the earlier essence.
    s.Add("Silent", mono, 0, 3.0f, kRate).name = "Silent";
    s.mix->voices.back().samples.clear();
    s.mix->voices.back().frameCount = 0;
    s.layers[0].startTime = 4.0f;
    EXPECT_FALSE(ExportAAF(s.Inputs()));
    EXPECT_EQ(EssenceNames(essence), second);
}

TEST(ExportAAF, FailuresLeaveNothingNewAndRestoreThePreviousSession)
{
    Session s;
    s.dir = zktest::MakeScratchDir("aaffail");
    const std::string mono = Source(s.dir, "door.wav", 1);
    s.Add("Door", mono, 0, 1.0f, kRate);
    const fs::path session = s.dir / "out" / "Reel 1";

    ASSERT_TRUE(ExportAAF(s.Inputs()));
    const std::string previous = Bytes(session / "Reel 1.aaf");
    const std::vector<std::string> previousEssence = EssenceNames(session / "Audio Files");

    // A second layer without audio fails the export: its essence goes, the earlier session stays.
    s.Add("Silent", mono, 0, 3.0f, kRate).name = "Silent";
    s.mix->voices.back().samples.clear();
    s.mix->voices.back().frameCount = 0;
    s.layers[0].startTime = 2.0f;  // a differently named essence file for the first layer
    ExportFailureReason.clear();
    EXPECT_FALSE(ExportAAF(s.Inputs()));
    EXPECT_EQ(ExportFailureReason, "no audio for 'Silent' (door.wav)");
    EXPECT_EQ(Bytes(session / "Reel 1.aaf"), previous);
    EXPECT_EQ(EssenceNames(session / "Audio Files"), previousEssence);
    EXPECT_EQ(EssenceNames(session).size(), 2u);  // no set-aside copy left beside it

    // A previous session file that cannot be set aside (every name taken, by folders rather than
    // by leftovers of an export) is kept, never deleted; the export fails.
    s.mix->voices.back().samples.assign(kRate, 0.1f);
    s.mix->voices.back().frameCount = kRate;
    for (int n = 0; n <= 99; ++n)
        fs::create_directory(session / ("Reel 1.aaf.zk-previous" + (n ? std::to_string(n) : std::string())));
    ExportFailureReason.clear();
    EXPECT_FALSE(ExportAAF(s.Inputs()));
    EXPECT_NE(ExportFailureReason.find("could not be set aside"), std::string::npos) << ExportFailureReason;
    EXPECT_EQ(Bytes(session / "Reel 1.aaf"), previous);
    EXPECT_EQ(EssenceNames(session / "Audio Files"), previousEssence);

    // An essence write that fails (the file size limit of a child process) removes the essence
    // written so far and brings the previous session file back.
    for (int n = 0; n <= 99; ++n) fs::remove(session / ("Reel 1.aaf.zk-previous" + (n ? std::to_string(n) : std::string())));
    s.layers[1].startTime = 4.0f;
    s.mix->voices.back().samples.assign(4 * kRate, 0.1f);
    s.mix->voices.back().frameCount = 4 * kRate;
    s.layers[1].filepath = (s.dir / "gone.wav").string();  // its cached render: 4 s, past the limit
    s.layers[1].duration = 4.0f;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        ExportFailureReason.clear();
        const bool ok = ExportAAF(s.Inputs());
        _exit(!ok && !ExportFailureReason.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Bytes(session / "Reel 1.aaf"), previous);
    EXPECT_EQ(EssenceNames(session / "Audio Files"), previousEssence);
    EXPECT_EQ(EssenceNames(session).size(), 2u);

    // A fill layer with its source's own channels whose channel write fails ends the export there:
    // nothing after it is rendered or delivered, and nothing it wrote stays.
    Session fill;
    fill.dir = zktest::MakeScratchDir("aaffillfail");
    Layer& chunked = fill.Add("Rain", Source(fill.dir, "rain.wav", 2), 1, 1.0f, kRate / 2);
    chunked.procMode = 1;
    chunked.fillChunks = {{0, kRate / 4, 0}, {kRate / 4, kRate / 4, 0}};
    AafExportInputs fillIn = fill.Inputs();
    fillIn.exportSourceChannels = true;
    fillIn.exportFillVirtual = true;
    const pid_t fillChild = fork();
    ASSERT_GE(fillChild, 0);
    if (fillChild == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{256 * 1024, 256 * 1024};  // the whole 4 s source does not fit, its cached half second does
        setrlimit(RLIMIT_FSIZE, &limit);
        ExportFailureReason.clear();
        const bool ok = ExportAAF(fillIn);
        _exit(!ok && !ExportFailureReason.empty() && DeliveredClipNames.empty() ? 0 : 1);
    }
    waitpid(fillChild, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fill.dir / "out" / "Reel 1"));

    // The size guard refuses before any folder exists; one frame less passes it.
    Session big;
    big.dir = zktest::MakeScratchDir("aafbig");
    big.Add("Huge", mono, 0, 0.0f, 16);
    for (int64_t frames : {int64_t(1431306241), int64_t(1431306240)}) {
        big.mix->voices[0].frameCount = static_cast<int32_t>(frames);
        ExportFailureReason.clear();
        const bool ok = ExportAAF(big.Inputs());
        const bool refused = ExportFailureReason.rfind("an AAF essence file would exceed the WAV 4 GB limit", 0) == 0;
        EXPECT_EQ(refused, frames == 1431306241) << frames << ": " << ExportFailureReason;
        EXPECT_EQ(ok, !refused);
        EXPECT_EQ(fs::exists(big.dir / "out"), !refused);
    }

    // Nothing in range.
    Session none;
    none.dir = zktest::MakeScratchDir("aafnone");
    none.Add("Door", mono, 0, 1.0f, kRate);
    AafExportInputs in = none.Inputs();
    in.rangeStart = 10.0f;
    in.rangeEnd = 12.0f;
    ExportFailureReason.clear();
    EXPECT_FALSE(ExportAAF(in));
    EXPECT_EQ(ExportFailureReason, "no clips were written - nothing in range, or every essence write failed");
    EXPECT_FALSE(fs::exists(none.dir / "out"));
}

}  // namespace
