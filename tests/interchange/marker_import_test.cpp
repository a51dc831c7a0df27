// Pro Tools markers into imported markers and scenes: times from samples or timecode, the
// instructions a marker's name carries, and the trace tab's import command.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/file_dialog_hooks.h"
#include "interchange/marker_import.h"
#include "model/document_fixture.h"
#include "picture/trace_analysis.h"
#include "presets/preset_services.h"
#include "session_text_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Builds a whole session text around the rows: three header lines, a track listing, then the
// marker listing with the rows directly under its column titles. The timecode line must stay at
// index 2, because TimecodeRatesAndEmptyFiles overwrites that element to get a file without a
// frame rate.
std::vector<std::string> MarkerLines(bool spaced, const std::string& rate, const std::vector<std::string>& rows)
{
    std::vector<std::string> lines = {
        "SESSION NAME:\tMarkers",
        "SAMPLE RATE:\t48000.000000",
        "TIMECODE FORMAT:\t" + rate,
        sessiontext::Title("TRACK LISTING", spaced),  // "T R A C K" before the markers changes nothing
        "TRACK NAME:\tA",
        sessiontext::Title("MARKERS LISTING", spaced),
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tTRACK NAME    \tTRACK TYPE    \tCOMMENTS",
    };
    lines.insert(lines.end(), rows.begin(), rows.end());
    // The next title ends the markers, spaced or plain: the row after it is no marker.
    lines.push_back(sessiontext::Title("TRACK LISTING", spaced));
    // Well formed on purpose: if the reader ran past the closing title, this row would become a
    // marker at 48000 / 48000 = 1 s and the size checks on the result would fail.
    lines.push_back("99\t00:00:01:00\t48000\tSamples\tafter the end\tA\tB\t");
    return lines;
}

// One row in the eight-column layout. An empty samples argument leaves the time reference blank,
// which forces the reader to place the marker by its location. An empty comment still leaves its
// tab, so the row keeps eight columns.
std::string Row(const char* location, const char* samples, const char* name, const char* comment = "")
{
    return std::string("1\t") + location + "\t" + samples + "\tSamples\t" + name + "\tMarkers\tRuler\t" + comment;
}

// Holds just the fields that differ from row to row; include, duration and gain are the same for
// each imported marker and are checked against constants in the loop.
struct Want {
    float time;
    int32_t shape;
    float band;
    const char* keywords;
    const char* recipe;
};

}  // namespace

TEST(MarkerImport, RowsNamesAndScenes)
{
    // Thirteen rows give nine markers and two scenes: the row that stops before its name column
    // and the row with an empty name produce nothing. The first row shows that a sample reference
    // outranks the location: 2400000 / 48000 = 50 s, although the location says 1 s. The scene
    // rows stand last, so the marker indices below hold with or without a scenes list.
    const std::vector<std::string> rows = {
        Row("00:00:01:00", "2400000", "bloom high door slams"),
        Row("01:00:10:12", "", "spot bloom"),
        Row("01:00:10;12", "", "low high"),  // a semicolon before the frames reads as a colon
        Row("01:00:10", "", "fill rain"),
        Row("later", "soon", "fill bloom"),
        Row("00:00:02:00", "", "big door, air wood creak"),
        Row("00:00:02:00", "", "big door air wood creak"),
        Row("00:00:03:00", "", "Hit", "needs punch"),
        "1\t00:00:04:00\t\tSamples\tSeven columns\tMarkers\tRuler",
        "1\t00:00:05:00\t\tSamples",
        Row("00:00:05:00", "", ""),
        Row("00:00:06:00", "", "scene, Hallway, dark, tense"),
        Row("00:00:07:00", "", "Scene,Kitchen", "night"),
    };
    // The row spells the name "big door", so finding "Big Door" in the result shows that matching
    // ignores case and that the list's own spelling is stored.
    const std::vector<std::string> recipes = {"Small Door", "Big Door"};
    for (bool spaced : {true, false})
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(spaced ? "spaced" : "plain") + (crlf ? " CR LF" : " LF"));
            fs::path path = sessiontext::Write(zktest::MakeScratchDir("mk"), MarkerLines(spaced, "24 Frame", rows), crlf);
            // Both lists start with leftover entries, so an import that appended instead of
            // replacing would fail the size checks.
            std::vector<ImportedMarker> markers(3);
            std::vector<ImportedScene> scenes(2);
            // The 25 fps passed here disagrees with the file's "24 Frame", and the file has to
            // win: 01:00:10:12 is 3610 + 12 / 24 = 3610.5 s, where 25 fps would give 3610.48.
            ImportSessionTextMarkers(path.string(), 25.0f, markers, &scenes, recipes);
            // The first shape word and the first band word are taken out of the keywords, and
            // later ones stay: "spot bloom" keeps "bloom", "low high" keeps "high". A recipe needs
            // the comma after it; without one, "big door" remains in the keywords while "air"
            // still sets the band to 0.9. A row with neither a readable reference nor a readable
            // location lands at 0.
            const Want want[] = {
                {50.0f, 1, 0.7f, "door slams", ""},
                {3610.5f, 0, 0.3f, "bloom", ""},
                {3610.5f, 0, 0.3f, "high", ""},
                {3610.0f, 0, 0.3f, "rain", ""},
                {0.0f, 0, 0.3f, "bloom", ""},
                {2.0f, 0, 0.9f, "wood creak", "Big Door"},
                {2.0f, 0, 0.9f, "big door wood creak", ""},
                {3.0f, 0, 0.3f, "Hit needs punch", ""},
                {4.0f, 0, 0.3f, "Seven columns", ""},
            };
            // Must be an ASSERT: the loop below indexes markers by the length of want.
            ASSERT_EQ(markers.size(), std::size(want));
            for (size_t i = 0; i < std::size(want); ++i) {
                SCOPED_TRACE(i);
                const ImportedMarker& m = markers[i];
                EXPECT_FLOAT_EQ(m.time, want[i].time);
                EXPECT_EQ(m.shape, want[i].shape);
                EXPECT_FLOAT_EQ(m.band, want[i].band);
                EXPECT_STREQ(m.keywords, want[i].keywords);
                EXPECT_STREQ(m.recipe, want[i].recipe);
                EXPECT_TRUE(m.include);
                EXPECT_FLOAT_EQ(m.duration, 3.0f);
                EXPECT_FLOAT_EQ(m.gain, -1.0f);
            }
            // The name keeps the full text as written, even though the recipe and the band word
            // were taken out of the keywords.
            EXPECT_STREQ(markers[5].name, "big door, air wood creak");
            ASSERT_EQ(scenes.size(), 2u);
            EXPECT_FLOAT_EQ(scenes[0].time, 6.0f);
            EXPECT_STREQ(scenes[0].name, "Hallway");
            // A scene's keywords come from the parts after its name or, as for Kitchen, from the
            // comment column.
            EXPECT_STREQ(scenes[0].keywords, "dark tense");
            EXPECT_STREQ(scenes[1].name, "Kitchen");
            EXPECT_STREQ(scenes[1].keywords, "night");

            // Without a scenes list a scene marker is a marker like any other.
            ImportSessionTextMarkers(path.string(), 25.0f, markers, nullptr, recipes);
            // Nine plus the two scene rows; the nine markers of the first import are replaced, not
            // added to.
            ASSERT_EQ(markers.size(), std::size(want) + 2);
            EXPECT_STREQ(markers[9].keywords, "scene Hallway dark tense");
        }
}

// Timecode locations follow the session's frame rate and drop-frame numbering; a file without a
// frame rate uses the one given; a file without markers leaves empty lists.
TEST(MarkerImport, TimecodeRatesAndEmptyFiles)
{
    fs::path dir = zktest::MakeScratchDir("mkrate");
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportSessionTextMarkers(sessiontext::Write(dir, MarkerLines(true, "29.97 Drop Frame", {Row("00:10:00;00", "", "ten")}), false)
                                 .string(),
                             25.0f, markers, &scenes, {});
    ASSERT_EQ(markers.size(), 1u);
    // Drop-frame numbering skips two frame numbers each minute except every tenth, so ten minutes
    // hold 10 * 60 * 30 - 9 * 2 = 17982 frames of 1001 / 30000 s. Counting the skipped numbers as
    // frames would give 600.6 s.
    EXPECT_NEAR(markers[0].time, 17982.0 * 1001.0 / 30000.0, 1e-3);

    std::vector<std::string> noRate = MarkerLines(false, "", {Row("00:00:01:12", "", "x")});
    // Replaces the timecode line, so the 24 fps argument decides: 1 + 12 / 24 = 1.5 s.
    noRate[2] = "BIT DEPTH:\t24-bit";
    ImportSessionTextMarkers(sessiontext::Write(dir, noRate, false).string(), 24.0f, markers, &scenes, {});
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_FLOAT_EQ(markers[0].time, 1.5f);

    ImportSessionTextMarkers(sessiontext::Write(dir, {"SESSION NAME:\tNone", "TRACK LISTING"}, false).string(), 24.0f,
                             markers, &scenes, {});
    EXPECT_TRUE(markers.empty());
    // Filled again because the previous import left markers empty; otherwise the checks after the
    // absent file would pass even if the call returned without touching the lists.
    markers.resize(2);
    scenes.resize(1);
    ImportSessionTextMarkers((dir / "absent.txt").string(), 24.0f, markers, &scenes, {});
    EXPECT_TRUE(markers.empty());
    EXPECT_TRUE(scenes.empty());
}

// What real exports hold besides the current layout: the 6-column listing of every version before
// the track columns came (its comment is the sixth column), references in ticks (placed by their
// timecode location from the session's start), a name broken over two lines, a MacRoman text and a
// 20-digit reference.
TEST(MarkerImport, OlderLayoutsTicksAndEncodings)
{
    // The start timecode is subtracted from a location but not from a sample reference: Door is
    // 96000 / 48000 = 2 s, and Rain, in ticks, is 01:00:05:00 - 01:00:00:00 = 5 s. The row "Two"
    // ends inside its name column, so the line after it continues the name.
    const std::vector<std::string> lines = {
        "SESSION NAME:	Old", "SAMPLE RATE:	48000.000000", "SESSION START TIMECODE:	01:00:00:00",
        "TIMECODE FORMAT:	25 Frame", "M A R K E R S  L I S T I N G",
        "#   	LOCATION     	TIME REFERENCE    	UNITS    	NAME                             	COMMENTS",
        "1   	01:00:02:00  	96000             	Samples  	Door                             	metal slam",
        "2   	01:00:05:00  	58|4              	Ticks    	Rain                             	",
        "3   	01:00:06:00  	288000            	Samples  	Two",
        "lines	",
        "4   	01:00:07:00  	336000            	Samples  	Caf\x8E                          	",
        "5   	01:00:08:00  	99999999999999999999	Samples	Far                              	",
    };
    std::vector<std::string> fixed;
    for (std::string l : lines) {
        const size_t at = l.find("\\x8E");
        if (at != std::string::npos) l.replace(at, 4, "\x8E");
        fixed.push_back(l);
    }
    const fs::path path = sessiontext::Write(zktest::MakeScratchDir("mkold"), fixed, true);
    std::vector<ImportedMarker> markers;
    ImportSessionTextMarkers(path.string(), 25.0f, markers, nullptr, {});
    ASSERT_EQ(markers.size(), 5u);
    EXPECT_FLOAT_EQ(markers[0].time, 2.0f);
    EXPECT_STREQ(markers[0].keywords, "Door metal slam");  // the comment joins the keywords
    EXPECT_FLOAT_EQ(markers[1].time, 5.0f);                // not 58 samples
    // The file is written with CR LF, yet the joined name holds a bare line feed.
    EXPECT_STREQ(markers[2].name, "Two\nlines");
    EXPECT_FLOAT_EQ(markers[2].time, 6.0f);
    // Byte 8E is an e with an acute accent in MacRoman; the name comes out in UTF-8, where that
    // letter is the two bytes C3 A9.
    EXPECT_STREQ(markers[3].name, "Caf\xC3\xA9");
    // The largest signed 64-bit count, about 9.22e18, divided by 48000 is about 1.9e14 s, which is
    // why the bound sits at 1e14.
    EXPECT_GT(markers[4].time, 1.0e14f);  // clamped, never wrapped negative
}

// Markers kept in ticks (their reference is no sample count) are placed by their location, which
// the export writes in the session's own time format; a 23.976 session starting before midnight.
TEST(MarkerImport, LocationsInEveryTimeFormat)
{
    // The defaults supply a tick reference, so a case that gives three values can be placed by its
    // location alone.
    struct Case {
        const char* format;
        const char* location;
        double seconds;
        const char* reference = "58|4";
        const char* units = "Ticks";
    };
    // Samples, minutes and feet count from the session's start, so nothing is subtracted: 5562368
    // / 48000 = 115.882667. Timecode is a difference from 23:57:00:00, taken across midnight where
    // needed: 00:00:05:00 is 185 s of timecode later, and at 24 frames of 1001 / 24000 s each that
    // makes 185.185 real seconds.
    const Case cases[] = {
        {"Samples", "5562368", 115.882667},
        {"Min:Secs", "1:55.883", 115.883},
        {"Min:Secs in both columns", "1:55.883", 115.883, "1:55.883", "Samples"},  // no sample count, however it begins
        {"Feet+Frames", "173+12.18", (173 * 16 + 12.18) / 24.0},     // film frames, 24 a real second
        {"Timecode", "23:57:25:00", 25.025},
        {"Timecode after midnight", "00:00:05:00", 185.185},
        {"Timecode with subframes", "23:58:55:18.41", (115 * 24 + 18.41) * 1001.0 / 24000.0},  // hundredths of a frame
        {"Min:Secs with hours", "0:01:55.883", 115.883},
    };
    const fs::path dir = zktest::MakeScratchDir("mkformats");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<std::string> lines = {
            "SESSION NAME:\tNight", "SAMPLE RATE:\t48000.000000", "SESSION START TIMECODE:\t23:57:00:00",
            "TIMECODE FORMAT:\t23.976 Frame", "M A R K E R S  L I S T I N G",
            "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tCOMMENTS",
            std::string("1\t") + c.location + "\t" + c.reference + "\t" + c.units + "\tDoor\t"};
        std::vector<ImportedMarker> markers;
        EXPECT_EQ(ImportSessionTextMarkers(sessiontext::Write(dir, lines, false).string(), 25.0f, markers, nullptr, {}), "");
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_NEAR(markers[0].time, c.seconds, 1e-3);
    }

    // Bars and beats: no marker is guessed at 0.0; the answer names those left out.
    const std::vector<std::string> bars = {
        "SESSION NAME:\tBars", "M A R K E R S  L I S T I N G",
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tCOMMENTS",
        "1\t58| 4| 000\t222720\tTicks\tVerse\t", "2\t60| 1| 000\t230400\tTicks\tChorus\t",
        "3\t00:00:02:00\t96000\tSamples\tPlaced\t"};
    std::vector<ImportedMarker> markers;
    // The references are plain whole numbers here, so only the units column tells that they are
    // not samples. The message lists the names in file order, and the row that can be placed is
    // still imported.
    EXPECT_EQ(ImportSessionTextMarkers(sessiontext::Write(dir, bars, false).string(), 25.0f, markers, nullptr, {}),
              "markers in bars and beats cannot be placed without the session's tempo map: Verse, Chorus");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_STREQ(markers[0].name, "Placed");
}

TEST(MarkerImport, NameInstructions)
{
    struct Case {
        const char* name;
        int32_t shape;
        float band;
        const char* keywords;
        const char* recipe;
    };
    // Commas separate parts, and both instruction words and recipes match in any case. "contour"
    // and "Bed" are shape words that give 0, so they vanish from the keywords, while "spot" after
    // "contour" comes too late and stays.
    const Case cases[] = {
        {"  ", 0, 0.3f, "", ""},
        {"Big Door", 0, 0.3f, "", "Big Door"},
        {"BIG DOOR, sub sub low", 0, 0.1f, "sub low", "Big Door"},  // only the first band word
        {"bloom, sub, creak", 1, 0.1f, "creak", ""},
        {"contour spot mid", 0, 0.5f, "spot", ""},
        {"Air Bed", 0, 0.9f, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportedMarker m;
        // Leftover values show that the parser resets the keywords and the shape even when the
        // name, like the blank one, says nothing about them.
        std::strcpy(m.keywords, "stale");
        m.shape = 1;
        ParseMarkerKeywords(c.name, {"Big Door"}, m);
        EXPECT_EQ(m.shape, c.shape);
        EXPECT_FLOAT_EQ(m.band, c.band);
        EXPECT_STREQ(m.keywords, c.keywords);
        EXPECT_STREQ(m.recipe, c.recipe);
    }
    ImportedMarker none;
    ParseMarkerKeywords(nullptr, {}, none);
    EXPECT_STREQ(none.keywords, "");
    // Fields are cut at their size less one.
    ImportedMarker longName;
    ParseMarkerKeywords(std::string(300, 'k').c_str(), {}, longName);
    EXPECT_EQ(std::strlen(longName.keywords), 127u);
}

namespace {

// ScriptedOpen's answer and the record of its arguments live at namespace level, since its
// signature has no room for them. A test sets the answer before the command runs and reads the
// title afterwards; an empty answer acts as a cancelled dialog.
std::string scriptedAnswer;
std::string scriptedTitle;
std::string ScriptedOpen(const char* title, const char* extensions)
{
    scriptedTitle = std::string(title) + "|" + extensions;
    return scriptedAnswer;
}

// Copies the dialog hooks and the recipe list while the fixture is constructed, before a test can
// change them, and puts them back in TearDown. Both are global, so without this the scripted
// dialog and the test's recipe would leak into later tests.
struct MarkerCommand : zktest::DocumentTest {
    FileDialogHooks saved = fileDialogHooks;
    std::vector<EventPreset> savedRecipes = RecipeList;
    void TearDown() override
    {
        fileDialogHooks = saved;
        RecipeList = savedRecipes;
        zktest::DocumentTest::TearDown();
    }
};

}  // namespace

TEST_F(MarkerCommand, ReplacesTheImportedMarkersAndGrowsTheProject)
{
    // The scene lies at 50 s, beyond the marker's end, so the final length also shows that scenes
    // do not extend the project.
    fs::path path = sessiontext::Write(zktest::MakeScratchDir("mkcmd"),
                                       MarkerLines(true, "25 Frame",
                                                   {Row("00:00:40:00", "", "Big Door, high"),
                                                    Row("00:00:50:00", "", "scene, Cellar")}),
                                       false);
    ImportedMarkers& im = appState.importedMarkers;
    im.markers.resize(4);
    // Index 2 is valid among the four old markers but not after the import leaves one, so a
    // successful import has to clear the selection.
    appState.selectedImportedMarkers = {2};
    activeProject.totalDuration = 30.0f;
    EventPreset recipe;
    std::strcpy(recipe.name, "Big Door");
    RecipeList = {recipe};

    // Without a dialog hook, and then with a cancelled dialog, the command must leave the old
    // markers in place.
    fileDialogHooks.openFile = nullptr;
    ImportProToolsSessionText(TraceAnalysis());
    EXPECT_EQ(im.markers.size(), 4u);
    fileDialogHooks.openFile = ScriptedOpen;
    scriptedAnswer.clear();
    ImportProToolsSessionText(TraceAnalysis());
    EXPECT_EQ(scriptedTitle, "Import Pro Tools Session Text|txt");
    EXPECT_EQ(im.markers.size(), 4u);
    EXPECT_EQ(appState.selectedImportedMarkers, std::vector<int32_t>{2});

    scriptedAnswer = path.string();
    ImportProToolsSessionText(TraceAnalysis());
    ASSERT_EQ(im.markers.size(), 1u);
    EXPECT_STREQ(im.markers[0].recipe, "Big Door");
    EXPECT_TRUE(im.markers[0].include);
    ASSERT_EQ(im.importedScenes.size(), 1u);
    EXPECT_STREQ(im.importedScenes[0].name, "Cellar");
    EXPECT_EQ(im.importedMarkersPath, path.string());
    EXPECT_TRUE(appState.selectedImportedMarkers.empty());
    // The marker starts at 40 s and lasts 3 s, so 40 + 3 + 1 = 44, up from the 30 s set above.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 44.0f);  // one second past the marker's end
}
