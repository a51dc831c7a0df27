/*
 * Turns an EventPreset into recipe JSON text and back. The writer emits its members in one fixed
 * order and leaves some out when unset, and the reader supplies a default for those, so both
 * directions have to change together. The sample recipe goes through the same writer with optional
 * members filled in, and its text tells the reader which kind each member should have. The reader
 * takes the common fields first, because a later default and the clip branch build on them.
 */
#include "presets/recipe_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "base/text_utils.h"
#include "base/version.h"
#include "model/json_fields.h"
#include "model/project_field_kinds.h"
#include "presets/preset_json.h"
#include "base/session_log.h"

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
    // Left out when unset; the reader takes a missing weightAny as false, so the round trip still
    // holds.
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

std::string SampleRecipeJson()
{
    // The values exist to get past the writer's conditions, such as a pitchVariation above 0.001,
    // a filter text and a pinned file. A new optional member needs a value here too, or its kind
    // never reaches the check.
    EventPreset p;
    p.shape = 5;
    p.weightAny = 1;
    p.pitchVariation = 0.5f;
    p.clipPitchRate = 2.0f;
    p.clipReverse = 1;
    p.clipWeight = 0.5f;
    CopyToFixedBuffer(p.name, "a");
    CopyToFixedBuffer(p.pinnedFile, "a.wav");
    CopyToFixedBuffer(p.libFilter, "a");
    p.pinnedFileId = "a";
    p.pinnedFiles = {"b.wav"};
    p.pinnedFileIds = {"b"};
    p.bedLayerLoop = {1};
    p.bedLayerWeight = {0.5f};
    std::string text = WriteRecipeJson(p);
    // The fingerprint and size of the Clip's file come along once the registry knows them.
    const std::string id = "\"pinnedFileId\": \"a\"";
    // The search text has to match the writer's spacing exactly; when it is not found, the sample
    // goes without these two members and nothing reports it.
    const size_t at = text.find(id);
    if (at != std::string::npos) text.insert(at + id.size(), ", \"pinnedFileHash\": \"1\", \"pinnedFileSize\": \"1\"");
    return text;
}

EventPreset ReadRecipeJson(const std::string& text, const std::string& path, bool* folders, int32_t* version,
                           std::vector<std::string>* wrongKinds)
{
    EventPreset p;
    p.path = path;
    if (folders) *folders = false;
    const JsonValue root = ParseJson(text);
    if (wrongKinds) {
        // Static, so the sample is built once, on the first call that asks for wrong kinds.
        static const WrittenFieldKinds written(SampleRecipeJson());
        *wrongKinds = CheckFieldKinds(root, written);
    }
    const int32_t fileVersion = PresetFileVersion(root);
    if (version) *version = fileVersion;
    if (fileVersion > kRecipeFormatVersion)
        LogLineTo(stderr, "Recipe '%s' was saved by a newer version (format %d, this build supports %d). Loading what we can.\n",
                     path.c_str(), fileVersion, kRecipeFormatVersion);

    auto member = [&](const char* key) -> const JsonValue& { return JsonMember(root, key); };
    JsonCopyText(p.name, member("name"));
    PresetReadCommonFields(root, p);
    // Has to follow the common fields, since the default is half the duration: 4 s without a
    // syncOffset gives 2.
    p.syncOffset = JsonFiniteFloat(member("syncOffset"), p.duration * 0.5f);
    p.weightAny = JsonAsBool(member("weightAny"), false) ? 1 : 0;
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
