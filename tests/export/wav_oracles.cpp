/*
 * Reads written WAVE files back through an external python script, so that the tests do not judge
 * the writer by its own code. The script prints one key=value pair per line, the shell helper
 * collects that text, and the parser turns it into a map. A failed run shows up as missing keys,
 * not as an error.
 */
#include "export/wav_oracles.h"

#include <cstdio>
#include <fstream>

#include "support/test_env.h"

namespace exporttest {

// Strings are printed with unicode_escape so that a line break inside a history cannot split a
// pair. A data size of 0xFFFFFFFF is replaced by the ds64 value, which therefore has to come
// earlier in the file. Each step adds the pad byte of an odd-sized chunk.
static const char kWalker[] = R"PY(
import struct, sys
def out(k, v): sys.stdout.write("%s=%s\n" % (k, v.encode("unicode_escape").decode("ascii") if isinstance(v, str) else v))
data = open(sys.argv[1], "rb").read()
out("container", data[0:4].decode("latin1"))
out("riffSize", struct.unpack("<I", data[4:8])[0])
out("fileLength", len(data))
if data[8:12] != b"WAVE":
    out("error", "no WAVE"); sys.exit(0)
pos, ids = 12, []
while pos + 8 <= len(data):
    cid = data[pos:pos+4].decode("latin1"); size = struct.unpack("<I", data[pos+4:pos+8])[0]
    body = data[pos+8:pos+8+size]; ids.append(cid.strip())
    if cid == "ds64":
        out("ds64Riff", struct.unpack("<Q", body[0:8])[0]); out("ds64Data", struct.unpack("<Q", body[8:16])[0])
        data_size = struct.unpack("<Q", body[8:16])[0]
    if cid == "fmt ":
        out("fmtTag", struct.unpack("<H", body[0:2])[0]); out("channels", struct.unpack("<H", body[2:4])[0])
        if len(body) >= 24: out("mask", struct.unpack("<I", body[20:24])[0])
    if cid == "bext":
        out("description", body[0:256].split(b"\0")[0].decode("latin1"))
        out("originatorRef", body[288:320].split(b"\0")[0].decode("latin1"))
        lo, hi = struct.unpack("<II", body[338:346]); out("timeRef", lo + (hi << 32))
        out("bextVersion", struct.unpack("<H", body[346:348])[0])
        out("history", body[602:].split(b"\0")[0].decode("latin1"))
        out("historyTail", "zero" if body[602:].rstrip(b"\0") == body[602:].split(b"\0")[0] else "junk")
    if cid == "iXML":
        out("ixmlLength", len(body.rstrip(b"\0")))
        if len(sys.argv) > 2: open(sys.argv[2], "wb").write(body.rstrip(b"\0"))
    if cid == "data" and size == 0xFFFFFFFF: size = data_size
    pos += 8 + size + (size & 1)
out("chunks", ",".join(ids))
out("walkEnd", pos)
)PY";

std::string Quote(const std::string& path)
{
    std::string out = "'";
    // A single quote closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string RunCommand(const std::string& command)
{
    std::string text;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // Waits for the command to end, so a file it writes is complete on return; the exit status is
    // dropped.
    pclose(pipe);
    return text;
}

std::map<std::string, std::string> WalkChunks(const std::string& path, const std::string& ixmlOut)
{
    // Written once per process and reused by later calls. The temporary stream closes at the end
    // of its statement, so the script is on disk before python starts.
    static const std::string script = [] {
        const std::string p = (zktest::MakeScratchDir("walker") / "walk.py").string();
        std::ofstream(p) << kWalker;
        return p;
    }();
    std::map<std::string, std::string> values;
    const std::string text = RunCommand("python3 " + Quote(script) + " " + Quote(path) + (ixmlOut.empty() ? "" : " " + Quote(ixmlOut)));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Splits at the first "=", so a value like "A=PCM" stays whole. A repeated key keeps its
        // last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return values;
}

}  // namespace exporttest
