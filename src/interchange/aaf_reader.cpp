// The composition walk of the AAF reader: the session's name and start timecode, the sound
// tracks of the first composition mob and one imported clip per source clip on them, with its
// position, length, gain and channel grouping.

#include "interchange/aaf_reader.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Data definitions read as sound: the SMPTE label and the older GUID of the first AAF files.
constexpr AafAuid kLegacySound = MakeAuid(0x78E1EBE1, 0x6CEF, 0x11D2, 0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F);

bool IsSoundSegment(const AafObject* segment)
{
    AafAuid def;
    if (!AafIsA(segment, "Component") || !AafGetWeakKey(segment, aafpid::kComponentDataDef, &def)) return false;
    return def == aafid::kDataDefSound || def == kLegacySound;
}

// The slot's timecode start in seconds; false when it holds no readable timecode.
bool TimecodeStartSeconds(const AafObject* slot, const AafObject* segment, double* seconds)
{
    const AafObject* timecode = nullptr;
    if (AafIsA(segment, "Timecode")) {
        timecode = segment;
    } else if (AafIsA(segment, "Sequence")) {
        for (const AafObject* c : AafGetStrongList(segment, aafpid::kSequenceComponents))
            if (AafIsA(c, "Timecode")) {
                timecode = c;
                break;
            }
    }
    int64_t start = 0, drop = 0;
    uint64_t fps = 0;
    if (!timecode || !AafGetInt(timecode, aafpid::kTimecodeStart, &start) ||
        !AafGetUInt(timecode, aafpid::kTimecodeFps, &fps))
        return false;
    fps &= 0xFFFF;  // a 16-bit value in the object model
    if (fps == 0) return false;
    AafGetInt(timecode, aafpid::kTimecodeDrop, &drop);
    bool pulldown = drop == 1;
    int32_t num = 0, den = 0;
    if (AafIsA(slot, "TimelineMobSlot") && AafGetRational(slot, aafpid::kTimelineSlotEditRate, &num, &den) && num > 0 &&
        den > 0) {
        double rate = double(num) / double(den);
        if (rate < 1000.0 && std::fabs(rate - double(fps) * 1000.0 / 1001.0) <= 0.01) pulldown = true;
    }
    *seconds = pulldown ? double(start) * 1001.0 / (double(fps) * 1000.0) : double(start) / double(fps);
    return true;
}

}  // namespace

int64_t AAFComponentLength(const AafObject* segment)
{
    int64_t length = 0;
    if (!AafIsA(segment, "Component") || !AafGetInt(segment, aafpid::kComponentLength, &length)) return 0;
    return length;
}

double AAFGainLevel(const AafObject* group)
{
    double level = 1.0;
    for (const AafObject* p : AafGetStrongList(group, aafpid::kOpGroupParameters)) {
        if (!AafIsA(p, "ConstantValue")) continue;
        AafAuid type;
        std::vector<uint8_t> value;
        bool big = false;
        if (!AafGetIndirect(p, aafpid::kConstantValueValue, &type, &value, &big)) continue;
        if (value.size() < 8 || value.size() >= 65) continue;
        auto int32At = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                uint32_t byte = value[at + size_t(big ? i : 3 - i)];
                v = (v << 8) | byte;
            }
            return int32_t(v);
        };
        int32_t num = int32At(0), den = int32At(4);
        if (den != 0) level = double(num) / double(den);
    }
    return level;
}

std::string AAFMobName(const AafObject* mob) { return AafString(mob, aafpid::kMobName); }

std::string AAFSlotName(const AafObject* slot) { return AafString(slot, aafpid::kSlotName); }

void AddImportedClip(AafWalkContext& context, const AafObject* sourceClip, int64_t position, int64_t length, double gain,
                     int32_t channelIndex, int64_t channelGroup)
{
    ImportedClip clip;
    clip.trackIndex = context.trackIndex;
    clip.trackName = context.trackName;
    clip.timelineStart = position;
    clip.length = length;
    clip.editRate = context.editRate;
    clip.gain = gain;
    clip.channelIndex = channelIndex;
    clip.channelGroup = channelGroup;
    ResolveMobChain(*context.state, sourceClip, clip.mediaPath, clip.embedded, clip.sourceOffset, clip.sourceName,
                    clip.clipName);
    context.state->session->clips.push_back(std::move(clip));
}

void WalkAAFSegment(AafWalkContext& context, const AafObject* segment, int64_t position, int64_t length, double gain)
{
    if (++context.depth > kAafWalkMaxDepth) {
        --context.depth;
        return;
    }
    if (AafIsA(segment, "Sequence")) {
        for (const AafObject* component : AafGetStrongList(segment, aafpid::kSequenceComponents)) {
            int64_t l = AAFComponentLength(component);
            if (AafIsA(component, "Transition")) {
                // The neighbours overlap by the transition's length; the transition adds nothing.
                position = int64_t(uint64_t(position) - uint64_t(l));
            } else if (AafIsA(component, "Segment")) {
                WalkAAFSegment(context, component, position, l, gain);
                position = AafAddWrapping(position, l);
            }
        }
    } else if (AafIsA(segment, "OperationGroup")) {
        if (length < 1) length = AAFComponentLength(segment);
        WalkAAFOperationGroup(context, segment, position, length, gain);
    } else if (AafIsA(segment, "SourceClip")) {
        if (length < 1) length = AAFComponentLength(segment);
        AddImportedClip(context, segment, position, length, gain, -1, -1);
    }
    --context.depth;
}

void WalkAAFOperationGroup(AafWalkContext& context, const AafObject* group, int64_t position, int64_t length,
                           double gain)
{
    if (++context.depth <= kAafWalkMaxDepth) {
        AafAuid operation;
        bool combiner = AafGetWeakKey(group, aafpid::kOpGroupOperation, &operation) &&
                        operation == aafid::kOpAudioChannelCombiner;
        const std::vector<AafObject*>& inputs = AafGetStrongList(group, aafpid::kOpGroupInputs);
        if (!combiner) {
            double g = gain * AAFGainLevel(group);
            for (const AafObject* input : inputs) WalkAAFSegment(context, input, position, length, g);
        } else {
            int64_t groupId = context.channelGroupCounter++;
            for (size_t c = 0; c < inputs.size(); ++c) {
                const AafObject* input = inputs[c];
                double g = gain;
                if (AafIsA(input, "OperationGroup")) {
                    // A gain stage wrapping the channel.
                    g = gain * AAFGainLevel(input);
                    const auto& inner = AafGetStrongList(input, aafpid::kOpGroupInputs);
                    input = inner.empty() ? nullptr : inner[0];
                }
                const AafObject* clip = nullptr;
                if (AafIsA(input, "SourceClip")) {
                    clip = input;
                } else if (AafIsA(input, "Sequence")) {
                    for (const AafObject* component : AafGetStrongList(input, aafpid::kSequenceComponents))
                        if (AafIsA(component, "Segment") && (clip = FindFirstSourceClip(component, 1))) break;
                }
                if (clip) AddImportedClip(context, clip, position, length, g, int32_t(c), groupId);
            }
        }
    }
    --context.depth;
}

bool ReadAAFSession(const std::string& path, const std::string& mediaFolder, AafImportSession& session)
{
    session.sourcePath = path;
    if (AAFLoad() != 0) {
        session.messages.push_back("AAFLoad failed - SDK unavailable");
        return false;
    }
    AafFile file;
    std::string error;
    if (!OpenAafFile(path, &file, &error)) {
        std::printf("[Reconform] could not open AAF %s: %s\n", path.c_str(), error.c_str());
        session.messages.push_back("could not open AAF: " + path);
        return false;
    }
    if (!file.doc.header) return false;

    AafReadState state;
    state.file = &file;
    state.aafFolder = std::filesystem::path(path).parent_path().string();
    state.mediaFolder = mediaFolder;
    state.session = &session;
    const AafObject* composition = nullptr;
    for (AafObject* mob : AafMobs(file.doc)) {
        AafMobId id;
        if (AafGetMobId(mob, aafpid::kMobId, &id)) state.mobsById.emplace(id, mob);
        if (!composition && AafIsA(mob, "CompositionMob")) composition = mob;
    }
    if (!composition) return false;

    session.sessionName = AAFMobName(composition);
    int64_t trackNumber = 1;
    for (const AafObject* slot : AafGetStrongList(composition, aafpid::kMobSlots)) {
        const AafObject* segment = AafGetStrong(slot, aafpid::kSlotSegment);
        if (!IsSoundSegment(segment)) {
            double start = 0.0;
            if (segment && session.startSeconds == 0.0 && TimecodeStartSeconds(slot, segment, &start))
                session.startSeconds = start;
            continue;
        }
        AafWalkContext context;
        context.state = &state;
        context.trackIndex = int32_t(trackNumber - 1);
        context.trackName = AAFSlotName(slot);
        if (context.trackName.empty()) {
            context.trackName = "Track " + std::to_string(trackNumber);
            session.generatedTrackNames.insert(context.trackName);
        }
        int32_t num = 48000, den = 1;
        if (AafIsA(slot, "TimelineMobSlot") && AafGetRational(slot, aafpid::kTimelineSlotEditRate, &num, &den) && den != 0)
            context.editRate = double(num) / double(den);
        session.trackNames.push_back(context.trackName);
        context.channelGroupCounter = int64_t(uint64_t(trackNumber) << 32);
        WalkAAFSegment(context, segment, 0, AAFComponentLength(segment), 1.0);
        ++trackNumber;
    }
    return true;
}
