#pragma once

struct MixEngine;

// Normalises the voice gains per group and publishes the voices to the audio thread
// (voicesReady). Does not take the engine mutex.
void NormaliseGroupGains(MixEngine& engine, bool fromBase);
