/*
 * Gives the ledger tests a known starting state and the files and commands they work on. The
 * fixture wipes the prints folder and resets global switches, which would otherwise carry over
 * between tests in one process. WAV files come from two writers: one passes a spec to libsndfile,
 * the other lays down the RIFF bytes itself. The remaining helpers capture stdout, run shell
 * commands and build repeatable identities.
 */
#include "ledger_test_util.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <sndfile.h>

#include "ledger/provenance_switches.h"
#include "model/document_fixture.h"
#include "ui/panels/project_sounds.h"

namespace zktest {

void LedgerTest::SetUp()
{
    ResetDocument();
    std::error_code ec;
    std::filesystem::remove_all(GetPrintsDir(), ec);
    ClearLedgerIndexStale();
    appState.writeProvenanceFile = false;
    appState.confidentialDelivery = false;
    embedProvenanceBlocks = true;
    projectSounds.clear();
}

void LedgerTest::TearDown()
{
    ResetDocument();
    ClearLedgerIndexStale();
    embedProvenanceBlocks = true;
}

void WriteWav(const std::string& path, const WavSpec& spec)
{
    SF_INFO info{};
    info.channels = spec.channels;
    info.samplerate = spec.rate;
    info.format = spec.format ? spec.format : (SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // libsndfile takes broadcast data and extra chunks before the audio is written, so both blocks
    // stay ahead of sf_writef_int.
    if (!spec.originatorRef.empty() || !spec.codingHistory.empty()) {
        SF_BROADCAST_INFO bext;
        std::memset(&bext, 0, sizeof(bext));
        std::strncpy(bext.originator_reference, spec.originatorRef.c_str(), sizeof(bext.originator_reference));
        std::strncpy(bext.coding_history, spec.codingHistory.c_str(), sizeof(bext.coding_history));
        bext.coding_history_size = uint32_t(spec.codingHistory.size());
        EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    }
    if (!spec.ixml.empty()) {
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = unsigned(spec.ixml.size());
        chunk.data = const_cast<char*>(spec.ixml.data());
        EXPECT_EQ(sf_set_chunk(file, &chunk), SF_ERR_NO_ERROR);
    }
    std::vector<int> buffer(size_t(spec.frames) * size_t(spec.channels));
    for (long i = 0; i < spec.frames; i++)
        for (int c = 0; c < spec.channels; c++) {
            // The default ramp starts at -4000000; frame 1 of channel 1 gives 1037 - 4000000 =
            // -3998963. Scaled by 256 the lowest value is -1024000000, which fits an int.
            const int v = spec.sample ? spec.sample(c, i) : int((i * 37 + c * 1000) % 8000000) - 4000000;
            buffer[size_t(i) * spec.channels + c] = v * 256;  // 24-bit value in the 32-bit range
        }
    EXPECT_EQ(sf_writef_int(file, buffer.data(), spec.frames), spec.frames);
    sf_close(file);
}

static void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

static void PutU16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void WriteRawWavWithIxml(const std::string& path, const std::string& ixml, long frames)
{
    std::string body = "WAVEfmt ";
    PutU32(body, 16);
    PutU16(body, 1);
    PutU16(body, 1);
    PutU32(body, 48000);
    PutU32(body, 96000);
    PutU16(body, 2);
    PutU16(body, 16);
    body += "iXML";
    PutU32(body, uint32_t(ixml.size()));
    body += ixml;
    // RIFF chunks start on even offsets, and the pad byte is not counted in the chunk's own size:
    // 5 bytes of iXML are stored as size 5 plus one zero.
    if (ixml.size() % 2) body.push_back('\0');
    body += "data";
    PutU32(body, uint32_t(frames * 2));
    for (long i = 0; i < frames; i++) PutU16(body, uint16_t(i * 100));
    std::string file = "RIFF";
    // Counts everything after this field, from WAVE on: 5 bytes of iXML and 100 frames give 28 +
    // 14 + 208 = 250.
    PutU32(file, uint32_t(body.size()));
    file += body;
    std::ofstream(path, std::ios::binary) << file;
}

std::string IxmlWith(const std::string& blocks)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<IXML_VERSION>1.5</IXML_VERSION>\n" + blocks +
           "\n</BWFXML>\n";
}

std::string Captured(const std::function<void()>& fn)
{
    // Flushes text printed earlier, which would otherwise land in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string RunCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    const int rc = pclose(pipe);
    // The wait status from pclose, where 0 means the command exited with 0. When popen fails, the
    // caller's value stays as it was.
    if (status) *status = rc;
    return out;
}

bool HavePython() { return std::system("python3 -c 0 >/dev/null 2>&1") == 0; }

PrintIdentity IdentityFromSeed(uint8_t seed)
{
    uint8_t bytes[16];
    // 31 is odd, so different seeds differ in every byte even after the wrap at 256; seed 1 gives
    // 32, 39, 46 and so on.
    for (int i = 0; i < 16; i++) bytes[i] = uint8_t(seed * 31 + i * 7 + 1);
    return PrintIdentityFromBytes(bytes);
}

}  // namespace zktest
