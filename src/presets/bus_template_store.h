#pragma once

#include <string>
#include <vector>

#include "model/track_layout.h"

// The saved bus layouts of the user, the name of the default one and of the layout last applied.
extern std::vector<BusTemplate> busTemplates;
extern std::string defaultLayout;
extern std::string currentLayoutName;

// The template named by defaultLayout (exact match), or null.
const BusTemplate* FindDefaultBusTemplate();
