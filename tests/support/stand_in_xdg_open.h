#pragma once

// A stand-in xdg-open put first in PATH for as long as it lives: it writes its arguments, each in
// brackets, to a record once it has run, so tests see what the program asked to open and no
// browser or file manager starts.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zktest {

class StandInXdgOpen {
public:
    explicit StandInXdgOpen(const std::filesystem::path& dir) : record_(dir / "args.txt")
    {
        const std::filesystem::path script = dir / "xdg-open", tmp = dir / "args.tmp";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << tmp.string()
                              << "'\nmv '" << tmp.string() << "' '" << record_.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir.string() + ":" + oldPath_).c_str(), 1);
    }
    ~StandInXdgOpen() { setenv("PATH", oldPath_.c_str(), 1); }
    StandInXdgOpen(const StandInXdgOpen&) = delete;
    StandInXdgOpen& operator=(const StandInXdgOpen&) = delete;

    // What it was asked to open, "" when it did not run within a few seconds; then forgotten.
    std::string Received()
    {
        for (int i = 0; i < 300 && !std::filesystem::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        std::filesystem::remove(record_);
        return s.str();
    }

    // Whether it has run since its record was last read.
    bool Ran() const { return std::filesystem::exists(record_); }

private:
    std::filesystem::path record_;
    std::string oldPath_;
};

}  // namespace zktest
