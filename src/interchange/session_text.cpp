// Reading a Pro Tools session text into a returned session: its name, sample rate, timecode
// format and start, and one clip per row of the track listing.

#include "interchange/session_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>

#include "app/text_utils.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int64_t LeadingInt(std::string_view text)
{
    size_t pos = 0;
    int64_t v = 0;
    return ScanSessionNumber(text, &pos, INT32_MAX, &v) ? v : 0;
}

double LeadingNumber(std::string_view text)
{
    double v = 0.0;
    return ParseDouble(text, &v) && std::isfinite(v) ? v : 0.0;
}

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
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (text[i] - '0'), limit);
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
    return upper.find("NON-DROP") == std::string::npos && upper.find("NON DROP") == std::string::npos &&
           upper.find("NONDROP") == std::string::npos;
}

bool IsFadeClipName(std::string_view name)
{
    return name.size() >= 2 && name[0] == '(' && ToLowerCopy(std::string(name)).find("fade") != std::string::npos;
}

std::vector<std::string> SplitTabFields(std::string_view line)
{
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(TrimWhitespace(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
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
            if (pos >= s.size() || s[pos] != ':') return -1.0;
            ++pos;
        }
        if (!ScanSessionNumber(s, &pos, INT32_MAX, &v[i])) return -1.0;
    }
    const int64_t fps = std::max<int32_t>(1, base.fps);
    const int64_t minutes = v[0] * 60 + v[1];
    int64_t frames = (minutes * 60 + v[2]) * fps + v[3];
    const int64_t d = fps / 15;
    if (base.dropFrame && d >= 1) frames -= (minutes - minutes / 10) * d;
    return base.pulldown ? double(frames) * 1001.0 / (double(fps) * 1000.0) : double(frames) / double(fps);
}

bool ReadSessionInfoText(const std::string& path, AafImportSession& session)
{
    session.sourcePath = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;

    double sampleRate = 48000.0, frameRate = 24.0;
    bool dropFrame = false, nameSeen = false, inListing = false, inClips = false;
    std::string startText, trackName, value;
    int32_t trackIndex = -1;
    std::map<int64_t, int64_t> groupOfEvent;  // the current track's event numbers
    int64_t nextGroup = 1;

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (SessionTextHeaderValue(line, "SESSION NAME:", &value)) {
            session.sessionName = value;
            nameSeen = true;
            continue;
        }
        if (SessionTextHeaderValue(line, "SAMPLE RATE:", &value)) {
            sampleRate = LeadingNumber(value);
            if (!(sampleRate > 0.0)) sampleRate = 48000.0;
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
            if (value.find(';') != std::string::npos) dropFrame = true;
            continue;
        }
        std::string squeezed = Squeezed(line);
        if (squeezed == "TRACKLISTING") {
            inListing = true;
            continue;
        }
        if (!squeezed.empty() && squeezed.find("LISTING") != std::string::npos && squeezed.find("TRACK") == std::string::npos) {
            inListing = false;
            continue;
        }
        if (!inListing) continue;
        if (SessionTextHeaderValue(line, "TRACK NAME:", &value)) {
            groupOfEvent.clear();
            trackName = value;
            trackIndex = int32_t(session.trackNames.size());
            session.trackNames.push_back(value);
            inClips = false;
            continue;
        }
        if (line.compare(0, 7, "CHANNEL") == 0) {
            inClips = true;
            continue;
        }
        if (!inClips || trackIndex < 0) continue;
        std::vector<std::string> f = SplitTabFields(line);
        if (f.size() < 6 || f[0].empty() || f[0][0] < '0' || f[0][0] > '9') continue;
        const int64_t channel = LeadingInt(f[0]), event = LeadingInt(f[1]);
        if (f[2].empty() || IsFadeClipName(f[2])) continue;
        const TimecodeBase base = MakeTimecodeBase(frameRate, dropFrame);
        const double start = SessionTimecodeToSeconds(f[3], base);
        if (start < 0.0) continue;
        const double end = SessionTimecodeToSeconds(f[4], base);
        double duration = end > start ? end - start : SessionTimecodeToSeconds(f[5], base);
        if (duration < 0.0) duration = 0.0;

        auto known = groupOfEvent.find(event);
        int64_t group = known != groupOfEvent.end() ? known->second : (groupOfEvent[event] = nextGroup++);

        ImportedClip clip;
        clip.trackIndex = trackIndex;
        clip.trackName = trackName;
        clip.sourceName = f[2];
        clip.clipName = f[2];
        clip.timelineStart = std::llround(start * sampleRate);
        clip.length = std::llround(duration * sampleRate);
        clip.sourceOffset = 0;
        clip.editRate = sampleRate;
        clip.gain = 1.0;
        clip.channelIndex = int32_t(channel - 1);
        clip.channelGroup = group;
        session.clips.push_back(std::move(clip));
    }

    if (!startText.empty()) {
        double t = SessionTimecodeToSeconds(startText, MakeTimecodeBase(frameRate, dropFrame));
        if (t >= 0.0) session.startSeconds = t;
    }
    if (!nameSeen) return false;

    // A group of one row is a mono clip, not a multichannel one.
    std::map<int64_t, int32_t> rows;
    for (const ImportedClip& c : session.clips)
        if (c.channelGroup >= 0) ++rows[c.channelGroup];
    for (ImportedClip& c : session.clips)
        if (c.channelGroup >= 0 && rows[c.channelGroup] < 2) c.channelGroup = c.channelIndex = -1;

    const bool df = MakeTimecodeBase(frameRate, dropFrame).dropFrame != 0;
    std::string summary = FormatC("session info: %d track(s), %d clip(s), %g fps%s", int(session.trackNames.size()),
                                  int(session.clips.size()), frameRate, df ? " DF" : "");
    TruncateUtf8(summary, 159);
    session.messages.push_back(summary);
    return true;
}
