/*
 * Works out what each returned clip is and how far it moved, by running a fixed chain of steps
 * over one shared PlanBuild. Delivery records are read and joined, clips are reduced to one
 * representative per channel group and classed, and print clips are aligned with their delivered
 * audio. Edit pieces are then tied to neighbouring clips, because positions and fades taken from
 * clip edges must include them. Entries come last, first for delivered prints with their events
 * grouped by move, then for what is left. The consumed flags tell later steps which clips are
 * already accounted for, so the order of the steps matters.
 */
#include "interchange/reconform_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "base/paths.h"
#include "interchange/clip_name_tags.h"
#include "interchange/reconform_align.h"
#include "interchange/reconform_compare.h"
#include "interchange/delivered_provenance.h"
#include "export/print_identity.h"

namespace {

// The class decides which step handles a clip: prints are aligned and grouped into print entries,
// edit pieces are offered to their neighbours, reverb stems are skipped, and plain clips wait for
// AddPlainEntries.
enum ClipClass : int32_t { Class_Plain = 0, Class_EditPiece = 1, Class_Print = 2, Class_ReverbStem = 3 };

std::string Formatted(size_t cap, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Formatted(size_t cap, const char* format, ...)
{
    // The cap counts characters without the terminating zero, so the buffer is one byte larger.
    // Longer text is cut: a cap of 32 keeps the first 32 characters.
    std::vector<char> buffer(cap + 1);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return std::string(buffer.data());
}

std::string TrimmedKeywords(const Event& e)
{
    std::string k = e.keywords;
    while (!k.empty() && k.back() == ' ') k.pop_back();
    // Keywords that are empty or just spaces become "event", so a report line does not start with
    // a blank name.
    return k.empty() ? std::string("event") : k;
}

const char* CompareText(int32_t result)
{
    // The callers start from -2, which lands in the default case and means that no comparison took
    // place on that side.
    switch (result) {
    case 1: return "same audio";
    case 0: return "different audio";
    case -1: return "cannot tell";
    default: return "no clip";
    }
}

const char* MethodText(int32_t method)
{
    switch (method) {
    case 1: return "audio matched exactly";
    case 2: return "processed audio located by correlation";
    case 3: return "reversed audio located by correlation";
    default: return "measured from its edges";
    }
}

// The limits are inclusive: 2 to 5 channels give 1, 6 and 7 give 2, and 8 or more give 3. A count
// of 0 or less is treated as mono.
int32_t TrackFormatForChannels(int32_t channels)
{
    if (channels <= 1) return 0;
    if (channels <= 5) return 1;
    if (channels <= 7) return 2;
    return 3;
}

// A null record is accepted and gives false. The key is required because AddPrintEntries groups
// clips by it.
bool IsPrintOfAafExport(const DeliveredProvenance* d) { return d && d->madeByAafExport && !d->printKey.empty(); }

// Working state of one plan. It refers to the session instead of copying it, so the session must
// outlive it, and the maps from int32_t are keyed by the index of a representative clip.
struct PlanBuild {
    const AafImportSession& session;
    const std::vector<ImportedClip>& clips;
    ReconformPlan plan;
    std::map<std::string, DeliveredProvenance> provenance;
    // One value per clip: the index of the first clip of its channel group, or its own index when
    // it has no group.
    std::vector<int32_t> representative;
    std::vector<int32_t> representatives;
    std::map<int32_t, int32_t> classOf;
    std::map<int32_t, ClipMatch> matches;
    // Owner clip to the edit pieces attached to it. The comparison object holds a pointer to this
    // map, so pieces added during attachment are visible to its later calls.
    std::map<int32_t, std::vector<int32_t>> hostGroups;
    std::map<int32_t, HostEditMeasure> hostMeasures;
    // One flag per clip, set once a print entry, a host group or the reverb step has used it.
    // AddPlainEntries makes entries from the clips still unset.
    std::vector<bool> consumed;
    ComparisonAudioCache cache;
    OriginalDeliveryLookup original;
    ReconformComparison compare;
    bool sourceOffsetsKnown = true;

    explicit PlanBuild(const AafImportSession& s) : session(s), clips(s.clips) {}

    const DeliveredProvenance* Delivered(int32_t i) const { return FindDeliveryClip(provenance, clips[(size_t)i]); }

    // The clips a representative stands for (itself and the rest of its channel group).
    std::vector<int32_t> Represented(int32_t rep) const
    {
        std::vector<int32_t> out;
        for (size_t i = 0; i < clips.size(); ++i)
            if (representative[i] == rep) out.push_back((int32_t)i);
        return out;
    }
    void Consume(int32_t rep)
    {
        for (int32_t i : Represented(rep)) consumed[(size_t)i] = true;
    }
};

void CollectTrackGroups(PlanBuild& b)
{
    std::map<std::string, int32_t> channels;
    for (const ImportedClip& clip : b.clips) {
        // Channel indices count from 0, so the highest index plus one is the track's channel
        // count: indices 0 to 5 give 6 channels. A negative index counts as mono.
        const int32_t count = clip.channelIndex < 0 ? 1 : clip.channelIndex + 1;
        int32_t& c = channels[clip.trackName];
        c = std::max(c, count);
    }
    // The loop runs over track names and not clips, so a track without clips still counts, as
    // mono.
    for (const std::string& name : b.session.trackNames) {
        if (b.session.generatedTrackNames.count(name)) continue;
        const auto it = channels.find(name);
        const int32_t count = it == channels.end() ? 1 : it->second;
        const int32_t format = TrackFormatForChannels(count);
        auto& pairs = b.plan.trackGroups[TrackGroupName(name)];
        // Each pair is a format and its number of tracks. Two mono tracks and a six-channel track
        // under one group name give (0, 2) and (2, 1).
        const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == format; });
        if (pair != pairs.end())
            pair->second += 1;
        else
            pairs.emplace_back(format, 1);
    }
}

void ReadProvenance(PlanBuild& b)
{
    for (const ImportedClip& clip : b.clips) {
        if (clip.clipName.empty() && clip.mediaPath.empty()) continue;
        // An edit label is not the name of a delivered clip, so no print is read for it.
        if (IsEditLabelName(clip.clipName)) continue;
        const std::string key = MakeDeliveryClipKey(clip);
        // Clips sharing a key share one record, and the print is read once for them.
        if (!b.provenance.count(key)) b.provenance[key] = ReadDeliveredPrint(clip.mediaPath, clip.clipName);
    }
}

void MergeByPrintToken(PlanBuild& b)
{
    std::map<std::string, DeliveredProvenance> merged;
    std::map<std::string, std::vector<std::string>> keysOf;
    for (const ImportedClip& clip : b.clips) {
        const std::string key = MakeDeliveryClipKey(clip);
        const auto found = b.provenance.find(key);
        // Records that did not come from file blocks are left as they are.
        if (found == b.provenance.end() || !found->second.fromFileBlocks) continue;
        const DeliveredProvenance& p = found->second;
        const std::string token = FindPrintToken(clip.clipName);
        if (token.empty() || ClipTagStem(clip.clipName).empty()) continue;
        keysOf[token].push_back(key);
        DeliveredProvenance& M = merged[token];
        // An empty key shows that the lookup has just created this record. The key built from the
        // token is what later makes AddPrintEntries put all these files into one entry.
        if (M.printKey.empty()) {
            M.kind = 0;
            M.madeByAafExport = M.fromFileBlocks = true;
            M.printKey = "file:" + token;
            M.outputPath = b.session.sourcePath;
        }
        for (size_t e = 0; e < p.events.size(); ++e) {
            Event copy = p.events[e];
            // Event times count from each file's own offset and are comparable once it is added:
            // 0.5 s at offset 10 and 8.5 s at offset 2 are both 10.5 s. Events of equal shape
            // whose time and duration agree within half a millisecond then become one.
            copy.time += p.timeOffset;
            size_t j = 0;
            for (; j < M.events.size(); ++j) {
                const Event& m = M.events[j];
                if (m.shape == copy.shape && std::fabs(m.time - copy.time) < 0.0005f &&
                    std::fabs(m.duration - copy.duration) < 0.0005f)
                    break;
            }
            if (j == M.events.size()) M.events.push_back(copy);
            for (const Layer& layer : p.layers) {
                if (layer.eventIdx != (int32_t)e) continue;
                // A layer counts as known by its file and start time, whichever event holds it, so
                // a layer repeated in several files is kept once.
                const bool known = std::any_of(M.layers.begin(), M.layers.end(), [&](const Layer& l) {
                    return l.filepath == layer.filepath && std::fabs(l.startTime - layer.startTime) < 0.0005f;
                });
                if (known) continue;
                Layer copyLayer = layer;
                // The index from the file's own event list would point at the wrong event in the
                // merged one, so it is replaced with j.
                copyLayer.eventIdx = (int32_t)j;
                M.layers.push_back(std::move(copyLayer));
            }
        }
    }
    // The result is handed out in a second pass, because during the first one a record holds just
    // the files seen so far.
    for (const auto& [token, keys] : keysOf)
        for (const std::string& key : keys) b.provenance[key] = merged[token];
}

void FindRepresentativesAndClasses(PlanBuild& b)
{
    const size_t n = b.clips.size();
    b.representative.assign(n, -1);
    std::map<int64_t, int32_t> firstOfGroup;
    for (size_t i = 0; i < n; ++i) {
        const int64_t group = b.clips[i].channelGroup;
        // A negative group means the clip stands alone. Groups 5, 5, -1 give the representatives
        // 0, 0, 2.
        if (group < 0 || !firstOfGroup.count(group)) {
            if (group >= 0) firstOfGroup[group] = (int32_t)i;
            b.representative[i] = (int32_t)i;
            b.representatives.push_back((int32_t)i);
        } else {
            b.representative[i] = firstOfGroup[group];
        }
    }
    // A reverb stem without its own record can be told by name alone, and that name is trusted
    // only if some clip here comes from an AAF export. Otherwise the clip stays plain and is
    // imported.
    bool anyDelivered = false;
    for (const auto& [key, p] : b.provenance)
        if (IsPrintOfAafExport(&p)) anyDelivered = true;
    for (int32_t rep : b.representatives) {
        const ImportedClip& clip = b.clips[(size_t)rep];
        int32_t cls = Class_Plain;
        if (IsEditLabelName(clip.clipName))
            cls = Class_EditPiece;
        else if (IsPrintOfAafExport(b.Delivered(rep)))
            cls = IsReverbStemName(clip.clipName) ? Class_ReverbStem : Class_Print;
        else if (anyDelivered && IsReverbStemName(clip.clipName))
            cls = Class_ReverbStem;
        // Later steps read classOf with operator[], which would answer Class_Plain for a missing
        // key, so each representative needs its class set here.
        b.classOf[rep] = cls;
    }
}

void MatchPrintClips(PlanBuild& b)
{
    for (int32_t c : b.representatives) {
        if (b.classOf[c] != Class_Print) continue;
        const ImportedClip& clip = b.clips[(size_t)c];
        const DeliveredProvenance& d = *b.Delivered(c);
        ClipMatch m;
        const int32_t r = ClipSourceRate(b.cache, clip);
        // The sample counts stored in this match are all at this rate, whatever the edit rates of
        // the clips were.
        m.rate = r;
        const std::string stem = ClipTagStem(clip.clipName);
        const OriginalClipIndex& index = ReadOriginalDelivery(b.original, d);
        const ImportedClip* entry = FindDeliveryEntry(index, stem, ClipNameSuffix(clip.clipName, stem));
        const ComparisonAudio* returned = LoadComparisonAudio(b.cache, clip.mediaPath);
        const ComparisonAudio* delivered = nullptr;
        if (entry) {
            m.printStartSamples = RescaleSampleCount(entry->timelineStart, entry->editRate, r);
            delivered = LoadComparisonAudio(b.cache, entry->mediaPath);
        } else {
            // Without an entry in the original delivery, the time tag in the name can still give
            // the print's start. A negative result means there is no tag, and FinishMatches then
            // tries the layer start times.
            const double t = ClipTimeTagSeconds(stem);
            if (t >= 0) m.printStartSamples = (int64_t)std::llround(r * t);
        }
        bool linked = false;
        // When the returned media cannot be loaded, the delivered file is compared with itself.
        // That still yields the move, since the clip's timeline position comes from the session.
        if (!returned && delivered) {
            returned = delivered;
            linked = true;
            m.note += "(linked to the delivered file) ";
        }
        // Each of these notes leaves method at 0, and FinishMatches then places the clip by its
        // edges.
        if (!entry)
            m.note += "its delivered clip is not in the original delivery";
        else if (!returned)
            m.note += "no audio for it";
        else if (!delivered)
            m.note += "the delivered file is gone";
        else if (returned->rate != delivered->rate)
            m.note += "the sample rates differ";
        else {
            const int64_t a = RescaleSampleCount(clip.timelineStart, clip.editRate, r);
            const int64_t len = RescaleSampleCount(clip.length, clip.editRate, r);
            const int64_t ds = RescaleSampleCount(entry->sourceOffset, entry->editRate, r);
            // A session text has no source offsets (its clips say 0): a clip whose delivered file
            // stands in for its media plays the delivered clip's own section, not the file's head
            // handle, or every move would be off by the handle's length.
            const int64_t s = linked && !b.sourceOffsetsKnown ? ds : RescaleSampleCount(clip.sourceOffset, clip.editRate, r);
            int64_t d0 = 0;
            // The expected offset ds - s is that of a clip whose head was not trimmed. It matters
            // when the same audio occurs more than once, as the nearest occurrence is taken.
            if (FindExactOffset(returned->samples, s, s + len, delivered->samples, ds - s, d0)) {
                m.method = 1;
                m.audioMatched = true;
                m.score = 1.0;
                m.note.clear();
                // Delivered sample j lay at printStartSamples + j - ds and now lies at a + j - d0
                // - s; the move is the difference. With s = 0, a = 96000, ds = 4800, a print start
                // of 48000 and 1000 samples trimmed from the head, d0 is 5800 and the move is
                // 47000, not the 48000 the edges suggest.
                m.moveSamples = ds - d0 - m.printStartSamples - s + a;
                m.deliveredPath = entry->mediaPath;
                // Timeline position of sample 0 of the delivered file.
                m.deliveredOrigin = a - d0 - s;
            } else {
                const int64_t el = RescaleSampleCount(entry->length, entry->editRate, r);
                // The search reaches the clip's length plus ten seconds beyond both ends of the
                // delivered section: a 2 s clip at 48000 gets 576000 samples each way. The lower
                // bound can be negative.
                const int64_t w = len + 10 * (int64_t)r;
                const CorrelationAlignment al =
                    AlignByCorrelation(returned->samples, s, s + len, delivered->samples, ds - w, w + el + ds);
                if (al.found) {
                    m.deliveredPath = entry->mediaPath;
                    m.returnedOrigin = a - s;
                    m.alignOffset = al.offset;
                    m.returnedEnd = s + len;
                    m.deliveredSourceStart = ds;
                    m.method = al.reversed ? 3 : 2;
                    m.audioMatched = al.audioMatched;
                    m.score = al.score;
                    // A reversed clip has to be mirrored within its host group, which does not
                    // exist yet, so its move stays 0 until FinishMatches.
                    m.moveSamples = al.reversed ? 0 : ds - al.offset - m.printStartSamples - s + a;
                } else {
                    m.note += Formatted(219,
                                        "processed beyond a waveform match (forward %.2f, reversed %.2f) - placed by "
                                        "its edges, exact unless its head was trimmed downstream",
                                        al.forwardBest, al.reversedBest);
                }
            }
        }
        b.matches[c] = std::move(m);
    }
}

void AttachHostPieces(PlanBuild& b)
{
    std::map<int32_t, std::vector<int32_t>> byTrack;
    for (int32_t rep : b.representatives) byTrack[b.clips[(size_t)rep].trackIndex].push_back(rep);
    for (auto& [track, list] : byTrack) {
        // Time order makes touching clips neighbours in the list, which the search for runs relies
        // on.
        std::stable_sort(list.begin(), list.end(), [&](int32_t x, int32_t y) {
            return b.clips[(size_t)x].timelineStart < b.clips[(size_t)y].timelineStart;
        });
        size_t runStart = 0;
        for (size_t i = 1; i <= list.size(); ++i) {
            // A run is a chain of clips in which each starts exactly where the previous one ends;
            // a gap or an overlap of one unit breaks it. Passing the end of the list closes the
            // last run.
            const bool ends = i == list.size() || b.clips[(size_t)list[i]].timelineStart !=
                                                      b.clips[(size_t)list[i - 1]].timelineStart +
                                                          b.clips[(size_t)list[i - 1]].length;
            if (!ends) continue;
            for (size_t k = runStart; k < i; ++k) {
                const int32_t p = list[k];
                if (b.classOf[p] != Class_EditPiece) continue;
                int32_t before = -1, after = -1;
                // Other edit pieces are passed over, so several pieces in a row all reach the same
                // real clips. The search stays inside the run, and -1 means that side has none.
                for (size_t j = k; j-- > runStart;)
                    if (b.classOf[list[j]] != Class_EditPiece) {
                        before = list[j];
                        break;
                    }
                for (size_t j = k + 1; j < i; ++j)
                    if (b.classOf[list[j]] != Class_EditPiece) {
                        after = list[j];
                        break;
                    }
                int32_t resultBefore = -2, resultAfter = -2, mix = -2;
                bool attached = false;
                // The clip before is tried first and wins if both sides match, so a piece is never
                // attached twice. A side that was not compared keeps -2.
                for (int32_t side = 0; side < 2 && !attached; ++side) {
                    const int32_t q = side == 0 ? before : after;
                    if (q < 0) continue;
                    int32_t& result = side == 0 ? resultBefore : resultAfter;
                    result = ComparePieceWithNeighbour(b.compare, p, q);
                    if (result == 1) {
                        b.hostGroups[q].push_back(p);
                        attached = true;
                    }
                }
                // A piece that matches neither side alone may be a crossfade. This is tested
                // between two prints, and a confirmed mix goes to the earlier one.
                if (!attached && before >= 0 && after >= 0 && b.classOf[before] == Class_Print &&
                    b.classOf[after] == Class_Print) {
                    mix = PieceIsMixOfNeighbours(b.compare, p, before, after);
                    if (mix == 1) {
                        b.hostGroups[before].push_back(p);
                        attached = true;
                    }
                }
                if (attached) continue;
                const ImportedClip& piece = b.clips[(size_t)p];
                const double at = piece.editRate > 0 ? piece.timelineStart / piece.editRate : 0.0;
                const char* mixText = mix == 0 ? "; not a mix of the two" : mix == -1 ? "; a mix cannot be checked" : "";
                // A piece kept here is not consumed, so AddPlainEntries turns it into an entry and
                // counts it in hostPiecesKept.
                b.plan.clipReport.push_back(Formatted(479, "kept \"%s\" at %.4f s on \"%s\" as a clip - the clip before it: %s; after it: %s%s",
                                                      piece.clipName.c_str(), at, piece.trackName.c_str(),
                                                      CompareText(resultBefore), CompareText(resultAfter), mixText));
            }
            runStart = i;
        }
    }
}

void MeasureHostGroups(PlanBuild& b)
{
    for (const auto& [owner, pieces] : b.hostGroups) {
        const int32_t cls = b.classOf[owner];
        // Prints and reverb stems need no measured edges here: a print is placed from its match
        // and a stem is skipped. Their pieces are simply used up so that they do not return as
        // clips.
        if (cls == Class_Print || cls == Class_ReverbStem) {
            for (int32_t p : pieces) {
                b.Consume(p);
                b.plan.hostPiecesAttached += 1;
            }
            continue;
        }
        const ImportedClip& o = b.clips[(size_t)owner];
        const ComparisonAudio* audio = LoadComparisonAudio(b.cache, o.mediaPath);
        // Without audio the group cannot be measured, and its pieces stay unconsumed and come back
        // as clips.
        if (!audio) continue;
        const int32_t r = audio->rate;
        const int64_t origin = ClipMediaOrigin(o, r);
        const int64_t gs = HostGroupStart(b.compare, owner, r), ge = HostGroupEnd(b.compare, owner, r);
        // The owner's media must cover the whole group, since one event will play it from a single
        // file. With origin 48000 and a group from 60000 to 156000 at rate 48000, the event starts
        // at 1.25 s, reads from 0.25 s and lasts 2 s. Otherwise nothing is consumed and the pieces
        // remain clips.
        if (gs - origin >= 0 && ge - origin <= (int64_t)audio->samples.size() && gs < ge) {
            HostEditMeasure h;
            h.startSeconds = (double)gs / r;
            h.offsetSeconds = (double)(gs - origin) / r;
            h.durationSeconds = (double)(ge - gs) / r;
            h.headFadeSeconds = MeasureHostFade(b.compare, owner, HostSide_Before, r, origin, audio->samples, gs);
            h.tailFadeSeconds = MeasureHostFade(b.compare, owner, HostSide_After, r, origin, audio->samples, ge);
            h.pieceCount = (int32_t)pieces.size();
            b.hostMeasures[owner] = h;
            for (int32_t p : pieces) {
                b.Consume(p);
                b.plan.hostPiecesAttached += 1;
            }
        } else {
            b.plan.clipReport.push_back("kept the host pieces of \"" + o.clipName +
                                        "\" as clips - its essence does not cover them");
        }
    }
}

void FinishMatches(PlanBuild& b)
{
    // This runs after attachment because the group edges used below include the attached pieces.
    for (auto& [c, m] : b.matches) {
        const int32_t r = m.rate;
        if (m.method == 3) {
            // Mirroring within the group sends timeline sample t to start + end - 1 - t, so the
            // clip's last sample comes first and meets delivered sample alignOffset. In a group
            // from 1000 to 2000, sample 1999 goes to 1000. The move is then that position less the
            // place the delivered sample had in the print.
            m.moveSamples = (HostGroupStart(b.compare, c, r) - 1) + (m.deliveredSourceStart - m.printStartSamples) -
                            (m.returnedOrigin + m.returnedEnd - 1 + m.alignOffset) + HostGroupEnd(b.compare, c, r);
        } else if (m.method == 0) {
            const std::string stem = ClipTagStem(b.clips[(size_t)c].clipName);
            // The last source for the print's start is the earliest layer whose file is named in
            // the clip. If that fails too, the move becomes 0 and a warning is added.
            if (m.printStartSamples < 0) {
                const double t = EarliestLayerStart(*b.Delivered(c), stem);
                if (t >= 0) m.printStartSamples = (int64_t)std::llround(r * t);
            }
            if (m.printStartSamples < 0) {
                m.moveSamples = 0;
                b.plan.warnings.push_back("where \"" + stem +
                                          "\" started cannot be read - its events stay where the print had them");
            } else {
                // The edges alone give the move here: a group starting at 100000 with a print
                // start of 96000 has moved 4000 samples. A head trimmed downstream would shift
                // this result.
                m.moveSamples = HostGroupStart(b.compare, c, r) - m.printStartSamples;
            }
        }
    }
}

void AddPrintEntries(PlanBuild& b)
{
    // The map sorts by key, so this list keeps the order in which the prints first appear among
    // the clips.
    std::vector<std::string> order;
    std::map<std::string, std::vector<int32_t>> groups;
    for (int32_t c : b.representatives) {
        if (b.classOf[c] != Class_Print) continue;
        const std::string& key = b.Delivered(c)->printKey;
        if (!groups.count(key)) order.push_back(key);
        groups[key].push_back(c);
    }
    DeliveredLayerLookup layers;
    layers.session = &b.session;
    layers.provenance = &b.provenance;
    layers.matches = &b.matches;
    layers.original = &b.original;
    for (const std::string& key : order) {
        const std::vector<int32_t>& group = groups[key];
        ReconformPlanEntry entry;
        entry.fromDeliveredPrint = true;
        // The group's first clip speaks for the whole entry: its mute applies to the events, and
        // its track name is the fallback for placements without one.
        entry.clip = b.clips[(size_t)group[0]];
        entry.provenance = *b.Delivered(group[0]);
        const DeliveredProvenance& P = entry.provenance;
        std::map<int32_t, std::vector<LayerMove>> moves;
        for (int32_t c : group) {
            const ClipMatch& m = b.matches[c];
            const ImportedClip& clip = b.clips[(size_t)c];
            const auto [list, approximate] = FindDeliveredLayersForClip(layers, c);
            if (approximate) b.plan.approximateLists += 1;
            if (m.method == 1)
                b.plan.matchedExactly += 1;
            else if (m.method == 2 || m.method == 3)
                b.plan.locatedByCorrelation += 1;
            else
                b.plan.fromClipEdges += 1;
            const std::string stem = ClipTagStem(clip.clipName);
            const std::string score = m.method == 2 || m.method == 3 ? Formatted(32, " (%.2f)", m.score) : std::string();
            b.plan.clipReport.push_back(Formatted(639, "%s%s on \"%s\": %s%s, moved %+.5f s, carries %d layer(s)%s%s%s",
                                                  stem.c_str(), ClipNameSuffix(clip.clipName, stem).c_str(),
                                                  clip.trackName.c_str(), MethodText(m.method), score.c_str(),
                                                  (double)m.moveSamples / m.rate, (int)list.size(),
                                                  approximate ? " (list approximate)" : "",
                                                  m.note.empty() ? "" : " - ", m.note.c_str()));
            if (list.empty()) b.plan.warnings.push_back("no layers identified for returned clip \"" + stem + "\"");
            for (int32_t l : list) {
                // Layer and event indices are checked before use, so a layer that belongs to no
                // listed event is left out of the moves.
                if (l < 0 || l >= (int32_t)P.layers.size()) continue;
                const int32_t e = P.layers[(size_t)l].eventIdx;
                if (e < 0 || e >= (int32_t)P.events.size()) continue;
                LayerMove move;
                move.layerIndex = l;
                move.moveSeconds = (double)m.moveSamples / m.rate;
                move.audioMatched = m.audioMatched;
                // How far two moves may differ and still count as one. At 48000 an exact match
                // allows about 0.01 ms and a forward match confirmed by its audio about 0.04 ms,
                // while a reversed clip allows 1 ms and a position not confirmed by audio 2 ms.
                move.toleranceSeconds = m.method == 1   ? 0.5 / m.rate
                                        : m.method == 3 ? 0.001
                                        : !m.audioMatched ? 0.002
                                                          : 2.0 / m.rate;
                move.trackName = clip.trackName;
                moves[e].push_back(move);
            }
            const std::vector<int32_t> represented = b.Represented(c);
            entry.mergedClips += (int32_t)represented.size();
            for (int32_t i : represented) b.consumed[(size_t)i] = true;
        }
        // The sum counts each clip of the group, and one of them is the entry itself: three clips
        // of two channels each give 6 - 1 = 5.
        entry.mergedClips -= 1;
        for (size_t e = 0; e < P.events.size(); ++e) {
            const auto it = moves.find((int32_t)e);
            // No returned clip carries a layer of this event, so it is listed by keywords and time
            // and gets no placement.
            if (it == moves.end()) {
                b.plan.notRestored.push_back(
                    Formatted(159, "%s @ %.3f s", TrimmedKeywords(P.events[e]).c_str(), (double)P.events[e].time));
                continue;
            }
            for (EventPlacement& p : GroupLayerMoves((int32_t)e, it->second, P.layers))
                entry.eventPlacements.push_back(std::move(p));
        }
        b.plan.eventPlacementCount += (int32_t)entry.eventPlacements.size();
        b.plan.kindCounts[0] += 1;
        // P refers into entry, so whatever is read through it has to come before entry is moved
        // into the plan.
        if (P.reauthored) b.plan.reauthoredEntries += 1;
        b.plan.entries.push_back(std::move(entry));
    }
}

void SkipReverbStems(PlanBuild& b)
{
    // Consuming the stems here keeps AddPlainEntries from importing them as ordinary clips.
    for (int32_t rep : b.representatives)
        if (b.classOf[rep] == Class_ReverbStem) {
            b.Consume(rep);
            b.plan.reverbStemsSkipped += 1;
        }
}

void AddPlainEntries(PlanBuild& b)
{
    std::map<int64_t, int32_t> entryOfGroup;  // -1: group seen, no entry
    std::map<std::string, int32_t> entryOfPrint;
    for (size_t i = 0; i < b.clips.size(); ++i) {
        if (b.consumed[i]) continue;
        const ImportedClip& clip = b.clips[i];
        const int32_t rep = b.representative[i];
        const int32_t cls = b.classOf[rep];
        const DeliveredProvenance* d = b.Delivered((int32_t)i);
        // The first clip of a channel group decides for the group; the others just raise
        // mergedClips of its entry.
        if (clip.channelGroup >= 0) {
            const auto seen = entryOfGroup.find(clip.channelGroup);
            if (seen != entryOfGroup.end()) {
                if (seen->second >= 0) b.plan.entries[(size_t)seen->second].mergedClips += 1;
                continue;
            }
            entryOfGroup[clip.channelGroup] = -1;
        }
        // The same print at the same timeline position becomes one entry, even across channel
        // groups. The position is part of the key, so a print used at two places gives two
        // entries. A record without a key is told apart by a fingerprint of its events.
        if (d && (!d->printKey.empty() || !d->events.empty())) {
            const std::string key = d->printKey.empty()
                                        ? Formatted(159, "sig%016llx@%lld", (unsigned long long)EventsFingerprint(d->events),
                                                    (long long)clip.timelineStart)
                                        : Formatted(159, "%s@%lld", d->printKey.c_str(), (long long)clip.timelineStart);
            const auto known = entryOfPrint.find(key);
            if (known != entryOfPrint.end()) {
                b.plan.entries[(size_t)known->second].mergedClips += 1;
                if (clip.channelGroup >= 0) entryOfGroup[clip.channelGroup] = known->second;
                continue;
            }
            // The index is noted before the push and holds because nothing below skips the entry.
            entryOfPrint[key] = (int32_t)b.plan.entries.size();
        }
        ReconformPlanEntry entry;
        entry.clip = clip;
        if (d) {
            entry.provenance = *d;
        } else {
            entry.provenance = DeliveredProvenance();
            // Without a record the kind is 2 for a kept edit piece and 3 for a clip of unknown
            // origin, which the final status reports as unresolved.
            entry.provenance.kind = cls == Class_EditPiece ? 2 : 3;
        }
        const double rate = clip.editRate > 0 ? clip.editRate : 48000.0;
        double start = clip.timelineStart / rate;
        entry.sourceOffsetSeconds = clip.sourceOffset / rate;
        // A length below 1 becomes 0, which the import reads as not known.
        entry.durationSeconds = clip.length < 1 ? 0.0 : clip.length / rate;
        const auto measure = b.hostMeasures.find(rep);
        // Measured host groups replace the clip's own edges, so the event also covers the pieces
        // that were consumed and adds the fades measured on them.
        if (measure != b.hostMeasures.end()) {
            start = measure->second.startSeconds;
            entry.sourceOffsetSeconds = measure->second.offsetSeconds;
            entry.durationSeconds = measure->second.durationSeconds;
            entry.headFadeSeconds = measure->second.headFadeSeconds;
            entry.tailFadeSeconds = measure->second.tailFadeSeconds;
            entry.hostPieceCount = measure->second.pieceCount;
        }
        if (start < 0) start = 0;
        // Both fields hold the same time here: a media clip is placed by startSeconds, and the
        // events of a print are shifted by placeSeconds.
        entry.startSeconds = entry.placeSeconds = start;
        if (cls == Class_EditPiece) b.plan.hostPiecesKept += 1;
        if (entry.provenance.reauthored) b.plan.reauthoredEntries += 1;
        // The clamp keeps an unexpected kind inside kindCounts, which is indexed from 0 to 3.
        const int32_t kind = std::clamp(entry.provenance.kind, 0, 3);
        b.plan.kindCounts[kind] += 1;
        if (clip.channelGroup >= 0) entryOfGroup[clip.channelGroup] = (int32_t)b.plan.entries.size();
        b.plan.entries.push_back(std::move(entry));
    }
}

}  // namespace

// Returns -1 when no layer's file is named in the stem, and the caller then gives up on finding
// the start.
double EarliestLayerStart(const DeliveredProvenance& delivered, const std::string& stem)
{
    double earliest = -1.0;
    for (const Layer& layer : delivered.layers) {
        const std::string s = PathStem(layer.filepath);
        if (s.empty()) continue;
        // The marks around the name prevent partial hits: in "Boom_Hit_01 ~2" a layer file Hit_01
        // is found, but Hit is not, since "_Hit ~" does not occur.
        if (stem.find("_" + s + " ~") == std::string::npos && stem.find("_" + s + " +") == std::string::npos) continue;
        const double t = (double)layer.startTime + layer.deconOffset;
        if (earliest < 0 || t < earliest) earliest = t;
    }
    return earliest;
}

std::vector<EventPlacement> GroupLayerMoves(int32_t e, std::vector<LayerMove> moves, const std::vector<Layer>& layers)
{
    std::stable_sort(moves.begin(), moves.end(),
                     [](const LayerMove& a, const LayerMove& b) { return a.moveSeconds < b.moveSeconds; });
    std::vector<std::vector<LayerMove>> clusters;
    for (const LayerMove& m : moves) {
        // Each move is measured against the first of its cluster and not the previous one, so
        // small steps cannot add up. With a tolerance of 2 ms, moves of 0, 1.5 and 3 ms give two
        // clusters, the third standing alone. This depends on the sort above.
        if (!clusters.empty()) {
            const LayerMove& first = clusters.back().front();
            if (m.moveSeconds - first.moveSeconds <= std::max(m.toleranceSeconds, first.toleranceSeconds)) {
                clusters.back().push_back(m);
                continue;
            }
        }
        clusters.push_back({m});
    }
    // The number of the event's layers that have a file, against which a cluster is checked for
    // being complete.
    int32_t k = 0;
    for (const Layer& layer : layers)
        if (layer.eventIdx == e && !layer.filepath.empty()) ++k;
    std::vector<EventPlacement> out;
    for (const std::vector<LayerMove>& cluster : clusters) {
        EventPlacement p;
        p.eventIndex = e;
        // The middle of the sorted moves is taken, the upper one for an even count, so one
        // outlying layer does not shift the event.
        p.moveSeconds = (float)cluster[cluster.size() / 2].moveSeconds;
        p.trackName = cluster.front().trackName;
        std::set<int32_t> distinct;
        for (const LayerMove& m : cluster) distinct.insert(m.layerIndex);
        // Files are listed when the cluster is just a part of the event, either because its layers
        // moved apart or because some did not return. An empty list means the event came back
        // whole. The set orders the paths by layer index.
        if (clusters.size() > 1 || (int32_t)distinct.size() < k)
            for (int32_t l : distinct) {
                if (l < 0 || l >= (int32_t)layers.size()) continue;
                const std::string& path = layers[(size_t)l].filepath;
                if (path.empty() || std::find(p.layerPaths.begin(), p.layerPaths.end(), path) != p.layerPaths.end())
                    continue;
                p.layerPaths.push_back(path);
            }
        out.push_back(std::move(p));
    }
    return out;
}

ReconformPlan BuildReconformPlan(const AafImportSession& session, const OriginalDeliveryReader& resolver,
                                 bool sourceOffsetsKnown)
{
    PlanBuild b(session);
    b.sourceOffsetsKnown = sourceOffsetsKnown;
    b.plan.startSeconds = session.startSeconds;
    b.plan.generatedTrackNames = session.generatedTrackNames;
    b.consumed.assign(session.clips.size(), false);
    // From here on, members of b point at each other, so b must stay where it is and must not be
    // copied.
    b.cache.warnings = &b.plan.warnings;
    b.original.returned = &session;
    b.original.resolver = resolver;
    b.original.plan = &b.plan;
    b.compare.cache = &b.cache;
    b.compare.clips = &session.clips;
    b.compare.matches = &b.matches;
    b.compare.hostGroups = &b.hostGroups;

    // The order is fixed by what each step reads: classes need the merged records, attachment
    // needs classes and matches, the final moves need the host groups, and plain entries need the
    // consumed flags of all the steps before.
    CollectTrackGroups(b);
    ReadProvenance(b);
    MergeByPrintToken(b);
    FindRepresentativesAndClasses(b);
    MatchPrintClips(b);
    AttachHostPieces(b);
    MeasureHostGroups(b);
    FinishMatches(b);
    AddPrintEntries(b);
    SkipReverbStems(b);
    AddPlainEntries(b);
    // A member of a local object is not moved out on return by itself, so without std::move the
    // whole plan would be copied.
    return std::move(b.plan);
}
