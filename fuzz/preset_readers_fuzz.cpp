// Recipe, chain and bus-template files are shared between users and machines: each reader takes
// any bytes without crashing, and what it reads writes out and reads back to the same text (the
// writer's layout is fixed, so a second save of a loaded file changes nothing).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "presets/bus_template_store.h"
#include "presets/chain_file.h"
#include "presets/event_preset.h"
#include "presets/recipe_file.h"

namespace {

using fuzz::Check;

void CheckPreset(const EventPreset& p)
{
    Check(std::isfinite(p.duration) && std::isfinite(p.syncOffset) && std::isfinite(p.spread));
    Check(p.name[sizeof p.name - 1] == 0 && p.pinnedFile[sizeof p.pinnedFile - 1] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Recipes: one read normalises, from then on a save and load changes nothing.
    const EventPreset recipe = ReadRecipeJson(text, "/fuzz/in.zkrecipe");
    CheckPreset(recipe);
    const std::string recipeText = WriteRecipeJson(recipe);
    const EventPreset recipeBack = ReadRecipeJson(recipeText, "/fuzz/in.zkrecipe");
    CheckPreset(recipeBack);
    const std::string recipeAgain = WriteRecipeJson(recipeBack);
    Check(WriteRecipeJson(ReadRecipeJson(recipeAgain, "/fuzz/in.zkrecipe")) == recipeAgain);

    // Chains.
    const ChainPreset chain = ReadChainJson(text, "/fuzz/in.zkchain");
    for (const ChainEvent& e : chain.events) {
        CheckPreset(e.body);
        Check(std::isfinite(e.relTime) && std::isfinite(e.syncOffset));
    }
    const std::string chainText = WriteChainJson(chain.name, chain.events);
    const ChainPreset chainBack = ReadChainJson(chainText, "/fuzz/in.zkchain");
    Check(chainBack.events.size() == chain.events.size());
    const std::string chainAgain = WriteChainJson(chainBack.name, chainBack.events);
    const ChainPreset chainThird = ReadChainJson(chainAgain, "/fuzz/in.zkchain");
    Check(WriteChainJson(chainThird.name, chainThird.events) == chainAgain);

    // The bus-template store.
    busTemplates.clear();
    defaultLayout.clear();
    ReadBusTemplatesJson(text);
    for (const BusTemplate& t : busTemplates) {
        Check(!t.name.empty());
        Check(t.busCount >= 0 && t.busCount <= kMaxBusses);
    }
    const std::string storeText = BusTemplatesJson(busTemplates, defaultLayout);
    const size_t count = busTemplates.size();
    busTemplates.clear();
    defaultLayout.clear();
    ReadBusTemplatesJson(storeText);
    Check(busTemplates.size() == count);
    const std::string storeAgain = BusTemplatesJson(busTemplates, defaultLayout);
    busTemplates.clear();
    defaultLayout.clear();
    ReadBusTemplatesJson(storeAgain);
    Check(BusTemplatesJson(busTemplates, defaultLayout) == storeAgain);
    busTemplates.clear();
    return 0;
}
