#pragma once

#include <string>

// The session log: standard output and standard error of the process, redirected at start-up
// into "session.log" in the logs folder; the previous run's log is kept as "session.prev.log".

// Keeps the previous log, points both streams at a fresh "session.log" in logsFolder and writes
// the "[Session]" header. Silent on every failure; an empty folder does nothing.
void RotateSessionLogIn(const std::string& logsFolder);
// The same in "Logs" under the local application-data folder; called first thing at start-up.
void RotateSessionLog();
