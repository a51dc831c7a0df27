#pragma once

// Pro Tools session text (the "session info" text export): header lines ("KEY:<tab>value"),
// then titled listings, written with spaced-out letters ("T R A C K  L I S T I N G") or plainly.
// ReadSessionInfoText reads the header and the track listing into a returned session, so that a
// session sent back as text is reconformed like a returned AAF file; clip positions count from
// the session's start, as in an AAF file. The marker import and the track list import read the
// same layout for their own parts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/timecode.h"
#include "interchange/returned_session.h"

// True when the file was opened and held a "SESSION NAME:" line (with clips or without: a text
// whose clips could not be placed says so in the session's messages). The record is not cleared
// first (callers pass a new one); what was read stays in it even when the result is false.
bool ReadSessionInfoText(const std::string& path, AafImportSession& session);

// False when the line does not begin with the key (exact, colon included); else the rest of the
// line from its first tab on (all of it without a tab), trimmed.
bool SessionTextHeaderValue(std::string_view line, std::string_view key, std::string* value);
// Says drop-frame: "29.97 Drop Frame", not "29.97 Non-Drop" (nor "NON DROP", "NONDROP").
bool IsDropFrameText(std::string_view value);
// A fade row's clip name: "(fade in)", "(Cross Fade)".
bool IsFadeClipName(std::string_view name);
// Columns split at tabs, each trimmed of blanks, tabs, CR and LF; empty columns keep their place.
std::vector<std::string> SplitTabFields(std::string_view line);
// A whole number from *pos as scanf's "%d" or "%lld" reads it (white space, a sign, digits),
// clamped to +-limit (never overflowing, however many digits); *pos moves past it. False without
// digits.
bool ScanSessionNumber(std::string_view text, size_t* pos, int64_t limit, int64_t* out);
// The fraction of a frame that subframes after a timecode's frames give (".41" at pos: 0.41);
// 0 when no "." stands at pos.
double SubframeFraction(std::string_view text, size_t pos);
// "h:m:s:f" or "h:m:s:f.sub" with subframes (a ";" reads as ":") in seconds under the base, with
// drop-frame numbering and 1000/1001 rates as the base says; -1.0 when it does not read.
double SessionTimecodeToSeconds(std::string_view text, TimecodeBase base);

// The length of a timecode day (24:00:00:00) in seconds under the base.
double SessionDaySeconds(TimecodeBase base);
// A timecode label's seconds counted from the session's start label: a label before the start is
// one after midnight (labels wrap at 24 hours).
double SessionTimecodeSinceStart(double label, double start, TimecodeBase base);

// The time formats of a session text's time columns (the export dialog's choice).
enum class SessionTimeFormat { None, Timecode, Samples, MinSecs, FeetFrames, BarsBeats };
// A time column in seconds: timecode (absolute, as the labels read), samples, min:secs and
// feet+frames (35 mm, 16 frames a foot at the whole frame rate, never pulled down; these three
// count from the session's start). Bars|beats
// and unreadable text give -1.0; format says which it was.
double SessionTimeToSeconds(std::string_view text, TimecodeBase base, double sampleRate, SessionTimeFormat* format);
// A line of a session text as UTF-8: valid UTF-8 stays, anything else is read as MacRoman (the
// encoding of texts saved on a Mac as "TextEdit").
std::string SessionTextLineToUtf8(std::string_view line);
