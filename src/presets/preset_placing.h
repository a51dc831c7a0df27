#pragma once

#include <cstdint>

// Placing a saved recipe or chain at the playhead, each as one undo step. An index outside the
// recipes list (chains list) does nothing.
void PlaceRecipeAtPlayhead(int32_t index);
void PlaceChainAtPlayhead(int32_t index);
