#pragma once

#include <filesystem>
#include <string>

namespace zktest {

// Points HOME and the XDG folders at a fresh temporary folder (called once by the test main).
void InstallTemporaryHome();
void RemoveTemporaryHome();
// The temporary home of this test process.
const std::filesystem::path& TemporaryHome();
// A fresh, empty folder below the temporary home, unique per call.
std::filesystem::path MakeScratchDir(const std::string& hint = "scratch");
// The folder of the test executable (Fonts and DemoContent lie there, as beside zelkora).
std::filesystem::path ExeDir();

}  // namespace zktest
