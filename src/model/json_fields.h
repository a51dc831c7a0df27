#pragma once

// Reading the fields of records from JSON values, as every reader of the program's own files
// does it: a missing member or one of another kind gives the field's default, numbers are
// limited to the field's range, and no value read is ever infinite or NaN. A file that says
// 1e400, "-inf" or "-nan" gets the field's default (or its bound), never a value that a later
// step would size a buffer from.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json_reader.h"

// The longest time or length a project holds: 48 hours. Times and lengths read from a file are
// kept within it.
inline constexpr float kMaxProjectSeconds = 172800.0f;

// The number as a 32-bit float when it is a number that stays finite as one; else def. Inline:
// the curves of a large project read it a million times.
inline float JsonFiniteFloat(const JsonValue& value, float def)
{
    if (value.kind != JsonKind::Number) return def;
    const float f = float(value.number);
    return std::isfinite(f) ? f : def;
}

// A number limited to lo..hi (an infinite one gives the bound it passes), NaN gives nanValue;
// anything else gives def.
float JsonClampedFloat(const JsonValue& value, float def, float lo, float hi, float nanValue);

// A position in time (an offset may be negative): finite numbers limited to -48 h..48 h.
float JsonTimeSeconds(const JsonValue& value, float def);
// A length or a position that cannot be negative: finite numbers limited to 0..48 h.
float JsonLengthSeconds(const JsonValue& value, float def);
// A length where a negative value means "automatic" (clip fades): finite numbers at most 48 h,
// negative ones kept.
float JsonLengthOrAuto(const JsonValue& value, float def);

// JsonAsInt limited to lo..hi.
int32_t JsonClampedInt(const JsonValue& value, int32_t def, int32_t lo, int32_t hi);
// True for a number whose integer part is not 0 (true and false themselves give false).
bool JsonNumberFlag(const JsonValue& value);

// The text cut into a fixed field of `size` bytes on a character boundary, always terminated.
void JsonCopyText(char* dst, size_t size, const JsonValue& value);
template <size_t N>
inline void JsonCopyText(char (&dst)[N], const JsonValue& value) { JsonCopyText(dst, N, value); }
