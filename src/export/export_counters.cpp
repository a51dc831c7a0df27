#include "export/export_counters.h"

#include <cstring>

std::atomic<int32_t> ExportClipsFromCache{0};
std::atomic<int32_t> ExportTrimmedForOverlap{0};
std::atomic<int32_t> ExportDroppedForOverlap{0};

int64_t EstimateAudioBytes(int64_t frames, int channels, int bytesPerSample)
{
    if (frames <= 0 || channels <= 0 || bytesPerSample <= 0) return 0;
    return frames * channels * bytesPerSample;
}

std::string SanitizeFileName(const std::string& name, size_t maxBytes)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) out += (c < 0x20 || c == 0x7f || std::strchr("/\\:*?\"<>|", c)) ? '_' : char(c);
    size_t first = out.find_first_not_of(" .");
    if (first == std::string::npos) return {};
    out.erase(0, first);
    if (out.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}
