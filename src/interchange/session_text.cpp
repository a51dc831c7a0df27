// Reading a Pro Tools session text into a returned session: its name, sample rate, timecode
// format and start, and one clip per row of the track listing.

#include "interchange/session_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>

#include "base/text_utils.h"

namespace {

// Positions and lengths beyond a year are no session's: they are skipped or cut there.
constexpr double kLatestSeconds = 366.0 * 86400.0;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Gives 0 for text without leading digits and clamps huge numbers to INT32_MAX, so a malformed
// cell cannot overflow the int32_t channel index made from it.
int64_t LeadingInt(std::string_view text)
{
    size_t pos = 0;
    int64_t v = 0;
    return ScanSessionNumber(text, &pos, INT32_MAX, &v) ? v : 0;
}

// Unreadable, infinite and NaN values all come back as 0, which lets the header code test for a
// usable rate with a plain "> 0".
double LeadingNumber(std::string_view text)
{
    double v = 0.0;
    return ParseDouble(text, &v) && std::isfinite(v) ? v : 0.0;
}

// Makes spaced-out and plain titles compare equal: "T R A C K  L I S T I N G" becomes
// "TRACKLISTING". Only ASCII letters are raised; other bytes pass through.
std::string Squeezed(std::string_view line)
{
    std::string s;
    for (char c : line)
        if (!IsSpace(c)) s.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    return s;
}

}  // namespace

bool ScanSessionNumber(std::string_view text, size_t* pos, int64_t limit, int64_t* out)
{
    size_t i = *pos;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int64_t d = text[i] - '0';
        // The test runs before the multiplication, so v never overflows. With limit 2147483647 and
        // v at 214748364, a 7 still fits, while an 8 gives the limit. Once there, v stays at the
        // limit while the loop goes on consuming digits, so *pos ends after the whole number.
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    // Without digits neither *pos nor *out has been touched, even if blanks or a sign were passed
    // over.
    if (i == digits) return false;
    *out = negative ? -v : v;
    *pos = i;
    return true;
}

bool SessionTextHeaderValue(std::string_view line, std::string_view key, std::string* value)
{
    if (line.substr(0, key.size()) != key) return false;
    std::string_view rest = line.substr(key.size());
    size_t tab = rest.find('\t');
    if (tab != std::string_view::npos) rest = rest.substr(tab);
    *value = TrimWhitespace(rest);
    return true;
}

bool IsDropFrameText(std::string_view value)
{
    std::string upper = ToUpperCopy(std::string(value));
    if (upper.size() < 4 || upper.find("DROP") == std::string::npos) return false;
    // "NON-DROP" also contains "DROP", so finding the word is not enough and the negated spellings
    // have to be ruled out.
    return upper.find("NON-DROP") == std::string::npos && upper.find("NON DROP") == std::string::npos &&
           upper.find("NONDROP") == std::string::npos;
}

bool IsFadeClipName(std::string_view name)
{
    // The opening bracket is required, so an ordinary clip called "fade_rumble" is kept.
    return name.size() >= 2 && name[0] == '(' && ToLowerCopy(std::string(name)).find("fade") != std::string::npos;
}

std::vector<std::string> SplitTabFields(std::string_view line)
{
    std::vector<std::string> fields;
    // Gives one field more than there are tabs. Even an empty line yields one empty field, so
    // callers may look at the first field without a size check.
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(TrimWhitespace(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

double SubframeFraction(std::string_view text, size_t pos)
{
    if (pos >= text.size() || text[pos] != '.') return 0.0;
    double fraction = 0.0, scale = 0.1;
    // Digits stop counting once scale falls to about 1e-9, which bounds the loop's useful work;
    // ".41" adds 0.4 and then 0.01.
    for (size_t i = pos + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && scale > 1e-9; ++i, scale *= 0.1)
        fraction += double(text[i] - '0') * scale;
    return fraction;
}

double SessionTimecodeToSeconds(std::string_view text, TimecodeBase base)
{
    std::string s = TrimWhitespace(text);
    for (char& c : s)
        if (c == ';') c = ':';
    int64_t v[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // All four parts must be there, separated by colons. Text after the frames is not
            // rejected; SubframeFraction looks at it from pos.
            if (pos >= s.size() || s[pos] != ':') return -1.0;
            ++pos;
        }
        if (!ScanSessionNumber(s, &pos, INT32_MAX, &v[i])) return -1.0;
    }
    const int64_t fps = std::max<int32_t>(1, base.fps);
    const int64_t minutes = v[0] * 60 + v[1];
    int64_t frames = (minutes * 60 + v[2]) * fps + v[3];
    const int64_t d = fps / 15;
    // Drop-frame numbering skips d labels each minute except every tenth, so the skipped ones come
    // off the count. At 30 fps d is 2: "00:10:00:00" counts 18000 frames, less (10 - 1) * 2, which
    // is 17982. With pulldown that is 599.9994 seconds.
    if (base.dropFrame && d >= 1) frames -= (minutes - minutes / 10) * d;
    // Subframes ("01:00:00:12.41", hundredths of a frame) place a clip between frames.
    const double exact = double(frames) + SubframeFraction(s, pos);
    return base.pulldown ? exact * 1001.0 / (double(fps) * 1000.0) : exact / double(fps);
}

double SessionDaySeconds(TimecodeBase base) { return SessionTimecodeToSeconds("24:00:00:00", base); }

double SessionTimecodeSinceStart(double label, double start, TimecodeBase base)
{
    if (start <= 0.0 || label >= start) return label - std::max(start, 0.0);
    // Example without pulldown: start 23:59:00:00 is 86340 s and label 00:01:00:00 is 60 s, so the
    // result is 60 + 86400 - 86340 = 120 s.
    return std::max(0.0, label + SessionDaySeconds(base) - start);
}

namespace {

// MacRoman 0x80..0xFF as code points.
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7,
};

bool IsValidUtf8(std::string_view text)
{
    size_t ascii = 0;
    while (ascii < text.size() && (unsigned char)text[ascii] < 0x80) ++ascii;
    for (size_t i = ascii; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot begin one. The next
        // line also rejects sequences cut off by the end of the text, and lead bytes C0, C1 and
        // those above F4.
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// "1:23.456" or "1:02:03.5": minutes (or hours and minutes) and seconds with a fraction.
double MinSecsToSeconds(std::string_view text)
{
    double total = 0.0;
    size_t start = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        double v = 0.0;
        if (!ParseDouble(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start), &v) ||
            !std::isfinite(v) || v < 0.0)
            return -1.0;
        // Each further part shifts the earlier ones up by 60: "1:02:03.5" goes 1, 62, 3723.5, so
        // two and three parts need no separate handling.
        total = total * 60.0 + v;
        ++parts;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts >= 2 && parts <= 3 ? total : -1.0;
}

}  // namespace

std::string SessionTextLineToUtf8(std::string_view line)
{
    if (IsValidUtf8(line)) return std::string(line);
    std::string out;
    // Only a first guess at the size: the table's characters take two or three bytes each in
    // UTF-8, and the string grows if needed.
    out.reserve(line.size() + line.size() / 2);
    for (unsigned char c : line) {
        if (c < 0x80)
            out.push_back(char(c));
        else
            AppendUtf8CodePoint(out, kMacRoman[c - 0x80]);
    }
    return out;
}

double SessionTimeToSeconds(std::string_view text, TimecodeBase base, double sampleRate, SessionTimeFormat* format)
{
    const std::string s = TrimWhitespace(text);
    *format = SessionTimeFormat::None;
    if (s.empty()) return -1.0;
    if (s.find('|') != std::string::npos) {
        *format = SessionTimeFormat::BarsBeats;
        return -1.0;
    }
    // The number of separators tells timecode (three) from min:secs (one or two). Bars and beats
    // have been ruled out by now, and the formats below contain no colon.
    const size_t colons = size_t(std::count(s.begin(), s.end(), ':') + std::count(s.begin(), s.end(), ';'));
    if (colons == 3) {
        *format = SessionTimeFormat::Timecode;
        return SessionTimecodeToSeconds(s, base);
    }
    if (colons >= 1) {
        *format = SessionTimeFormat::MinSecs;
        return MinSecsToSeconds(s);
    }
    const size_t plus = s.find('+');
    if (plus != std::string::npos) {
        // Feet + frames (with an optional fraction of a frame), 35 mm: 16 frames a foot.
        *format = SessionTimeFormat::FeetFrames;
        size_t at = 0;
        int64_t feet = 0;
        double frames = 0.0;
        // The scan has to end exactly at the plus, so stray text after the feet makes the value
        // unreadable. "90+08" at 24 fps is 90 * 16 + 8 = 1448 frames, about 60.33 seconds.
        if (plus == 0 || !ScanSessionNumber(s.substr(0, plus), &at, INT32_MAX, &feet) || at != plus || feet < 0 ||
            !ParseDouble(s.substr(plus + 1), &frames) || !std::isfinite(frames) || frames < 0.0)
            return -1.0;
        // Film frames run at the whole rate in real time: a 23.976 session's film still counts
        // 24 frames a second (the pull-down is the timecode's, not the film's).
        const double count = double(feet) * 16.0 + frames;
        return count / double(std::max<int32_t>(1, base.fps));
    }
    size_t at = 0;
    int64_t samples = 0;
    // The whole text has to be one number: "96000" at 48000 Hz is 2 seconds, while "12.5" leaves
    // the scan short of the end. The format is set only on success, so unreadable text reports
    // None.
    if (ScanSessionNumber(s, &at, INT64_MAX, &samples) && at == s.size() && samples >= 0 && sampleRate > 0.0) {
        *format = SessionTimeFormat::Samples;
        return double(samples) / sampleRate;
    }
    return -1.0;
}

bool ReadSessionInfoText(const std::string& path, AafImportSession& session)
{
    session.sourcePath = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;

    // These rates stand unless the header gives usable ones.
    double sampleRate = 48000.0, frameRate = 24.0;
    bool dropFrame = false, nameSeen = false, inListing = false, inClips = false;
    std::string startText, trackName, value;
    int32_t trackIndex = -1;
    std::map<int64_t, int64_t> groupOfEvent;  // the current track's event numbers
    int64_t nextGroup = 1;
    // Columns of the clip rows, from the listing's header row when it names them.
    size_t nameCol = 2, startCol = 3, endCol = 4, durationCol = 5, stateCol = 6;
    // Runs parallel to session.clips, which holds only if the session comes in without clips.
    std::vector<bool> fromTimecode;       // per clip: its position is a timecode label
    std::vector<std::string> unplaced;    // clips in bars and beats

    std::string line;
    while (std::getline(in, line)) {
        // Converting before any matching means that the session, track and clip names are all
        // stored as UTF-8.
        if (!IsValidUtf8(line)) line = SessionTextLineToUtf8(line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (SessionTextHeaderValue(line, "SESSION NAME:", &value)) {
            session.sessionName = value;
            nameSeen = true;
            continue;
        }
        if (SessionTextHeaderValue(line, "SAMPLE RATE:", &value)) {
            sampleRate = LeadingNumber(value);
            // A rate of zero or above 10 MHz falls back to 48000. Together with kLatestSeconds
            // this cap keeps the sample positions computed below well inside int64_t.
            if (!(sampleRate > 0.0) || sampleRate > 1.0e7) sampleRate = 48000.0;
            continue;
        }
        if (SessionTextHeaderValue(line, "TIMECODE FORMAT:", &value)) {
            double rate = LeadingNumber(value);
            if (rate > 0.0) frameRate = rate;
            if (IsDropFrameText(value)) dropFrame = true;
            continue;
        }
        if (SessionTextHeaderValue(line, "SESSION START TIMECODE:", &value)) {
            startText = value;
            // Drop-frame can be announced by the format line or by a semicolon in the start label.
            // Either one is enough, and neither line turns it off again.
            if (value.find(';') != std::string::npos) dropFrame = true;
            continue;
        }
        std::string squeezed = Squeezed(line);
        if (squeezed == "TRACKLISTING") {
            inListing = true;
            continue;
        }
        // Another listing's title ends the track rows. Lines containing "TRACK" are left out of
        // this test, so a "TRACK NAME:" line whose name includes "listing" does not end them.
        if (!squeezed.empty() && squeezed.find("LISTING") != std::string::npos && squeezed.find("TRACK") == std::string::npos) {
            inListing = false;
            continue;
        }
        if (!inListing) continue;
        if (SessionTextHeaderValue(line, "TRACK NAME:", &value)) {
            // Event numbers are kept per track while nextGroup runs on, so event 1 on two tracks
            // gives two different groups.
            groupOfEvent.clear();
            trackName = value;
            trackIndex = int32_t(session.trackNames.size());
            session.trackNames.push_back(value);
            // Rows are ignored until this track's own column header has been read.
            inClips = false;
            continue;
        }
        if (line.compare(0, 7, "CHANNEL") == 0) {
            inClips = true;
            const std::vector<std::string> names = SplitTabFields(line);
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string n = ToUpperCopy(names[i]);
                // Columns that the header does not name keep their previous position, which is the
                // default or the one set by an earlier track's header.
                if (n == "CLIP NAME" || n == "REGION NAME") nameCol = i;
                else if (n == "START TIME") startCol = i;
                else if (n == "END TIME") endCol = i;
                else if (n == "DURATION") durationCol = i;
                else if (n == "STATE") stateCol = i;
            }
            continue;
        }
        if (!inClips || trackIndex < 0) continue;
        std::vector<std::string> f = SplitTabFields(line);
        // The state column is not required: a row without it is read as not muted. The four
        // columns counted here make needed at least 3, so f[1] below exists.
        const size_t needed = std::max({nameCol, startCol, endCol, durationCol}) + 1;
        if (f.size() < needed || f[0].empty() || f[0][0] < '0' || f[0][0] > '9') continue;
        const int64_t channel = LeadingInt(f[0]), event = LeadingInt(f[1]);
        const std::string& name = f[nameCol];
        if (name.empty() || IsFadeClipName(name)) continue;
        // Rows are converted with the rates read so far, so the header lines have to come before
        // the listing.
        const TimecodeBase base = MakeTimecodeBase(frameRate, dropFrame);
        SessionTimeFormat format = SessionTimeFormat::None, endFormat = SessionTimeFormat::None,
                          durationFormat = SessionTimeFormat::None;
        const double start = SessionTimeToSeconds(f[startCol], base, sampleRate, &format);
        if (format == SessionTimeFormat::BarsBeats) {
            // Each name is reported once, however many of its rows are in bars and beats.
            if (std::find(unplaced.begin(), unplaced.end(), name) == unplaced.end()) unplaced.push_back(name);
            continue;
        }
        if (start < 0.0 || start > kLatestSeconds) continue;
        const double end = SessionTimeToSeconds(f[endCol], base, sampleRate, &endFormat);
        // The end column counts only when it lies after the start in the same format. A clip
        // running past midnight has an end label smaller than its start, so its length comes from
        // the duration column.
        double duration = end > start && endFormat == format ? end - start
                                                             : SessionTimeToSeconds(f[durationCol], base, sampleRate, &durationFormat);
        // An unreadable duration arrives as -1.0; the clip is kept with length 0 instead of being
        // dropped.
        if (!(duration >= 0.0)) duration = 0.0;
        duration = std::min(duration, kLatestSeconds);

        auto known = groupOfEvent.find(event);
        // Rows of one track with the same event number are channels of one clip: the first takes a
        // new group number and the later ones reuse it.
        int64_t group = known != groupOfEvent.end() ? known->second : (groupOfEvent[event] = nextGroup++);

        ImportedClip clip;
        clip.trackIndex = trackIndex;
        clip.trackName = trackName;
        clip.sourceName = name;
        clip.clipName = name;
        clip.muted = stateCol < f.size() && ToUpperCopy(f[stateCol]) == "MUTED";
        // No path may skip the push of the clip after this point, or the two lists would no longer
        // line up.
        fromTimecode.push_back(format == SessionTimeFormat::Timecode);
        clip.timelineStart = std::llround(start * sampleRate);
        clip.length = std::llround(duration * sampleRate);
        clip.sourceOffset = 0;
        clip.editRate = sampleRate;
        clip.gain = 1.0;
        // Channels count from 1 in the text and from 0 in the record.
        clip.channelIndex = int32_t(channel - 1);
        clip.channelGroup = group;
        session.clips.push_back(std::move(clip));
    }

    double start = 0.0;
    if (!startText.empty()) {
        double t = SessionTimecodeToSeconds(startText, MakeTimecodeBase(frameRate, dropFrame));
        // An unreadable start label gives -1.0 and leaves the start at 0, so timecode positions
        // then stay absolute.
        if (t >= 0.0) session.startSeconds = start = t;
    }
    // Timecode labels are absolute; positions count from the session's start, and a session that
    // runs past midnight goes on after 23:59:59 at 00:00:00.
    const int64_t startSamples = std::llround(start * sampleRate);
    const int64_t daySamples = std::llround(SessionDaySeconds(MakeTimecodeBase(frameRate, dropFrame)) * sampleRate);
    for (size_t i = 0; i < session.clips.size() && i < fromTimecode.size(); ++i) {
        // The other formats already count from the session's start, so taking the start off them
        // would shift them wrongly.
        if (!fromTimecode[i]) continue;
        int64_t& at = session.clips[i].timelineStart;
        at -= startSamples;
        // With a start of 23:00:00:00 and a label of 01:00:00:00, the difference is minus 22
        // hours; adding a day gives the 2 hours really elapsed.
        if (at < 0) at += daySamples;
    }
    if (!unplaced.empty()) {
        std::string list;
        for (const std::string& n : unplaced) list += (list.empty() ? "" : ", ") + n;
        std::string text = "clips in bars and beats cannot be placed without the session's tempo map: " + list;
        TruncateUtf8(text, 383);
        session.messages.push_back(text);
    }
    // The result is decided only here, so a text without a name leaves its clips and the
    // bars-and-beats message in the session.
    if (!nameSeen) return false;

    // A group of one row is a mono clip, not a multichannel one.
    std::map<int64_t, int32_t> rows;
    for (const ImportedClip& c : session.clips)
        if (c.channelGroup >= 0) ++rows[c.channelGroup];
    // Needs the finished counts, hence the second pass: a group's first row cannot tell whether
    // another follows. Channel index and group are both cleared to -1.
    for (ImportedClip& c : session.clips)
        if (c.channelGroup >= 0 && rows[c.channelGroup] < 2) c.channelGroup = c.channelIndex = -1;

    // Asks the timecode base, not the header flag, so the summary shows the numbering the
    // conversions used.
    const bool df = MakeTimecodeBase(frameRate, dropFrame).dropFrame != 0;
    std::string summary = FormatC("session info: %d track(s), %d clip(s), %g fps%s", int(session.trackNames.size()),
                                  int(session.clips.size()), frameRate, df ? " DF" : "");
    TruncateUtf8(summary, 159);
    session.messages.push_back(summary);
    return true;
}
