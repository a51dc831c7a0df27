/*
 * Stateless helpers for lining up returned clips with delivered prints: some test and trim clip
 * and track names, some hash events, some convert positions between rates. The name helpers
 * compare case-sensitively. EventsFingerprint passes one running hash by reference through the
 * hash helpers, so the order of the calls is part of the result. ClipMediaOrigin uses
 * RescaleSampleCount to bring edit units to samples before it subtracts.
 */
#include "interchange/reconform_plan.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "base/atomic_file.h"

bool IsEditLabelName(const std::string& name)
{
    if (name.compare(0, 20, "Sample accurate edit") == 0) return true;
    if (name.compare(0, 4, "Fade") != 0) return false;
    for (size_t i = 4; i < name.size(); ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (!std::isspace(c) && !std::isdigit(c)) return false;
    }
    return true;
}

bool IsReverbStemName(const std::string& name)
{
    const size_t wav = name.find(".wav");
    const std::string cut = wav == std::string::npos ? name : name.substr(0, wav);
    return cut == "Reverb" || cut == "Reverb.L" || cut == "Reverb.R";
}

std::string ClipNameSuffix(const std::string& name, const std::string& stem)
{
    if (stem.empty() || name.compare(0, stem.size(), stem) != 0) return std::string();
    const std::string tail = name.substr(stem.size());
    const size_t p = tail.find(".wav");
    if (tail.size() < 4 || p == std::string::npos) return tail;
    const size_t q = tail.rfind('.');
    // A dot more than three places past p lies beyond ".wav" itself. For "Door.wav.R" with stem
    // "Door" the tail is ".wav.R", p is 0 and q is 4, so ".R" is returned; for "Door.L.wav" both
    // are 2 and the text before ".wav" is returned.
    if (q != std::string::npos && q > p + 3) {
        const size_t after = tail.size() - q - 1;
        bool letters = after >= 1 && after <= 3;
        for (size_t i = q + 1; letters && i < tail.size(); ++i)
            if (!std::isalpha((unsigned char)tail[i])) letters = false;
        if (letters) return tail.substr(q);
    }
    return tail.substr(0, p);
}

std::string TrackGroupName(const std::string& trackName)
{
    std::string s = trackName;
    const size_t dot = s.rfind('.');
    if (dot != std::string::npos && s.size() - dot <= 4) s.erase(dot);
    auto blankOrDigit = [](char c) { return c == ' ' || std::isdigit((unsigned char)c); };
    // A name made of digits and blanks alone keeps its digits, since stripping them would leave
    // nothing to group by.
    bool all = true;
    for (char c : s)
        if (!blankOrDigit(c)) all = false;
    if (!all)
        while (!s.empty() && blankOrDigit(s.back())) s.pop_back();
    while (!s.empty() && (s.back() == ' ' || s.back() == '-')) s.pop_back();
    return s.empty() ? trackName : s;
}

namespace {

void HashBytes(uint64_t& h, const void* data, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
}

void HashLittleEndian32(uint64_t& h, uint32_t v)
{
    // The bytes are taken by shifts, so the hash does not depend on the machine's byte order.
    const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 24)};
    HashBytes(h, b, 4);
}

void HashFloat(uint64_t& h, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    HashLittleEndian32(h, bits);
}

}  // namespace

uint64_t EventsFingerprint(const std::vector<Event>& events)
{
    uint64_t h = kFingerprintSeed;
    HashLittleEndian32(h, (uint32_t)events.size());
    for (const Event& e : events) {
        HashLittleEndian32(h, (uint32_t)e.shape);
        HashFloat(h, e.time);
        HashFloat(h, e.duration);
        HashFloat(h, e.intensityScale);
        for (float v : e.intensity) HashFloat(h, v);
    }
    return h;
}

int64_t RescaleSampleCount(int64_t samples, double sourceRate, int32_t rate)
{
    if (sourceRate > 0) return (int64_t)std::llround((double)samples * (double)rate / sourceRate);
    return samples;
}


int64_t ClipMediaOrigin(const ImportedClip& clip, int32_t rate)
{
    // Both terms are rounded separately. With equal rates, a clip at 96000 with offset 24000 gives
    // 72000; the result is negative when the offset is the larger.
    return RescaleSampleCount(clip.timelineStart, clip.editRate, rate) -
           RescaleSampleCount(clip.sourceOffset, clip.editRate, rate);
}
