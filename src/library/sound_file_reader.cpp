/*
 * Turns one sound file into a filled library record, and answers quick channel and length queries
 * for a path. The analysis prefers a file already fingerprinted and still open: wave data is then
 * decoded through a set of I/O callbacks that serve both ends from memory and the middle from the
 * open descriptor. Other files are opened by path. Format fields, channel layout, fingerprint and
 * merged texts go into the record before the measuring pass, which takes over the handle and
 * closes it. The quick query is separate and keeps its answers in a mutex-guarded map.
 */
#include "library/sound_file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sndfile.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/sound_file_lock.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "audio/channel_map.h"
#include "library/ixml_chunk.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "library/sound_descriptors.h"
#include "library/ucs_categories.h"
#include "library/sound_file_handle.h"

// Subtypes without a case of their own, 16-bit PCM as well as compressed ones, come back as 16.
int BitsPerSample(int subtype)
{
    switch (subtype & 0xFFFF) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 16;
    }
}

// Codes 1 to 6 equal the channel count, while 8, 10 and 12 channels give 7, 8 and 9. Ambisonic
// wins over any count, and 0 stands for no matching layout: 7, 9 or 11 channels, more than 12, or
// more than two without a mapping.
int ChannelLayoutCode(int channels, const ChannelMap& map)
{
    if (map.ambisonic) return 10;
    if (channels < 1) return 0;
    if (channels <= 2) return channels;
    if (!map.mapped || channels > 12) return 0;
    switch (channels) {
    case 3:
    case 4:
    case 5:
    case 6: return channels;
    case 8: return 7;
    case 10: return 8;
    case 12: return 9;
    default: return 0;
    }
}

// The test is a case-sensitive substring search on the trimmed text: "Wind" plus a newline is cut
// to "Wind" and then dropped if the field already holds "Windy night". Only trailing blanks are
// trimmed, and a text of nothing but blanks adds nothing.
void AppendUniqueText(std::string& field, std::string_view addition)
{
    while (!addition.empty()) {
        const char c = addition.back();
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') break;
        addition.remove_suffix(1);
    }
    if (addition.empty()) return;
    if (field.size() >= addition.size() && field.find(addition) != std::string::npos) return;
    if (!field.empty()) field.push_back(' ');
    field.append(addition);
}

// Missing and empty strings both give null, so callers need one test. The text belongs to the
// handle and must be copied before the handle is closed.
static const char* SfString(SNDFILE* handle, int which)
{
    const char* text = sf_get_string(handle, which);
    return text && *text ? text : nullptr;
}

// The descriptive texts the file carries, merged in their fixed order.
static void ReadMetadataTexts(SNDFILE* handle, LibraryFile& file)
{
    // Gathered here, stored in the record once complete.
    std::string description = file.description;
    std::string keywords = file.keywords;
    SF_BROADCAST_INFO bext;
    std::memset(&bext, 0, sizeof(bext));
    // A broadcast chunk replaces the description already in the record, whereas the later sources
    // append to it. strnlen bounds the copy because the fixed-size field may be full, with no
    // terminator.
    if (sf_command(handle, SFC_GET_BROADCAST_INFO, &bext, sizeof(bext)) == SF_TRUE)
        description.assign(bext.description, strnlen(bext.description, sizeof(bext.description)));

    if (const char* comment = SfString(handle, SF_STR_COMMENT)) AppendUniqueText(description, comment);
    if (const char* title = SfString(handle, SF_STR_TITLE)) {
        if (description.empty()) description = title;
        AppendUniqueText(keywords, title);
    }
    for (int which : {SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_GENRE})
        if (const char* text = SfString(handle, which)) AppendUniqueText(keywords, text);

    // iXML writers spell the UCS elements in the iXML way (<CATID>) or ours (<CatID>): both are read.
    const std::string ixml = ReadIxmlChunk(handle);
    if (!ixml.empty()) {
        const auto element = [&ixml](const char* name) {
            // The name is tried as given, and the upper-case spelling only if that yields no text.
            std::string text = ReadXmlElementText(ixml, name);
            return text.empty() ? ReadXmlElementText(ixml, ToUpperCopy(name).c_str()) : text;
        };
        for (const char* name : {"Description", "Notes"}) AppendUniqueText(description, element(name));
        for (const char* name : {"Keywords", "Category", "SubCategory", "CatID"})
            AppendUniqueText(keywords, element(name));
    }

    // A UCS-style name ("AIRBlow_Hose Burst 01") adds its category words.
    const size_t cut = file.name.find_first_of("_ -.");
    // A name without a separator is looked up whole. The caller must have set file.name before
    // this runs.
    const std::string prefix = cut == std::string::npos ? file.name.str() : file.name.substr(0, cut);
    const UcsCategory* row = FindUcsCategory(prefix);
    if (row && std::strcmp(row->catShort, "DSGN") != 0) {
        AppendUniqueText(keywords, row->category);
        AppendUniqueText(keywords, row->subCategory);
        std::string synonyms = row->synonyms;
        // The bars become spaces, so "gust|breeze" is added as "gust breeze". The duplicate test
        // then applies to the whole list, not to each word.
        for (char& c : synonyms)
            if (c == '|') c = ' ';
        AppendUniqueText(keywords, synonyms);
    }
    file.description = description;
    file.keywords = keywords;
}

// The file the worker fingerprinted ahead for path, once; null when there is none.
static FingerprintedFile* TakeReadAheadFile(FftScratch* scratch, const std::string& path)
{
    if (!scratch) return nullptr;
    for (size_t i = 0; i < scratch->fingerprintPaths.size() && i < scratch->fingerprints.size(); ++i) {
        if (scratch->fingerprintPaths[i] != path) continue;
        // The caller closes the entry's descriptor when done, so clearing the path keeps a second
        // request from matching a closed file.
        scratch->fingerprintPaths[i].clear();
        return &scratch->fingerprints[i];
    }
    return nullptr;
}

namespace {

// A fingerprinted file as libsndfile reads it: its two ends from the bytes the fingerprint read,
// the rest from its descriptor, so the header and the first and last 64 KiB are not read twice.
struct KeptFileBytes {
    const FingerprintedFile* file = nullptr;
    // Offset of the next byte to read; the descriptor's own offset is not used.
    sf_count_t position = 0;
};

sf_count_t KeptFileLength(void* user) { return static_cast<sf_count_t>(static_cast<KeptFileBytes*>(user)->file->size); }

// A target before the start is refused and leaves the position as it was. One past the end is
// accepted, and reads from there return 0.
sf_count_t KeptFileSeek(sf_count_t offset, int whence, void* user)
{
    KeptFileBytes& bytes = *static_cast<KeptFileBytes*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to += bytes.position;
    else if (whence == SEEK_END) to += static_cast<sf_count_t>(bytes.file->size);
    else if (whence != SEEK_SET) return -1;
    if (to < 0) return -1;
    bytes.position = to;
    return to;
}

sf_count_t KeptFileTell(void* user) { return static_cast<KeptFileBytes*>(user)->position; }

// Each turn copies from one source and stops at its border. With 200000 bytes and ends of 65536,
// the tail starts at 134464; reading 100000 bytes from 60000 takes 5536 from the head, 68928 from
// the descriptor and 25536 from the tail.
sf_count_t KeptFileRead(void* ptr, sf_count_t count, void* user)
{
    KeptFileBytes& bytes = *static_cast<KeptFileBytes*>(user);
    const FingerprintedFile& file = *bytes.file;
    const uint64_t size = file.size;
    if (count <= 0 || bytes.position < 0 || static_cast<uint64_t>(bytes.position) >= size) return 0;
    const uint64_t start = static_cast<uint64_t>(bytes.position);
    // Clamping to the file's end here is what lets the tail copy below go without a limit of its
    // own.
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(count), size - start);
    const uint64_t tailStart = size - file.tail.size();
    unsigned char* out = static_cast<unsigned char*>(ptr);
    uint64_t done = 0;
    while (done < want) {
        const uint64_t at = start + done;
        uint64_t n = want - done;
        if (at < file.head.size()) {
            n = std::min<uint64_t>(n, file.head.size() - at);
            std::memcpy(out + done, file.head.data() + at, n);
        } else if (!file.tail.empty() && at >= tailStart) {
            std::memcpy(out + done, file.tail.data() + (at - tailStart), n);
        } else {
            if (!file.tail.empty()) n = std::min(n, tailStart - at);
            const ssize_t got = pread(file.fd, out + done, n, static_cast<off_t>(at));
            // Nothing was counted yet, so the next turn repeats the same range.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // cut short since its status was read: what there is
            n = static_cast<uint64_t>(got);
        }
        done += n;
    }
    // Advances by the bytes delivered, which may be fewer than asked for after a failed or short
    // read.
    bytes.position += static_cast<sf_count_t>(done);
    return static_cast<sf_count_t>(done);
}

// The handles are opened with SFM_READ, so this only fills the table's slot.
sf_count_t KeptFileWrite(const void*, sf_count_t, void*) { return 0; }

// RIFF and RF64 wave files, whose reading needs nothing but their bytes (other formats may look at
// the file's name or beside it).
bool IsWaveHead(const std::vector<uint8_t>& head)
{
    // The form name sits at bytes 8 to 11, so the length test must precede both comparisons.
    if (head.size() < 12 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return false;
    return std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RF64", 4) == 0 ||
           std::memcmp(head.data(), "BW64", 4) == 0;
}

// OpenReadableSoundFile of a kept file through bytes, which must outlive the handle.
SNDFILE* OpenKeptSoundFile(KeptFileBytes& bytes, SF_INFO& info)
{
    // One table can serve all threads because the state of each file arrives through the user
    // pointer.
    static SF_VIRTUAL_IO io = {KeptFileLength, KeptFileSeek, KeptFileRead, KeptFileWrite, KeptFileTell};
    info = SF_INFO{};
    SNDFILE* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(SoundFileOpenLock());
        handle = sf_open_virtual(&io, SFM_READ, &info, &bytes);
    }
    // AnalyzeLibraryFile divides by the sample rate and relies on this refusal, as it does on the
    // one for files opened by path.
    if (handle && (info.frames < 1 || info.samplerate < 1 || info.channels < 1)) {
        sf_close(handle);
        handle = nullptr;
    }
    return handle;
}

}  // namespace

// False has two meanings for the record: if the file can't be opened it is untouched, but if the
// measuring pass fails the format, fingerprint and text fields are already filled.
bool AnalyzeLibraryFile(const std::string& path, LibraryFile& file, FftScratch* scratch)
{
    // The file fingerprinted first and kept open: one open, one status read, and the two ends
    // read once. A file that does not fingerprint or is not a wave file is read by its path.
    FingerprintedFile* kept = TakeReadAheadFile(scratch, path);
    if (!kept && scratch) {
        FingerprintFilesKeptOpen(&path, 1, &scratch->ownFile);
        kept = &scratch->ownFile;
    }
    // Closes the descriptor on every return. That must come after the sound handle is done, since
    // its reads may still go through this descriptor.
    struct CloseKept {
        FingerprintedFile* file;
        ~CloseKept()
        {
            if (file) file->Close();
        }
    } closeKept{kept};
    // The handle keeps a pointer to this object, so it has to live until the measuring pass has
    // closed the handle.
    KeptFileBytes bytes;
    SF_INFO info;
    SNDFILE* handle = nullptr;
    const bool fromKept = kept && kept->ok && kept->fd >= 0 && IsWaveHead(kept->head);
    if (fromKept) {
        bytes.file = kept;
        handle = OpenKeptSoundFile(bytes, info);
    } else {
        handle = OpenReadableSoundFile(path, info);
    }
    if (!handle) return false;

    file.path = path;
    file.name = StemText::Of(file.path, PathStem(path));
    file.sampleRate = static_cast<float>(info.samplerate);
    // The cap of 64 also keeps the count within int8_t.
    file.channels = static_cast<int8_t>(std::min(info.channels, 64));  // as an index line reads back
    file.bitsPerSample = BitsPerSample(info.format & SF_FORMAT_SUBMASK);
    file.duration = static_cast<float>(info.frames) / static_cast<float>(info.samplerate);
    file.modifiedTime = fromKept ? kept->modified : FileModifiedTime(path);

    const ChannelMap map = MapSourceChannels(handle, info.channels, channelOrderFallback.load(), kInterpretAuto);
    // -1 marks a layout the file itself did not state, as distinct from 0 for one without a code.
    file.layoutCode = map.fromFile ? ChannelLayoutCode(info.channels, map) : -1;

    uint64_t fingerprint = 0, size = 0;
    // A kept file that is not a wave is decoded by path, yet its fingerprint is still reused here.
    bool fingerprinted = kept && kept->ok;
    if (fingerprinted) {
        fingerprint = kept->fingerprint;
        size = kept->size;
    } else {
        fingerprinted = FileFingerprint(path, &fingerprint, &size);
    }
    // Without a fingerprint, these three fields keep their earlier values.
    if (fingerprinted) {
        file.fingerprint = fingerprint;
        file.fileSize = size;
        file.fileId = AcquireFileRef(GetFileRegistry(), path, fingerprint, size).id;
    }

    ReadMetadataTexts(handle, file);

    SoundStreamInfo stream;
    stream.frames = info.frames;
    stream.sampleRate = static_cast<float>(info.samplerate);
    stream.channels = info.channels;
    // A wave file's samples are read from where its header left the handle.
    if (fromKept) stream.bytePosition = bytes.position;
    // Ownership of the handle passes on here, so there is no sf_close in this function.
    return MeasureSoundDescriptors(handle, stream, map, file, scratch);
}

//-----------------------------------------------------------------------------
// Per-path info cache
//-----------------------------------------------------------------------------

namespace {
std::mutex soundFileInfoMutex;
std::unordered_map<std::string, SoundFileInfo> soundFileInfoCache;  // guarded by soundFileInfoMutex
}  // namespace

// The file is opened outside the lock, so slow disk access doesn't hold up other lookups. Two
// threads may therefore read the same path at once; try_emplace keeps the first result and both
// return it. A file that can't be opened is stored too, with default values, and is not tried
// again.
SoundFileInfo GetSoundFileInfo(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(soundFileInfoMutex);
        auto it = soundFileInfoCache.find(path);
        if (it != soundFileInfoCache.end()) return it->second;
    }
    SoundFileInfo result;
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (SNDFILE* handle = OpenSoundFileForReading(path, info)) {
        result.channels = info.channels;
        result.seconds = info.samplerate > 0 ? static_cast<float>(info.frames) / static_cast<float>(info.samplerate) : 0.0f;
        sf_close(handle);
    }
    std::lock_guard<std::mutex> lock(soundFileInfoMutex);
    return soundFileInfoCache.try_emplace(path, result).first->second;
}
