// The file source mob and master mob of one essence file, and its locator text.

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "interchange/aaf_writer.h"

// Describes one external WAV file as AAF objects: a file source mob, whose descriptor holds a
// header summary and a locator URL, and a master mob whose single clip points at it.
// WriteAAFSourceMobs does the assembly and draws on the summary, name and URL builders above it;
// it needs a writer that OpenAAFForWrite has already filled. The master mob's identifier is handed
// back, so a composition can refer to the sound through it. The summary is the 44-byte header of a
// mono, 24-bit PCM WAV file without its samples, which is why sizes and rates are multiplied by 3.
std::vector<uint8_t> AafWaveSummary(int64_t essenceLength, int32_t sampleRate)
{
    uint64_t dataSize = essenceLength > 0 ? uint64_t(essenceLength) * 3 : 0;
    uint32_t data = uint32_t(std::min<uint64_t>(dataSize, 0xFFFFFFFFull));
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int bytes) { for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i])); };
    tag("RIFF");
    put(data + 36u, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(uint32_t(sampleRate), 4);
    put(uint32_t(sampleRate) * 3u, 4);
    put(3, 2);
    put(24, 2);
    tag("data");
    put(data, 4);
    return b;
}

namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. The slash is kept
// because whole paths pass through: "Takes/My Clip#1.wav" becomes "Takes/My%20Clip%231.wav".
void PercentEncode(const std::string& text, std::string& out)
{
    // Unsigned matters: a signed byte above 0x7F would widen to a negative int and print as eight
    // hex digits instead of two.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '_' || c == '~';
        if (keep) {
            out.push_back(char(c));
        } else {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
}

}  // namespace

std::string AafMobNameOf(const std::string& sourceName)
{
    // Only the two spellings ".wav" and ".WAV" are cut; "Boom.Wav" keeps its ending. A name that
    // is nothing but ".wav" stays whole, so the mob name does not become empty.
    const size_t n = sourceName.size();
    if (n > 4 && (sourceName.compare(n - 4, 4, ".wav") == 0 || sourceName.compare(n - 4, 4, ".WAV") == 0))
        return sourceName.substr(0, n - 4);
    return sourceName;
}

std::string AAFAbsoluteFileURL(const std::string& essencePath)
{
    std::error_code ec;
    // The error-code overload reports a failure instead of throwing; the path is then used as it
    // was given.
    std::string path = std::filesystem::absolute(essencePath, ec).lexically_normal().generic_string();
    if (ec || path.empty()) path = essencePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string out = "file://";
    // The host part of the URL stays empty, so three slashes must follow "file:". "/a/b.wav"
    // brings its own third slash, while a path starting with a drive letter gets one here.
    if (path.empty() || path[0] != '/') out.push_back('/');
    PercentEncode(path, out);
    return out;
}

std::string AAFFileURL(const std::string& essencePath, const std::string& aafPath)
{
    std::string essence = essencePath, aaf = aafPath;
    std::replace(essence.begin(), essence.end(), '\\', '/');
    std::replace(aaf.begin(), aaf.end(), '\\', '/');
    size_t slash = aaf.rfind('/');
    // The folder keeps its trailing slash, so "/s/" does not match a file under "/session2/". With
    // the AAF at "/s/x.aaf", "/s/Audio/a 1.wav" gives "Audio/a%201.wav"; a file outside the folder
    // gives its bare name. The match is plain text: neither path is normalised first.
    std::string folder = slash == std::string::npos ? std::string() : aaf.substr(0, slash + 1);
    std::string relative;
    if (!folder.empty() && essence.compare(0, folder.size(), folder) == 0) {
        relative = essence.substr(folder.size());
    } else {
        size_t last = essence.rfind('/');
        relative = last == std::string::npos ? essence : essence.substr(last + 1);
    }
    std::string out;
    PercentEncode(relative, out);
    return out;
}

namespace {

// The mob is not yet part of the file: the caller adds its slot and then passes it to
// AddMobToHeader.
AafObject* NewMob(AafWriter& writer, const char* className, const std::string& name, AafMobId* id)
{
    AafObject* mob = NewAafObject(*writer.file, className);
    *id = NewRandomMobId();
    AafSetMobId(mob, aafpid::kMobId, *id);
    AafSetString(mob, aafpid::kMobName, name);
    AafSetTimeStampNow(mob, aafpid::kMobLastModified);
    AafSetTimeStampNow(mob, aafpid::kMobCreationTime);
    return mob;
}

void AddMobToHeader(AafWriter& writer, AafObject* mob)
{
    AafObject* content = AafGetStrong(writer.header, aafpid::kHeaderContent);
    AafAddToSet(content, aafpid::kContentMobs, mob, aafpid::kMobId, 32);
}

}  // namespace

bool WriteAAFSourceMobs(AafWriter& writer, const std::string& /*aafPath*/, const std::string& essencePath,
                        const std::string& sourceName, int64_t essenceLength, int32_t sampleRate,
                        AafMobId* masterMobId, AafObject** masterMob)
{
    // Checked before anything is built, as the builders below dereference both. masterMobId must
    // not be null, whereas masterMob may be.
    if (!writer.file || !writer.header) return false;
    AafMobId fileMobId;
    const std::string mobName = AafMobNameOf(sourceName);
    AafObject* fileMob = NewMob(writer, "SourceMob", mobName, &fileMobId);

    AafObject* descriptor = NewAafObject(*writer.file, "WAVEDescriptor");
    // The rate is sampleRate/1, so the descriptor's length counts samples, as do both slots below.
    AafSetRational(descriptor, aafpid::kFileDescSampleRate, sampleRate, 1);
    AafSetInt64(descriptor, aafpid::kFileDescLength, essenceLength);
    AafSetWeakRef(descriptor, aafpid::kFileDescContainerFormat, aafid::kContainerExternal);
    AafSetBytes(descriptor, aafpid::kWaveSummary, AafWaveSummary(essenceLength, sampleRate));
    // One locator, the absolute URL, as every editor writes it: readers take a second network
    // locator for an error. A moved session folder is still found: readers look for the file
    // name beside the AAF file.
    AafObject* locator = NewAafObject(*writer.file, "NetworkLocator");
    AafSetString(locator, aafpid::kLocatorUrl, AAFAbsoluteFileURL(essencePath));
    AafAppendStrong(descriptor, aafpid::kDescriptorLocators, locator);
    AafSetStrongRef(fileMob, aafpid::kSourceMobDescriptor, descriptor);

    // The chain ends here: a nil source reference.
    AafObject* ending = NewAafSourceClip(writer, essenceLength, AafMobId{}, 0, 0);
    // Slot number 1 is the one the master mob's clip names below; the two must change together.
    AafAppendStrong(fileMob, aafpid::kMobSlots, NewAafTimelineSlot(writer, 1, "Audio", sampleRate, ending));
    AddMobToHeader(writer, fileMob);

    AafObject* master = NewMob(writer, "MasterMob", mobName, masterMobId);
    AafObject* clip = NewAafSourceClip(writer, essenceLength, fileMobId, 1, 0);
    AafAppendStrong(master, aafpid::kMobSlots, NewAafTimelineSlot(writer, 1, "Audio", sampleRate, clip));
    AddMobToHeader(writer, master);
    if (masterMob) *masterMob = master;
    return true;
}
