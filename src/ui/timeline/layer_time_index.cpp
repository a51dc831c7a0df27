#include "ui/timeline/layer_time_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/session_log.h"
#include "model/project.h"

namespace {

// Layers are kept in buckets by the earlier end of their span. A query looks at the buckets from
// its start less the longest kept span to its end; spans longer than most (and spans that are not
// finite numbers) would stretch every query, so they are tested on every query instead.
struct LayerTimeIndex {
    // What it was made from.
    const void* data = nullptr;
    int32_t count = -1;
    uint32_t build = 0, layout = 0, edits = 0;
    // Each layer's times as indexed (or as last noted).
    std::vector<float> start, duration;
    float origin = 0, width = 1, reach = 0;
    float earliest = 0, latest = 0;  // the finite spans' bounds, of every layer
    int32_t buckets = 0;
    std::vector<int32_t> first;  // bucket b holds order[first[b] .. first[b + 1])
    std::vector<int32_t> order;
    std::vector<int32_t> always;  // long, not finite, or moved since: tested on every query
    std::vector<char> inAlways;
    int32_t auditNext = 0;
    std::vector<uint64_t> marks;
};
LayerTimeIndex timeIndex;

// The number of layers whose recorded times are compared with their records on each query: an
// edit that moved layers without saying so is found within a few seconds of frames.
constexpr int32_t kAuditPerQuery = 256;

void SpanOf(float start, float duration, float& lo, float& hi)
{
    const float end = start + duration;
    lo = std::min(start, end);
    hi = std::max(start, end);
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int32_t BucketOf(const LayerTimeIndex& x, float t)
{
    const float b = std::floor((t - x.origin) / x.width);
    if (!(b >= 0)) return 0;
    return b >= float(x.buckets - 1) ? x.buckets - 1 : int32_t(b);
}

void Make(const Project& p, int32_t count)
{
    LayerTimeIndex& x = timeIndex;
    x.data = p.layers.data();
    x.count = count;
    x.build = p.buildGeneration.load();
    x.layout = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(p.layoutGeneration)).load();
    x.edits = p.layerTimeEdits.load();
    x.start.resize(size_t(count));
    x.duration.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        if (i + 16 < count) __builtin_prefetch(&p.layers[size_t(i + 16)].startTime);
        x.start[size_t(i)] = p.layers[size_t(i)].startTime;
        x.duration[size_t(i)] = p.layers[size_t(i)].duration;
    }
    // The longest span kept in the buckets: that of 95 in 100 layers.
    std::vector<float> spans;
    spans.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        float lo, hi;
        SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
        if (std::isfinite(lo) && std::isfinite(hi)) spans.push_back(hi - lo);
    }
    float longest = 0;
    if (!spans.empty()) {
        const size_t k = std::min(spans.size() - 1, spans.size() * 95 / 100);
        std::nth_element(spans.begin(), spans.begin() + std::ptrdiff_t(k), spans.end());
        longest = spans[k];
    }
    x.always.clear();
    x.inAlways.assign(size_t(count), 0);
    x.reach = 0;
    x.earliest = INFINITY;
    x.latest = -INFINITY;
    float minLo = 0, maxLo = 0;
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        float lo, hi;
        SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
        if (std::isfinite(lo) && std::isfinite(hi)) {
            x.earliest = std::min(x.earliest, lo);
            x.latest = std::max(x.latest, hi);
        }
        if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo > longest) {
            x.always.push_back(i);
            x.inAlways[size_t(i)] = 1;
            continue;
        }
        x.reach = std::max(x.reach, hi - lo);
        minLo = any ? std::min(minLo, lo) : lo;
        maxLo = any ? std::max(maxLo, lo) : lo;
        any = true;
    }
    x.buckets = std::clamp(count / 2, 1, 1 << 20);
    x.origin = minLo;
    x.width = (maxLo - minLo) / float(x.buckets);
    if (!(x.width > 0) || !std::isfinite(x.width)) {
        x.width = 1;
        x.buckets = 1;
    }
    x.first.assign(size_t(x.buckets) + 1, 0);
    x.order.resize(size_t(count) - x.always.size());
    for (int32_t i = 0; i < count; ++i) {
        if (x.inAlways[size_t(i)]) continue;
        float lo, hi;
        SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
        ++x.first[size_t(BucketOf(x, lo)) + 1];
    }
    for (int32_t b = 0; b < x.buckets; ++b) x.first[size_t(b) + 1] += x.first[size_t(b)];
    std::vector<int32_t> fill(x.first.begin(), x.first.end() - 1);
    for (int32_t i = 0; i < count; ++i) {
        if (x.inAlways[size_t(i)]) continue;
        float lo, hi;
        SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
        x.order[size_t(fill[size_t(BucketOf(x, lo))]++)] = i;
    }
    x.auditNext = 0;
}

bool Current(const Project& p, int32_t count)
{
    const LayerTimeIndex& x = timeIndex;
    return x.count == count && x.data == p.layers.data() && x.build == p.buildGeneration.load() &&
           x.layout == std::atomic_ref<uint32_t>(const_cast<uint32_t&>(p.layoutGeneration)).load() &&
           x.edits == p.layerTimeEdits.load();
}

// Compares the next few layers' records with their recorded times; false when one differs.
bool Audit(const Project& p)
{
    LayerTimeIndex& x = timeIndex;
    for (int32_t k = 0; k < std::min(kAuditPerQuery, x.count); ++k) {
        const int32_t i = x.auditNext;
        x.auditNext = i + 1 < x.count ? i + 1 : 0;
        const Layer& l = p.layers[size_t(i)];
        if (!SameBits(l.startTime, x.start[size_t(i)]) || !SameBits(l.duration, x.duration[size_t(i)])) {
            static bool told = false;
            if (!told) LogLine("[Timeline] Layer %d moved without notice; its times are indexed again\n", i);
            told = true;
            return false;
        }
    }
    return true;
}

void Mark(LayerTimeIndex& x, int32_t i, float t0, float t1)
{
    float lo, hi;
    SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
    // Not finite spans are always handed out: the caller's own test decides.
    if (hi < t0 || lo > t1) return;
    x.marks[size_t(i) >> 6] |= uint64_t(1) << (i & 63);
}

}  // namespace

void LayersNearSpan(const Project& p, int32_t count, float t0, float t1, std::vector<int32_t>& out)
{
    out.clear();
    // A frame that did not get the layers' lock asks for none: it must not read even their count,
    // which a build swapping in its layers is writing.
    if (count <= 0) return;
    count = std::min(count, int32_t(p.layers.size()));
    if (count <= 0) return;
    if (!Current(p, count) || !Audit(p)) Make(p, count);
    LayerTimeIndex& x = timeIndex;
    x.marks.assign((size_t(count) + 63) / 64, 0);
    // A little room for the rounding of the caller's own test.
    const float room = 1e-4f * std::fabs(t1 - t0) + 1e-6f * std::max(std::fabs(t0), std::fabs(t1)) + 1e-6f;
    t0 -= room;
    t1 += room;
    if (t0 <= x.earliest && t1 >= x.latest) {
        // A view over every layer (the whole project): all of them, without the buckets.
        out.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) out[size_t(i)] = i;
        return;
    }
    for (int32_t i : x.always) Mark(x, i, t0, t1);
    if (!(t0 <= t1)) {
        // A view that is no span at all: every layer goes to the caller's test.
        std::fill(x.marks.begin(), x.marks.end(), ~uint64_t(0));
    } else if (!x.order.empty() && t1 >= x.origin) {
        const int32_t b0 = BucketOf(x, t0 - x.reach), b1 = BucketOf(x, t1);
        for (int32_t k = x.first[size_t(b0)]; k < x.first[size_t(b1) + 1]; ++k) Mark(x, x.order[size_t(k)], t0, t1);
    }
    for (size_t w = 0; w < x.marks.size(); ++w)
        for (uint64_t bits = x.marks[w]; bits; bits &= bits - 1) {
            const int32_t i = int32_t(w * 64 + size_t(__builtin_ctzll(bits)));
            if (i < count) out.push_back(i);
        }
}

void NoteLayerTimesChanged(const Project& p, const std::vector<int32_t>& layers)
{
    LayerTimeIndex& x = timeIndex;
    if (x.count < 0 || x.data != p.layers.data()) return;
    for (int32_t i : layers) {
        if (i < 0 || i >= x.count || size_t(i) >= p.layers.size()) continue;
        x.start[size_t(i)] = p.layers[size_t(i)].startTime;
        x.duration[size_t(i)] = p.layers[size_t(i)].duration;
        float lo, hi;
        SpanOf(x.start[size_t(i)], x.duration[size_t(i)], lo, hi);
        if (std::isfinite(lo) && std::isfinite(hi)) {
            x.earliest = std::min(x.earliest, lo);
            x.latest = std::max(x.latest, hi);
        }
        if (!x.inAlways[size_t(i)]) {
            x.inAlways[size_t(i)] = 1;
            x.always.push_back(i);
        }
    }
    // Past a few thousand moved layers a fresh index is cheaper than testing them all each time.
    if (x.always.size() > size_t(x.count) / 8 + 1024) x.count = -1;
}
