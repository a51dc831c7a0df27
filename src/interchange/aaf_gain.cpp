// Clip gain and volume automation as gain operation groups, and attribute lists.

#include <cmath>

#include "interchange/aaf_writer.h"

// Scales the gain to a numerator over kAafAmplitudeDenominator. Adding a half before cutting
// toward zero rounds to the nearest step for the non-negative gains AddAAFVolumeAutomation passes.
int32_t AafAmplitudeNumerator(double gain)
{
    double v = std::trunc(gain * double(kAafAmplitudeDenominator) + 0.5);
    // Must come before the cast: converting a double outside the int32_t range is undefined.
    if (v >= 2147483647.0) return 2147483647;
    return int32_t(v);
}

namespace {

// The group holds the input as its child, so the caller has to place the returned group where the
// input would have gone.
AafObject* NewGainGroup(const AafGainContext& context, AafObject* input, int64_t length)
{
    AafObject* group = NewAafComponent(*context.writer, "OperationGroup", length);
    AafSetWeakRef(group, aafpid::kOpGroupOperation, aafid::kOpMonoAudioGain);
    AafAppendStrong(group, aafpid::kOpGroupInputs, input);
    return group;
}

}  // namespace

// Returns what belongs in the track in place of the segment: the segment itself, or the outermost
// gain group around it. A null list or a clip index outside it means no automation and a gain of
// 1.
AafObject* AddAAFVolumeAutomation(const AafGainContext& context, AafObject* segment, int32_t clip, int64_t length)
{
    const auto* envelopes = context.volumeEnvelopes;
    const auto* gains = context.clipGains;
    bool automation = envelopes && clip >= 0 && size_t(clip) < envelopes->size() && (*envelopes)[size_t(clip)].enabled &&
                      context.haveGainDef;
    double g = gains && clip >= 0 && size_t(clip) < gains->size() ? double((*gains)[size_t(clip)]) : 1.0;
    if (!std::isfinite(g) || g < 0.0) g = 1.0;
    if (g > 25.0) g = 25.0;
    // Gains within 0.001 of unity get no group: 1.0005 is dropped, 1.002 is kept.
    bool gainAbove = std::fabs(g - 1.0) > 0.001;
    bool gain = gainAbove && context.haveGainDef;
    ++AafSummarySegments;
    // Counts clips that ask for a gain even when haveGainDef is false; AafSummaryWrapped counts
    // only those that get the constant group.
    if (gainAbove) ++AafSummaryWithGain;
    if (gain) ++AafSummaryWrapped;
    if (!automation && !gain) return segment;

    AafDocument& doc = *context.writer->file;
    AafObject* inner = nullptr;
    if (gain) {
        inner = NewGainGroup(context, segment, length);
        AafObject* constant = NewAafObject(doc, "ConstantValue");
        AafSetAuid(constant, aafpid::kParameterDefinition, aafid::kParamAmplitude);
        AafSetIndirect(constant, aafpid::kConstantValueValue, aafid::kTypeRational,
                       AafRationalBytes(AafAmplitudeNumerator(g), kAafAmplitudeDenominator));
        AafAppendStrong(inner, aafpid::kOpGroupParameters, constant);
    }
    // Clip gain alone is the constant group; the automation wraps it in a group of its own.
    if (!automation) return inner;
    // Nested groups multiply: a clip gain of 0.5 under an envelope point of 0.8 plays at 0.4.
    AafObject* outer = NewGainGroup(context, inner ? inner : segment, length);
    AafObject* varying = NewAafObject(doc, "VaryingValue");
    AafSetAuid(varying, aafpid::kParameterDefinition, aafid::kParamAmplitude);
    AafSetWeakRef(varying, aafpid::kVaryingInterpolation, aafid::kInterpLinear);
    varying->Slot(aafpid::kVaryingPoints, AafStoredForm::StrongVector);
    const AafVolumeEnvelope& env = (*envelopes)[size_t(clip)];
    for (int i = 0; i < 64; ++i) {
        AafObject* point = NewAafObject(doc, "ControlPoint");
        // Times run from 0/63 to 63/63, so the first and last points sit on the clip's two ends.
        AafSetRational(point, aafpid::kControlPointTime, i, 63);
        // For example 0.7079 becomes 708.4, stored as 708/1000.
        int32_t value = int32_t(env.points[i] * 1000.0f + 0.5f);  // single precision, cut toward zero
        AafSetIndirect(point, aafpid::kControlPointValue, aafid::kTypeRational, AafRationalBytes(value, 1000));
        AafAppendStrong(varying, aafpid::kVaryingPoints, point);
    }
    AafAppendStrong(outer, aafpid::kOpGroupParameters, varying);
    return outer;
}

bool AddAAFTaggedValue(AafWriter& writer, AafObject* object, const AafAuid& classId, const AafAuid& propertyId,
                       const std::string& propertyName, const std::string& tagName, int32_t value)
{
    if (!writer.file || !object) return false;
    // Registration comes first because it supplies the pid the value is stored under.
    const AafExtensionProperty& prop =
        RegisterAafExtension(*writer.file, classId, propertyId, propertyName, aafid::kTypeTaggedValueVector);
    AafObject* tagged = NewAafObject(*writer.file, "TaggedValue");
    AafSetString(tagged, aafpid::kTaggedName, tagName);
    AafSetIndirect(tagged, aafpid::kTaggedValue, aafid::kTypeInt32, AafInt32Bytes(value));
    // The whole property is replaced: one attribute per call.
    object->Slot(prop.pid, AafStoredForm::StrongVector).objects.assign(1, tagged);
    return true;
}
