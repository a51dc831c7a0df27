#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

// The session log: standard output and standard error of the process, redirected at start-up
// into "session.log" in the logs folder; the previous run's log is kept as "session.prev.log".

// Keeps the previous log, points both streams at a fresh "session.log" in logsFolder and writes
// the "[Session]" header. Silent on every failure; an empty folder does nothing.
void RotateSessionLogIn(const std::string& logsFolder);
// The same in "Logs" under the local application-data folder; called first thing at start-up.
void RotateSessionLog();

// Text from outside (a forwarded path, a file name) as it goes into a log line: line breaks, tabs
// and the other control characters written as \n, \r, \t or \xNN and a backslash doubled, so
// that it can never end the line and start a forged one.
std::string LogText(std::string_view text);

// One log line, printf-style ("[Area] ..."), to standard output (LogLineTo: to stream). Every
// text given by %s and every character by %c goes in as LogText writes it, so that a file name,
// a message or a value read from outside never ends the line; the format's own text, its line
// break among it, is written as it stands. The line goes out in one write.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLineTo(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text such a line holds (without writing it).
std::string FormatLogLine(const char* format, std::va_list args);
