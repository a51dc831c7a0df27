#include "ui/shell/fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "ui/shell/icons.h"
#include "base/session_log.h"

ImFont* titleFont = nullptr;

std::string FindFontFile(const std::string& exeFolder, const char* face)
{
    const std::string path = exeFolder + "/Fonts/" + face + ".ttf";
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

namespace {

// Font files are read once and shared by every font that uses them; the atlas does not own them,
// so the 24 text fonts and their merges cost one copy of each file.
const std::vector<char>* FontData(const std::string& path)
{
    static std::map<std::string, std::vector<char>> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) data.clear();
        it = cache.emplace(path, std::move(data)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
}

ImFont* AddFont(const std::string& path, float size, ImFontConfig cfg)
{
    const std::vector<char>* data = path.empty() ? nullptr : FontData(path);
    if (!data) return nullptr;
    cfg.FontDataOwnedByAtlas = false;
    // The face's name (file name without ".ttf"), for the font lists of debugging tools and tests.
    const size_t slash = path.rfind('/');
    std::string face = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (face.size() > 4) face.resize(face.size() - 4);
    std::snprintf(cfg.Name, sizeof(cfg.Name), "%s", face.c_str());
    // The atlas takes the data as non-const but never writes to it when it does not own it.
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(data->data()), int(data->size()), size, &cfg);
}

// What each merged source may provide. The atlas renders glyphs on demand at the density of the
// frame buffer scale (= uiScale), so the sources keep a rasterizer density of 1. The text faces
// have no arrows (U+2190-2195, as in "12 → 8 tracks"): the icon face lends its own.
const ImWchar kIconExclude[] = {0x0001, 0x218F, 0x2196, 0xDFFF, 0xE600, 0xEFFF, 0xF900, 0xFFFF, 0};
const ImWchar kIconExcludeLogo[] = {0x0001, 0x218F, 0x2196, 0xDFFF, kLogoCodepoint, kLogoCodepoint,
                                    0xE600,  0xEFFF, 0xF900, 0xFFFF, 0};
const ImWchar kLogoExclude[] = {0x0001, kLogoCodepoint - 1, kLogoCodepoint + 1, 0xFFFF, 0};

ImFontConfig TextConfig()
{
    ImFontConfig cfg;
    cfg.OversampleH = 3;
    cfg.OversampleV = 2;
    return cfg;
}

struct Faces {
    std::string regular, medium, bold, icons, logo;
};

ImFont* AddTextFontWithMerges(const Faces& faces, const std::string& face, float size)
{
    ImFont* font = AddFont(face, size, TextConfig());
    if (!font) return nullptr;
    if (!faces.icons.empty()) {
        ImFontConfig cfg;
        cfg.MergeMode = true;
        cfg.PixelSnapH = true;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        cfg.GlyphOffset = ImVec2(0, 1);
        // The logo's code point lies inside the icon range: the logo font must provide it.
        cfg.GlyphExcludeRanges = faces.logo.empty() ? kIconExclude : kIconExcludeLogo;
        AddFont(faces.icons, kIconSizeRatio * size, cfg);
    }
    if (!faces.logo.empty()) {
        ImFontConfig cfg;
        cfg.MergeMode = true;
        cfg.PixelSnapH = true;
        cfg.OversampleH = 3;
        cfg.OversampleV = 2;
        cfg.GlyphOffset = ImVec2(0, 1);
        cfg.GlyphExcludeRanges = kLogoExclude;
        AddFont(faces.logo, size, cfg);
    }
    return font;
}

}  // namespace

ImFont* AddUiFont(const std::string& exeFolder, const char* face, float size)
{
    Faces faces;
    faces.icons = FindFontFile(exeFolder, "fa-solid-900");
    faces.logo = FindFontFile(exeFolder, "zk_logo");
    return AddTextFontWithMerges(faces, FindFontFile(exeFolder, face), size);
}

void LoadFonts(UiFonts& fonts, const std::string& exeFolder, float scale)
{
    Faces faces;
    faces.regular = FindFontFile(exeFolder, "Roboto-Regular");
    faces.medium = FindFontFile(exeFolder, "Roboto-Medium");
    faces.bold = FindFontFile(exeFolder, "Roboto-Bold");
    faces.icons = FindFontFile(exeFolder, "fa-solid-900");
    faces.logo = FindFontFile(exeFolder, "zk_logo");

    for (int p = 0; p < kFontPresetCount; p++)
        for (int i = 0; i < kFontSizesPerPreset; i++)
            fonts.regularFontSet[p][i] = AddTextFontWithMerges(faces, i < 2 ? faces.regular : faces.medium, kFontSizes[p][i]);
    if (!faces.bold.empty()) {
        for (int p = 0; p < kFontPresetCount; p++)
            for (int i = 0; i < kFontSizesPerPreset; i++)
                fonts.boldFontSet[p][i] = AddTextFontWithMerges(faces, faces.bold, kFontSizes[p][i]);
        ImFontConfig cfg = TextConfig();
        cfg.PixelSnapH = true;
        titleFont = AddFont(faces.bold, kTitleFontSize, cfg);
    }

    fonts.autoFontPreset = 1;
    LogLine("[UI] uiScale=%.2f, autoFontPreset=Medium\n", scale);
    ApplyFontSizePreset(fonts, std::clamp(fonts.autoFontPreset, 0, kFontPresetCount - 1));
    if (!fonts.fontDefault) {
        ImFont* builtIn = ImGui::GetIO().Fonts->AddFontDefault();
        fonts.fontDefault = fonts.fontEmphasis = fonts.fontSmall = fonts.fontHeading = builtIn;
        ImGui::GetIO().FontDefault = builtIn;
        ImGui::GetStyle()._NextFrameFontSizeBase = builtIn->LegacySize;
    }
}

void ApplyFontSizePreset(UiFonts& fonts, int preset)
{
    preset = std::clamp(preset, 0, kFontPresetCount - 1);
    fonts.fontSizePreset = preset;
    ImFont* const* row = fonts.boldFonts ? fonts.boldFontSet[preset] : fonts.regularFontSet[preset];
    fonts.fontSmall = row[0] ? row[0] : fonts.fontDefault;
    if (row[1]) fonts.fontDefault = row[1];
    fonts.fontEmphasis = row[2] ? row[2] : fonts.fontDefault;
    fonts.fontHeading = row[3] ? row[3] : fonts.fontDefault;
    if (fonts.fontDefault && ImGui::GetCurrentContext()) {
        ImGui::GetIO().FontDefault = fonts.fontDefault;
        // Fonts scale on demand: the default size follows the default font of the preset. The
        // style's size may not change inside a frame, so it is handed to the next one.
        ImGui::GetStyle()._NextFrameFontSizeBase = fonts.fontDefault->LegacySize;
    }
}

void PushUiFont(ImFont* font)
{
    ImGui::PushFont(font, font ? font->LegacySize : 0.0f);
}
