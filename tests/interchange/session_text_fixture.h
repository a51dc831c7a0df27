#pragma once

// Pro Tools session texts written by the tests in the export's layout.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sessiontext {

// "TRACK LISTING" as the export writes it ("T R A C K  L I S T I N G": letters one blank apart,
// words two, "-" kept between its letters) or plainly.
inline std::string Title(const std::string& plain, bool spaced)
{
    if (!spaced) return plain;
    std::string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        char c = plain[i];
        if (c == ' ') {
            out += "  ";
            continue;
        }
        out.push_back(c);
        bool next = i + 1 < plain.size() && plain[i + 1] != ' ';
        if (next && c != '-' && plain[i + 1] != '-') out.push_back(' ');
    }
    return out;
}

// The lines joined with LF or CR LF (and a line end after the last) into dir/<name>.
inline std::filesystem::path Write(const std::filesystem::path& dir, const std::vector<std::string>& lines, bool crlf,
                                   const std::string& name = "Session.txt")
{
    std::filesystem::path path = dir / name;
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) out << line << (crlf ? "\r\n" : "\n");
    return path;
}

}  // namespace sessiontext
