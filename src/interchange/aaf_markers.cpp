// The composition's event track of markers, in the form editors write them: descriptive markers on
// an event slot whose data is descriptive metadata (never a sound track).

#include <algorithm>
#include <numeric>

#include "interchange/aaf_writer.h"

void WriteAAFMarkers(AafWriter& writer, AafObject* compositionMob, const std::vector<AafMarker>& markers,
                     int32_t sampleRate)
{
    if (markers.empty() || !writer.file || !compositionMob) return;
    AafObject* sequence = NewAafComponent(writer, "Sequence", 0);
    AafSetWeakRef(sequence, aafpid::kComponentDataDef, aafid::kDataDefDescriptiveMetadata);
    sequence->Slot(aafpid::kSequenceComponents, AafStoredForm::StrongVector);
    std::vector<size_t> order(markers.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Equal positions keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return markers[a].position < markers[b].position; });
    for (size_t i : order) {
        if (markers[i].position < 0) continue;
        AafObject* marker = NewAafComponent(writer, "DescriptiveMarker", 1);
        AafSetWeakRef(marker, aafpid::kComponentDataDef, aafid::kDataDefDescriptiveMetadata);
        AafSetInt64(marker, aafpid::kEventPosition, markers[i].position);
        AafSetString(marker, aafpid::kEventComment, markers[i].comment);
        AafAppendStrong(sequence, aafpid::kSequenceComponents, marker);
    }
    // An identifier no other slot uses: the largest one + 1 (the timecode track holds 100).
    uint32_t largest = 0;
    for (const AafObject* slot : AafGetStrongList(compositionMob, aafpid::kMobSlots)) {
        uint64_t id = 0;
        if (AafGetUInt(slot, aafpid::kSlotId, &id)) largest = std::max<uint32_t>(largest, uint32_t(id));
    }
    AafObject* slot = NewAafObject(*writer.file, "EventMobSlot");
    AafSetRational(slot, aafpid::kEventSlotEditRate, sampleRate, 1);
    AafSetStrongRef(slot, aafpid::kSlotSegment, sequence);
    AafSetUInt32(slot, aafpid::kSlotId, largest + 1);
    AafAppendStrong(compositionMob, aafpid::kMobSlots, slot);
}
