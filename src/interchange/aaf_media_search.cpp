// Mob chains and media of the AAF reader: a composition clip followed through master mobs to
// its source mob, and the source mob's media found on disk (its locators' own paths, then the
// file name beside the AAF file, then an index of the AAF file's folder) or extracted from the
// essence embedded in the file.

#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/text_utils.h"
#include "interchange/aaf_reader.h"
#include "library/sound_file_reader.h"
#include "export/print_identity.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kMaxHops = 8;
constexpr size_t kMaxIndexedFiles = 200000;
constexpr int kIndexDepth = 4;  // folder levels below the AAF file's folder that are entered
const char* const kMediaSubfolders[] = {"Audio Files", "AAF Media", "Media"};


// A regular file (symbolic links followed) that the audio reader takes. Devices, pipes and
// folders named by a locator are never taken as media (reading them could block or never end),
// nor any other file another program's session names.
bool IsMediaFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec) && GetSoundFileInfo(path).channels > 0;
}

const AafObject* LookupSlot(const AafObject* mob, uint64_t slotId)
{
    for (const AafObject* slot : AafGetStrongList(mob, aafpid::kMobSlots)) {
        uint64_t id = 0;
        if (AafGetUInt(slot, aafpid::kSlotId, &id) && id == slotId) return slot;
    }
    return nullptr;
}

// A timeline slot's edit rate, or the fallback when it has none.
double SlotEditRate(const AafObject* slot, double fallback)
{
    int32_t num = 0, den = 0;
    if (slot && AafGetRational(slot, aafpid::kTimelineSlotEditRate, &num, &den) && num > 0 && den > 0)
        return double(num) / double(den);
    return fallback;
}

// start, counted in edit units of rate, added to an offset counted in units of trackRate. Equal
// rates add exactly; a start beyond any file's reach is left as it stands.
int64_t AddStartAtRate(int64_t offset, int64_t start, double rate, double trackRate)
{
    if (!(trackRate > 0.0) || !(rate > 0.0) || rate == trackRate) return AafAddWrapping(offset, start);
    const double converted = double(start) * trackRate / rate;
    if (!(std::fabs(converted) < 9.0e15)) return AafAddWrapping(offset, start);
    return AafAddWrapping(offset, std::llround(converted));
}

// The path text of a locator: a network locator's URL, else a text locator's name.
std::string LocatorPath(const AafObject* locator)
{
    constexpr uint16_t kTextLocatorName = 0x4101;
    std::string text;
    if (AafGetString(locator, aafpid::kLocatorUrl, &text)) return text;
    AafGetString(locator, kTextLocatorName, &text);
    return text;
}

bool StartsWithIgnoreCase(const std::string& text, const char* prefix)
{
    size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && EqualsIgnoreCase(std::string_view(text).substr(0, n), prefix);
}

// "C:", "C:\..." or "C:/..." (a drive of a Windows machine).
bool HasDriveLetter(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

const AafObject* FindFirstSourceClip(const AafObject* segment, int32_t depth)
{
    if (!segment || depth > kAafWalkMaxDepth) return nullptr;
    if (AafIsA(segment, "SourceClip")) return segment;
    if (AafIsA(segment, "Sequence"))
        for (const AafObject* c : AafGetStrongList(segment, aafpid::kSequenceComponents))
            if (AafIsA(c, "Segment"))
                if (const AafObject* found = FindFirstSourceClip(c, depth + 1)) return found;
    return nullptr;
}

std::string ParseFileURL(const std::string& locator)
{
    std::string s = locator;
    bool removed = false;
    for (const char* prefix : {"file:///", "file://localhost/", "file://"})
        if (StartsWithIgnoreCase(s, prefix)) {
            s.erase(0, std::char_traits<char>::length(prefix));
            removed = true;
        }
    if (!s.empty() && s[0] != '/' && s.find(':') == std::string::npos && removed) s.insert(s.begin(), '/');
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = ParseHexDigit(s[i + 1])) >= 0 && (lo = ParseHexDigit(s[i + 2])) >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsNetworkLocator(const std::string& locator, const std::string& local)
{
    std::string lower = ToLowerCopy(locator);
    if (lower.compare(0, 7, "file://") == 0) {
        size_t end = lower.find('/', 7);
        std::string host = lower.substr(7, end == std::string::npos ? std::string::npos : end - 7);
        bool drive = host.size() >= 2 && host[0] >= 'a' && host[0] <= 'z' &&
                     (host.substr(1) == ":" || host.substr(1) == "%3a");
        return !host.empty() && host != "localhost" && !drive;
    }
    if (lower.find("://") != std::string::npos) return true;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    return local.size() >= 2 && sep(local[0]) && sep(local[1]);
}

std::string FileNameKey(const std::string& path) { return ToLowerCopy(FileNameOf(path)); }

void BuildMediaIndex(AafReadState& state)
{
    if (state.mediaIndexBuilt) return;
    state.mediaIndexBuilt = true;
    if (state.aafFolder.empty()) return;
    std::error_code ec;
    // Symbolic links to folders are not entered: a link back up would never end.
    fs::recursive_directory_iterator it(state.aafFolder, fs::directory_options::skip_permission_denied, ec), end;
    size_t counted = 0;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (it.depth() >= kIndexDepth) it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(typeError)) continue;
        std::string ext = ToLowerCopy(entry.path().extension().string());
        if (ext != ".wav" && ext != ".aif" && ext != ".aiff" && ext != ".bwf") continue;
        std::string full = entry.path().string();
        state.mediaIndex.emplace(FileNameKey(full), full);  // the first file met under a name wins
        if (++counted >= kMaxIndexedFiles) break;
    }
}

std::string ResolveAAFMedia(AafReadState& state, const std::string& locator)
{
    std::string local = ParseFileURL(locator);
    if (IsNetworkLocator(locator, local)) {
        if (!state.networkWarned) {
            state.networkWarned = true;
            state.session->messages.push_back(
                "media locators point at a network location - not followed; media looked for beside the AAF only");
        }
    } else if (!local.empty() && !HasDriveLetter(local)) {
        // A path of this machine as it stands, or one relative to the AAF file's folder that stays
        // inside it. A drive letter names another machine's disk: only its file name is looked for.
        std::string candidate;
        if (local[0] == '/') {
            candidate = local;
        }
        else if (!state.aafFolder.empty()) {
            const fs::path relative = fs::path(ForeignPathToLocal(local)).lexically_normal();
            if (!relative.empty() && *relative.begin() != "..") candidate = state.aafFolder + "/" + relative.string();
        }
        if (IsMediaFile(candidate)) return candidate;
    }
    std::string name = FileNameOf(local);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos) return {};
    if (state.aafFolder.empty()) return {};
    std::string candidate = state.aafFolder + "/" + name;
    if (IsMediaFile(candidate)) return candidate;
    for (const char* sub : kMediaSubfolders) {
        candidate = state.aafFolder + "/" + sub + "/" + name;
        if (IsMediaFile(candidate)) return candidate;
    }
    BuildMediaIndex(state);
    auto it = state.mediaIndex.find(FileNameKey(name));
    return it == state.mediaIndex.end() || !IsMediaFile(it->second) ? std::string() : it->second;
}

void ResolveMobChain(AafReadState& state, const AafObject* sourceClip, std::string& mediaPath, bool& embedded,
                     int64_t& sourceOffset, std::string& sourceName, std::string& clipName, double trackRate,
                     bool warped)
{
    mediaPath.clear();
    embedded = false;
    sourceOffset = 0;
    sourceName.clear();
    clipName.clear();
    std::vector<std::string>& messages = state.session->messages;

    // Each clip's start counts edit units of the slot that holds it (the track's for the first),
    // except under a speed change, where the first clip's start is source time, in units of the
    // slot it plays. The offset is kept in the track's units.
    const AafObject* clip = sourceClip;
    const AafObject* mob = nullptr;
    double holderRate = trackRate;
    for (int32_t hops = 0;;) {
        int64_t start = 0;
        AafGetInt(clip, aafpid::kSourceClipStartTime, &start);
        AafMobId ref;
        mob = nullptr;
        if (AafGetMobId(clip, aafpid::kSourceId, &ref)) {
            auto it = state.mobsById.find(ref);
            if (it != state.mobsById.end()) mob = it->second;
        }
        uint64_t slotId = 0;
        AafGetUInt(clip, aafpid::kSourceMobSlotId, &slotId);
        const AafObject* slot = mob ? LookupSlot(mob, slotId) : nullptr;
        const double startRate = hops == 0 && warped ? SlotEditRate(slot, holderRate) : holderRate;
        sourceOffset = AddStartAtRate(sourceOffset, start, startRate, trackRate);
        if (!mob) {
            messages.push_back("a clip references a mob outside this file - essence unresolved");
            return;
        }
        if (AafIsA(mob, "SourceMob")) break;
        std::string name = AAFMobName(mob);
        if (!name.empty() && (clipName.empty() || !FindPrintToken(name).empty())) clipName = name;
        holderRate = SlotEditRate(slot, holderRate);
        if (!slot) {
            messages.push_back("mob chain broke at a missing slot");
            return;
        }
        const AafObject* next = FindFirstSourceClip(AafGetStrong(slot, aafpid::kSlotSegment), 0);
        if (!next) {
            messages.push_back("mob chain ended without a source clip");
            return;
        }
        if (++hops >= kMaxHops) {
            messages.push_back("mob chain deeper than 8 hops - gave up");
            return;
        }
        clip = next;
    }

    AafMobId mobId;
    AafGetMobId(mob, aafpid::kMobId, &mobId);
    const std::string key = HexBytes32(MobIdBytes(mobId).data());
    sourceName = AAFMobName(mob);
    auto cached = state.mediaByMob.find(key);
    if (cached != state.mediaByMob.end()) {
        mediaPath = cached->second;
        // Every clip of an extracted source plays the extracted file.
        embedded = state.embeddedMobs.count(key) > 0;
        sourceName = state.sourceNameByMob[key];
        if (clipName.empty()) {
            auto name = state.clipNameByMob.find(key);
            if (name != state.clipNameByMob.end()) clipName = name->second;
        }
        return;
    }

    std::string media;
    const AafObject* descriptor = AafGetStrong(mob, aafpid::kSourceMobDescriptor);
    if (descriptor) {
        const std::vector<AafObject*>& locators = AafGetStrongList(descriptor, aafpid::kDescriptorLocators);
        bool tryEmbedded = locators.empty();
        if (!locators.empty()) {
            for (const AafObject* locator : locators) {
                if (!media.empty()) break;
                media = ResolveAAFMedia(state, LocatorPath(locator));
            }
            if (media.empty()) {
                messages.push_back("external media for \"" + sourceName + "\" not found near its locator path or the AAF");
                tryEmbedded = true;
            }
        }
        if (tryEmbedded) {
            media = ExtractEmbeddedEssence(state, mob, descriptor, sourceName);
            embedded = !media.empty();
        }
    }
    state.mediaByMob[key] = media;
    if (embedded) state.embeddedMobs.insert(key);
    state.sourceNameByMob[key] = sourceName;
    if (!clipName.empty()) state.clipNameByMob[key] = clipName;
    mediaPath = media;
}
