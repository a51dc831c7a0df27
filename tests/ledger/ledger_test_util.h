#pragma once
// Shared pieces of the ledger tests: a fixture that gives each test an empty ledger and a reset
// document, WAV files written with libsndfile (with iXML and broadcast data), stdout capture and
// python3 runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ledger/ledger_files.h"
#include "export/print_identity.h"

namespace zktest {

struct LedgerTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
};

struct WavSpec {
    int channels = 1;
    int rate = 48000;
    long frames = 4800;
    int format = 0;  // libsndfile format; 0 = WAV, 24-bit PCM
    std::function<int(int c, long i)> sample;  // 24-bit sample values; a ramp when empty
    std::string ixml;
    std::string originatorRef;
    std::string codingHistory;
};
void WriteWav(const std::string& path, const WavSpec& spec);
// A mono 16-bit WAV written byte by byte with an iXML chunk of any size before its data.
void WriteRawWavWithIxml(const std::string& path, const std::string& ixml, long frames = 100);
// "<BWFXML>...</BWFXML>" holding the blocks, each on its own line.
std::string IxmlWith(const std::string& blocks);

// Runs fn with stdout captured; returns what it printed.
std::string Captured(const std::function<void()>& fn);
// Output of a shell command (stdout), and its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
bool HavePython();

// A fixed identity made from a seed byte (its token differs with the seed).
PrintIdentity IdentityFromSeed(uint8_t seed);

}  // namespace zktest
