#pragma once

// Returned AAF files for the reader's tests, benchmark and fuzz target, made with the writer's
// object layer: mobs, chains, locators, essence data and composition tracks of any shape,
// including what the export never writes (long mob chains, nested gain groups, timecode inside
// sequences, other machines' locators, embedded essence).

#include <string>
#include <vector>

#include "interchange/aaf_writer.h"

namespace aaffix {

struct Builder {
    AafWriter w;
    AafObject* composition = nullptr;

    bool Open(const std::string& path)
    {
        return OpenAAFForWrite(w, path);
    }
    AafDocument& Doc() { return *w.file; }
    AafObject* Content() { return AafGetStrong(w.header, aafpid::kHeaderContent); }

    AafObject* NewMob(const char* cls, const std::string& name, AafMobId* id)
    {
        AafObject* mob = NewAafObject(Doc(), cls);
        *id = NewRandomMobId();
        AafSetMobId(mob, aafpid::kMobId, *id);
        if (!name.empty()) AafSetString(mob, aafpid::kMobName, name);
        AafAddToSet(Content(), aafpid::kContentMobs, mob, aafpid::kMobId, 32);
        return mob;
    }
    AafObject* Slot(uint32_t id, const std::string& name, AafObject* segment, int32_t num = 48000, int32_t den = 1)
    {
        AafObject* slot = NewAafObject(Doc(), "TimelineMobSlot");
        AafSetUInt32(slot, aafpid::kSlotId, id);
        if (!name.empty()) AafSetString(slot, aafpid::kSlotName, name);
        AafSetStrongRef(slot, aafpid::kSlotSegment, segment);
        AafSetRational(slot, aafpid::kTimelineSlotEditRate, num, den);
        AafSetInt64(slot, aafpid::kTimelineSlotOrigin, 0);
        return slot;
    }

    // A file source mob. descriptorClass null: no descriptor at all.
    AafMobId SourceMob(const std::string& name, const std::vector<std::string>& locators,
                       const char* descriptorClass = "WAVEDescriptor", AafObject** descriptorOut = nullptr)
    {
        AafMobId id;
        AafObject* mob = NewMob("SourceMob", name, &id);
        if (descriptorClass) {
            AafObject* d = NewAafObject(Doc(), descriptorClass);
            AafSetRational(d, aafpid::kFileDescSampleRate, 48000, 1);
            for (const std::string& url : locators) {
                AafObject* loc = NewAafObject(Doc(), "NetworkLocator");
                AafSetString(loc, aafpid::kLocatorUrl, url);
                AafAppendStrong(d, aafpid::kDescriptorLocators, loc);
            }
            AafSetStrongRef(mob, aafpid::kSourceMobDescriptor, d);
            if (descriptorOut) *descriptorOut = d;
        }
        AafAppendStrong(mob, aafpid::kMobSlots, Slot(1, "", Clip(AafMobId{}, 1000000, 0, 0)));
        return id;
    }
    // A mob (master by default) whose slot 1 plays the target's slot from start.
    AafMobId ChainMob(const std::string& name, const AafMobId& target, int64_t start = 0, uint32_t targetSlot = 1,
                      const char* cls = "MasterMob", int32_t rateNum = 48000, int32_t rateDen = 1)
    {
        AafMobId id;
        AafObject* mob = NewMob(cls, name, &id);
        AafAppendStrong(mob, aafpid::kMobSlots, Slot(1, "", Clip(target, 1000000, start, targetSlot), rateNum, rateDen));
        return id;
    }
    void Essence(const AafMobId& mob, std::vector<uint8_t> bytes)
    {
        AafObject* e = NewAafObject(Doc(), "EssenceData");
        AafSetMobId(e, aafpid::kEssenceDataMobId, mob);
        e->Slot(aafpid::kEssenceDataData, AafStoredForm::DataStream).data = std::move(bytes);
        AafAddToSet(Content(), aafpid::kContentEssenceData, e, aafpid::kEssenceDataMobId, 32);
    }

    AafObject* Clip(const AafMobId& mob, int64_t length, int64_t start = 0, uint32_t slot = 1)
    {
        return NewAafSourceClip(w, length, mob, slot, start);
    }
    AafObject* Filler(int64_t length) { return NewAafComponent(w, "Filler", length); }
    AafObject* Transition(int64_t length)
    {
        AafObject* t = NewAafComponent(w, "Transition", length);
        AafSetInt64(t, aafpid::kTransitionCutPoint, length / 2);
        return t;
    }
    AafObject* Sequence(const std::vector<AafObject*>& parts)
    {
        AafObject* s = NewAafComponent(w, "Sequence", 0);
        s->Slot(aafpid::kSequenceComponents, AafStoredForm::StrongVector);
        int64_t length = 0;
        for (AafObject* p : parts) {
            int64_t l = 0;
            AafGetInt(p, aafpid::kComponentLength, &l);
            length += AafIsA(p, "Transition") ? -l : l;
            AafAppendStrong(s, aafpid::kSequenceComponents, p);
        }
        AafSetInt64(s, aafpid::kComponentLength, length);
        return s;
    }
    AafObject* Group(const AafAuid& operation, const std::vector<AafObject*>& inputs, int64_t length)
    {
        AafObject* g = NewAafComponent(w, "OperationGroup", length);
        AafSetWeakRef(g, aafpid::kOpGroupOperation, operation);
        g->Slot(aafpid::kOpGroupInputs, AafStoredForm::StrongVector);
        for (AafObject* in : inputs) AafAppendStrong(g, aafpid::kOpGroupInputs, in);
        return g;
    }
    // The definition of a speed change: an operation marked as a time warp; returned for chaining.
    AafObject* WarpOperation(const AafAuid& operation)
    {
        AafObject* def = NewAafObject(Doc(), "OperationDefinition");
        AafSetAuid(def, aafpid::kDefIdentification, operation);
        AafSetBool(def, aafpid::kOpDefIsTimeWarp, true);
        AafAddToSet(w.dictionary, aafpid::kDictOperationDefs, def, aafpid::kDefIdentification, 16);
        return def;
    }
    // A gain group with a constant rational level (length 0: the reader takes the input's).
    AafObject* Gain(int32_t num, int32_t den, AafObject* input, int64_t length = 0)
    {
        AafObject* g = Group(aafid::kOpMonoAudioGain, {input}, length);
        AafObject* level = NewAafObject(Doc(), "ConstantValue");
        AafSetAuid(level, aafpid::kParameterDefinition, aafid::kParamAmplitude);
        AafSetIndirect(level, aafpid::kConstantValueValue, aafid::kTypeRational, AafRationalBytes(num, den));
        AafAppendStrong(g, aafpid::kOpGroupParameters, level);
        return g;
    }
    AafObject* Combiner(const std::vector<AafObject*>& inputs, int64_t length)
    {
        return Group(aafid::kOpAudioChannelCombiner, inputs, length);
    }

    // The composition mob every Track goes to (the first one made unless another is named); the
    // session's is marked top-level as editors mark it, unless usage says otherwise (nil: unmarked).
    AafObject* Composition(const std::string& name, const AafAuid& usage = aafid::kUsageTopLevel)
    {
        AafMobId id;
        AafObject* mob = NewMob("CompositionMob", name, &id);
        if (!usage.IsNil()) AafSetAuid(mob, aafpid::kMobUsageCode, usage);
        if (!composition) composition = mob;
        return mob;
    }
    uint32_t nextSlot = 1;
    // A sound track; an empty name writes none.
    void Track(const std::string& name, AafObject* segment, int32_t num = 48000, int32_t den = 1,
               AafObject* into = nullptr)
    {
        AafAppendStrong(into ? into : composition, aafpid::kMobSlots, Slot(nextSlot++, name, segment, num, den));
    }
    // A timecode track: the timecode alone or inside a sequence.
    void TimecodeTrack(int64_t start, uint16_t fps, bool drop, int32_t num, int32_t den, bool inSequence = false)
    {
        AafObject* tc = NewAafComponent(w, "Timecode", 1000000);
        AafSetWeakRef(tc, aafpid::kComponentDataDef, aafid::kDataDefTimecode);
        AafSetInt64(tc, aafpid::kTimecodeStart, start);
        AafSetUInt16(tc, aafpid::kTimecodeFps, fps);
        AafSetBool(tc, aafpid::kTimecodeDrop, drop);
        AafObject* segment = tc;
        if (inSequence) {
            segment = Sequence({tc});
            AafSetWeakRef(segment, aafpid::kComponentDataDef, aafid::kDataDefTimecode);
        }
        Track("TC", segment, num, den);
    }
    bool Save() { return SaveAndCloseAAF(w); }
};

}  // namespace aaffix
