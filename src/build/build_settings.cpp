/*
 * Defines the one process-wide switch the build reads; it starts on.
 */
#include "build/build_settings.h"

bool extendShortSources = true;
