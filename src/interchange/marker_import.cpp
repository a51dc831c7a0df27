// Pro Tools marker import: the markers listing of a session text, each row a marker (or a
// scene), its time from the samples column or else its location (a timecode counted from the
// session's start), its instructions from its name and comment.

#include "interchange/marker_import.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "base/timecode.h"
#include "interchange/session_text.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "presets/preset_services.h"
#include "base/session_log.h"

namespace {

// Words are stored in lower case because FindBandWord compares exactly, so callers lower-case
// their text first.
struct BandWord {
    const char* word;
    float band;
};
constexpr BandWord kBandWords[] = {{"sub", 0.1f}, {"low", 0.3f}, {"mid", 0.5f}, {"high", 0.7f}, {"air", 0.9f}};

// The result points into the static table, so it stays valid for good; null means the word is not
// a band word and belongs to the keywords.
const BandWord* FindBandWord(const std::string& lower)
{
    for (const BandWord& b : kBandWords)
        if (lower == b.word) return &b;
    return nullptr;
}

// Shape words: the first one met is taken out of the keywords; only spot and bloom set a shape.
bool IsShapeWord(const std::string& lower, int32_t* shape)
{
    // Bloom sets 1 and spot sets 0. The words in the last return count as shape words too but
    // leave *shape as the caller set it.
    if (lower == "spot" || lower == "bloom") {
        *shape = lower == "bloom" ? 1 : 0;
        return true;
    }
    return lower == "contour" || lower == "fill" || lower == "scatter" || lower == "clip" || lower == "bed";
}

// Cuts text at any character of separators. Runs of separators give no empty words: "air,  wood"
// split at ", \t" gives "air" and "wood".
std::vector<std::string> SplitWords(std::string_view text, std::string_view separators)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The loop runs one step past the last character so that the end of the text closes the
        // final word as a separator would.
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            if (i > start) words.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

// Appends word with a single space between; the first word gets no leading space.
void Join(std::string& text, std::string_view word)
{
    if (!text.empty()) text.push_back(' ');
    text.append(word);
}

// A marker's location: hours, minutes, seconds and optional frames (with optional subframes),
// ";" read as ":", timed with the session's frame rate and drop-frame numbering. False when fewer
// than three numbers read, or when a fraction follows the seconds ("1:02:03.5" is minutes and
// seconds).
bool TimecodeLocationSeconds(const std::string& text, TimecodeBase base, double* seconds)
{
    std::string s = text;
    for (char& c : s)
        if (c == ';') c = ':';
    int64_t v[4] = {0, 0, 0, 0};
    int read = 0;
    size_t pos = 0;
    for (; read < 4; ++read) {
        // Each number after the first needs a colon before it. The loop stops at the first thing
        // that does not fit, and read then holds how many numbers were taken: "1:02:03" leaves
        // read at 3 and the frames at 0.
        if (read > 0) {
            if (pos >= s.size() || s[pos] != ':') break;
            ++pos;
        }
        if (!ScanSessionNumber(s, &pos, INT32_MAX, &v[read])) break;
    }
    if (read < 3 || (read == 3 && pos < s.size() && s[pos] == '.')) return false;
    // The label is rebuilt from the parsed numbers, so the conversion gets four colon-separated
    // fields even when the frames were left out: "1:02:03" becomes "1:2:3:0".
    std::string label = FormatC("%lld:%lld:%lld:%lld", (long long)v[0], (long long)v[1], (long long)v[2], (long long)v[3]);
    // Subframes are carried over as text, the dot and the digits after it; whatever follows the
    // digits is dropped.
    if (read == 4 && pos < s.size() && s[pos] == '.') {
        size_t end = pos + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        label += s.substr(pos, end - pos);
    }
    double t = SessionTimecodeToSeconds(label, base);
    if (t < 0.0) return false;
    *seconds = t;
    return true;
}

// A marker's location in the export's time format: a timecode label (counted from the session's
// start label, wrapping at midnight), samples, min:secs or feet+frames (counted from the start);
// 0.0 when it does not read. False for bars and beats, which only the session's tempo map could
// place.
bool MarkerLocationSeconds(const std::string& text, TimecodeBase base, int32_t sampleRate, double start, double* seconds)
{
    *seconds = 0.0;
    // The timecode reading goes first and claims anything with three or more colon-separated
    // numbers. A min:secs text has only two, so it falls through to the general conversion below.
    if (TimecodeLocationSeconds(text, base, seconds)) {
        *seconds = SessionTimecodeSinceStart(*seconds, start, base);
        return true;
    }
    SessionTimeFormat format = SessionTimeFormat::None;
    const double t = SessionTimeToSeconds(text, base, double(sampleRate), &format);
    // The format is tested before the value, so bars and beats are reported to the caller instead
    // of passing as a marker at 0.0.
    if (format == SessionTimeFormat::BarsBeats) return false;
    if (t >= 0.0) *seconds = t;
    return true;
}

}  // namespace

// Works in two ways. If the text before the first comma is a recipe's name, ignoring case, that
// recipe is set and only the text after the comma is searched for a band word. Otherwise the whole
// name is searched for one shape word and one band word. Words not used up this way become the
// keywords, in their order and original case. The marker's time, name and include flag are not
// touched.
void ParseMarkerKeywords(const char* name, const std::vector<std::string>& recipeNames, ImportedMarker& marker)
{
    // The defaults are written before the early return, so an empty name still leaves these four
    // fields defined: shape 0, band 0.3 (the same as "low"), no keywords, no recipe.
    marker.shape = 0;
    marker.band = 0.3f;
    marker.keywords[0] = '\0';
    marker.recipe[0] = '\0';
    const std::string s = TrimWhitespace(name ? name : "");
    if (s.empty()) return;
    size_t comma = s.find(',');
    // Without a comma the count is npos and the head is the whole name, so a bare recipe name
    // matches as well.
    const std::string head = TrimWhitespace(std::string_view(s).substr(0, comma));
    const std::string rest = comma == std::string::npos ? std::string() : TrimWhitespace(std::string_view(s).substr(comma + 1));

    std::string keywords;
    const std::string headLower = ToLowerCopy(head);
    for (const std::string& recipe : recipeNames) {
        // The whole head must match, not a part of it, and the first matching recipe in list order
        // wins because the branch returns.
        if (ToLowerCopy(recipe) != headLower) continue;
        CopyUtf8ToFixed(marker.recipe, recipe);
        bool bandTaken = false;
        for (const std::string& word : SplitWords(rest, " \t")) {
            // Only the first band word sets the band; later ones stay as keywords. "Big Door, air
            // wood high" with a recipe "Big Door" gives band 0.9 and keywords "wood high".
            const BandWord* band = bandTaken ? nullptr : FindBandWord(ToLowerCopy(word));
            if (band) {
                marker.band = band->band;
                bandTaken = true;
            } else {
                Join(keywords, word);
            }
        }
        CopyUtf8ToFixed(marker.keywords, keywords);
        return;
    }

    bool shapeTaken = false, bandTaken = false;
    // Commas separate words just like blanks here. "spot high door, bloom" gives shape 0, band 0.7
    // and keywords "door bloom", since the shape is already taken when bloom comes.
    for (const std::string& word : SplitWords(s, ", \t")) {
        const std::string lower = ToLowerCopy(word);
        // Starts from the marker's present shape so that words such as "fill", which set none,
        // write the same value back.
        int32_t shape = marker.shape;
        if (!shapeTaken && IsShapeWord(lower, &shape)) {
            marker.shape = shape;
            shapeTaken = true;
            continue;
        }
        const BandWord* band = bandTaken ? nullptr : FindBandWord(lower);
        if (band) {
            marker.band = band->band;
            bandTaken = true;
            continue;
        }
        Join(keywords, word);
    }
    CopyUtf8ToFixed(marker.keywords, keywords);
}

// Goes through the file once, line by line. Lines with session settings update the sample rate,
// start label and frame rate; the listing's title switches row reading on, its header fixes the
// columns, and each later row becomes a marker or a scene. A row is timed with the settings read
// up to that point, so these have to come before the listing.
std::string ImportSessionTextMarkers(const std::string& path, float frameRate, std::vector<ImportedMarker>& markers,
                                     std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipeNames)
{
    markers.clear();
    if (scenes) scenes->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();

    int32_t sampleRate = 48000;
    bool dropFrame = false, inListing = false, headerSeen = false;
    std::string startText;
    std::vector<std::string> unplaced;  // markers in bars and beats
    // Columns from the listing's header: 8 since the export added the track columns, 6 before.
    size_t locationCol = 1, referenceCol = 2, unitsCol = 3, nameCol = 4, commentCol = 7, columns = 8;
    std::string raw, line;
    while (std::getline(in, raw)) {
        line = SessionTextLineToUtf8(raw);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Takes everything after the first colon only, so a start label such as "01:00:00:00"
        // keeps its own colons.
        auto afterColon = [&]() {
            size_t colon = line.find(':');
            return colon == std::string::npos ? std::string() : line.substr(colon + 1);
        };
        if (line.find("SAMPLE RATE:") != std::string::npos) {
            double rate = 0.0;
            // The upper bound keeps the cast to int32_t in range; a rate that does not parse
            // leaves the earlier value in place.
            if (ParseDouble(afterColon(), &rate) && rate > 0.0 && rate < 2147483647.0) sampleRate = int32_t(rate);
        }
        if (line.find("SESSION START TIMECODE:") != std::string::npos) startText = TrimWhitespace(afterColon());
        if (line.find("TIMECODE FORMAT:") != std::string::npos) {
            std::string value = TrimWhitespace(afterColon());
            double rate = 0.0;
            // A usable rate in the file replaces the caller's fallback.
            if (ParseDouble(value, &rate) && rate > 0.0 && rate < 1000.0) frameRate = float(rate);
            if (IsDropFrameText(value)) dropFrame = true;
        }
        if (line.find("M A R K E R S  L I S T I N G") != std::string::npos || line.find("MARKERS LISTING") != std::string::npos) {
            inListing = true;
            headerSeen = false;
            continue;
        }
        if (!inListing) continue;
        if (!line.empty() && (line.find("T R A C K") != std::string::npos || line.find("P L U G-I N S") != std::string::npos ||
                              line.find("O N L I N E") != std::string::npos))
            break;
        // The same titles written plainly end the listing too (a title line holds no tab; a
        // marker row always does), or the next listing's rows would read as markers.
        if (line.find('\t') == std::string::npos &&
            (line.find("TRACK LISTING") != std::string::npos || line.find("PLUG-INS LISTING") != std::string::npos ||
             line.find("ONLINE CLIPS") != std::string::npos || line.find("ONLINE FILES") != std::string::npos))
            break;
        // Lines between the title and the column header are passed over; a row is read only once
        // the column positions are known.
        if (!headerSeen) {
            if (!line.empty() && line.find('#') != std::string::npos && line.find("LOCATION") != std::string::npos) {
                headerSeen = true;
                const std::vector<std::string> names = SplitTabFields(line);
                columns = names.size();
                commentCol = names.size();  // none unless named
                for (size_t i = 0; i < names.size(); ++i) {
                    // Titles are matched whole, ignoring case. Apart from the comment column, one
                    // that is not found keeps the position it had before.
                    const std::string n = ToUpperCopy(names[i]);
                    if (n == "LOCATION") locationCol = i;
                    else if (n == "TIME REFERENCE") referenceCol = i;
                    else if (n == "UNITS") unitsCol = i;
                    else if (n == "NAME") nameCol = i;
                    else if (n == "COMMENTS") commentCol = i;
                }
            }
            continue;
        }
        std::vector<std::string> f = SplitTabFields(line);
        // A name or comment with a line break in it goes on over the next lines until the row
        // has all its columns.
        for (int more = 0; more < 16 && f.size() < columns && f.size() > nameCol; ++more) {
            // The position is kept so that a line which turns out to be a new row can be read
            // again by the outer loop.
            std::streampos before = in.tellg();
            if (!std::getline(in, raw)) break;
            std::string next = SessionTextLineToUtf8(raw);
            if (!next.empty() && next.back() == '\r') next.pop_back();
            const std::vector<std::string> rest = SplitTabFields(next);
            // The first field of the next line continues the last field of this row, hence the
            // minus one. With 8 columns, a row broken after 5 fields accepts a line of 4 (5 + 4 -
            // 1 = 8), while a full row of 8 would make 12 and is put back.
            if (f.size() + rest.size() - 1 > columns) {
                in.seekg(before);
                break;
            }
            line += "\n" + next;
            f = SplitTabFields(line);
        }
        if (f.size() <= nameCol || f[nameCol].empty()) continue;
        const std::string& name = f[nameCol];
        const std::string comment = commentCol < f.size() ? f[commentCol] : std::string();

        double time = 0.0;
        int64_t samples = 0;
        size_t at = 0;
        const TimecodeBase base = MakeTimecodeBase(frameRate > 0.0f ? double(frameRate) : 25.0, dropFrame);
        // The reference is in samples unless its units say otherwise (ticks: "58|4"); else the
        // location, in the export's time format.
        const std::string units = unitsCol < f.size() ? ToUpperCopy(f[unitsCol]) : std::string();
        const bool inSamples = (units.empty() || units.rfind("SAMPLE", 0) == 0) && referenceCol < f.size() &&
                               f[referenceCol].find('|') == std::string::npos;
        // The whole field must be a number: if anything is left after the digits, the location is
        // used instead. 96000 samples at 48000 give 2.0 seconds.
        if (inSamples && ScanSessionNumber(f[referenceCol], &at, INT64_MAX, &samples) && at == f[referenceCol].size() &&
            sampleRate > 0) {
            time = double(samples) / double(sampleRate);
        } else if (locationCol < f.size()) {
            // A negative start stands for a session text that gave no start label.
            const double start = startText.empty() ? -1.0 : SessionTimecodeToSeconds(startText, base);
            if (!MarkerLocationSeconds(f[locationCol], base, sampleRate, start, &time)) {
                // Each name is reported once, however many markers share it; the marker itself is
                // skipped.
                if (std::find(unplaced.begin(), unplaced.end(), f[nameCol]) == unplaced.end()) unplaced.push_back(f[nameCol]);
                continue;
            }
        }

        std::vector<std::string> parts;
        // Empty parts are kept, so positions hold, and at least one part is pushed, so parts[0]
        // exists below.
        for (size_t start = 0;;) {
            size_t comma = name.find(',', start);
            parts.push_back(TrimWhitespace(std::string_view(name).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (scenes && ToLowerCopy(parts[0]) == "scene") {
            ImportedScene scene;
            scene.time = float(time);
            if (parts.size() > 1) CopyUtf8ToFixed(scene.name, parts[1]);
            std::string keywords;
            // Parts 0 and 1 are the word "scene" and the scene's name. "scene, Attic, dark, wind"
            // gives the name "Attic" and the keywords "dark wind", followed by the comment.
            for (size_t i = 2; i < parts.size(); ++i) Join(keywords, parts[i]);
            if (!comment.empty()) Join(keywords, comment);
            CopyUtf8ToFixed(scene.keywords, keywords);
            scenes->push_back(scene);
            continue;
        }
        ImportedMarker marker;
        ParseMarkerKeywords(name.c_str(), recipeNames, marker);
        marker.time = float(time);
        marker.include = true;
        CopyUtf8ToFixed(marker.name, name);
        // The comment joins after the name has been parsed, so its words become plain keywords:
        // "high" in a comment does not change the band.
        if (!comment.empty()) {
            std::string keywords(FixedText(marker.keywords));
            Join(keywords, comment);
            CopyUtf8ToFixed(marker.keywords, keywords);
        }
        markers.push_back(marker);
    }
    if (unplaced.empty()) return std::string();
    std::string text = "markers in bars and beats cannot be placed without the session's tempo map: ";
    for (size_t i = 0; i < unplaced.size(); ++i) text += (i ? ", " : "") + unplaced[i];
    TruncateUtf8(text, 383);
    return text;
}

// Returns true once a file was chosen, even when it held no markers; what could not be placed goes
// to the log and the status message.
bool ImportProToolsSessionText(const TraceAnalysis& trace)
{
    if (!fileDialogHooks.openFile) return false;
    const std::string path = fileDialogHooks.openFile("Import Pro Tools Session Text", "txt");
    if (path.empty()) return false;
    ImportedMarkers& imported = appState.importedMarkers;
    imported.importedMarkersPath = path;
    imported.markers.clear();
    std::vector<std::string> recipeNames;
    for (const EventPreset& recipe : RecipeList) recipeNames.emplace_back(FixedText(recipe.name));
    // Both this and the import need a positive rate to build timecodes, so a project without one
    // counts as 25 frames per second.
    const float frameRate = activeProject.fps > 0.0f ? activeProject.fps : 25.0f;
    const std::string unplaced = ImportSessionTextMarkers(path, frameRate, imported.markers, &imported.importedScenes, recipeNames);
    if (!unplaced.empty()) {
        LogLine("[Import] %s\n", unplaced.c_str());
        SetStatusMessage(unplaced, 10.0f);
    }
    for (ImportedMarker& marker : imported.markers) marker.include = true;
    if (!imported.markers.empty()) {
        // The trace tab's selection named markers of the list just replaced.
        appState.selectedImportedMarkers.clear();
        GrowTotalDurationToContent(trace);
    }
    return true;
}
