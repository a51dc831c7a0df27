/*
 * Renders a recipe to a short mono buffer and stores it as a WAV beside the recipe. The recipe
 * becomes the only event of a private project, the build turns that event into layers, each layer
 * is rendered into a voice of a private engine, and the voices are summed, normalised and trimmed.
 * The project has to outlive the mixing, because voices keep pointers into its event. An empty
 * buffer means there is nothing to hear, and the file step then leaves the disk file alone.
 */
#include "presets/recipe_preview.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "audio/mix_engine.h"
#include "build/build_pass.h"
#include "export/offline_render.h"
#include "library/library_manager.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "presets/event_preset.h"
#include "presets/preset_saving.h"
#include "render/cache_integrity.h"
#include "audio/group_gains.h"
#include "render/layer_render.h"
#include "audio/level_primitives.h"
#include "presets/preset_placing.h"
#include "base/session_log.h"
#include "library/sound_file_handle.h"

namespace {

constexpr int kPreviewRate = 48000;

// std::clamp passes NaN through, so NaN is replaced first by a value the caller picks.
float SafeClamp(float v, float lo, float hi, float nanValue) { return std::isnan(v) ? nanValue : std::clamp(v, lo, hi); }

// The private event of the recipe: what the recipe carries, starting at 0 and d long.
void FillPreviewEvent(Event& e, const EventPreset& r, float d)
{
    e = Event{};
    CopyPresetIntoEvent(e, r);
    e.locked = 0;  // a Clip recipe's event is built like any other here
    e.duration = d;
    e.syncOffset = std::clamp(std::isnan(r.syncOffset) ? 0.0f : r.syncOffset, 0.0f, d);
    // The event's time is its sync point, not its start, so placing it at syncOffset makes the
    // event begin at 0.
    e.time = e.syncOffset;
    e.gain = r.gain;
}

// The preview's fade curve: the smoothed S.
float SCurve(float u)
{
    // Runs from 0 at u = 0 to 1 at u = 1 and gives about 0.70 at u = 0.5, so two crossing fades
    // keep roughly equal power.
    const float s = u * (1.0f - u);
    const float v = (1.4196f * s + 1.0f) * s + u;
    return v * v;
}

// Adds one voice into the mono buffer with its fades, gains and intensity.
void MixVoiceMono(const MixEngine& engine, size_t index, std::vector<float>& out)
{
    const MixVoice& v = engine.voices[index];
    const float D = v.duration;
    if (v.muted || D <= 0.0f || v.frameCount < 1) return;
    float fin = index < engine.voiceFadeIn.size() ? engine.voiceFadeIn[index] : 0.04f;
    float fout = index < engine.voiceFadeOut.size() ? engine.voiceFadeOut[index] : 0.05f;
    // Each fade lies between 3 % of the voice (at least 15 ms) and 45 % of it. The outer max keeps
    // hi from falling below lo on very short voices, which std::clamp requires.
    const float lo = std::max(0.03f * D, 0.015f), hi = std::max(lo, 0.45f * D);
    fin = SafeClamp(fin, lo, hi, lo);
    fout = SafeClamp(fout, lo, hi, lo);
    // Matters for voices under about 33 ms, where the 15 ms minimum wins. With D = 0.02 both fades
    // are 0.015, their sum 0.03 exceeds 0.018, and k = 0.6 brings each to 0.009.
    if (fin + fout > 0.9f * D) {
        const float k = 0.9f * D / (fin + fout);
        fin *= k;
        fout *= k;
    }
    const float gain = v.gain * v.normGain * v.eventGain;
    const float start = v.startTime;
    const int64_t total = int64_t(out.size());
    const int64_t a = std::clamp<int64_t>(int64_t(start * kPreviewRate), 0, total);
    const int64_t b = std::clamp<int64_t>(int64_t((start + D) * kPreviewRate), 0, total);
    // Unlike a, this start is not clamped to the buffer, so i still counts from the voice's own
    // first sample if the voice begins outside it.
    const int64_t first = int64_t(start * kPreviewRate);
    for (int64_t o = a; o < b; ++o) {
        const int64_t i = o - first;
        if (i < 0 || i >= v.frameCount || size_t(i) >= v.samples.size()) continue;
        const float t = float(i) / float(kPreviewRate);
        float fi = 1.0f, fo = 1.0f;
        if (t < fin) fi = SCurve(t / fin);
        if (D - t < fout) {
            const float u = std::max(D - t, 0.0f) / fout;
            // The other fade-out is a fourth power and drops much faster: halfway through it is at
            // 0.0625, against 0.70 for the S curve.
            fo = v.sCurveFadeOut ? SCurve(u) : u * u * u * u;
        }
        float intensity = 1.0f;
        if (v.intensityCurve && v.intensityPointCount >= 2) {
            // The points are spread evenly over the voice; k stops at the last but one so that k +
            // 1 stays inside the curve.
            const float pos = t / D * float(v.intensityPointCount - 1);
            const int k = std::clamp(int(pos), 0, v.intensityPointCount - 2);
            const float fr = std::clamp(pos - float(k), 0.0f, 1.0f);
            float c = v.intensityCurve[k] + (v.intensityCurve[k + 1] - v.intensityCurve[k]) * fr;
            c = std::clamp(c, 0.0f, 1.0f) * v.intensityScale;
            // Maps 0..1 onto 0.3..1, so a curve at zero only lowers the voice. A value of 0.5
            // gives 0.65; NaN and negative results give 0.3.
            intensity = (std::isnan(c) || c < 0.0f) ? 0.3f : 0.3f + 0.7f * std::min(c, 1.0f);
        } else if (v.hasEnvelope) {
            // The envelope has 256 points over the whole voice, and 254 is the last index that
            // still has a right neighbour.
            const float pos = std::clamp(t / D * 255.0f, 0.0f, 255.0f);
            const int k = std::min(int(pos), 254);
            intensity = v.envelope[k] + (v.envelope[k + 1] - v.envelope[k]) * (pos - float(k));
        }
        if (v.hasShapeCurve) {
            // With a curve length of its own, the shape holds its last point once that time has
            // passed; otherwise it stretches over the whole voice.
            const float x = v.shapeCurveLength > 0.0f ? std::min(1.0f, t / v.shapeCurveLength) : std::min(1.0f, t / D);
            const float pos = x * 127.0f;
            const int k = std::min(int(pos), 126);
            intensity *= v.shapeCurve[k] + (v.shapeCurve[k + 1] - v.shapeCurve[k]) * (pos - float(k));
        }
        float sample = v.samples[size_t(i)];
        if (v.stereo && size_t(i) < v.samplesRight.size()) sample = 0.5f * (sample + v.samplesRight[size_t(i)]);
        out[size_t(o)] += sample * fi * fo * gain * intensity;
    }
}

// FNV-1a over the 32-bit patterns of the samples: equal samples give an equal dither.
uint64_t SampleHash(const std::vector<float>& samples)
{
    uint64_t h = 1469598103934665603ull;
    for (float s : samples) {
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        h ^= bits;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::vector<float> RenderRecipePreviewSamples(const EventPreset& recipe)
{
    std::vector<float> out;
    // Even a recipe with a zero or NaN duration renders 0.3 s, and a very long one stops at 30 s.
    const float d = SafeClamp(recipe.duration, 0.3f, 30.0f, 0.3f);
    auto project = std::make_unique<Project>();
    project->totalDuration = d + 2.0f;
    project->events.emplace_back();
    FillPreviewEvent(project->events.back(), recipe, d);
    BuildEvents(*project, libraryManager.libraries, -1, -1.0f, -1.0f, false, false, 0);
    std::vector<Layer>& layers = project->layers;
    if (layers.empty()) return out;
    float earliest = layers[0].startTime;
    for (const Layer& l : layers) earliest = std::min(earliest, l.startTime);
    // Shifts all layers together so that the preview starts with its first sound instead of
    // silence; the spacing between them stays.
    for (Layer& l : layers) l.startTime -= earliest;

    auto engine = std::make_unique<MixEngine>();
    engine->normaliseToTargets = 1;
    const int n = int(layers.size());
    PrepareEngineForRender(*engine, kPreviewRate, n);
    const float gains[1] = {recipe.gain};
    for (int i = 0; i < n; ++i)
        RenderLayerToVoice(*engine, layers[size_t(i)], i, kPreviewRate, gains, 1, project->events.data(),
                           project->scaleType, project->scaleRoot, false);
    NormaliseGroupGains(*engine, true);
    if (engine->voices.empty()) return out;

    float latest = 0.0f;
    for (const MixVoice& v : engine->voices) latest = std::max(latest, v.startTime + v.duration);
    // The length follows the last voice but ends at most 1 s after the event. For d = 2, voices
    // ending at 2.5 s give 120000 frames, and voices ending at 5 s are cut at 144000.
    const int64_t frames = int64_t(std::min(d + 1.0f, latest) * float(kPreviewRate));
    if (frames < 1) return out;
    out.assign(size_t(frames), 0.0f);
    {
        // The voices point into the private event's curve; nothing else sees this engine.
        std::lock_guard<std::mutex> lock(engine->mutex);
        for (size_t i = 0; i < engine->voices.size(); ++i) MixVoiceMono(*engine, i, out);
    }

    // Brings the peak to 0.708, about -3 dBFS. A peak of 0.001 or less is left as it is, so near
    // silence is not blown up into noise.
    float peak = 0.0f;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    if (peak > 0.001f)
        for (float& s : out) s *= 0.708f / peak;

    // Walks back over the quiet end; the negated comparison makes NaN count as quiet too. If
    // nothing is louder, last reaches 0 and the result is empty.
    size_t last = out.size();
    while (last > 0 && !(std::fabs(out[last - 1]) >= 1e-5f)) --last;
    if (last < out.size()) {
        const size_t fade = std::min<size_t>(last, 480);
        // k = 1 is the final kept sample, so the gain falls towards the end, over at most 480
        // frames (10 ms), and the cut does not click.
        for (size_t k = 1; k <= fade; ++k) out[last - k] *= float(k) / float(fade);
        out.resize(last);
    }
    return out;
}

bool RenderRecipePreview(const EventPreset& recipe)
{
    namespace fs = std::filesystem;
    // A scan is replacing the libraries the build would read.
    if (libraryManager.scanning.load()) return false;
    const std::string path = RecipePreviewPath(recipe);
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);

    std::vector<float> samples = RenderRecipePreviewSamples(recipe);
    // A recipe that sounds nothing keeps the earlier preview: an empty file is no preview.
    if (samples.empty()) {
        LogLine("[Presets] preview of \"%s\" has no sound; the earlier preview stays\n", recipe.name);
        return false;
    }

    // Written under a temporary name and renamed only when complete, so the earlier preview stays
    // whole through any failure before that.
    const std::string tmp = path + ".tmp";
    SF_INFO info{};
    info.samplerate = kPreviewRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = OpenSoundFileForWriting(tmp, info);
    if (!file) return false;
    // Has to come before the hash and the conversion, so that both work on the same cleaned
    // samples.
    SanitiseBuffer(samples.data(), int(samples.size()));
    std::vector<int16_t> pcm(samples.size());
    FloatToPCM16Dithered(samples.data(), pcm.data(), int64_t(samples.size()), SampleHash(samples));
    const sf_count_t written = sf_writef_short(file, pcm.data(), sf_count_t(pcm.size()));
    const int closed = sf_close(file);
    // The close result counts as well, because buffered data may fail to reach the disk only then.
    if (written != sf_count_t(pcm.size()) || closed != 0) {
        fs::remove(tmp, ec);
        return false;
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return false;
    }
    return true;
}
