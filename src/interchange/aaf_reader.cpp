// The composition walk of the AAF reader: the session's name and start timecode, the sound
// tracks of the session's composition mob and one imported clip per source clip on them, with its
// position, length, gain and channel grouping, and the session's markers.

#include "interchange/aaf_reader.h"
#include "base/session_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Data definitions read as sound: the SMPTE label and the older GUID of the first AAF files.
constexpr AafAuid kLegacySound = MakeAuid(0x78E1EBE1, 0x6CEF, 0x11D2, 0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F);
// The stereo gain operation (the mono one is the writer's).
constexpr AafAuid kOpStereoAudioGain = MakeAuid(0x9D2EA895, 0x0968, 0x11D3, 0x8A, 0x38, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);

// A rational held in an indirect value (a constant's value, a control point's value).
bool IndirectRational(const AafObject* obj, uint16_t pid, double* value)
{
    AafAuid type;
    std::vector<uint8_t> bytes;
    bool big = false;
    if (!AafGetIndirect(obj, pid, &type, &bytes, &big) || bytes.size() < 8 || bytes.size() >= 65) return false;
    auto int32At = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | bytes[at + size_t(big ? i : 3 - i)];
        return int32_t(v);
    };
    const int32_t num = int32At(0), den = int32At(4);
    if (den == 0) return false;
    *value = double(num) / double(den);
    return true;
}

bool IsGainOperation(const AafObject* group)
{
    AafAuid op;
    return AafGetWeakKey(group, aafpid::kOpGroupOperation, &op) && (op == aafid::kOpMonoAudioGain || op == kOpStereoAudioGain);
}

// A speed change (an operation its definition marks as a time warp).
bool IsTimeWarpOperation(const AafDocument& doc, const AafObject* group)
{
    AafAuid op;
    if (!AafGetWeakKey(group, aafpid::kOpGroupOperation, &op)) return false;
    const AafObject* def = AafFindDefinition(doc, aafpid::kDictOperationDefs, op);
    int64_t warp = 0;
    return def && AafGetInt(def, aafpid::kOpDefIsTimeWarp, &warp) && warp != 0;
}

bool IsMarkerSegment(const AafObject* segment)
{
    AafAuid def;
    if (AafGetWeakKey(segment, aafpid::kComponentDataDef, &def) && def == aafid::kDataDefDescriptiveMetadata) return true;
    if (AafIsA(segment, "Event")) return true;
    if (!AafIsA(segment, "Sequence")) return false;
    const auto& components = AafGetStrongList(segment, aafpid::kSequenceComponents);
    for (const AafObject* c : components)
        if (!AafIsA(c, "Event")) return false;
    return !components.empty();
}

// A session exported by an earlier version of this program: it counted positions from timecode
// zero, not from the composition's start.
bool IsEarlierOwnExport(const AafDocument& doc, const AafObject* composition)
{
    AafAuid usage;
    if (AafGetAuid(composition, aafpid::kMobUsageCode, &usage) || AafString(composition, aafpid::kMobName) != "Zelkora Timeline")
        return false;
    for (const AafObject* ident : AafGetStrongList(doc.header, aafpid::kHeaderIdentifications))
        if (AafString(ident, aafpid::kIdentProduct) == "Zelkora") return true;
    return false;
}

// True when a source clip anywhere below the object plays a composition mob other than self.
bool PlaysOtherComposition(const AafObject* obj, const AafObject* self, const std::map<AafMobId, AafObject*>& mobsById,
                           int32_t depth)
{
    if (!obj || depth > kAafWalkMaxDepth) return false;
    AafMobId target;
    if (AafIsA(obj, "SourceClip") && AafGetMobId(obj, aafpid::kSourceId, &target)) {
        auto it = mobsById.find(target);
        if (it != mobsById.end() && it->second != self && AafIsA(it->second, "CompositionMob")) return true;
    }
    for (const AafProperty& p : obj->properties)
        if (p.form == AafStoredForm::StrongRef || p.form == AafStoredForm::StrongVector || p.form == AafStoredForm::StrongSet)
            for (const AafObject* child : p.objects)
                if (PlaysOtherComposition(child, self, mobsById, depth + 1)) return true;
    return false;
}

// The composition that is the session: the one its usage code marks top-level, else the longest
// of those that play other compositions (a timeline of nested clips; a clip's own composition
// plays only master mobs and may be longer), else the longest of all.
const AafObject* SessionComposition(const AafDocument& doc, const std::map<AafMobId, AafObject*>& mobsById,
                                    AafImportSession& session)
{
    const AafObject* longest[2] = {nullptr, nullptr};  // of all, of those playing compositions
    double longestSeconds[2] = {-1.0, -1.0};
    int32_t count[2] = {0, 0};
    for (AafObject* mob : AafMobs(doc)) {
        if (!AafIsA(mob, "CompositionMob")) continue;
        AafAuid usage;
        if (AafGetAuid(mob, aafpid::kMobUsageCode, &usage) && usage == aafid::kUsageTopLevel) return mob;
        double seconds = 0.0;
        for (const AafObject* slot : AafGetStrongList(mob, aafpid::kMobSlots)) {
            int32_t num = 0, den = 0;
            if (!AafGetRational(slot, aafpid::kTimelineSlotEditRate, &num, &den) || num <= 0 || den <= 0) continue;
            seconds = std::max(seconds, double(AAFComponentLength(AafGetStrong(slot, aafpid::kSlotSegment))) * den / num);
        }
        const bool nests = PlaysOtherComposition(mob, mob, mobsById, 0);
        for (int k = 0; k < (nests ? 2 : 1); ++k) {
            ++count[k];
            if (seconds > longestSeconds[k]) {
                longestSeconds[k] = seconds;
                longest[k] = mob;
            }
        }
    }
    const int k = longest[1] ? 1 : 0;
    if (count[0] > 1)
        session.messages.push_back("no composition is marked as the session - took the longest of " +
                                   std::to_string(count[k]) + (k ? " that play other compositions" : "") + " (\"" +
                                   AafString(longest[k], aafpid::kMobName) + "\")");
    return longest[k];
}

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
        // A 1000/1001 rate, whether the slot counts frames (24000/1001) or samples (48000/1001).
        const double rate = double(num) / double(den);
        // A rate written as a decimal (11988/100 for 119.88) lies within 1e-6 of the exact rate,
        // relative; a whole rate lies 1e-3 away.
        const double whole = std::round(rate * 1.001);
        if (std::fabs(rate - std::round(rate)) > 1e-6 && std::fabs(rate - whole / 1.001) <= 1e-5 * rate) pulldown = true;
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
    if (!IsGainOperation(group)) return 1.0;
    double level = 1.0;
    for (const AafObject* p : AafGetStrongList(group, aafpid::kOpGroupParameters)) {
        AafAuid definition;
        if (!AafGetAuid(p, aafpid::kParameterDefinition, &definition) || definition != aafid::kParamAmplitude) continue;
        double value = 0.0;
        if (AafIsA(p, "ConstantValue")) {
            if (IndirectRational(p, aafpid::kConstantValueValue, &value)) level = value;
        } else if (AafIsA(p, "VaryingValue")) {
            // A flat curve is a level; a moving one is automation, not the clip's level.
            bool flat = true, any = false;
            double first = 0.0;
            for (const AafObject* point : AafGetStrongList(p, aafpid::kVaryingPoints)) {
                if (!IndirectRational(point, aafpid::kControlPointValue, &value)) continue;
                if (!any) first = value;
                flat = flat && std::fabs(value - first) < 1e-9;
                any = true;
            }
            if (any && flat) level = first;
        }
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
    clip.muted = context.muted;
    ResolveMobChain(*context.state, sourceClip, clip.mediaPath, clip.embedded, clip.sourceOffset, clip.sourceName,
                    clip.clipName, context.editRate, context.warped);
    context.state->session->clips.push_back(std::move(clip));
}

void WalkAAFSegment(AafWalkContext& context, const AafObject* segment, int64_t position, int64_t length, double gain)
{
    if (++context.depth > kAafWalkMaxDepth) {
        --context.depth;
        return;
    }
    if (AafIsA(segment, "Sequence")) {
        // A transition fades out the clips of the segment before it and fades in those after it.
        std::vector<ImportedClip>* clips = context.state ? &context.state->session->clips : nullptr;
        size_t lastFrom = 0, lastTo = 0;
        int64_t pendingFadeIn = 0;
        for (const AafObject* component : AafGetStrongList(segment, aafpid::kSequenceComponents)) {
            int64_t l = AAFComponentLength(component);
            if (AafIsA(component, "Transition")) {
                // The neighbours overlap by the transition's length; the transition adds nothing.
                position = int64_t(uint64_t(position) - uint64_t(l));
                if (clips)
                    for (size_t i = lastFrom; i < lastTo && i < clips->size(); ++i) (*clips)[i].fadeOut = l;
                pendingFadeIn = l;
            } else if (AafIsA(component, "Segment")) {
                lastFrom = clips ? clips->size() : 0;
                WalkAAFSegment(context, component, position, l, gain);
                lastTo = clips ? clips->size() : 0;
                if (clips)
                    for (size_t i = lastFrom; i < lastTo; ++i) (*clips)[i].fadeIn = pendingFadeIn;
                pendingFadeIn = 0;
                position = AafAddWrapping(position, l);
            }
        }
    } else if (AafIsA(segment, "OperationGroup")) {
        if (length < 1) length = AAFComponentLength(segment);
        WalkAAFOperationGroup(context, segment, position, length, gain);
    } else if (AafIsA(segment, "Selector")) {
        // A muted clip: the selected segment is silence, the clip waits among the alternates.
        const AafObject* selected = AafGetStrong(segment, aafpid::kSelectorSelected);
        if (selected && !AafIsA(selected, "Filler")) {
            WalkAAFSegment(context, selected, position, length, gain);
        } else {
            const bool wasMuted = context.muted;
            context.muted = true;
            for (const AafObject* alternate : AafGetStrongList(segment, aafpid::kSelectorAlternates))
                if (!AafIsA(alternate, "Filler")) {
                    WalkAAFSegment(context, alternate, position, length, gain);
                    break;
                }
            context.muted = wasMuted;
        }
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
        const bool warp =
            !combiner && context.state && context.state->file && IsTimeWarpOperation(context.state->file->doc, group);
        if (warp)
            context.state->session->messages.push_back(
                "a speed change on \"" + context.trackName + "\" at " + std::to_string(position) +
                " is not supported - the clip is placed with its length on the timeline, unstretched");
        if (!combiner) {
            double g = gain * AAFGainLevel(group);
            const size_t before = context.state ? context.state->session->clips.size() : 0;
            const bool wasWarped = context.warped;
            context.warped = wasWarped || warp;
            for (const AafObject* input : inputs) WalkAAFSegment(context, input, position, length, g);
            context.warped = wasWarped;
            // The input's own lengths count source time: on the timeline the clips end with the
            // speed change.
            if (warp && length > 0) {
                std::vector<ImportedClip>& clips = context.state->session->clips;
                const int64_t end = AafAddWrapping(position, length);
                for (size_t i = before; i < clips.size(); ++i) {
                    const int64_t room = int64_t(uint64_t(end) - uint64_t(clips[i].timelineStart));
                    if (room < clips[i].length) clips[i].length = std::max<int64_t>(room, 0);
                }
            }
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
        LogLine("[Reconform] could not open AAF %s: %s\n", path.c_str(), error.c_str());
        session.messages.push_back("could not open AAF: " + path);
        if (!error.empty()) session.messages.push_back("could not open AAF: " + error);
        return false;
    }
    if (!file.doc.header) return false;
    // A damaged object is left out of the session: say which, or tracks and clips go missing
    // without a word.
    for (const std::string& note : file.doc.dropped) {
        LogLine("[Reconform] damaged AAF %s: %s\n", path.c_str(), note.c_str());
        session.messages.push_back("damaged file: " + note);
    }
    if (file.doc.droppedUnnamed > 0)
        session.messages.push_back("damaged file: " + std::to_string(file.doc.droppedUnnamed) +
                                   " more damaged objects left out");

    AafReadState state;
    state.file = &file;
    state.aafFolder = std::filesystem::path(path).parent_path().string();
    state.mediaFolder = mediaFolder;
    state.session = &session;
    for (AafObject* mob : AafMobs(file.doc)) {
        AafMobId id;
        if (AafGetMobId(mob, aafpid::kMobId, &id)) state.mobsById.emplace(id, mob);
    }
    const AafObject* composition = SessionComposition(file.doc, state.mobsById, session);
    if (!composition) return false;

    session.sessionName = AAFMobName(composition);
    int64_t trackNumber = 1;
    for (const AafObject* slot : AafGetStrongList(composition, aafpid::kMobSlots)) {
        const AafObject* segment = AafGetStrong(slot, aafpid::kSlotSegment);
        // Marker tracks are neither sound nor timecode; their markers are not taken from a
        // returned session (the session text's markers listing is imported on its own).
        if (AafIsA(slot, "EventMobSlot") || IsMarkerSegment(segment)) continue;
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
    if (session.startSeconds > 0.0 && IsEarlierOwnExport(file.doc, composition)) {
        for (ImportedClip& clip : session.clips)
            clip.timelineStart -= std::llround(session.startSeconds * clip.editRate);
    }
    return true;
}
