#pragma once
// RefreshEventVoices and the other voice operations live in voice_management.h.
#include "session/voice_management.h"
