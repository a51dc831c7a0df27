#pragma once

struct MixVoice;

// Stores the voice's overview (SetVoiceOverview): 2048 equal bins of its frames, the peak of
// max(|left|, |right|) in the first table and the RMS of that same per-frame value in the second;
// zeros without frames.
void BuildVoiceOverview(MixVoice& voice);
