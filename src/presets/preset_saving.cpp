/*
 * Writes recipes and chains to their folders and looks after the preview sound that goes with each
 * recipe. SaveRecipe writes the file, records the pinned-file locations and then starts a
 * background render, one at a time, on recipePreviewThread. Previews are found by a name derived
 * from the recipe's name, so saving, loading, deleting and pruning must all derive it alike. The
 * cleanup reads recipePreviewBusy to leave a running render's files alone.
 */
#include "presets/preset_saving.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/sound_file_handle.h"
#include "model/event.h"
#include "presets/chain_file.h"
#include "presets/preset_lists.h"
#include "presets/recipe_file.h"
#include "presets/recipe_preview.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

// Must be joined before it is assigned again or destroyed, since std::thread ends the program if
// it is still joinable then.
std::thread recipePreviewThread;
std::atomic<bool> recipePreviewBusy{false};

namespace {

// PruneRecipePreviews spells out the "_preview" part itself, so the two must change together.
constexpr const char* kPreviewSuffix = "_preview.wav";

// Drops every byte but ASCII letters, digits, space, "-" and "_": "Boom/Hit #2" becomes "BoomHit
// 2". A name with nothing left, such as "!!!", gives the fallback.
std::string NameStem(std::string_view name, const char* fallback)
{
    std::string stem;
    for (char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '-' || c == '_';
        if (keep) stem.push_back(c);
    }
    return stem.empty() ? std::string(fallback) : stem;
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string RecipeFileStem(const EventPreset& preset) { return NameStem(FixedText(preset.name), "recipe"); }

bool SaveRecipe(const EventPreset& preset)
{
    const std::string folder = RecipesFolder();
    if (folder.empty()) return false;
    // This overload throws when the folder cannot be made, unlike a failed write, which returns
    // false.
    fs::create_directories(fs::path(folder));
    const std::string path = folder + "/" + RecipeFileStem(preset) + ".zkrecipe";
    if (!WriteFileAtomically(path, WriteRecipeJson(preset))) {
        LogLine("[Presets] recipe write failed: %s\n", path.c_str());
        return false;
    }
    SavePinnedFileLocations(PresetFileIds(preset));
    // Waits for the previous render to finish, so two saves in quick succession can block here.
    if (recipePreviewThread.joinable()) recipePreviewThread.join();
    // The thread shares ownership of its own copy, because the caller's preset may be gone before
    // the render ends.
    auto copy = std::make_shared<const EventPreset>(preset);
    recipePreviewThread = std::thread([copy] {
        recipePreviewBusy.store(true);
        // An exception leaving a thread function would end the program. A failed render is only
        // logged, and the recipe still counts as saved.
        try {
            RenderRecipePreview(*copy);
        } catch (const std::exception& e) {
            LogLine("[Thread] %s failed: %s\n", "recipe preview", e.what());
        } catch (...) {
            LogLine("[Thread] %s failed: %s\n", "recipe preview", "unknown error");
        }
        recipePreviewBusy.store(false);
    });
    return true;
}

void SaveChain(const std::string& name, const std::vector<Event>& events, const std::vector<int32_t>& indices)
{
    const std::string folder = ChainsFolder();
    std::vector<int32_t> valid;
    for (int32_t i : indices)
        if (i >= 0 && i < int32_t(events.size())) valid.push_back(i);
    if (folder.empty() || valid.empty()) return;
    fs::create_directories(fs::path(folder));
    // The earliest valid event becomes time 0: times 5, 3 and 4.5 are stored as 2, 0 and 1.5. The
    // events keep the order of the indices.
    float groupStart = events[size_t(valid[0])].time;
    for (int32_t i : valid) groupStart = std::min(groupStart, events[size_t(i)].time);
    std::vector<ChainEvent> chain;
    std::vector<std::string> ids;
    for (int32_t i : valid) {
        chain.push_back(ChainEventFromGroupEvent(events[size_t(i)], groupStart));
        for (std::string& id : PresetFileIds(chain.back().body)) ids.push_back(std::move(id));
    }
    WriteFileAtomically(folder + "/" + NameStem(name, "group") + ".zkchain", WriteChainJson(name, chain));
    SavePinnedFileLocations(ids);
}

std::string RecipePreviewPath(const EventPreset& preset)
{
    const std::string file = RecipeFileStem(preset) + kPreviewSuffix;
    // A loaded recipe has its preview looked for beside its own file, an unsaved one in the
    // Recipes folder. An empty result means there is no place for a preview, and callers test for
    // it.
    if (!preset.path.empty()) return (fs::path(preset.path).parent_path() / file).string();
    const std::string folder = RecipesFolder();
    return folder.empty() ? folder : folder + "/" + file;
}

bool RecipePreviewExists(const EventPreset& preset)
{
    const std::string path = RecipePreviewPath(preset);
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

void DeleteRecipePreview(const EventPreset& preset)
{
    const std::string path = RecipePreviewPath(preset);
    std::error_code ec;
    // The error code makes a missing or locked file pass without a throw.
    if (!path.empty()) fs::remove(fs::path(path), ec);
}

bool LoadRecipePreview(const EventPreset& preset, std::vector<float>& samples, int32_t& sampleRate)
{
    const std::string path = RecipePreviewPath(preset);
    if (path.empty()) return false;
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return false;
    // Checked before the buffer size is computed from these values. The outputs stay untouched on
    // each failing path.
    if (info.channels < 1 || info.channels > 64 || info.frames <= 0 || info.samplerate < 1) {
        sf_close(file);
        return false;
    }
    // At most 60 seconds are read: 2,880,000 frames at 48000 Hz.
    const sf_count_t wanted = std::min<sf_count_t>(info.frames, sf_count_t(info.samplerate) * 60);
    std::vector<float> interleaved(size_t(wanted) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), wanted);
    sf_close(file);
    if (got < 1) return false;
    // Sized by the frames really read, which may be fewer than asked for.
    samples.assign(size_t(got), 0.0f);
    for (sf_count_t f = 0; f < got; f++) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; c++) sum += interleaved[size_t(f) * size_t(info.channels) + size_t(c)];
        // Averages the channels to mono: 0.5 and -0.25 give 0.125.
        samples[size_t(f)] = sum / float(info.channels);
    }
    sampleRate = info.samplerate;
    return true;
}

void PruneRecipePreviews()
{
    // A render in progress postpones the pruning to a later reload.
    if (recipePreviewBusy.load()) return;
    std::set<std::string> keep;
    for (const EventPreset& r : RecipeList) keep.insert(RecipeFileStem(r) + "_preview");
    CleanPreviewFolder(keep, RecipesFolder());
}

// The stems to keep include "_preview" but no extension: "Hit_preview.wav" stays when the set
// holds "Hit_preview". Files with other endings are not touched, and a failed removal is ignored.
void CleanPreviewFolder(const std::set<std::string>& keepStems, const std::string& folder)
{
    if (folder.empty() || !fs::exists(fs::path(folder))) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
        const std::string name = entry.path().filename().string();
        std::error_code ec;
        if (EndsWith(name, std::string(kPreviewSuffix) + ".tmp")) {
            // A temporary file may belong to the running render, so it is removed only when none
            // is marked busy.
            if (!recipePreviewBusy.load()) fs::remove(entry.path(), ec);
        } else if (EndsWith(name, kPreviewSuffix)) {
            if (!keepStems.count(entry.path().stem().string())) fs::remove(entry.path(), ec);
        }
    }
}
