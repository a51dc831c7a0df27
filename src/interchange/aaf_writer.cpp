// The writer's entry points, the file's lifecycle and the shared builders.

#include "interchange/aaf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/timecode.h"
#include "base/version.h"
#include "base/session_log.h"

// Builds a whole AAF document in memory and saves it in one step at the end. The public write
// functions all lead to WriteWith, which opens the writer, makes source and master mobs for the
// clips, lays a composition over the master identifiers, adds the markers and saves. The
// shared-sources variants differ in reusing mobs between clips of the same essence path and in
// passing on source offsets and fades. The AafWriter carries the open document and pointers into
// it from step to step, so every way out of WriteWith ends in ReleaseWriter.
std::atomic<int32_t> AafOverlapTrimCount{0};
std::atomic<int32_t> AafOverlapDropCount{0};
int32_t AafSummarySegments = 0;
int32_t AafSummaryWithGain = 0;
int32_t AafSummaryWrapped = 0;

namespace {

// Set after the first successful load, so later opens skip it; a failed load leaves it false and
// the next open tries again.
bool sdkLoaded = false;

constexpr unsigned long kPathNotFound = 0x80070003ul;  // the folder of the target is missing
constexpr unsigned long kSaveFailed = 0x80004005ul;
// The product's own identifier in the files it writes.
constexpr AafAuid kProductId = MakeAuid(0x5A4B4C52, 0x7A6B, 0x4C0A, 0x9E, 0x21, 0x4F, 0x7B, 0x3C, 0x55, 0xA1, 0x06);

// "2026.10" -> major 2026, minor 10, released.
std::vector<uint8_t> ProductVersionBytes(const char* text)
{
    // Parts absent from the text stay zero. The result has nine bytes, four 16-bit numbers with
    // the low byte first and then the release byte: "2026.10" gives EA 07 0A 00 00 00 00 00 01.
    uint16_t parts[4] = {};
    const char* p = text;
    for (int i = 0; i < 4 && p && *p; ++i) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // No number at this place ends the parse: "2026.beta" gives 2026, 0, 0, 0.
        if (end == p) break;
        // Clamped before the cast, which would otherwise wrap: 70000 becomes 65535, not 4464.
        parts[i] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
        // Only a dot leads on to another part, so "2026.10-rc1.3" stops after 10.
        p = *end == '.' ? end + 1 : nullptr;
    }
    std::vector<uint8_t> b;
    for (uint16_t v : parts) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    b.push_back(1);  // released
    return b;
}

// The identifier set here is the key under which the caller files the definition in the
// dictionary.
AafObject* NewDataDefinition(AafDocument& doc, const AafAuid& id, const char* name, const char* description)
{
    AafObject* def = NewAafObject(doc, "DataDefinition");
    AafSetAuid(def, aafpid::kDefIdentification, id);
    AafSetString(def, aafpid::kDefName, name);
    AafSetString(def, aafpid::kDefDescription, description);
    return def;
}

// The plain pointers lead into the document, so they are cleared along with it and none is left
// dangling. Calling this on a writer that was never opened, or twice, does no harm.
void ReleaseWriter(AafWriter& writer)
{
    writer.soundDef = nullptr;
    writer.dictionary = nullptr;
    writer.header = nullptr;
    writer.file.reset();
}

}  // namespace

// Every component made here is sound, named by the same identifier that OpenAAFForWrite registers
// in the dictionary. Another kind of data needs its own reference in place of this one.
AafObject* NewAafComponent(AafWriter& writer, const char* className, int64_t length)
{
    AafObject* c = NewAafObject(*writer.file, className);
    AafSetWeakRef(c, aafpid::kComponentDataDef, aafid::kDataDefSound);
    AafSetInt64(c, aafpid::kComponentLength, length);
    return c;
}

// The source is named by mob identifier and slot number, not by pointer. A default AafMobId with
// slot 0 marks the end of a mob chain, as WriteAAFSourceMobs uses it for the file source mob.
AafObject* NewAafSourceClip(AafWriter& writer, int64_t length, const AafMobId& source, uint32_t slot, int64_t start)
{
    AafObject* clip = NewAafComponent(writer, "SourceClip", length);
    AafSetMobId(clip, aafpid::kSourceId, source);
    AafSetUInt32(clip, aafpid::kSourceMobSlotId, slot);
    AafSetInt64(clip, aafpid::kSourceClipStartTime, start);
    return clip;
}

// The edit rate is sampleRate/1, so lengths and starts inside the segment count samples: at 48000,
// a length of 96000 is two seconds.
AafObject* NewAafTimelineSlot(AafWriter& writer, uint32_t slotId, const std::string& name, int32_t sampleRate,
                              AafObject* segment)
{
    AafObject* slot = NewAafObject(*writer.file, "TimelineMobSlot");
    AafSetUInt32(slot, aafpid::kSlotId, slotId);
    AafSetString(slot, aafpid::kSlotName, name);
    AafSetStrongRef(slot, aafpid::kSlotSegment, segment);
    AafSetRational(slot, aafpid::kTimelineSlotEditRate, sampleRate, 1);
    AafSetInt64(slot, aafpid::kTimelineSlotOrigin, 0);
    return slot;
}

void AafTimecodeEditRate(float frameRate, bool dropFrame, int32_t* numerator, int32_t* denominator)
{
    // A zero, negative or NaN frame rate falls back to 24. With pulldown the exact fraction is
    // written instead of a rounded decimal: a base of 30 gives 30000/1001, while 25 without
    // pulldown gives 25/1.
    const TimecodeBase base = MakeTimecodeBase(frameRate > 0.0f ? double(frameRate) : 24.0, dropFrame);
    const int32_t fps = base.fps > 0 ? base.fps : 24;
    *numerator = base.pulldown ? fps * 1000 : fps;
    *denominator = base.pulldown ? 1001 : 1;
}

// On false the writer may already hold a document, since the last check comes after everything is
// built; the caller releases it, as WriteWith does.
bool OpenAAFForWrite(AafWriter& writer, const std::string& aafPath)
{
    if (!sdkLoaded) {
        long hr = AAFLoad();
        // One particular failure code is let through and counts as loaded; any other negative
        // result stops the write.
        if (hr < 0 && static_cast<unsigned long>(hr) != 0x80120166ul) {
            LogLine("[AAF] AAFLoad FAILED hr=0x%08lX\n", static_cast<unsigned long>(hr));
            return false;
        }
        sdkLoaded = true;
    }
    // The file itself is written at save time (through a temporary); a target whose folder is
    // missing can never be saved, so it fails here as the creation would.
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(aafPath).parent_path();
    // A bare file name has an empty parent and passes, which means the current folder. The error
    // code keeps is_directory from throwing, and a folder that cannot be examined counts as
    // missing.
    if (aafPath.empty() || (!parent.empty() && !std::filesystem::is_directory(parent, ec))) {
        LogLine("[AAF] OpenNewModifyEx FAILED hr=0x%08lX path='%s'\n", kPathNotFound, aafPath.c_str());
        return false;
    }
    writer.file = std::make_unique<AafDocument>();
    writer.path = aafPath;
    AafDocument& doc = *writer.file;

    AafObject* header = NewAafObject(doc, "Header");
    AafSetInt16(header, aafpid::kHeaderByteOrder, 0x4949);
    AafSetTimeStampNow(header, aafpid::kHeaderLastModified);
    AafObject* content = NewAafObject(doc, "ContentStorage");
    // The mob set is prepared here with its key property and 32-byte key size, the same pair
    // AddMobToHeader passes. Slot has to come before Find, whose result is dereferenced unchecked.
    content->Slot(aafpid::kContentMobs, AafStoredForm::StrongSet).keyPid = aafpid::kMobId;
    content->Find(aafpid::kContentMobs)->keySize = 32;
    AafSetStrongRef(header, aafpid::kHeaderContent, content);
    AafObject* dictionary = NewAafObject(doc, "Dictionary");
    AafSetStrongRef(header, aafpid::kHeaderDictionary, dictionary);
    AafSetBytes(header, aafpid::kHeaderVersion, {1, 1});
    // The product identification.
    AafObject* ident = NewAafObject(doc, "Identification");
    AafSetString(ident, aafpid::kIdentCompany, "Zelkora");
    AafSetString(ident, aafpid::kIdentProduct, "Zelkora");
    AafSetBytes(ident, aafpid::kIdentProductVersion, ProductVersionBytes(AppVersion));
    AafSetString(ident, aafpid::kIdentVersionString, AppVersion);
    AafSetAuid(ident, aafpid::kIdentProductId, kProductId);
    AafSetTimeStampNow(ident, aafpid::kIdentDate);
    // A fresh random mob identifier is made only for its material part, which serves as the
    // generation identifier, so each written file gets its own.
    AafMobId generation = NewRandomMobId();
    AafSetAuid(ident, aafpid::kIdentGeneration, generation.material);
    AafAppendStrong(header, aafpid::kHeaderIdentifications, ident);
    AafSetUInt32(header, aafpid::kHeaderObjectModelVersion, 1);
    doc.header = header;

    // Definitions are keyed by their 16-byte identifiers. Components and descriptors refer to them
    // by identifier alone, so one that is used elsewhere in the writer has to be registered here
    // as well.
    AafAddToSet(dictionary, aafpid::kDictDataDefs,
                NewDataDefinition(doc, aafid::kDataDefSound, "Sound", "Sound data"), aafpid::kDefIdentification, 16);
    AafAddToSet(dictionary, aafpid::kDictDataDefs,
                NewDataDefinition(doc, aafid::kDataDefTimecode, "Timecode", "Timecode data"),
                aafpid::kDefIdentification, 16);
    AafAddToSet(dictionary, aafpid::kDictDataDefs,
                NewDataDefinition(doc, aafid::kDataDefDescriptiveMetadata, "DescriptiveMetadata",
                                  "Descriptive metadata"),
                aafpid::kDefIdentification, 16);
    // The WAVE descriptors from WriteAAFSourceMobs name this container, which stands for essence
    // kept outside the AAF file.
    AafObject* external = NewAafObject(doc, "ContainerDefinition");
    AafSetAuid(external, aafpid::kDefIdentification, aafid::kContainerExternal);
    AafSetString(external, aafpid::kDefName, "External Container");
    AafSetString(external, aafpid::kDefDescription, "External Container");
    AafAddToSet(dictionary, aafpid::kDictContainerDefs, external, aafpid::kDefIdentification, 16);
    writer.header = header;
    writer.dictionary = dictionary;
    // Looking the sound definition up again, rather than keeping the pointer from above, also
    // proves that it can be found in the finished dictionary.
    writer.soundDef = AafFindDefinition(doc, aafpid::kDictDataDefs, aafid::kDataDefSound);
    if (!writer.soundDef) {
        LogLine("[AAF] LookupDataDef FAILED hr=0x%08lX\n", kSaveFailed);
        return false;
    }
    return true;
}

// A writer without a document counts as a failed save, logged with an empty reason. Afterwards the
// writer is empty in either case and needs OpenAAFForWrite before it can be used again.
bool SaveAndCloseAAF(AafWriter& writer)
{
    std::string error;
    bool saved = writer.file && SaveAafFile(*writer.file, writer.path, &error);
    if (!saved) LogLine("[AAF] Save FAILED hr=0x%08lX (%s)\n", kSaveFailed, error.c_str());
    // Closing releases the document whether or not the save went through.
    ReleaseWriter(writer);
    std::fflush(stdout);
    return saved;
}

namespace {

// With sharedSources false each clip gets its own pair of mobs, starts at the beginning of its
// essence and has no fades. With true, clips of one essence path share a pair and use the
// request's offsets and fades. The target is not written until the final save, so an early return
// leaves an existing file there as it was.
bool WriteWith(const AafWriteRequest& r, bool sharedSources)
{
    AafWriter writer;
    if (!OpenAAFForWrite(writer, r.aafPath)) {
        ReleaseWriter(writer);
        return false;
    }
    size_t n = r.essencePaths.size();
    // The essence paths set the number of clips, and the other lists are indexed by the same
    // number, so a shorter one would be read past its end. Longer lists pass. Source offsets are
    // required only in shared mode, the only one that reads them.
    if (r.sourceNames.size() < n || r.clipStarts.size() < n || r.clipLengths.size() < n ||
        r.essenceLengths.size() < n || r.clipTracks.size() < n || (sharedSources && r.clipSourceOffsets.size() < n)) {
        LogLine("[AAF] write refused: a per-clip list is shorter than the %zu essence paths\n", n);
        ReleaseWriter(writer);
        return false;
    }
    // Indexed by clip, not by mob: clips that share a source repeat the same identifier.
    std::vector<AafMobId> masterIds(n);
    std::map<std::string, size_t> firstUse;  // essence path -> the clip that named its mobs
    for (size_t i = 0; i < n; ++i) {
        if (sharedSources) {
            // Paths a, b, a make two pairs of mobs, and clip 2 takes the identifier of clip 0. The
            // comparison is by exact text, so two spellings of one file count as two sources. The
            // source name and essence length of the first clip hold for all that share it; those
            // of later clips are not read.
            auto it = firstUse.find(r.essencePaths[i]);
            if (it != firstUse.end()) {
                masterIds[i] = masterIds[it->second];
                continue;
            }
            firstUse[r.essencePaths[i]] = i;
        }
        AafObject* master = nullptr;
        if (!WriteAAFSourceMobs(writer, r.aafPath, r.essencePaths[i], r.sourceNames[i], r.essenceLengths[i],
                                r.sampleRate, &masterIds[i], &master)) {
            LogLine("[AAF] source mobs for clip %zu could not be made - nothing saved\n", i);
            ReleaseWriter(writer);
            return false;
        }
    }
    // Outside shared mode the offsets are zeros even when the request carries some.
    std::vector<int64_t> offsets = sharedSources ? r.clipSourceOffsets : std::vector<int64_t>(n, 0);
    // Stands in for both fade lists outside shared mode, so fades in such a request have no
    // effect.
    static const std::vector<int32_t> kNone;
    AafObject* composition = WriteAAFComposition(writer, masterIds, r, offsets, sharedSources ? r.fadeInLengths : kNone,
                                                 sharedSources ? r.fadeOutLengths : kNone);
    if (!composition) {
        ReleaseWriter(writer);
        return false;
    }
    // Markers attach to the finished composition and have to be in the document before the save,
    // which also releases it.
    if (!r.markers.empty()) WriteAAFMarkers(writer, composition, r.markers, r.sampleRate);
    return SaveAndCloseAAF(writer);
}

// Gathers the long argument lists into one request. The source offsets and fade lengths are not
// among the parameters and keep their defaults, so a shared write must fill them in afterwards.
AafWriteRequest MakeRequest(const std::string& aafPath, const std::vector<std::string>& essencePaths,
                            const std::vector<std::string>& sourceNames, const std::vector<int64_t>& clipStarts,
                            const std::vector<int64_t>& clipLengths, const std::vector<int64_t>& essenceLengths,
                            const std::vector<int32_t>& clipTracks, const std::vector<std::string>& trackNames,
                            int32_t sampleRate, const std::vector<AafMarker>& markers,
                            const std::vector<AafVolumeEnvelope>& volumeEnvelopes, const std::vector<float>& clipGains,
                            const AafMultichannelPlan* multichannel, float frameRate, float startSeconds, bool dropFrame)
{
    AafWriteRequest r;
    r.aafPath = aafPath;
    r.essencePaths = essencePaths;
    r.sourceNames = sourceNames;
    r.clipStarts = clipStarts;
    r.clipLengths = clipLengths;
    r.essenceLengths = essenceLengths;
    r.clipTracks = clipTracks;
    r.trackNames = trackNames;
    r.sampleRate = sampleRate;
    r.markers = markers;
    r.volumeEnvelopes = volumeEnvelopes;
    r.clipGains = clipGains;
    // Only the pointer is stored, so the plan must live until the write is done; the callers here
    // finish the write before they return.
    r.multichannel = multichannel;
    r.frameRate = frameRate;
    r.startSeconds = startSeconds;
    r.dropFrame = dropFrame;
    return r;
}

}  // namespace

// Ignores the source offsets and fade lengths of the request.
bool WriteAAF(const AafWriteRequest& request) { return WriteWith(request, false); }
// Needs a source offset for every clip, or the write is refused.
bool WriteAAFSharedSources(const AafWriteRequest& request) { return WriteWith(request, true); }

// Plays every clip from the start of its own essence; a clip that begins further in needs the
// shared-sources variant.
bool WriteAAF(const std::string& aafPath, const std::vector<std::string>& essencePaths,
              const std::vector<std::string>& sourceNames, const std::vector<int64_t>& clipStarts,
              const std::vector<int64_t>& clipLengths, const std::vector<int64_t>& essenceLengths,
              const std::vector<int32_t>& clipTracks, const std::vector<std::string>& trackNames, int32_t sampleRate,
              const std::vector<AafMarker>& markers, const std::vector<AafVolumeEnvelope>& volumeEnvelopes,
              const std::vector<float>& clipGains, const AafMultichannelPlan* multichannel, float frameRate,
              float startSeconds, bool dropFrame)
{
    return WriteWith(MakeRequest(aafPath, essencePaths, sourceNames, clipStarts, clipLengths, essenceLengths,
                                 clipTracks, trackNames, sampleRate, markers, volumeEnvelopes, clipGains, multichannel,
                                 frameRate, startSeconds, dropFrame),
                     false);
}

// The source offsets stand between the clip lengths and the essence lengths, all three of the same
// type, so swapped arguments still compile. Check the order when moving a call over from WriteAAF.
bool WriteAAFSharedSources(const std::string& aafPath, const std::vector<std::string>& essencePaths,
                           const std::vector<std::string>& sourceNames, const std::vector<int64_t>& clipStarts,
                           const std::vector<int64_t>& clipLengths, const std::vector<int64_t>& clipSourceOffsets,
                           const std::vector<int64_t>& essenceLengths, const std::vector<int32_t>& clipTracks,
                           const std::vector<std::string>& trackNames, int32_t sampleRate,
                           const std::vector<int32_t>& fadeInLengths, const std::vector<int32_t>& fadeOutLengths,
                           const std::vector<AafMarker>& markers, const std::vector<AafVolumeEnvelope>& volumeEnvelopes,
                           const std::vector<float>& clipGains, const AafMultichannelPlan* multichannel,
                           float frameRate, float startSeconds, bool dropFrame)
{
    AafWriteRequest r = MakeRequest(aafPath, essencePaths, sourceNames, clipStarts, clipLengths, essenceLengths,
                                    clipTracks, trackNames, sampleRate, markers, volumeEnvelopes, clipGains,
                                    multichannel, frameRate, startSeconds, dropFrame);
    // These three are what MakeRequest leaves out. Without the offsets, WriteWith would refuse any
    // request that has clips.
    r.clipSourceOffsets = clipSourceOffsets;
    r.fadeInLengths = fadeInLengths;
    r.fadeOutLengths = fadeOutLengths;
    return WriteWith(r, true);
}
