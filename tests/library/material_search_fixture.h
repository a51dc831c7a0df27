#pragma once
// Setting the stage of a material search: a selected sound event and a typed query.

#include <cstring>

#include "base/text_utils.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"

namespace zktest {

// Appends a Spot event of 1 s with these keywords, whose weight curve stands at `weight`, to the
// active project and selects it.
inline Event& SelectSearchEvent(const char* keywords, float weight)
{
    Event e;
    e.shape = ShapeType_Spot;
    CopyUtf8ToFixed(e.keywords, keywords);
    for (float& w : e.weight) w = weight;
    activeProject.events.push_back(e);
    appState.selectedEvent = static_cast<int32_t>(activeProject.events.size()) - 1;
    return activeProject.events.back();
}

inline void TypeMaterialQuery(const char* query)
{
    CopyUtf8ToFixed(materialSearch.query, query);
}

}  // namespace zktest
