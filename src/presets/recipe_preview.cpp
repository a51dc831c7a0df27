#include "presets/recipe_preview.h"

#include <filesystem>

#include "library/sound_file_handle.h"
#include "presets/preset_saving.h"

bool RecipePreviewExists(const EventPreset& recipe)
{
    const std::string path = RecipePreviewPath(recipe);
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool LoadRecipePreview(const EventPreset& recipe, std::vector<float>& samples, int32_t& sampleRate)
{
    const std::string path = RecipePreviewPath(recipe);
    if (path.empty()) return false;
    SoundFileHandle file(path);
    const SF_INFO& info = file.info;
    if (!file.IsOpen() || info.channels < 1 || info.channels > 64 || info.frames < 1 || info.samplerate < 1)
        return false;
    const int64_t want = std::min<int64_t>(info.frames, int64_t(info.samplerate) * 60);
    std::vector<float> interleaved(size_t(want) * size_t(info.channels));
    const int64_t got = sf_readf_float(file.file, interleaved.data(), want);
    file.Close();
    if (got < 1) return false;
    samples.assign(size_t(got), 0.0f);
    const int channels = info.channels;
    for (int64_t f = 0; f < got; f++) {
        double sum = 0.0;
        for (int c = 0; c < channels; c++) sum += interleaved[size_t(f) * size_t(channels) + size_t(c)];
        samples[size_t(f)] = float(sum / channels);
    }
    sampleRate = info.samplerate;
    return true;
}
