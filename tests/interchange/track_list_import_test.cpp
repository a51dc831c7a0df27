// Track names of a session text or a plain list into proposed busses and their track groups.

#include <gtest/gtest.h>

#include "interchange/track_list_import.h"
#include "session_text_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// "Bus: 2x1 Label, 1x0 | Next: ..." (groups as count x format, then the label if any).
std::string Describe(const std::vector<TrackListBus>& busses)
{
    // A bus without groups would still print its name and colon, so it can't pass for an empty
    // result in a comparison.
    std::string out;
    for (const TrackListBus& b : busses) {
        if (!out.empty()) out += " | ";
        out += b.name + ":";
        for (size_t i = 0; i < b.groups.size(); ++i) {
            out += (i ? ", " : " ") + std::to_string(b.groups[i].n) + "x" + std::to_string(b.groups[i].fmt);
            // The label is tested by its first character, so an expectation such as "Dialog: 3x0"
            // also proves that the group carries no label.
            if (b.groups[i].label[0]) out += std::string(" ") + b.groups[i].label;
        }
    }
    return out;
}

// A session text listing these tracks (each with a clip table the reader must not take as names).
std::vector<std::string> SessionWithTracks(const std::vector<std::string>& tracks, bool title = true)
{
    std::vector<std::string> lines = {"SESSION NAME:\tMix", "SAMPLE RATE:\t48000", ""};
    // The title bounds the track listing. Without it the reader takes every track name line of the
    // text, the one after the markers title included.
    if (title) lines.push_back(sessiontext::Title("TRACK LISTING", true));
    for (const std::string& t : tracks) {
        lines.push_back("TRACK NAME:\t" + t);
        lines.push_back("COMMENTS:\t");
        lines.push_back("CHANNEL \tEVENT \tCLIP NAME \tSTART TIME \tEND TIME \tDURATION");
        lines.push_back("1\t1\tDoor 1\t01:00:00:00\t01:00:01:00\t00:00:01:00");
    }
    lines.push_back("");
    lines.push_back(sessiontext::Title("MARKERS LISTING", true));
    // This key sits in another section, indented and in lower case, to show that a titled listing
    // ends before it.
    lines.push_back("   track name:\tAfter The Markers");
    return lines;
}

}  // namespace

TEST(TrackListImport, ProposedBusses)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string busses;
    };
    std::vector<std::string> many;
    for (char c = 'A'; c <= 'J'; ++c) many.push_back(std::string("Bus 1 ") + c);
    // The number after the x is the format index: 0 mono, 1 stereo, 2 for 5.1 and 3 for 7.1.
    // Channels that make up no known set count as single mono tracks, so the five tracks of the
    // 5.0 case give 5x0.
    const std::vector<Case> cases = {
        {"numbered tracks", SessionWithTracks({"Dialog 1", "Dialog 2", "Dialog 3"}), "Dialog: 3x0"},
        {"stereo pairs by suffix", SessionWithTracks({"FX 1.L", "FX 1.R", "FX 2.L", "FX 2.R"}), "FX: 2x1"},
        {"a 5.1 set", {"Amb.L", "Amb.C", "Amb.R", "Amb.Ls", "Amb.Rs", "Amb.Lfe"}, "Amb: 1x2"},
        {"a 5.0 set", {"Amb.L", "Amb.C", "Amb.R", "Amb.Ls", "Amb.Rs"}, "Amb: 5x0"},
        {"7.1 sets", {"W.L", "W.R", "W.C", "W.Lfe", "W.Ls", "W.Rs", "W.Lrs", "W.Rrs",
                      "W.L", "W.R", "W.C", "W.Lfe", "W.Ls", "W.Rs", "W.Lrs", "W.Rrs"}, "W: 2x3"},
        {"format tag", {"Music (stereo)"}, "Music: 1x1"},
        {"format word disagreeing with mono", {"Music stereo"}, "Music stereo: 1x0"},
        {"format word agreeing", {"Music mono", "Music_mono"}, "Music: 2x0"},
        {"format column", {"Music\tstereo", "Music_stereo\tstereo", "Pad\t5.1"}, "Music: 2x1 | Pad: 1x2"},
        {"labels after the number", {"FX 1 Hard", "FX 1 Soft", "FX 2 Hard"}, "FX 1: 1x0 Hard, 1x0 Soft | FX 2: 1x0 Hard"},
        {"runs, not keys", {"Dialog 1", "FX 1", "Dialog 2"}, "Dialog: 1x0 | FX: 1x0 | Dialog: 1x0"},
        {"eight groups at most", many, "Bus 1: 1x0 A, 1x0 B, 1x0 C, 1x0 D, 1x0 E, 1x0 F, 1x0 G, 1x0 H"},
        {"comments and blanks", {"# exported track list", "", "  Foley 2  ", "\t"}, "Foley: 1x0"},
        {"track names without a title", SessionWithTracks({"Dialog 1", "Dialog 2"}, false), "Dialog: 2x0 | After The Markers: 1x0"},
        {"nothing", {"", "# only a comment"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = sessiontext::Write(zktest::MakeScratchDir("tl"), c.lines, false, "Tracks.txt");
        // Starting from true proves that the import itself clears the flag when it finds no bus.
        bool found = true;
        std::vector<TrackListBus> busses = ImportTrackListAsBusLayout(path.string(), found);
        EXPECT_EQ(Describe(busses), c.busses);
        EXPECT_EQ(found, !c.busses.empty());
    }
    bool found = true;
    // A file that can't be opened gives the same answer as one without names: an empty list and a
    // cleared flag.
    EXPECT_TRUE(ImportTrackListAsBusLayout("/nonexistent/Tracks.txt", found).empty());
    EXPECT_FALSE(found);
}

TEST(TrackListImport, NameParts)
{
    int32_t format = 0, channel = 0;
    EXPECT_EQ(ParseChannelFormatName(" Pad (7.1.4) ", format), "Pad");
    // A 7.1.4 tag lands on the same index as the plain 7.1 sets above.
    EXPECT_EQ(format, 3);
    EXPECT_EQ(ParseChannelFormatName("(stereo)", format), "(stereo)");  // nothing before the tag
    // The 3 left by the call before must be overwritten, so a name without a usable tag reports -1
    // and not an old format.
    EXPECT_EQ(format, -1);
    EXPECT_EQ(ParseChannelFormatName("Hall (big)", format), "Hall (big)");
    // The suffix is matched whatever its case, and the number before it goes as well, which leaves
    // the bus name.
    EXPECT_EQ(TrackBaseName("FX 12.lrs", channel), "FX");
    EXPECT_EQ(channel, 6);
    EXPECT_EQ(TrackBaseName(".L", channel), ".L");  // a suffix alone is no suffix
    EXPECT_EQ(channel, -1);
    // Only the trailing dash goes here. The digits before it stay, unlike the 12 in the name
    // above.
    EXPECT_EQ(TrackBaseName("Door_03-", channel), "Door_03");
    // Spaces, the hyphen and the carriage return all drop out, so a spaced-out title compares
    // equal to a plain one.
    EXPECT_EQ(SectionKey("P L U G-I N S  L I S T I N G\r"), "PLUGINSLISTING");
    // The result is the offset just past the colon: two blanks, ten letters and a space, then the
    // colon at 12, so the value starts with the tab at 13.
    EXPECT_EQ(MatchTrackNameKey(" \tTrack Name:\tX"), 13u);
    EXPECT_EQ(MatchTrackNameKey("TRACK NAMES:\tX"), std::string::npos);
}

// A session text whose track listing names no track proposes nothing (never its header lines).
TEST(TrackListImport, AnEmptyTrackListingHasNothingToImport)
{
    const fs::path dir = zktest::MakeScratchDir("tlempty");
    for (bool title : {true, false}) {
        SCOPED_TRACE(title);
        // With neither a title nor a track name line, these header lines are all the text holds,
        // and a reader of plain lists could mistake them for names.
        std::vector<std::string> lines = {"SESSION NAME:\tMix", "SAMPLE RATE:\t48000.000000", "BIT DEPTH:\t24-bit", ""};
        if (title) lines.push_back(sessiontext::Title("TRACK LISTING", true));
        bool found = true;
        const std::vector<TrackListBus> busses =
            ImportTrackListAsBusLayout(sessiontext::Write(dir, lines, true).string(), found);
        EXPECT_FALSE(found);
        EXPECT_TRUE(busses.empty()) << Describe(busses);
    }
}
