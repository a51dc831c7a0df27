/*
 * Sends the process's standard output and standard error into a session log and formats the lines
 * written there. RotateSessionLog finds the folder and hands it to RotateSessionLogIn, which has
 * to run before other threads start. LogLine and LogLineTo pass their arguments to FormatLogLine,
 * which walks the format itself: %s and %c go through LogText, numbers and pointers through
 * AppendConversion to snprintf. The finished text is then written with fwrite, so it is not read
 * as a format again.
 */
#include "base/session_log.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <cstdlib>
#include <cstring>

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
    // setvbuf has to come before any output on the reopened stream. Unlike stdout, stderr is left
    // unbuffered, so its text reaches the file even if the process then crashes.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    if (std::freopen(log.c_str(), "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::time_t now = std::time(nullptr);
    std::tm lt = *std::localtime(&now);  // start-up: no other thread exists yet
    std::printf("[Session] Zelkora %s started %04d-%02d-%02d %02d:%02d:%02d\n", AppVersion, lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    // Without this flush the header would wait in the buffer while unbuffered stderr lines went
    // into the file ahead of it.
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
            // Being unsigned, u puts the bytes of multi-byte UTF-8 characters at 0x80 and above,
            // so they pass unchanged; an escape byte 0x1b becomes the four characters \x1b.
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

namespace {

// One conversion of a format: its text ("%-8.3ld") and what it takes.
void AppendConversion(std::string& out, const std::string& spec, char conversion, const std::string& length,
                      std::va_list& args)
{
    char buf[512];
    auto put = [&](auto value) {
        const int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
        if (n < 0) return;
        // snprintf returns the length the whole text needs, without the terminator. %600d gives
        // 600, which does not fit in 512 bytes, so the value is formatted again into 601.
        if (size_t(n) < sizeof buf) {
            out.append(buf, size_t(n));
            return;
        }
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        out.append(big.data(), size_t(n));
    };
    // va_arg must name the type as passed: h and hh need no case because short and char arrive
    // promoted to int, and float arrives as double.
    switch (conversion) {
    case 'd':
    case 'i':
        if (length == "ll") put(va_arg(args, long long));
        else if (length == "l") put(va_arg(args, long));
        else if (length == "z") put(va_arg(args, ptrdiff_t));
        else if (length == "j") put(va_arg(args, intmax_t));
        else if (length == "t") put(va_arg(args, ptrdiff_t));
        else put(va_arg(args, int));
        return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (length == "ll") put(va_arg(args, unsigned long long));
        else if (length == "l") put(va_arg(args, unsigned long));
        else if (length == "z") put(va_arg(args, size_t));
        else if (length == "j") put(va_arg(args, uintmax_t));
        else if (length == "t") put(va_arg(args, size_t));
        else put(va_arg(args, unsigned));
        return;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == "L") put(va_arg(args, long double));
        else put(va_arg(args, double));
        return;
    case 'p':
        put(va_arg(args, void*));
        return;
    default:
        return;
    }
}

}  // namespace

std::string FormatLogLine(const char* format, std::va_list args)
{
    std::string out;
    std::va_list ap;
    // A local copy leaves the caller's args alone. Where va_list is an array type, the parameter
    // has decayed to a pointer and could not bind to AppendConversion's reference, but ap can.
    va_copy(ap, args);
    for (const char* p = format; *p;) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next ? size_t(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        if (p[1] == '%') {
            out.push_back('%');
            p += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion; a * takes its number from the arguments.
        const char* q = p + 1;
        std::string flags;
        while (*q && std::strchr("-+ #0", *q)) flags.push_back(*q++);
        int width = -1, precision = -1;
        if (*q == '*') {
            width = va_arg(ap, int);
            // As in printf, a negative width means left alignment: -8 for * becomes the flag - and
            // width 8.
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            q++;
        }
        else if (*q >= '0' && *q <= '9') {
            width = 0;
            while (*q >= '0' && *q <= '9') width = width * 10 + (*q++ - '0');
        }
        if (*q == '.') {
            q++;
            if (*q == '*') {
                precision = va_arg(ap, int);
                q++;
            }
            else {
                precision = 0;
                while (*q >= '0' && *q <= '9') precision = precision * 10 + (*q++ - '0');
            }
        }
        std::string length;
        while (*q && std::strchr("hlLzjt", *q)) length.push_back(*q++);
        // A format that ends inside a conversion gives '\0' and leaves q on the terminator, so the
        // outer loop stops there.
        const char conversion = *q ? *q++ : '\0';
        p = q;
        if (conversion == 's' || conversion == 'c') {
            std::string text;
            if (conversion == 'c') {
                text.push_back(char(va_arg(ap, int)));
            }
            else {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                text = precision >= 0 ? std::string(s, strnlen(s, size_t(precision))) : std::string(s);
            }
            std::string escaped = LogText(text);
            // Precision counted the bytes before escaping, width counts those after: a, line
            // break, b is 3 bytes and becomes 4, so %6s adds 2 spaces. The cast to int keeps a
            // width of -1 from comparing as a huge unsigned number.
            if (width > int(escaped.size())) {
                const std::string pad(size_t(width) - escaped.size(), ' ');
                escaped = flags.find('-') != std::string::npos ? escaped + pad : pad + escaped;
            }
            out += escaped;
            continue;
        }
        // Stars are already resolved, so %*.*f with 8 and 3 becomes %8.3f and AppendConversion has
        // one value left to take.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        spec += length;
        spec.push_back(conversion);
        AppendConversion(out, spec, conversion, length, ap);
    }
    va_end(ap);
    return out;
}

void LogLineTo(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(format, args);
    va_end(args);
    std::fwrite(line.data(), 1, line.size(), stream);
}

void LogLine(const char* format, ...)
{
    // A variadic function cannot hand its arguments on to LogLineTo, hence the same steps again.
    // After rotation the line may wait in stdout's buffer until that fills or is flushed.
    std::va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(format, args);
    va_end(args);
    std::fwrite(line.data(), 1, line.size(), stdout);
}
