// Until the preview render is built, no preview is written and earlier previews stay as they are.
#include "render/recipe_preview.h"

bool RenderRecipePreview(const EventPreset&) { return false; }
