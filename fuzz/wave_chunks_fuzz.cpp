// Delivered WAV files are patched in place after libsndfile closes them, and read again for their
// iXML: the chunk walkers must take any bytes. A patch that fails leaves the file as it was; one
// that succeeds never grows the file beyond what it adds; the iXML reader returns no more than
// the file holds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "export/wave_chunks.h"
#include "fuzz_check.h"
#include "library/ixml_chunk.h"
#include "library/sound_file_handle.h"

namespace {

using fuzz::Check;

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);
}

std::string ReadFile(const std::string& path)
{
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr);
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, got);
    std::fclose(file);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::ProcessFolder("zk_wave_fuzz") + "/fuzzed.wav";
    const std::string original(reinterpret_cast<const char*>(data), size);
    const uint32_t mask = size >= 4 ? uint32_t(data[size - 1]) * 0x01010101u : 0x3Fu;

    WriteFile(path, data, size);
    if (!PatchBextChunk(path, "A=PCM,F=48000,W=24,M=stereo,T=fuzz")) Check(ReadFile(path) == original);
    else Check(ReadFile(path).size() == size);

    WriteFile(path, data, size);
    if (!StampRF64ChannelMask(path, mask)) Check(ReadFile(path) == original);
    else Check(ReadFile(path).size() == size);

    WriteFile(path, data, size);
    if (!PatchWaveHeader(path, mask)) Check(ReadFile(path) == original);
    else Check(ReadFile(path).size() <= size);
    struct stat st = {};
    Check(stat((path + ".tmp").c_str(), &st) != 0);

    WriteFile(path, data, size);
    const std::string ixml = "<BWFXML><PROJECT>fuzz</PROJECT></BWFXML>";
    if (!AppendIXMLChunk(path, ixml.data(), ixml.size())) Check(ReadFile(path) == original);
    else Check(ReadFile(path).size() <= size + 1 + 8 + ixml.size() + 1);

    // What the ledger reads back from a delivered file.
    WriteFile(path, data, size);
    SF_INFO info{};
    if (SNDFILE* file = OpenSoundFileForReading(path, info)) {
        Check(ReadIxmlChunk(file).size() <= size);
        sf_close(file);
    }
    return 0;
}
