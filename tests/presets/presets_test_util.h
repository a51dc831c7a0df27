#pragma once
// Small helpers of the presets tests.

#include <cstdio>
#include <string>

namespace presetstest {

// Runs a shell command and returns its standard output (standard error is dropped).
inline std::string RunShell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace presetstest
