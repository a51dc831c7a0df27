#pragma once

// The pieces the recipe and chain files share: the fixed text layout of their keys, and the
// reading of the Clip file, the pinned files and the curves by the same rules.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"

struct EventPreset;

// Writing ----------------------------------------------------------------------------------------

void PresetWriteString(JsonWriter& w, std::string_view key, std::string_view text);
// "key": [ then each element on its own line one level deeper, "]" on its own line at the key's level.
void PresetWriteStringArray(JsonWriter& w, std::string_view key, const std::vector<std::string>& items);
// The Clip block (shape 5 with a file); clipWeight only when withClipWeight.
void PresetWriteClipBlock(JsonWriter& w, const EventPreset& p, bool withClipWeight);
// "pinnedFiles" and companions; ids, hashes and sizes are written when there are ids, or always
// when idsAlways is set (then possibly as empty arrays).
void PresetWritePinnedBlock(JsonWriter& w, const EventPreset& p, bool idsAlways);
// The two curves.
void PresetWriteCurves(JsonWriter& w, const EventPreset& p);

// Reading ----------------------------------------------------------------------------------------

// The file's version: "formatVersion", else "version", else 0 (integer part).
int32_t PresetFileVersion(const JsonValue& root);
// The integer part of a number (NaN gives 0, out of range clamps); def for anything else.
int64_t PresetIntPart(const JsonValue& value, int64_t def);
// shape: 0..6 except 4, other numbers give 0, a non-number gives 1.
int32_t PresetReadShape(const JsonValue& value);
// "fmtOverride" clamped to -1..1, else the legacy "stereo" (true gives 1, anything else -1).
int8_t PresetReadFmtOverride(const JsonValue& object);
// Reads the fields recipe and chain-event objects share: keywords, shape, intensity mode,
// duration, spread, weights, alloy morph, pitch variation, reverb send, gain, fill layers, bus and
// format overrides.
void PresetReadCommonFields(const JsonValue& object, EventPreset& p);
// True for a path with a root directory ("C:\", "C:/", or a leading slash or backslash).
bool PresetPathHasRoot(std::string_view path);
// Reads the Clip file keys: pinned file, its id (derived from the file when deriveIds), the
// registration and the resolution. Sets *folders when the stored path has a root directory.
void PresetReadClipFile(const JsonValue& object, EventPreset& p, bool deriveIds, bool* folders);
// Reads the clip region keys; legacy "place..." keys when withLegacy.
void PresetReadClipRegion(const JsonValue& object, EventPreset& p, bool withLegacy);
// Reads "pinnedFiles" with their ids, fingerprints, sizes, loop flags and weights. A file entry
// that is skipped takes its companions with it, so no file is ever paired with another's id.
void PresetReadPinnedFiles(const JsonValue& object, EventPreset& p, bool deriveIds, bool* folders);
// Reads the two curves (0.5 where nothing usable; short arrays repeat their last value).
void PresetReadCurves(const JsonValue& object, EventPreset& p);
