#include "presets/recipe_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "app/text_utils.h"
#include "app/version.h"
#include "model/json_fields.h"
#include "presets/preset_json.h"

std::string WriteRecipeJson(const EventPreset& p)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    PresetWriteString(w, "format", "ZelkoraRecipe");
    JsonWriteInt(w, "formatVersion", kRecipeFormatVersion);
    PresetWriteString(w, "createdBy", AppVersion);
    PresetWriteString(w, "name", FixedText(p.name));
    PresetWriteString(w, "keywords", FixedText(p.keywords));
    JsonWriteInt(w, "shape", p.shape);
    JsonWriteInt(w, "intensityMode", p.intensityMode);
    JsonWriteFloat(w, "duration", p.duration);
    JsonWriteFloat(w, "syncOffset", p.syncOffset);
    JsonWriteFloat(w, "spread", p.spread);
    JsonWriteFloat(w, "weightCenter", p.weightCenter);
    JsonWriteFloat(w, "intensityScale", p.intensityScale);
    JsonWriteFloat(w, "weightOffset", p.weightOffset);
    if (p.weightAny) JsonWriteBool(w, "weightAny", true);
    JsonWriteFloat(w, "alloyMorph", p.alloyMorph);
    if (p.pitchVariation > 0.001f) JsonWriteFloat(w, "pitchVariation", p.pitchVariation);
    JsonWriteFloat(w, "reverbSend", p.reverbSend);
    JsonWriteInt(w, "fillLayers", p.fillLayers);
    JsonWriteInt(w, "groupOverride", p.groupOverride);
    JsonWriteInt(w, "fmtOverride", p.fmtOverride);
    PresetWriteClipBlock(w, p, true);
    if (p.libFilter[0] != 0) PresetWriteString(w, "libFilter", FixedText(p.libFilter));
    if (!p.pinnedFiles.empty()) PresetWritePinnedBlock(w, p, false);
    PresetWriteCurves(w, p);
    JsonEndRootObject(w);
    return w.out;
}

EventPreset ReadRecipeJson(const std::string& text, const std::string& path, bool* folders, int32_t* version)
{
    EventPreset p;
    p.path = path;
    if (folders) *folders = false;
    const JsonValue root = ParseJson(text);
    const int32_t fileVersion = PresetFileVersion(root);
    if (version) *version = fileVersion;
    if (fileVersion > kRecipeFormatVersion)
        std::fprintf(stderr, "Recipe '%s' was saved by a newer version (format %d, this build supports %d). Loading what we can.\n",
                     path.c_str(), fileVersion, kRecipeFormatVersion);

    auto member = [&](const char* key) -> const JsonValue& { return JsonMember(root, key); };
    JsonCopyText(p.name, member("name"));
    JsonCopyText(p.keywords, member("keywords"));
    p.shape = PresetReadShape(member("shape"));
    p.intensityMode = int32_t(std::clamp<int64_t>(PresetIntPart(member("intensityMode"), 0), 0, 2));
    p.duration = JsonFiniteFloat(member("duration"), 2.0f);
    p.syncOffset = JsonFiniteFloat(member("syncOffset"), p.duration * 0.5f);
    p.spread = JsonFiniteFloat(member("spread"), 0.3f);
    p.weightCenter = JsonFiniteFloat(member("weightCenter"), 0.5f);
    p.intensityScale = JsonFiniteFloat(member("intensityScale"), 1.0f);
    p.weightOffset = JsonFiniteFloat(member("weightOffset"), 0.0f);
    p.weightAny = JsonAsBool(member("weightAny"), false) ? 1 : 0;
    p.alloyMorph = JsonFiniteFloat(member("alloyMorph"), 0.35f);
    p.pitchVariation = JsonClampedFloat(member("pitchVariation"), 0.0f, 0.0f, 1.0f, 0.0f);
    p.reverbSend = JsonFiniteFloat(member("reverbSend"), -1.0f);
    p.gain = JsonFiniteFloat(member("gain"), 1.0f);
    p.fillLayers = int32_t(std::clamp<int64_t>(PresetIntPart(member("fillLayers"), 0), 0, 24));
    p.groupOverride = int32_t(std::clamp<int64_t>(PresetIntPart(member("groupOverride"), -1), INT32_MIN, INT32_MAX));
    p.fmtOverride = PresetReadFmtOverride(root);
    if (p.shape == 5) {
        PresetReadClipFile(root, p, true, folders);
        PresetReadClipRegion(root, p, true);
        p.clipWeight = JsonFiniteFloat(member("clipWeight"), -1.0f);
    }
    JsonCopyText(p.libFilter, member("libFilter"));
    PresetReadPinnedFiles(root, p, true, folders);
    PresetReadCurves(root, p);
    return p;
}
