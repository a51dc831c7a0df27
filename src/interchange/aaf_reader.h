#pragma once

// The AAF reader: a returned AAF file into an AafImportSession. The composition walk visits
// the sound tracks of the session's composition mob (the one marked top-level, else the longest); every source clip met is followed along its
// mob chain to a source mob, whose media is found on disk beside the AAF file or written out
// from essence embedded in the file. Runs on the busy-work worker, one file at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "interchange/aaf/aaf_document.h"
#include "interchange/returned_session.h"

// The state of one read, shared by the walk, the mob chains and the essence extraction.
struct AafReadState {
    const AafFile* file = nullptr;  // the open file (its header and essence streams)
    std::string aafFolder;          // the folder holding the AAF file
    std::string mediaFolder;        // where embedded essence is written
    AafImportSession* session = nullptr;
    // Keyed by a source mob's identifier text (64 lower-case hexadecimal digits).
    std::map<std::string, std::string> mediaByMob;
    std::map<std::string, std::string> sourceNameByMob;
    std::map<std::string, std::string> clipNameByMob;
    std::set<std::string> embeddedMobs;  // whose media was extracted from the file
    std::map<std::string, std::string> mediaIndex;  // lower-case file name -> full path
    bool mediaIndexBuilt = false;
    bool networkWarned = false;
    std::map<AafMobId, AafObject*> mobsById;  // every mob of the file, made once per read
};

// One sound track while it is walked.
struct AafWalkContext {
    int32_t depth = 0;
    AafReadState* state = nullptr;
    int32_t trackIndex = 0;
    std::string trackName;
    double editRate = 48000.0;
    int64_t channelGroupCounter = 0;  // next multichannel group on this track: track number << 32 first
    bool muted = false;               // inside a selector whose selected segment is silence
    bool warped = false;              // inside a speed change: clips count source time
};

// Positions, lengths and offsets come from the file: sums wrap instead of overflowing.
inline int64_t AafAddWrapping(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

// Nesting deeper than this is ignored by the walk and by FindFirstSourceClip.
inline constexpr int32_t kAafWalkMaxDepth = 64;

//-----------------------------------------------------------------------------
// Composition walk
//-----------------------------------------------------------------------------

// True when a composition mob was found and walked (even without clips). The session's
// sourcePath is set first of all; problems go to its messages.
bool ReadAAFSession(const std::string& path, const std::string& mediaFolder, AafImportSession& session);

void WalkAAFSegment(AafWalkContext& context, const AafObject* segment, int64_t position, int64_t length, double gain);
void WalkAAFOperationGroup(AafWalkContext& context, const AafObject* group, int64_t position, int64_t length,
                           double gain);
void AddImportedClip(AafWalkContext& context, const AafObject* sourceClip, int64_t position, int64_t length, double gain,
                     int32_t channelIndex, int64_t channelGroup);
int64_t AAFComponentLength(const AafObject* segment);  // 0 when it has none
// The level of a gain operation: its amplitude parameter, a constant or a flat varying value; 1.0
// for every other operation and for automation that moves (the clip keeps its own level).
double AAFGainLevel(const AafObject* group);
std::string AAFMobName(const AafObject* mob);
std::string AAFSlotName(const AafObject* slot);

//-----------------------------------------------------------------------------
// Mob chains and media
//-----------------------------------------------------------------------------

// The first source clip in the segment (itself, or inside a sequence), or null.
const AafObject* FindFirstSourceClip(const AafObject* segment, int32_t depth);
// Follows a composition clip to its source mob (at most 8 hops) and finds its media. The five
// outputs are cleared first; each source mob is resolved once per read. The offset is given in
// edit units of trackRate; a clip under a speed change (warped) counts its start in the units of
// the slot it plays, as its source time runs there.
void ResolveMobChain(AafReadState& state, const AafObject* sourceClip, std::string& mediaPath, bool& embedded,
                     int64_t& sourceOffset, std::string& sourceName, std::string& clipName, double trackRate = 0.0,
                     bool warped = false);
// A locator to an existing regular file, or empty text: its own path (POSIX absolute, or relative
// to the AAF's folder), else its file name beside the AAF, in "Audio Files", "AAF Media" and
// "Media", else anywhere up to four folder levels below the AAF's folder.
std::string ResolveAAFMedia(AafReadState& state, const std::string& locator);
// The path of a locator: without a file-URL prefix, percent escapes decoded.
std::string ParseFileURL(const std::string& locator);
// A host other than this machine, another URL scheme, or a UNC path.
bool IsNetworkLocator(const std::string& locator, const std::string& local);
// The file name part of a path, lower-cased (the key of the media index).
std::string FileNameKey(const std::string& path);
// Fills mediaIndex once per read.
void BuildMediaIndex(AafReadState& state);

//-----------------------------------------------------------------------------
// Embedded essence
//-----------------------------------------------------------------------------

// Copies the essence stored in the file for this source mob into a new WAV file in the state's
// media folder; returns its path, or empty text. Never replaces an existing file.
std::string ExtractEmbeddedEssence(AafReadState& state, const AafObject* sourceMob, const AafObject* descriptor,
                                   const std::string& name);

// Essence bytes wherever they are kept: their size and a reader of pieces (bytes read, 0 at the
// end or on a failure).
struct EssenceStream {
    uint64_t size = 0;
    std::function<size_t(uint64_t offset, uint8_t* buffer, size_t count)> read;
};
// The copy behind ExtractEmbeddedEssence: the stream, read in pieces of at most 1 MiB, into a new
// WAV file named after the source mob (unnamedBase when the name is empty). A RIFF or RF64 stream
// is copied as it stands; raw essence gets the descriptor's stored WAVE header or one made from
// its sound format, and is refused when its size does not fit a WAV header.
std::string WriteEssenceAsWave(AafReadState& state, const EssenceStream& stream, const AafObject* descriptor,
                               const std::string& name, const std::string& unnamedBase);
