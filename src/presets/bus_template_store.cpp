#include "presets/bus_template_store.h"

std::vector<BusTemplate> busTemplates;
std::string defaultLayout;
std::string currentLayoutName;

const BusTemplate* FindDefaultBusTemplate()
{
    if (defaultLayout.empty())
        return nullptr;
    for (const BusTemplate& t : busTemplates)
        if (t.name == defaultLayout)
            return &t;
    return nullptr;
}
