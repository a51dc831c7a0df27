/*
 * Sorts mono files into multi-mono sets by their names and keeps the channel interpretation that
 * applies to each path. Grouping writes a set id and a role into the library's own files, so it
 * has to run again after a file list changes. The interpretation map is a separate copy keyed by
 * path: it reflects the libraries only as of the last rebuild, and lookups take its lock rather
 * than touching the libraries. Channel descriptions combine that map with the layout code found
 * for the library entry.
 */
#include "library/multi_mono.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "audio/channel_map.h"
#include "library/library_manager.h"
#include "library/sound_file_reader.h"

std::atomic<int32_t> channelOrderFallback{0};

const char* ChannelInterpretationLabel(int interpretation)
{
    switch (interpretation) {
    case kInterpretSurround: return "Surround";
    case kInterpretDiscrete: return "Discrete (multi-mono)";
    case kInterpretAmbisonic: return "Ambisonic";
    default: return "Auto";
    }
}

//-----------------------------------------------------------------------------
// Multi-mono sets
//-----------------------------------------------------------------------------

int ParseMultiMonoSuffix(std::string_view stem, std::string& prefix)
{
    // The position in this table is the role value, so the order must match MultiMonoRole.
    static const char* const kSuffixes[] = {"L", "R", "C", "LFE", "LS", "RS", "LRS", "RRS", "LTF", "RTF", "LTR", "RTR"};
    if (stem.empty()) return kRoleNone;
    const size_t p = stem.find_last_of("._-");
    // Both sides of the separator must be non-empty: "_L" and "Door_" have no role.
    // "Door_Slam_LFE" splits at index 9 into prefix "Door_Slam" and role 3.
    if (p == std::string_view::npos || p == 0 || p + 1 == stem.size()) return kRoleNone;
    const std::string suffix = ToUpperCopy(std::string(stem.substr(p + 1)));
    for (int role = 0; role < static_cast<int>(std::size(kSuffixes)); ++role) {
        if (suffix == kSuffixes[role]) {
            prefix.assign(stem.substr(0, p));
            return role;
        }
    }
    return kRoleNone;
}

// The path without its last component and the separators in front of it; "/" stays for the root.
static std::string ParentFolder(const std::string& path)
{
    // "/fx//a.wav" gives "/fx", "/a.wav" gives "/", and a bare file name gives an empty folder.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return path.substr(0, end);
}

// Works in two passes: the first clears old results and collects candidates by folder and prefix,
// the second gives an id to the groups whose members all agree.
void GroupMultiMonoFiles(std::vector<LibraryFile>& files)
{
    struct Member {
        size_t file;
        int role;
    };
    std::vector<std::string> keys;  // first-seen order, so ids do not depend on hash order
    std::unordered_map<std::string, std::vector<Member>> groups;
    for (size_t i = 0; i < files.size(); ++i) {
        LibraryFile& file = files[i];
        // Cleared for every file first, so one that no longer belongs to a set keeps no old id.
        file.multiMonoGroup = 0;
        file.multiMonoRole = kRoleNone;
        if (file.channels != 1) continue;
        std::string prefix;
        const int role = ParseMultiMonoSuffix(file.name, prefix);
        if (role == kRoleNone) continue;
        // The line break keeps folder and prefix apart, so that folder "a" with prefix "bc" cannot
        // share a key with "ab" and "c".
        std::string key = ParentFolder(file.path) + "\n" + prefix;
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) keys.push_back(key);
        it->second.push_back({i, role});
    }
    for (const std::string& key : keys) {
        const std::vector<Member>& members = groups[key];
        if (members.size() < 2) continue;
        // Rates and frame counts are compared as rounded whole numbers, since the frame count is
        // derived from a duration in seconds: 1.5 s at 48000 gives 72000.
        auto rateOf = [&](const LibraryFile& f) { return std::llround(static_cast<double>(f.sampleRate)); };
        auto framesOf = [&](const LibraryFile& f) {
            return std::llround(static_cast<double>(f.duration) * static_cast<double>(f.sampleRate));
        };
        const long long rate = rateOf(files[members[0].file]);
        const long long frames = framesOf(files[members[0].file]);
        bool qualifies = rate > 0 && frames > 0;
        // One bit per role, 0 to 11. L and R set bits 0 and 1; a second L finds bit 0 taken. A
        // single duplicate or mismatch rejects the whole group, not just the odd member.
        unsigned roleSeen = 0;
        for (const Member& member : members) {
            const LibraryFile& f = files[member.file];
            if (rateOf(f) != rate || framesOf(f) != frames || (roleSeen & (1u << member.role))) qualifies = false;
            roleSeen |= 1u << member.role;
        }
        if (!qualifies) continue;
        // An FNV-1a style hash of the key: the id depends on folder and prefix alone, so a set
        // held by two libraries has the same id in both.
        uint64_t id = kFingerprintSeed;
        for (unsigned char c : key) {
            id ^= c;
            id *= 1099511628211ull;
        }
        // Zero is reserved for ungrouped files.
        if (id == 0) id = 1;
        for (const Member& member : members) {
            files[member.file].multiMonoGroup = id;
            files[member.file].multiMonoRole = member.role;
        }
    }
}

void ApplyLibraryGrouping(SoundLibrary& library)
{
    if (!library.mmDisableGrouping) {
        GroupMultiMonoFiles(library.files);
        return;
    }
    // Clears ids left from a time when grouping was on.
    for (LibraryFile& file : library.files) {
        file.multiMonoGroup = 0;
        file.multiMonoRole = -1;
    }
}

//-----------------------------------------------------------------------------
// Interpretation map
//-----------------------------------------------------------------------------

namespace {
using InterpretationTable = std::unordered_map<std::string, int32_t>;
std::mutex interpretationMutex;
InterpretationTable interpretationMap;  // guarded by interpretationMutex
}  // namespace

void RebuildInterpretationMap(const LibraryManager& manager)
{
    InterpretationTable fresh;
    for (const SoundLibrary& library : manager.libraries) {
        for (const LibraryFile& file : library.files) {
            // A file left on Auto (0) takes its library's setting.
            const int32_t value = file.interpretation != 0 ? file.interpretation : library.paletteInterpret;
            // Auto is not stored, because a missing path already reads as 0. When several
            // libraries hold a path, the last one with a non-zero value wins.
            if (value != 0) fresh[file.path] = value;
        }
    }
    {
        // Only the swap happens under the lock, so readers on other threads never wait for the
        // build.
        std::lock_guard<std::mutex> lock(interpretationMutex);
        interpretationMap.swap(fresh);
    }
    // The previous contents are released here, outside the lock.
}

int GetChannelInterpretation(std::string_view path)
{
    if (path.empty()) return 0;
    // The key is built before locking to keep its allocation out of the critical section.
    const std::string key(path);
    std::lock_guard<std::mutex> lock(interpretationMutex);
    if (interpretationMap.empty()) return 0;
    auto it = interpretationMap.find(key);
    return it != interpretationMap.end() ? it->second : 0;
}

//-----------------------------------------------------------------------------
// Channel descriptions
//-----------------------------------------------------------------------------

std::string ChannelLayoutName(int code, int channels)
{
    switch (code) {
    case 1: return "mono";
    case 2: return "stereo";
    case 3: return "LCR";
    case 4: return "quad";
    case 5: return "5.0";
    case 6: return "5.1";
    case 7: return "7.1";
    case 8: return "7.1.2";
    case 9: return "7.1.4";
    case 10: return "ambisonic";
    default: break;
    }
    char text[24];
    // Counts below 1 print as "0ch".
    std::snprintf(text, sizeof(text), "%dch", channels < 1 ? 0 : channels);
    return text;
}

std::string DescribeFileChannels(LibraryManager& manager, std::string_view path)
{
    if (path.empty()) return std::string();
    RebuildLibraryEntryIndex(manager);
    LibraryEntryRef entry;
    if (!FindLibraryEntry(manager, path, entry)) return std::string();
    const int channels = entry.channels;
    const int interpretation = GetChannelInterpretation(path);
    // Ambisonic and Discrete settle the text without a layout: six discrete channels read "6ch",
    // not "5.1".
    if (interpretation == kInterpretAmbisonic) return "ambisonic";
    if (interpretation == kInterpretDiscrete) return std::to_string(channels) + "ch";
    int code = entry.layoutCode;
    // The entry's own code is used unless it is -1 or the user forces Surround; then the layout is
    // worked out afresh from the channel count, the fallback order and the interpretation.
    if (code == -1 || interpretation == kInterpretSurround) {
        const ChannelMap map = MapSourceChannels(nullptr, channels, channelOrderFallback.load(), interpretation);
        code = ChannelLayoutCode(channels, map);
    }
    return ChannelLayoutName(code, channels);
}
