#include "base/session_log.h"

#include <cstdio>
#include <ctime>

#include "base/paths.h"
#include "base/version.h"

void RotateSessionLogIn(const std::string& logsFolder)
{
    if (logsFolder.empty()) return;
    std::string log = logsFolder + "/session.log";
    std::string prev = logsFolder + "/session.prev.log";
    std::rename(log.c_str(), prev.c_str());  // fails on a first run; nothing to keep then

    // freopen closes the stream even when the new file cannot be opened: create the fresh file
    // first so that output stays where it was when the logs folder is not writable.
    std::FILE* fresh = std::fopen(log.c_str(), "w");
    if (!fresh) return;
    std::fclose(fresh);
    std::fflush(stdout);
    std::fflush(stderr);
    // Both streams append: the buffered standard output must not write over lines that the
    // unbuffered standard error put into the file meanwhile.
    if (!std::freopen(log.c_str(), "a", stdout)) return;
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    if (std::freopen(log.c_str(), "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::time_t now = std::time(nullptr);
    std::tm lt = *std::localtime(&now);  // start-up: no other thread exists yet
    std::printf("[Session] Zelkora %s started %04d-%02d-%02d %02d:%02d:%02d\n", AppVersion, lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    std::fflush(stdout);
}

void RotateSessionLog()
{
    RotateSessionLogIn(LocalAppDataFolder("Logs"));
}

std::string LogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
                out += hex;
            }
            else {
                out.push_back(c);
            }
        }
    }
    return out;
}
