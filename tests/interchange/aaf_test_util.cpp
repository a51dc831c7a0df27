/*
 * Turns the composition of an AAF document that has been read back into short text lines, so that
 * tests can compare whole tracks as strings. DescribeComposition takes the first composition mob
 * and writes one line per slot; for ordinary tracks it hands the slot's segment to
 * DescribeSegment, which calls itself for sequences and for the inputs of operation groups. Source
 * clips are resolved to a name by looking up their mob in the same document. Nothing here changes
 * the document or keeps state.
 */
#include "aaf_test_util.h"

#include <cstring>

namespace aaftest {

namespace {

AafObject* FindMob(const AafDocument& doc, const AafMobId& id)
{
    for (AafObject* mob : AafMobs(doc)) {
        AafMobId m;
        if (AafGetMobId(mob, aafpid::kMobId, &m) && m == id) return mob;
    }
    return nullptr;
}

// A constant is printed as its fraction, a varying value only as its number of points. A constant
// that cannot be read, or is not the eight bytes of two 32-bit integers, gives "=?", so a
// comparison fails visibly.
std::string Parameter(const AafObject* p)
{
    if (AafIsA(p, "ConstantValue")) {
        AafAuid type;
        std::vector<uint8_t> v;
        bool big = false;
        if (AafGetIndirect(p, aafpid::kConstantValueValue, &type, &v, &big) && v.size() == 8) {
            int32_t num, den;
            std::memcpy(&num, v.data(), 4);
            std::memcpy(&den, v.data() + 4, 4);
            return "=" + std::to_string(num) + "/" + std::to_string(den);
        }
        return "=?";
    }
    if (AafIsA(p, "VaryingValue")) return "~" + std::to_string(AafGetStrongList(p, aafpid::kVaryingPoints).size());
    return "?";
}

}  // namespace

std::string DescribeSegment(const AafDocument& doc, const AafObject* s)
{
    int64_t len = 0;
    AafGetInt(s, aafpid::kComponentLength, &len);
    if (AafIsA(s, "Sequence")) {
        std::string out;
        for (const AafObject* c : AafGetStrongList(s, aafpid::kSequenceComponents))
            out += (out.empty() ? "" : " ") + DescribeSegment(doc, c);
        return out;
    }
    if (AafIsA(s, "Filler")) return "F" + std::to_string(len);
    if (AafIsA(s, "Transition")) {
        int64_t cut = 0;
        AafGetInt(s, aafpid::kTransitionCutPoint, &cut);
        return "T" + std::to_string(len) + "/" + std::to_string(cut);
    }
    if (AafIsA(s, "SourceClip")) {
        AafMobId id;
        int64_t start = 0;
        AafGetInt(s, aafpid::kSourceClipStartTime, &start);
        // A clip without a readable source id gets an empty name and still shows its offset and
        // length, as in "@0+100".
        std::string name = AafGetMobId(s, aafpid::kSourceId, &id) ? AafString(FindMob(doc, id), aafpid::kMobName) : "";
        return name + "@" + std::to_string(start) + "+" + std::to_string(len);
    }
    if (AafIsA(s, "OperationGroup")) {
        AafAuid op;
        AafGetWeakKey(s, aafpid::kOpGroupOperation, &op);
        const auto& inputs = AafGetStrongList(s, aafpid::kOpGroupInputs);
        // The combiner is an operation group too and is told apart only by its operation, so it is
        // tested before the general gain form. Its parameters are not printed.
        if (op == aafid::kOpAudioChannelCombiner) {
            std::string out = "M[";
            for (size_t i = 0; i < inputs.size(); ++i) out += (i ? "," : "") + DescribeSegment(doc, inputs[i]);
            return out + "]";
        }
        std::string out = "G";
        for (const AafObject* p : AafGetStrongList(s, aafpid::kOpGroupParameters)) out += Parameter(p);
        out += "(";
        for (size_t i = 0; i < inputs.size(); ++i) out += (i ? "," : "") + DescribeSegment(doc, inputs[i]);
        return out + ")";
    }
    // A null segment also ends up here and is looked up with a default class id.
    const AafClassInfo* c = FindAafClass(s ? s->classId : AafAuid{});
    return std::string("? ") + (c ? c->name : "unknown");
}

AafObject* FirstComposition(const AafDocument& doc)
{
    for (AafObject* mob : AafMobs(doc))
        if (AafIsA(mob, "CompositionMob")) return mob;
    return nullptr;
}

std::vector<std::string> DescribeComposition(const AafDocument& doc)
{
    std::vector<std::string> out;
    for (const AafObject* slot : AafGetStrongList(FirstComposition(doc), aafpid::kMobSlots)) {
        uint64_t id = 0;
        AafGetUInt(slot, aafpid::kSlotId, &id);
        const AafObject* segment = AafGetStrong(slot, aafpid::kSlotSegment);
        std::string line = std::to_string(id);
        // The timecode test comes first and looks at the segment, whereas markers are recognised
        // by the class of the slot.
        if (AafIsA(segment, "Timecode")) {
            line += " TC";
        } else if (AafIsA(slot, "EventMobSlot")) {
            line += " events:";
            for (const AafObject* m : AafGetStrongList(segment, aafpid::kSequenceComponents)) {
                int64_t pos = 0;
                AafGetInt(m, aafpid::kEventPosition, &pos);
                line += " " + std::to_string(pos) + ":" + AafString(m, aafpid::kEventComment);
            }
        } else {
            line += " " + AafString(slot, aafpid::kSlotName) + ": " + DescribeSegment(doc, segment);
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace aaftest
