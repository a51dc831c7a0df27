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
// The whole file as bytes, or empty text when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// The folder of the test executable (Fonts and DemoContent lie there, as beside zelkora).
std::filesystem::path ExeDir();
// Whether the longer walks of a panel's inputs run: only by hand (ZK_SANITIZE_ALL set), to keep
// CI's serial window chain within its time.
bool LongWalksWanted();

}  // namespace zktest
