/*
 * Turns parsed JSON values into bounded field values, falling back to the caller's default when a
 * number is missing or unusable.
 */
#include "model/json_fields.h"

#include <cmath>

#include "base/text_utils.h"

float JsonClampedFloat(const JsonValue& value, float def, float lo, float hi, float nanValue)
{
    if (value.kind != JsonKind::Number) return def;
    const double d = value.number;
    // NaN fails both comparisons below, so it has to leave here.
    if (std::isnan(d)) return nanValue;
    // Compared as doubles: 1e300 gives hi before narrowing could overflow.
    if (d <= double(lo)) return lo;
    if (d >= double(hi)) return hi;
    return float(d);
}

float JsonTimeSeconds(const JsonValue& value, float def)
{
    // Without the finite test, infinity would come back as 172800 instead of def.
    if (value.kind != JsonKind::Number || !std::isfinite(value.number)) return def;
    return JsonClampedFloat(value, def, -kMaxProjectSeconds, kMaxProjectSeconds, def);
}

float JsonLengthSeconds(const JsonValue& value, float def)
{
    if (value.kind != JsonKind::Number || !std::isfinite(value.number)) return def;
    return JsonClampedFloat(value, def, 0.0f, kMaxProjectSeconds, def);
}

float JsonLengthOrAuto(const JsonValue& value, float def)
{
    if (value.kind != JsonKind::Number || !std::isfinite(value.number)) return def;
    const double d = value.number;
    // -1e300 would overflow a float, so it becomes -1, still negative; -0.5 is kept.
    if (d < 0) return d < -1.0e30 ? -1.0f : float(d);
    return d > kMaxProjectSeconds ? kMaxProjectSeconds : float(d);
}

int32_t JsonClampedInt(const JsonValue& value, int32_t def, int32_t lo, int32_t hi)
{
    if (value.kind != JsonKind::Number) return def;
    // Outside the 32-bit range JsonAsInt gives INT32_MIN, so 3e9 ends at lo.
    const int32_t v = JsonAsInt(value, def);
    return v < lo ? lo : v > hi ? hi : v;
}

bool JsonNumberFlag(const JsonValue& value)
{
    return value.kind == JsonKind::Number && JsonAsInt(value, 0) != 0;
}

void JsonCopyText(char* dst, size_t size, const JsonValue& value)
{
    // Only strings carry text, so another kind empties the field.
    CopyUtf8ToFixed(dst, size, value.text.view());
}
