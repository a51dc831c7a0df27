/*
 * Works out which print lies behind a returned clip and which of its layers the clip carries.
 * ReadDeliveredPrint weighs the blocks in the media file against the ledger and fills one
 * provenance record. FindDeliveredLayersForClip later looks that record up in a map, which must be
 * keyed by MakeDeliveryClipKey, and goes from exact evidence to looser: the recorded clip list,
 * the manifest of a combined clip, then layer names and times.
 */
#include "interchange/delivered_provenance.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cctype>

#include "base/paths.h"
#include "interchange/clip_name_tags.h"
#include "ledger/event_provenance.h"
#include "library/ixml_chunk.h"
#include "export/print_identity.h"
#include "ledger/print_lookup.h"
#include "ledger/provenance_blocks.h"
#include "library/sound_file_handle.h"

namespace {

// A file that cannot be opened gives an empty text, so ReadDeliveredPrint goes on to the ledger.
std::string ReadIxmlOf(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return std::string();
    std::string text = ReadIxmlChunk(file);
    sf_close(file);
    return text;
}

// " +<digits> ~": the stem names a combined clip of several layers.
bool IsCombinedStem(const std::string& stem)
{
    // In "Boom +3 ~" the last " ~" is at 7 and the " +" before it at 4, which leaves the "3" at 6
    // as the digits. A tilde at 0 is refused because tilde - 1 would wrap around.
    const size_t tilde = stem.rfind(" ~");
    if (tilde == std::string::npos || tilde == 0) return false;
    const size_t plus = stem.rfind(" +", tilde - 1);
    if (plus == std::string::npos || plus + 2 > tilde) return false;
    if (plus + 2 == tilde) return false;
    for (size_t i = plus + 2; i < tilde; ++i)
        if (!std::isdigit((unsigned char)stem[i])) return false;
    return true;
}

}  // namespace

// Leaves reauthored and fromFileBlocks alone; the callers set reauthored themselves afterwards.
void CopyLedgerPrint(DeliveredProvenance& out, const DeliveredManifest& r)
{
    out.kind = 0;
    out.events = r.events;
    out.layers = r.layers;
    out.printKey = r.printId;
    out.outputPath = r.outputPath;
    out.madeByAafExport = r.operation == "export_aaf";
    out.deliveredClips = r.deliveredClips;
    out.busRecords = r.busRecords;
    out.shapeHomeBusIds = r.shapeHomeBusIds;
    out.timeOffset = r.t0;
}

DeliveredProvenance ReadDeliveredPrint(const std::string& mediaPath, const std::string& clipName)
{
    DeliveredProvenance out;
    // Without a media path the clip name is the sole key into the ledger; if that finds no events
    // either, the kind is 3.
    if (mediaPath.empty()) {
        DeliveredManifest r;
        if (!clipName.empty() && RecoverPrintFromLedger(std::string(), r, clipName) && !r.events.empty()) {
            CopyLedgerPrint(out, r);
            out.reauthored = true;
            return out;
        }
        out.kind = 3;
        return out;
    }
    DeliveredManifest m;
    std::vector<Event> recipeEvents;
    bool hasRecipe = false, hasManifest = false;
    const std::string text = ReadIxmlOf(mediaPath);
    if (!text.empty()) {
        hasRecipe = text.find("<ZELKORA_RECIPE>") != std::string::npos && ReadRecipeBlock(text, recipeEvents);
        hasManifest = text.find("<ZELKORA_MANIFEST") != std::string::npos && ReadManifestBlock(text, m) &&
                      !m.events.empty();
    }
    // A recipe without a usable manifest settles the matter before the ledger is asked. A manifest
    // with no events counts as none.
    if (hasRecipe && !hasManifest) {
        out.kind = 1;
        out.events = std::move(recipeEvents);
        return out;
    }
    DeliveredManifest r;
    const bool found = RecoverPrintFromLedger(mediaPath, r, clipName) && !r.events.empty();
    // An "export_aaf" record wins over the file's own manifest; a record of another operation is
    // used just when the file has no manifest.
    if (found && (r.operation == "export_aaf" || !hasManifest)) {
        CopyLedgerPrint(out, r);
        out.reauthored = hasManifest ? false : FindPrintToken(FileNameOf(mediaPath)).empty();
        return out;
    }
    if (hasManifest) {
        out.kind = 0;
        out.events = std::move(m.events);
        out.layers = std::move(m.layers);
        out.timeOffset = m.t0;
        out.printKey = m.printId;
        out.fromFileBlocks = true;
    }
    return out;
}

std::string MakeDeliveryClipKey(const ImportedClip& clip)
{
    std::string key = clip.mediaPath;
    // The NUL keeps path and name apart, so "a" with "bc" and "ab" with "c" get different keys.
    key.push_back('\0');
    key += clip.clipName;
    return key;
}

const DeliveredProvenance* FindDeliveryClip(const std::map<std::string, DeliveredProvenance>& map,
                                            const ImportedClip& clip)
{
    const auto it = map.find(MakeDeliveryClipKey(clip));
    return it == map.end() ? nullptr : &it->second;
}

const ImportedClip* FindDeliveryEntry(const OriginalClipIndex& index, const std::string& stem, const std::string& suffix)
{
    if (stem.empty()) return nullptr;
    // The entry with the same suffix is preferred, then the one stored with an empty suffix.
    auto it = index.find(stem + "\n" + suffix);
    if (it != index.end()) return &it->second;
    it = index.find(stem + "\n");
    return it == index.end() ? nullptr : &it->second;
}

// The second value is true when the list is approximate, which includes the empty lists returned
// for a bad index or unknown provenance.
std::pair<std::vector<int32_t>, bool> FindDeliveredLayersForClip(DeliveredLayerLookup& lookup, int32_t i)
{
    std::vector<int32_t> list;
    if (!lookup.session || i < 0 || i >= (int32_t)lookup.session->clips.size() || !lookup.provenance)
        return {list, true};
    const ImportedClip& clip = lookup.session->clips[(size_t)i];
    const DeliveredProvenance* p = FindDeliveryClip(*lookup.provenance, clip);
    if (!p) return {list, true};
    const std::string stem = ClipTagStem(clip.clipName);
    ClipMatch defaultMatch;
    // Indexing the map adds a default match for a clip that has none, so this lookup can change
    // the caller's map.
    const ClipMatch& m = lookup.matches ? (*lookup.matches)[i] : defaultMatch;
    // -1 stands for an unknown print start; the time tests below are then skipped.
    const double t = m.printStartSamples >= 0 ? (double)m.printStartSamples / m.rate : -1.0;

    const auto named = p->deliveredClips.find(stem);
    if (named != p->deliveredClips.end()) return {named->second, false};

    const bool combined = IsCombinedStem(stem);
    if (combined && lookup.original) {
        const OriginalClipIndex& original = ReadOriginalDelivery(*lookup.original, *p);
        const ImportedClip* entry = FindDeliveryEntry(original, stem, ClipNameSuffix(clip.clipName, stem));
        // The originally delivered file is read first; the returned clip's own media serves when
        // the delivery has no entry or no path for it.
        const std::string path = entry && !entry->mediaPath.empty() ? entry->mediaPath : clip.mediaPath;
        const std::string text = path.empty() ? std::string() : ReadIxmlOf(path);
        DeliveredManifest d;
        if (text.find("<ZELKORA_MANIFEST") != std::string::npos && ReadManifestBlock(text, d))
            for (const Layer& L : d.layers)
                for (size_t k = 0; k < p->layers.size(); ++k)
                    if (p->layers[k].filepath == L.filepath && std::fabs(p->layers[k].startTime - L.startTime) < 0.0005f) {
                        // The result holds indices into the print's layers, not the manifest's.
                        // Two equal manifest layers both hit the same first index, which is kept
                        // once.
                        if (std::find(list.begin(), list.end(), (int32_t)k) == list.end()) list.push_back((int32_t)k);
                        break;
                    }
        if (!list.empty()) return {list, false};
    }

    // A layer at 10.0 s with an offset of 0.25 s matches a print start of 10.251 s (1 ms off) but
    // not 10.252 s.
    auto nearTime = [&](const Layer& layer) {
        return std::fabs((double)layer.deconOffset + layer.startTime - t) <= 0.0015 + 1e-6;
    };
    for (size_t k = 0; k < p->layers.size(); ++k) {
        const std::string s = PathStem(p->layers[k].filepath);
        if (s.empty()) continue;
        // The file stem must stand between "_" and " ~" or " +", so "Kick" is not found in "_Kick2
        // ~". A known time must agree as well.
        const bool named2 = stem.find("_" + s + " ~") != std::string::npos || stem.find("_" + s + " +") != std::string::npos;
        if (named2 && (t < 0 || nearTime(p->layers[k]))) list.push_back((int32_t)k);
    }
    // Time alone decides only when no name matched, and it may pick several layers.
    if (list.empty() && t >= 0)
        for (size_t k = 0; k < p->layers.size(); ++k)
            if (nearTime(p->layers[k])) list.push_back((int32_t)k);
    // Exact only for a single layer of a clip that is not combined.
    return {list, combined || list.size() != 1};
}
