#include "presets/preset_names.h"

// Stand-ins until the keyword-based proposals land: a plain unique group name, and no proposal
// for bounces and variations (their callers fall back to the sound or shape name).

std::string SuggestGroupPresetName(const std::set<int32_t>& /*selection*/, const std::set<std::string>& taken)
{
    std::string name = "Group";
    for (int n = 2; taken.count(name) && n < 10000; ++n) name = "Group " + std::to_string(n);
    return name;
}

void SuggestBounceName(const std::set<int32_t>& /*selection*/, char* out, int32_t outSize)
{
    if (out && outSize > 0) out[0] = 0;
}

void SuggestVariationName(const std::set<int32_t>& /*selection*/, char* out, int32_t outSize)
{
    if (out && outSize > 0) out[0] = 0;
}
