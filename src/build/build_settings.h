#pragma once

// The build engine's copy of "Extend short sources", set with the preference of the same name.
extern bool extendShortSources;
