// The composition mob: the timecode track and one audio track per track index, each a
// sequence of fillers, clips and transitions that keeps every clip at its timeline position.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "base/timecode.h"
#include "interchange/aaf_writer.h"
#include "base/session_log.h"

namespace {

// Tells which definitions the dictionary is known to hold during one composition. The dissolve
// flag also lets EnsureDissolve return early, and gain and combiner decide later whether those
// effects are used.
struct Definitions {
    bool level = false, dissolve = false, gain = false, combiner = false;
};

AafObject* FindOrNull(AafWriter& w, uint16_t set, const AafAuid& id)
{
    return AafFindDefinition(*w.file, set, id);
}

void NewDefinition(AafObject* def, const AafAuid& id, const char* name, const char* description)
{
    AafSetAuid(def, aafpid::kDefIdentification, id);
    AafSetString(def, aafpid::kDefName, name);
    AafSetString(def, aafpid::kDefDescription, description);
}

// Looks the id up first, so a definition already in the dictionary stays as it is and the name and
// description given here are ignored. The result is true in both cases. The two functions below
// follow the same pattern.
bool EnsureParameterDef(AafWriter& w, const AafAuid& id, const char* name, const char* description)
{
    if (FindOrNull(w, aafpid::kDictParameterDefs, id)) return true;
    AafObject* def = NewAafObject(*w.file, "ParameterDefinition");
    NewDefinition(def, id, name, description);
    AafSetWeakRef(def, aafpid::kParamDefType, aafid::kTypeRational);
    // The identification is named as the set's key, so NewDefinition has to run before the object
    // is added.
    AafAddToSet(w.dictionary, aafpid::kDictParameterDefs, def, aafpid::kDefIdentification, 16);
    return true;
}

bool EnsureOperationDef(AafWriter& w, const AafAuid& id, const char* name, const char* description, int32_t inputs,
                        const AafAuid* parameter, bool bypass)
{
    if (FindOrNull(w, aafpid::kDictOperationDefs, id)) return true;
    AafObject* def = NewAafObject(*w.file, "OperationDefinition");
    NewDefinition(def, id, name, description);
    AafSetWeakRef(def, aafpid::kOpDefDataDef, aafid::kDataDefSound);
    AafSetBool(def, aafpid::kOpDefIsTimeWarp, false);
    AafSetInt32(def, aafpid::kOpDefNumberInputs, inputs);
    // The bypass property is written just for operations that ask for it, and then refers to input
    // 0. The other operations go without the property rather than with a default.
    if (bypass) AafSetUInt32(def, aafpid::kOpDefBypass, 0);
    if (parameter) AafAddWeakToSet(def, aafpid::kOpDefParameters, *parameter);
    AafAddToSet(w.dictionary, aafpid::kDictOperationDefs, def, aafpid::kDefIdentification, 16);
    return true;
}

bool EnsureInterpolationDef(AafWriter& w, const AafAuid& id, const char* name, const char* description)
{
    if (FindOrNull(w, aafpid::kDictInterpolationDefs, id)) return true;
    AafObject* def = NewAafObject(*w.file, "InterpolationDefinition");
    NewDefinition(def, id, name, description);
    AafAddToSet(w.dictionary, aafpid::kDictInterpolationDefs, def, aafpid::kDefIdentification, 16);
    return true;
}

// The dissolve exists before any transition is written, whatever caused the transition.
void EnsureDissolve(AafWriter& w, Definitions& defs)
{
    if (defs.dissolve) return;
    defs.level = EnsureParameterDef(w, aafid::kParamLevel, "Level", "Dissolve level parameter");
    const AafAuid level = aafid::kParamLevel;
    defs.dissolve = EnsureOperationDef(w, aafid::kOpMonoAudioDissolve, "Mono Audio Dissolve", "A mono audio dissolve",
                                       2, defs.level ? &level : nullptr, false);
}

// Appends the transition to the sequence but leaves the running length to the caller. The effect
// group gets the same length as the transition. The cut point counts from the transition's start:
// 0 for a fade-in, the full length for a fade-out, half for a crossfade.
void AddTransition(AafWriter& w, Definitions& defs, AafObject* sequence, int64_t length, int64_t cutPoint)
{
    EnsureDissolve(w, defs);
    AafObject* group = NewAafComponent(w, "OperationGroup", length);
    AafSetWeakRef(group, aafpid::kOpGroupOperation, aafid::kOpMonoAudioDissolve);
    if (defs.level) {
        AafObject* level = NewAafObject(*w.file, "ConstantValue");
        AafSetAuid(level, aafpid::kParameterDefinition, aafid::kParamLevel);
        AafSetIndirect(level, aafpid::kConstantValueValue, aafid::kTypeRational, AafRationalBytes(1, 1));
        AafAppendStrong(group, aafpid::kOpGroupParameters, level);
    }
    AafObject* transition = NewAafComponent(w, "Transition", length);
    AafSetStrongRef(transition, aafpid::kTransitionOpGroup, group);
    AafSetInt64(transition, aafpid::kTransitionCutPoint, cutPoint);
    AafAppendStrong(sequence, aafpid::kSequenceComponents, transition);
}

// Lets optional per-clip lists be shorter than the clip list: a clip beyond the end gets the
// fallback.
template <typename T>
T At(const std::vector<T>& list, size_t i, T fallback)
{
    return i < list.size() ? list[i] : fallback;
}

}  // namespace

// Clip i is described by entry i of several parallel lists. clipStarts, clipLengths and clipTracks
// are indexed directly and must cover every master mob, while offsets, fades and channel data go
// through At and may be shorter. The mob is filled completely, timecode first and then one slot
// per track, and joins the file's content at the end. Null comes back when the writer has no file
// or header.
AafObject* WriteAAFComposition(AafWriter& writer, const std::vector<AafMobId>& masterMobIds,
                               const AafWriteRequest& r, const std::vector<int64_t>& sourceOffsets,
                               const std::vector<int32_t>& fadeInLengths, const std::vector<int32_t>& fadeOutLengths)
{
    if (!writer.file || !writer.header) return nullptr;
    AafDocument& doc = *writer.file;
    const size_t n = masterMobIds.size();
    const int32_t rate = r.sampleRate;
    auto start = [&](size_t i) { return r.clipStarts[i]; };
    auto length = [&](size_t i) { return r.clipLengths[i]; };

    AafObject* comp = NewAafObject(doc, "CompositionMob");
    AafSetMobId(comp, aafpid::kMobId, NewRandomMobId());
    const std::string name =
        r.sessionName.empty() ? std::filesystem::path(r.aafPath).stem().string() : r.sessionName;
    AafSetString(comp, aafpid::kMobName, name);
    AafSetTimeStampNow(comp, aafpid::kMobLastModified);
    AafSetTimeStampNow(comp, aafpid::kMobCreationTime);
    // The session itself: readers tell it from the other compositions of a file by this.
    AafSetAuid(comp, aafpid::kMobUsageCode, aafid::kUsageTopLevel);

    int64_t clipsEnd = 0;
    for (size_t i = 0; i < n; ++i) clipsEnd = std::max(clipsEnd, start(i) + length(i));
    // Without clips the timecode track still gets a length, one minute.
    int64_t timelineEnd = clipsEnd < 1 ? int64_t(rate) * 60 : clipsEnd;

    // Timecode track, at the project's frame rate (24000/1001 says pull-down): its start is the
    // timecode of the composition's position 0.
    TimecodeBase base = MakeTimecodeBase(r.frameRate > 0.0f ? double(r.frameRate) : 24.0, r.dropFrame);
    int64_t tcStart = int64_t(int32_t(SecondsToFrames(double(r.startSeconds), base)));
    int32_t tcNum = 24, tcDen = 1;
    AafTimecodeEditRate(r.frameRate, r.dropFrame, &tcNum, &tcDen);
    // Converts samples to timecode edit units and rounds up so the track covers the last sample.
    // The one-minute default at 48000 Hz and 24000/1001 is 1438.56 units, so 1439. The max keeps a
    // zero sample rate from dividing by zero.
    const int64_t tcLength = int64_t(std::ceil(double(timelineEnd) * tcNum / (double(tcDen) * std::max(1, rate))));
    AafObject* timecode = NewAafComponent(writer, "Timecode", tcLength);
    AafSetWeakRef(timecode, aafpid::kComponentDataDef, aafid::kDataDefTimecode);
    AafSetInt64(timecode, aafpid::kTimecodeStart, tcStart);
    AafSetUInt16(timecode, aafpid::kTimecodeFps, uint16_t(base.fps));
    AafSetBool(timecode, aafpid::kTimecodeDrop, base.dropFrame != 0);
    AafObject* tcSlot = NewAafTimelineSlot(writer, 100, "TC", rate, timecode);
    // The slot was made with the sample rate, but the timecode's length is counted in frames, so
    // the edit rate is set to match.
    AafSetRational(tcSlot, aafpid::kTimelineSlotEditRate, tcNum, tcDen);
    AafSetUInt32(tcSlot, aafpid::kSlotPhysicalTrack, 1);
    AafAppendStrong(comp, aafpid::kMobSlots, tcSlot);

    // Definitions, each only when something needs it.
    Definitions defs;
    bool fades = false;
    // A single fade is enough to create the dissolve now. Crossfades that come from overlaps are
    // found later, and AddTransition then creates it on demand.
    for (size_t i = 0; i < n; ++i) fades = fades || At(fadeInLengths, i, 0) > 0 || At(fadeOutLengths, i, 0) > 0;
    if (fades) EnsureDissolve(writer, defs);
    bool gainNeeded = false;
    for (const AafVolumeEnvelope& e : r.volumeEnvelopes) gainNeeded = gainNeeded || e.enabled;
    // Gains within 0.001 of 1.0 count as unchanged: 1.0005 needs no definition, 1.01 does.
    for (float g : r.clipGains) gainNeeded = gainNeeded || std::fabs(double(g) - 1.0) > 0.001;
    if (gainNeeded) {
        EnsureInterpolationDef(writer, aafid::kInterpLinear, "LinearInterp", "Linear interpolation");
        EnsureParameterDef(writer, aafid::kParamAmplitude, "Amplitude", "Gain amplitude parameter");
        const AafAuid amplitude = aafid::kParamAmplitude;
        defs.gain = EnsureOperationDef(writer, aafid::kOpMonoAudioGain, "Mono Audio Gain",
                                       "A mono audio gain adjustment", 1, &amplitude, false);
    }
    // Without a plan that combines tracks mc is null, and every track below is then handled as one
    // channel.
    const AafMultichannelPlan* mc = r.multichannel && r.multichannel->combineTracks ? r.multichannel : nullptr;
    if (mc)
        defs.combiner = EnsureOperationDef(writer, aafid::kOpAudioChannelCombiner, "Audio Channel Combiner", "", -1,
                                           nullptr, true);

    // These counters live outside the function, so they are reset here to make the closing log
    // line cover this composition alone.
    AafSummarySegments = AafSummaryWithGain = AafSummaryWrapped = 0;
    AafGainContext gainContext{&writer, &r.volumeEnvelopes, &r.clipGains, defs.gain};

    std::map<int32_t, std::vector<size_t>> tracks;
    // A named track gets a slot even without clips, because the lookup creates its empty list. An
    // unnamed one appears just when a clip lies on it. The map also puts the slots in track order.
    for (size_t t = 0; t < r.trackNames.size(); ++t)
        if (!r.trackNames[t].empty()) tracks[int32_t(t)];
    for (size_t i = 0; i < n; ++i) tracks[r.clipTracks[i]].push_back(i);

    uint32_t slotCounter = 1;
    for (auto& [track, clips] : tracks) {
        // Clips with the same start keep their list order, which decides below which of them is
        // trimmed or dropped.
        std::stable_sort(clips.begin(), clips.end(), [&](size_t a, size_t b) { return start(a) < start(b); });
        int32_t channels = 1;
        if (mc) {
            auto it = mc->trackChannels.find(track);
            if (it != mc->trackChannels.end()) channels = std::max(1, it->second);
        }
        auto channelOf = [&](size_t c) { return mc ? At(mc->channelIndices, c, 0) : 0; };
        std::vector<std::vector<size_t>> groups;
        if (channels == 1) {
            for (size_t c : clips) groups.push_back({c});
        } else {
            std::map<int64_t, std::vector<size_t>> byKey;
            // Clips that share a key become one multichannel segment. A clip without a key uses
            // its own index as the key.
            for (size_t c : clips) byKey[At(mc->groupKeys, c, int64_t(c))].push_back(c);
            for (auto& [key, members] : byKey) {
                // Members are ordered by channel and then by index. The first one speaks for the
                // whole group: its start, length, source offset and fades are used for all
                // channels.
                std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
                    return channelOf(a) != channelOf(b) ? channelOf(a) < channelOf(b) : a < b;
                });
                groups.push_back(members);
            }
            // The map delivered the groups in key order, but the loop below needs them in timeline
            // order.
            std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
                return start(a[0]) != start(b[0]) ? start(a[0]) < start(b[0]) : a[0] < b[0];
            });
        }

        AafObject* sequence = NewAafComponent(writer, "Sequence", 0);
        sequence->Slot(aafpid::kSequenceComponents, AafStoredForm::StrongVector);
        // The cursor is the timeline position where the last segment ends. With no crossfade
        // pending, sequenceLength equals it; with one pending, it is smaller by the crossfade.
        // This balance is what keeps clips at their times, so anything appended has to preserve
        // it.
        int64_t cursor = 0, headCover = 0, pendingCrossfade = 0, sequenceLength = 0;
        bool inCrossfade = false, hasComponent = false;
        auto append = [&](AafObject* component, int64_t len, bool isTransition) {
            AafAppendStrong(sequence, aafpid::kSequenceComponents, component);
            // A transition overlaps both neighbours and so shortens the sequence. Clips of 1000
            // and 800 samples with a crossfade of 200 give 1000 - 200 + 800 = 1600.
            sequenceLength += isTransition ? -len : len;
            hasComponent = true;
        };
        auto filler = [&](int64_t len) { append(NewAafComponent(writer, "Filler", len), len, false); };
        auto transition = [&](int64_t len, int64_t cut) {
            // AddTransition does the appending itself, so just the length is adjusted here; going
            // through append as well would add a second component.
            AddTransition(writer, defs, sequence, len, cut);
            sequenceLength -= len;
        };

        for (size_t gi = 0; gi < groups.size(); ++gi) {
            const size_t c = groups[gi][0];
            int64_t pos = start(c), len = length(c), offset = At(sourceOffsets, c, int64_t(0));
            if (len < 1) continue;
            // The part before position 0 is cut and the source offset moves along. A clip at -100
            // with 500 samples and offset 0 becomes 400 samples at 0 with offset 100.
            if (pos < 0) {
                len += pos;
                offset -= pos;
                pos = 0;
                if (len < 1) continue;
            }
            // Each fade is held to half the clip, so fade-in and fade-out cannot run into each
            // other.
            int64_t fadeIn = At(fadeInLengths, c, 0) > 0 ? std::min<int64_t>(At(fadeInLengths, c, 0), len / 2) : 0;
            int64_t fadeOut = At(fadeOutLengths, c, 0) > 0 ? std::min<int64_t>(At(fadeOutLengths, c, 0), len / 2) : 0;
            // After a crossfade the next segment begins at cursor - pendingCrossfade, whatever its
            // own start says. With cursor 1000, crossfade 300 and start 600 it would begin at 700,
            // so 100 samples come off its head. Something is left over, since a crossfade is
            // planned just for a clip that runs past the previous end.
            if (inCrossfade && cursor - pendingCrossfade > pos) {
                // The crossfade came out shorter than the overlap (the previous clip's fade-in
                // covered part of it): trim this clip's head by the shortfall so it stays at its time.
                int64_t shortfall = cursor - pendingCrossfade - pos;
                LogLine("[AAF] OverlapWarning: clip %zu overlaps the previous clip by %lld samples - head trimmed "
                            "to stay at timecode\n", c, (long long)shortfall);
                AafOverlapTrimCount.fetch_add(1);
                offset += shortfall;
                pos += shortfall;
                len -= shortfall;
                fadeIn = std::min(fadeIn, len / 2);
                fadeOut = std::min(fadeOut, len / 2);
            }
            // Handles overlaps that got no crossfade, such as equal starts or a clip lying inside
            // the previous one. With cursor 1000 and start 800, a clip of 500 samples keeps its
            // last 300, and one of 150 is dropped.
            if (!inCrossfade && pos < cursor) {
                int64_t overlap = cursor - pos;
                if (overlap >= len) {
                    LogLine("[AAF] OverlapWarning: clip %zu fully overlapped on its track - dropped (%lld samples)\n",
                                c, (long long)len);
                    AafOverlapDropCount.fetch_add(1);
                    continue;
                }
                LogLine("[AAF] OverlapWarning: clip %zu overlaps the previous clip by %lld samples - head trimmed "
                            "to stay at timecode\n", c, (long long)overlap);
                AafOverlapTrimCount.fetch_add(1);
                offset += overlap;
                pos = cursor;
                len -= overlap;
                fadeIn = std::min(fadeIn, len / 2);
                fadeOut = std::min(fadeOut, len / 2);
            }
            // Remembers how much of the head a transition already uses. The transition at the tail
            // may take no more than the rest, because two transitions must not share samples of
            // one segment.
            headCover = inCrossfade ? pendingCrossfade : fadeIn;

            int64_t crossfade = 0;
            if (gi + 1 < groups.size()) {
                size_t nc = groups[gi + 1][0];
                int64_t npos = start(nc), nlen = length(nc), end = pos + len;
                // A crossfade needs the next clip to start after this one, inside it, and to run
                // past its end. Its length is the overlap, limited by what the head transition
                // left free. For 1000 samples from 0 with 400 covered and the next start at 300,
                // the overlap is 700 but the crossfade 600; the next clip then loses 100 samples
                // to stay in place.
                if (pos < npos && npos < end && npos + nlen > end)
                    crossfade = std::min({end - npos, std::max<int64_t>(len - headCover, 0), nlen});
            }
            bool crossfadeNext = crossfade > 0;

            if (!inCrossfade) {
                // The filler covers the gap plus the fade-in, because the transition takes that
                // much back. With cursor 0, start 1000 and a fade-in of 100, filler 1100 less
                // transition 100 puts the clip at 1000. Even a clip that directly follows another
                // gets a filler to fade in from.
                int64_t lead = std::max<int64_t>(0, pos - cursor + fadeIn);
                fadeIn = std::min(fadeIn, lead);
                if (lead > 0) filler(lead);
                if (fadeIn >= 1 && hasComponent) transition(fadeIn, 0);
            }

            AafObject* segment = nullptr;
            if (channels == 1) {
                segment = NewAafSourceClip(writer, len, masterMobIds[c], 1, offset);
            } else {
                std::vector<AafObject*> places(size_t(channels), nullptr);
                std::vector<size_t> aside;
                for (size_t member : groups[gi]) {
                    int32_t ch = channelOf(member);
                    // The first member to claim a valid channel gets it. Members with a taken or
                    // out-of-range channel wait and then fill the places still empty in order;
                    // once none is empty, the rest are left out.
                    if (ch >= 0 && ch < channels && !places[size_t(ch)])
                        places[size_t(ch)] = NewAafSourceClip(writer, len, masterMobIds[member], 1, offset);
                    else
                        aside.push_back(member);
                }
                for (size_t member : aside)
                    for (auto& place : places)
                        if (!place) {
                            place = NewAafSourceClip(writer, len, masterMobIds[member], 1, offset);
                            break;
                        }
                // An empty channel becomes filler of the same length, so the combiner gets one
                // input per channel, in channel order.
                for (auto& place : places)
                    if (!place) place = NewAafComponent(writer, "Filler", len);
                if (defs.combiner) {
                    segment = NewAafComponent(writer, "OperationGroup", len);
                    AafSetWeakRef(segment, aafpid::kOpGroupOperation, aafid::kOpAudioChannelCombiner);
                    for (AafObject* place : places) AafAppendStrong(segment, aafpid::kOpGroupInputs, place);
                    AddAAFTaggedValue(writer, segment, FindAafClass("Component")->id, aafid::kComponentAttributeList,
                                      "ComponentAttributeList", "_IGNORE_TRACKING", 0);
                } else {
                    segment = places[0];
                }
            }
            // The returned object takes the segment's place in the sequence. In a group, the gain
            // is looked up for the first clip.
            segment = AddAAFVolumeAutomation(gainContext, segment, int32_t(c), len);
            append(segment, len, false);

            if (crossfadeNext) {
                // A crossfade takes precedence over this clip's own fade-out, and the next clip
                // then writes neither filler nor fade-in of its own.
                transition(crossfade, crossfade / 2);
            } else if (fadeOut >= 1) {
                fadeOut = std::min(fadeOut, std::max<int64_t>(len - headCover, 0));
                if (fadeOut >= 1) {
                    // The fade runs into a filler of equal length. The transition subtracts what
                    // the filler adds, so the sequence still ends where the clip does.
                    transition(fadeOut, fadeOut);
                    filler(fadeOut);
                }
            }
            cursor = pos + len;
            inCrossfade = crossfadeNext;
            pendingCrossfade = crossfade;
        }
        // A track that got no segment still needs a component: filler up to the end of the last
        // clip, or one second when there are no clips at all.
        if (!hasComponent) filler(clipsEnd < 1 ? rate : clipsEnd);
        // The sequence was created with length 0, and its real length is known just now.
        AafSetInt64(sequence, aafpid::kComponentLength, sequenceLength);

        std::string name = size_t(track) < r.trackNames.size() && !r.trackNames[size_t(track)].empty()
                               ? r.trackNames[size_t(track)]
                               : "Track " + std::to_string(int64_t(track) + 1);
        if (slotCounter == 100) ++slotCounter;  // 100 belongs to the timecode track
        AafObject* slot = NewAafTimelineSlot(writer, slotCounter++, name, rate, sequence);
        // Numbers come from the writer's running counter, so each audio slot gets its own physical
        // track.
        AafSetUInt32(slot, aafpid::kSlotPhysicalTrack, writer.nextPhysicalTrack++);
        AafAppendStrong(comp, aafpid::kMobSlots, slot);
        // Just 2, 6 and 8 channels have a format value here; tracks with other counts are written
        // without the attribute.
        int32_t format = channels == 2 ? 2 : channels == 6 ? 3 : channels == 8 ? 4 : 0;
        if (format)
            AddAAFTaggedValue(writer, slot, FindAafClass("TimelineMobSlot")->id, aafid::kTimelineMobAttributeList,
                              "TimelineMobAttributeList", "_TRACK_FORMAT", format);
    }

    AafObject* content = AafGetStrong(writer.header, aafpid::kHeaderContent);
    // The mob is added under its 32-byte id, which was set when the mob was created.
    AafAddToSet(content, aafpid::kContentMobs, comp, aafpid::kMobId, 32);
    LogLine("[AAF] %d clip segment(s): %d with gain, %d wrapped%s\n", AafSummarySegments, AafSummaryWithGain,
                AafSummaryWrapped, AafSummaryWithGain != AafSummaryWrapped ? "  ** MISMATCH **" : "");
    std::fflush(stdout);
    return comp;
}
