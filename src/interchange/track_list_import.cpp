// Pro Tools track list import: track names into proposed busses with their track groups.

#include "interchange/track_list_import.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/text_utils.h"

namespace {

struct FormatWord {
    const char* word;
    int32_t format;
};
// Several words share one of the four codes, so detail is lost on purpose of the table: "lcr" and
// "6.1" both give 2, and "9.1.6" gives the same 3 as "7.1".
constexpr FormatWord kFormatWords[] = {
    {"mono", 0}, {"stereo", 1}, {"lcr", 2},   {"quad", 2},  {"5.0", 2},   {"5.1", 2},   {"6.0", 2},   {"6.1", 2},
    {"7.0", 3},  {"7.1", 3},    {"7.1.2", 3}, {"7.1.4", 3}, {"9.1.4", 3}, {"9.1.6", 3},
};
// The position in this list is the channel number stored in an Entry. Each suffix begins with its
// dot, so at most one can match a name: "Amb.lrs" does not end in ".rs".
const char* const kChannelSuffixes[] = {".l", ".r", ".c", ".lfe", ".ls", ".rs", ".lrs", ".rrs"};
constexpr size_t kMaxGroups = 8;

// The format of a whole word (lower-cased), or -1.
int32_t FormatOfWord(const std::string& lower)
{
    for (const FormatWord& w : kFormatWords)
        if (lower == w.word) return w.format;
    return -1;
}

bool IsNameSeparator(char c) { return c == ' ' || c == '_' || c == '-'; }

// One track line after parsing. Neighbouring entries with equal keys become one bus, and label and
// format then divide that bus into groups. The value -1 means that the line gave no channel or
// format.
struct Entry {
    std::string key;
    std::string label;
    int32_t channel = -1;
    int32_t format = -1;
};

// A trailing format word that agrees with the format known so far comes off the name
// ("Music mono", "Music_stereo" with the column stereo). True when it was taken.
bool TakeTrailingFormatWord(std::string& name, int32_t& format)
{
    size_t sep = name.find_last_of(" _-");
    if (sep == std::string::npos || sep == 0 || sep + 1 >= name.size()) return false;
    int32_t word = FormatOfWord(ToLowerCopy(name.substr(sep + 1)));
    // With no format known yet, only "mono" is accepted: "Music mono" becomes "Music" with format
    // 0, while "Music stereo" stays a whole name. With format 1 already known, "Music stereo" does
    // lose its last word.
    if (word < 0 || word != (format < 0 ? 0 : format)) return false;
    std::string rest = TrimWhitespace(std::string_view(name).substr(0, sep));
    while (!rest.empty() && IsNameSeparator(rest.back())) rest.pop_back();
    // Both parameters are written only after this last check, so a false result leaves name and
    // format as they were.
    if (rest.empty()) return false;
    name = rest;
    if (format < 0) format = word;
    return true;
}

// "FX 1 Hard": the words after the last one ending in a digit become the label ("Hard"), the key
// keeps the rest ("FX 1").
void SplitDigitWordLabel(Entry& e)
{
    // This refers to the entry's own key, so the label must be cut out before the key is
    // overwritten below. For "FX 1 Hard", end goes from 9 to 4, where key[3] is '1': the label
    // comes from position 4 on and the key from the first 4 characters.
    const std::string& key = e.key;
    size_t end = key.size();
    bool lastWord = true;
    while (end > 0) {
        size_t begin = key.rfind(' ', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        // Two spaces in a row give an empty word, which is passed over without counting as the
        // last word.
        if (begin < end) {
            if (key[end - 1] >= '0' && key[end - 1] <= '9') {
                // When the last word itself ends in a digit, nothing follows it that could be a
                // label, so the key stays whole.
                if (!lastWord) {
                    e.label = TrimWhitespace(std::string_view(key).substr(end));
                    e.key = TrimWhitespace(std::string_view(key).substr(0, end));
                }
                return;
            }
            lastWord = false;
        }
        if (begin == 0) return;
        end = begin - 1;
    }
}

// The run must not be empty, since its first entry gives the name and decides how the whole run is
// grouped.
TrackListBus MakeBus(const std::vector<Entry>& run)
{
    TrackListBus bus;
    bus.name = run[0].key;
    if (run[0].format < 0 && run[0].channel >= 0) {
        // Multi-mono tracks named with channel suffixes: the channel pattern tells the format.
        const size_t count = run.size();
        // The period is the distance to the next track with the first one's channel, or the whole
        // run when that channel does not return. Names ending .L .R .L .R give period 2 and count
        // 4, hence two stereo tracks.
        size_t period = count;
        for (size_t i = 1; i < count; ++i)
            if (run[i].channel == run[0].channel) {
                period = i;
                break;
            }
        BusTrackGroup g;
        // Only the period and an even division count, not which suffixes occur. A run of .L .R .L
        // has period 2 but 3 tracks, so it falls through to three mono tracks.
        if (period == 2 && count % 2 == 0) {
            g.fmt = 1, g.n = int32_t(count / 2);
        } else if (period == 6 && count % 6 == 0) {
            g.fmt = 2, g.n = int32_t(count / 6);
        } else if (period == 8 && count % 8 == 0) {
            g.fmt = 3, g.n = int32_t(count / 8);
        } else {
            g.fmt = 0, g.n = int32_t(count);
        }
        g.n = std::max<int32_t>(g.n, 1);
        bus.groups.push_back(g);
        return bus;
    }
    for (size_t i = 0; i < run.size();) {
        // An unknown format counts as mono, so entries with -1 and 0 can share a group. Only
        // neighbours are gathered: labels A, B, A give three groups, which keeps the track order.
        const int32_t fmt = std::max(run[i].format, 0);
        size_t j = i + 1;
        while (j < run.size() && std::max(run[j].format, 0) == fmt && run[j].label == run[i].label) ++j;
        // Groups past the limit are left out together with their tracks, while the loop still runs
        // to the end of the run.
        if (bus.groups.size() < kMaxGroups) {
            BusTrackGroup g;
            g.n = int32_t(j - i);
            g.fmt = fmt;
            CopyUtf8ToFixed(g.label, run[i].label);
            bus.groups.push_back(g);
        }
        i = j;
    }
    return bus;
}

}  // namespace

std::string SectionKey(std::string_view line)
{
    std::string key;
    for (char c : line) {
        // Everything but ASCII letters is dropped, including a carriage return left at the end of
        // the line by the binary read.
        if (c >= 'a' && c <= 'z') key.push_back(char(c - 'a' + 'A'));
        else if (c >= 'A' && c <= 'Z') key.push_back(c);
    }
    return key;
}

size_t MatchTrackNameKey(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    constexpr std::string_view key = "track name:";
    // The length is compared first, so the substr never starts or reaches past the line. The
    // result counts leading blanks too: "  track name: Kick" gives 2 + 11 = 13.
    if (line.size() - i < key.size() || !EqualsIgnoreCase(line.substr(i, key.size()), key)) return std::string::npos;
    return i + key.size();
}

std::string ParseChannelFormatName(std::string_view name, int32_t& format)
{
    format = -1;
    std::string s = TrimWhitespace(name);
    size_t open = s.rfind('(');
    // The last parenthesis decides, so "Music (Alt) (stereo)" keeps "Music (Alt)". A name that is
    // nothing but "(stereo)" has open at 0 and stays a name, and so does one with another word in
    // the parentheses, such as "Kick (in)".
    if (s.size() >= 3 && s.back() == ')' && open != std::string::npos && open >= 1) {
        int32_t f = FormatOfWord(ToLowerCopy(TrimWhitespace(std::string_view(s).substr(open + 1, s.size() - open - 2))));
        if (f >= 0) {
            format = f;
            return TrimWhitespace(std::string_view(s).substr(0, open));
        }
    }
    return s;
}

std::string TrackBaseName(std::string_view name, int32_t& channel)
{
    channel = -1;
    // The order of the cuts matters: the suffix hides the digits, and the digits hide the
    // separators. "FX 1.L" goes to "FX 1", then "FX ", then "FX". A name made only of digits comes
    // back empty, which the caller has to handle.
    std::string s(name);
    const std::string lower = ToLowerCopy(s);
    for (int32_t i = 0; i < int32_t(std::size(kChannelSuffixes)); ++i) {
        std::string_view suffix = kChannelSuffixes[i];
        if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
            channel = i;
            s.resize(s.size() - suffix.size());
            break;
        }
    }
    while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
    while (!s.empty() && (IsNameSeparator(s.back()) || s.back() == '.')) s.pop_back();
    return TrimWhitespace(s);
}

std::vector<TrackListBus> ImportTrackListAsBusLayout(const std::string& path, bool& found)
{
    std::vector<TrackListBus> busses;
    found = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return busses;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));

    // A start of 0 also means that no track listing heading was found, because a heading on the
    // very first line already gives 1.
    size_t start = 0, end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string key = SectionKey(lines[i]);
        if (key == "TRACKLISTING") {
            start = i + 1;
        } else if (start != 0 && (key == "MARKERSLISTING" || key == "PLUGINSLISTING")) {
            end = i;
            break;
        }
    }
    bool trackNameMode = false;
    // Without a heading this searches the whole file, so bare "track name:" lines are enough to
    // choose this mode.
    for (size_t i = start; i < end && !trackNameMode; ++i) trackNameMode = MatchTrackNameKey(lines[i]) != std::string::npos;
    // A session text (its header or a track listing) is never read as a plain list: one without
    // track names has nothing to import.
    bool sessionText = start != 0;
    for (size_t i = 0; i < lines.size() && i < 32 && !sessionText; ++i)
        sessionText = lines[i].rfind("SESSION NAME:", 0) == 0;
    if (sessionText && !trackNameMode) return busses;

    std::vector<Entry> entries;
    const size_t from = trackNameMode ? start : 0, to = trackNameMode ? end : lines.size();
    for (size_t i = from; i < to; ++i) {
        std::string name, column;
        if (trackNameMode) {
            size_t at = MatchTrackNameKey(lines[i]);
            if (at == std::string::npos) continue;
            name = TrimWhitespace(std::string_view(lines[i]).substr(at));
        } else {
            std::string_view line = lines[i];
            size_t tab = line.find('\t');
            if (tab != std::string_view::npos) {
                column = TrimWhitespace(line.substr(tab + 1));
                line = line.substr(0, tab);
            }
            name = TrimWhitespace(line);
            // Comments exist only in a plain list; a session track whose name begins with "#" is
            // kept.
            if (!name.empty() && name[0] == '#') continue;
        }
        if (name.empty()) continue;
        int32_t format = -1;
        name = ParseChannelFormatName(name, format);
        if (name.empty()) continue;
        // A format in parentheses after the name wins over the column. The column knows just four
        // words, and other text there leaves the format unknown.
        if (format < 0) {
            const std::string c = ToLowerCopy(column);
            format = c == "mono" ? 0 : c == "stereo" ? 1 : c == "5.1" ? 2 : c == "7.1" ? 3 : -1;
        }
        Entry e;
        e.format = format;
        // When a format word is taken, the number before it stays in the key: "Music 2 mono" and
        // "Music 3 mono" become two busses, whereas "Music 2" and "Music 3" both become "Music".
        if (TakeTrailingFormatWord(name, e.format)) {
            e.key = name;
        } else {
            e.key = TrackBaseName(name, e.channel);
            // A name such as "01" is stripped to nothing, so the full name serves as the key.
            if (e.key.empty()) e.key = name;
        }
        entries.push_back(std::move(e));
    }
    // This must come before the grouping because it changes keys: "FX 1 Hard 01" and "FX 1 Soft
    // 01" both end with the key "FX 1" and form one bus with the labels "Hard" and "Soft".
    for (Entry& e : entries) SplitDigitWordLabel(e);

    // Only neighbouring entries are joined, so a name that returns later in the list starts
    // another bus of the same name.
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].key == entries[i].key) ++j;
        busses.push_back(MakeBus(std::vector<Entry>(entries.begin() + long(i), entries.begin() + long(j))));
        i = j;
    }
    found = !busses.empty();
    return busses;
}
